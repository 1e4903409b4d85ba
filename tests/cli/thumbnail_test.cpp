// plivet-render --thumbnail SIZE: the picture fitted into SIZE pixels with
// its shape and window, as densely drawn, in a bounded number of steps.
#include <gtest/gtest.h>

#include <QImage>
#include <string>
#include <vector>

#include "engine/density.h"
#include "formats/hopfile.h"
#include "formats/parameterfile.h"
#include "tests/cli/rendercli.h"
#include "tests/support/files.h"

namespace {

class ThumbnailTest : public RenderCliTest {
 protected:
  // The parameters a thumbnail PNG carries.
  ParameterSet ThumbnailParameters(const std::string& png) const {
    LoadedParameters loaded;
    ParameterFileError error;
    EXPECT_TRUE(LoadParameterFile(Path(png), loaded, error));
    return loaded.parameters;
  }
};

// The long side becomes SIZE, the short one its share rounded to the
// nearest pixel (at least one); a picture that fits keeps its size. The
// window and the iterations stay: an orbit that wanders outwards would
// draw a smaller picture with fewer.
TEST_F(ThumbnailTest, FitsThePictureIntoSizeKeepingItsShape) {
  struct Case {
    int width, height, size;
    int expectedWidth, expectedHeight;
  };
  const Case cases[] = {
      {800, 600, 256, 256, 192}, {600, 800, 128, 96, 128}, {801, 601, 256, 256, 192},
      {16384, 3, 128, 128, 1},   {100, 40, 256, 100, 40},  {256, 256, 256, 256, 256},
      {1, 16384, 1, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " into " +
                 std::to_string(c.size));
    ParameterSet p;
    p.m_width = c.width;
    p.m_height = c.height;
    p.m_top = 2.5;
    p.m_left = -4;
    WriteBytes(Path("in.hop"), HopBytes(p));
    const RunResult r = RunHere({"--thumbnail", std::to_string(c.size), "in.hop", "thumb.png"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const QImage image(QString::fromStdString(Path("thumb.png")));
    EXPECT_EQ(image.width(), c.expectedWidth);
    EXPECT_EQ(image.height(), c.expectedHeight);
    const ParameterSet thumb = ThumbnailParameters("thumb.png");
    EXPECT_EQ(thumb.m_width, c.expectedWidth);
    EXPECT_EQ(thumb.m_height, c.expectedHeight);
    EXPECT_EQ(thumb.m_iterations, p.m_iterations);
    // The same window of the plane.
    EXPECT_EQ(thumb.m_top, 2.5);
    EXPECT_EQ(thumb.m_left, -4);
    EXPECT_EQ(thumb.m_bottom, p.m_bottom);
    EXPECT_EQ(thumb.m_right, p.m_right);
  }
}

// A picture that fits and is quick already is drawn as it is: the same
// pixels as without --thumbnail.
TEST_F(ThumbnailTest, APictureThatFitsIsTheSamePicture) {
  const ParameterSet p = OverwriteGradientPicture();
  WriteBytes(Path("in.hop"), HopBytes(p));
  ASSERT_EQ(RunHere({"in.hop", "plain.png"}).exitCode, 0);
  const RunResult r = RunHere({"--thumbnail", "128", "in.hop", "thumb.png"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(QImage(QString::fromStdString(Path("thumb.png"))),
            QImage(QString::fromStdString(Path("plain.png"))));
}

// A picture is drawn at up to four times the thumbnail's size in each
// direction (never larger than itself) and each thumbnail pixel is the
// mean of its block, rounded to the nearest: its colours are those of the
// picture seen small.
TEST_F(ThumbnailTest, IsTheMeanOfALargerRender) {
  struct Case {
    const char* mode;
    int width, height, size;
    int renderWidth, renderHeight, factor;
  };
  const Case cases[] = {
      {"Blend (Gradient)", 512, 384, 128, 512, 384, 4},
      {"Overwrite (Gradient)", 300, 200, 128, 256, 170, 2},
      {"Blend (Simple)", 2000, 1000, 100, 400, 200, 4},
      {"Density (Gradient)", 512, 384, 128, 512, 384, 4},
      {"Density (Simple)", 300, 200, 128, 256, 170, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    ParameterSet p = OverwriteGradientPicture();
    p.m_plotMode = c.mode;
    p.m_width = c.width;
    p.m_height = c.height;
    WriteBytes(Path("in.hop"), HopBytes(p));
    const RunResult r = RunHere({"--thumbnail", std::to_string(c.size), "in.hop", "thumb.png"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const RunResult large =
        RunHere({"in.hop", "--set", "width=" + std::to_string(c.renderWidth), "--set",
                 "height=" + std::to_string(c.renderHeight), "large.png"});
    ASSERT_EQ(large.exitCode, 0) << large.err;
    const QImage thumb =
        QImage(QString::fromStdString(Path("thumb.png"))).convertToFormat(QImage::Format_RGB32);
    const QImage render =
        QImage(QString::fromStdString(Path("large.png"))).convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(thumb.size(), QSize(c.renderWidth / c.factor, c.renderHeight / c.factor));
    int lit = 0;
    for (int y = 0; y < thumb.height(); ++y) {
      for (int x = 0; x < thumb.width(); ++x) {
        int sums[3] = {0, 0, 0};
        for (int dy = 0; dy < c.factor; ++dy) {
          for (int dx = 0; dx < c.factor; ++dx) {
            const QRgb pixel = render.pixel(x * c.factor + dx, y * c.factor + dy);
            sums[0] += qRed(pixel);
            sums[1] += qGreen(pixel);
            sums[2] += qBlue(pixel);
          }
        }
        const int cells = c.factor * c.factor;
        const QRgb expected = qRgb((sums[0] + cells / 2) / cells, (sums[1] + cells / 2) / cells,
                                   (sums[2] + cells / 2) / cells);
        ASSERT_EQ(thumb.pixel(x, y), expected) << x << "," << y;
        lit += expected != qRgb(0, 0, 0);
      }
    }
    EXPECT_GT(lit, 10);
  }
}

// However many steps the document asks for, the thumbnail runs at most
// kThumbnailSteps (6,000,000) over all its orbits, and scales the smoothing
// radius with its side.
TEST_F(ThumbnailTest, RunsABoundedNumberOfSteps) {
  struct Case {
    const char* mode;
    int orbits;
    int expectedIterations;
  };
  const Case cases[] = {
      {"Blend (Gradient)", 1, 6'000'000},
      {"Density (Gradient)", 4096, 6'000'000 / 4096},
      {"Density (Simple)", 7, 6'000'000 / 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    ParameterSet p;
    p.m_plotMode = c.mode;
    p.m_iterations = 2'000'000'000;
    p.m_orbits = c.orbits;
    p.m_oversample = 4;
    p.m_smoothing = 4;
    WriteBytes(Path("in.hop"), HopBytes(p));
    const RunResult r = RunHere({"--thumbnail=200", "in.hop", "thumb.png"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const ParameterSet thumb = ThumbnailParameters("thumb.png");
    EXPECT_EQ(thumb.m_width, 200);
    EXPECT_EQ(thumb.m_height, 150);
    EXPECT_EQ(thumb.m_iterations, c.expectedIterations);
    EXPECT_EQ(thumb.m_orbits, c.orbits);
    EXPECT_EQ(thumb.m_smoothing, 1.0);
  }
}

// A size that is not a whole number of pixels from 1 to 16384, and a
// thumbnail of something that is not one picture, are usage errors.
TEST_F(ThumbnailTest, RefusesWhatIsNoThumbnail) {
  WriteBytes(Path("in.hop"), HopBytes(ParameterSet{}));
  const std::vector<std::vector<std::string>> cases = {
      {"--thumbnail", "0", "in.hop", "t.png"},
      {"--thumbnail", "16385", "in.hop", "t.png"},
      {"--thumbnail", "-5", "in.hop", "t.png"},
      {"--thumbnail", "12px", "in.hop", "t.png"},
      {"--thumbnail", "", "in.hop", "t.png"},
      {"--thumbnail", "64", "--set", "plotMode=Density (Simple)", "in.hop", "t.npy"},
      {"--thumbnail", "64", "--set", "plotMode=Density (Simple)", "in.hop", "t.npz"},
      {"--thumbnail", "64", "--counts", "c.npy", "in.hop", "t.png"},
      {"--thumbnail", "64", "in.hop"},
      {"--thumbnail", "64", "--depth", "16", "in.hop", "t.png"},
      {"--thumbnail", "64", "--merge", "t.png", "a.npz"},
      {"--thumbnail", "64", "--out-dir", "out", "in.hop"},
  };
  for (const std::vector<std::string>& args : cases) {
    SCOPED_TRACE(args[1] + " " + args[2]);
    const RunResult r = RunHere(args);
    EXPECT_EQ(r.exitCode, 2) << r.err;
    EXPECT_NE(r.err.find("--thumbnail"), std::string::npos) << r.err;
  }
  EXPECT_EQ(Listing(m_dir), (std::set<std::string>{"in.hop"}));
}

}  // namespace
