// plivet-render run as a child process, its files checked against the same
// document rendered and written here.

#include <gtest/gtest.h>

#include <QImage>
#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <set>

#include "document/cplivetdoc.h"
#include "engine/density.h"
#include "engine/formula.h"
#include "engine/memorybudget.h"
#include "engine/picture.h"
#include "engine/render.h"
#include "formats/hopfile.h"
#include "tests/cli/rendercli.h"
#include "tests/support/files.h"

namespace fs = std::filesystem;

namespace {

// The pass exactly as Render runs it, into the document's buffer.
void RenderInProcess(CPlivetDoc& doc) {
  RenderPicture(doc.GetParameterSet(), kFirstFormula, doc.m_pixels);
}

// Goes through HopBytes and Load, so the reference starts from what a .hop file holds. ASSERT_TRUE
// returns from the function it stands in, hence the void return and the result in `doc`.
void LoadDocument(CPlivetDoc& doc, const ParameterSet& p) {
  std::string error;
  ASSERT_TRUE(doc.Load(HopBytes(p), error)) << error;
}

// Guards the comparisons: two black pictures would match and prove nothing.
std::size_t NonBlack(const PixelBuffer& pixels) {
  return static_cast<std::size_t>(
      std::count_if(pixels.begin(), pixels.end(), [](Colorref c) { return c != 0; }));
}

// Pictures with every pixel path in use: padded BMP rows (widths 101 and
// 103), blends and gradients, a formula other than the first, a window
// that is not the default one, and colours with distinct channels.
ParameterSet BlendGradientPicture() {
  ParameterSet p;
  p.m_plotMode = "Blend (Gradient)";
  // 101 pixels of 3 bytes make 303, so each 24-bit BMP row ends in one padding byte to reach a
  // multiple of four.
  p.m_width = 101;
  p.m_height = 77;
  p.m_iterations = 200000;
  // A Colorref keeps red in its low byte, so 0x123456 is red 0x56, green 0x34, blue 0x12. With
  // three different channels, swapping red and blue on the way to a file changes the picture.
  p.m_color1 = 0x123456;
  p.m_color2 = 0xFEDCBA;
  p.m_color3 = 0x00FF80;
  p.m_color4 = 0x8000FF;
  return p;
}

// Two columns: the narrowest rows, whose padding differs in BMP and PNG.
ParameterSet NarrowStripPicture() {
  ParameterSet p;
  p.m_plotMode = "Blend (Simple)";
  // 2 pixels are 6 bytes: a BMP row is padded to 8, while an unpacked PNG row has no padding but
  // one filter byte in front, 7 in all.
  p.m_width = 2;
  p.m_height = 200;
  p.m_left = -0.05;
  p.m_right = 0.05;
  p.m_iterations = 100000;
  return p;
}

// The --set arguments that turn the defaults into `p` (the fields these
// pictures change).
std::vector<std::string> SetArgs(const ParameterSet& p) {
  // to_chars writes the shortest text that reads back as the same double, whatever the locale, so
  // the child gets the exact value. It writes no terminator, hence the string built from the
  // returned end.
  const auto num = [](double v) {
    char buffer[64];
    return std::string(buffer, std::to_chars(buffer, buffer + sizeof buffer, v).ptr);
  };
  // Takes the low byte first, because the text form has red, green, blue in reading order:
  // 0x123456 becomes #563412. Seven characters and the terminator fill the buffer exactly.
  const auto colour = [](Colorref c) {
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "#%02X%02X%02X", c & 0xFF, (c >> 8) & 0xFF,
                  (c >> 16) & 0xFF);
    return std::string(buffer);
  };
  // Fields still at their defaults are passed as well, so one list serves several pictures. A
  // picture that changes a field not listed here needs it added, or the child renders with the
  // default for it.
  return {"--set", "formula=" + p.m_formula,
          "--set", "plotMode=" + p.m_plotMode,
          "--set", "width=" + std::to_string(p.m_width),
          "--set", "height=" + std::to_string(p.m_height),
          "--set", "a=" + num(p.m_a),
          "--set", "b=" + num(p.m_b),
          "--set", "c=" + num(p.m_c),
          "--set", "rotation=" + num(p.m_rotation),
          "--set", "initialX=" + num(p.m_initialX),
          "--set", "top=" + num(p.m_top),
          "--set", "left=" + num(p.m_left),
          "--set", "bottom=" + num(p.m_bottom),
          "--set", "right=" + num(p.m_right),
          "--set", "iterations=" + std::to_string(p.m_iterations),
          "--set", "color1=" + colour(p.m_color1),
          "--set", "color2=" + colour(p.m_color2),
          "--set", "color3=" + colour(p.m_color3),
          "--set", "color4=" + colour(p.m_color4),
          "--set", "gamma=" + num(p.m_gamma),
          "--set", "brightness=" + num(p.m_brightness),
          "--set", "oversample=" + std::to_string(p.m_oversample),
          "--set", "orbits=" + std::to_string(p.m_orbits),
          "--set", "spread=" + num(p.m_spread)};
}

// Density pictures: many orbits, a fine grid and a tone of their own.
ParameterSet DensityGradientPicture() {
  // Keeps the size and colours of the blend picture. Oversampling works on both axes, so 3 gives a
  // grid of 303 x 231 cells for 101 x 77 pixels.
  ParameterSet p = BlendGradientPicture();
  p.m_plotMode = std::string(kPlotDensityGradient);
  p.m_iterations = 40000;
  p.m_orbits = 9;
  p.m_oversample = 3;
  p.m_spread = 0.2;
  p.m_gamma = 1.7;
  p.m_brightness = 1.3;
  return p;
}

ParameterSet DensitySimplePicture() {
  // Built on the other base picture, so the two density cases differ in size and window too.
  // Oversample 1 leaves one cell to a pixel, and this gamma is below 1 where the other is above.
  ParameterSet p = OverwriteGradientPicture();
  p.m_plotMode = std::string(kPlotDensitySimple);
  p.m_oversample = 1;
  p.m_gamma = 0.8;
  return p;
}

// ---------------------------------------------------------------------------
// Pixels.

struct PictureCase {
  const char* name;
  // A function, so the picture is built when the test runs and two cases can share it.
  ParameterSet (*make)();
  bool fromFile;  // load a .hop file, or start from --defaults and --set
  std::size_t lit;  // at least this many pixels are not black
};

void PrintTo(const PictureCase& c, std::ostream* os) { *os << c.name; }

class PictureTest : public RenderCliTest, public ::testing::WithParamInterface<PictureCase> {
 protected:
  // Runs the program on the case's picture and renders the same document
  // here; `doc` holds the reference pixels afterwards.
  RunResult RenderBoth(const std::string& output, CPlivetDoc& doc) {
    const ParameterSet p = GetParam().make();
    LoadDocument(doc, p);
    RenderInProcess(doc);
    std::vector<std::string> args;
    // The picture reaches the child through the .hop reader or the --set parser, while the
    // reference is made the same way for both, so a field lost on either route can show in the
    // pixels.
    if (GetParam().fromFile) {
      WriteBytes(Path("in.hop"), HopBytes(p));
      args = {"in.hop", output};
    } else {
      args = SetArgs(p);
      args.insert(args.begin(), "--defaults");
      args.push_back(output);
    }
    return RunHere(args);
  }
};

TEST_P(PictureTest, BmpIsByteIdenticalToSaveBmpAfterRender) {
  CPlivetDoc doc;
  const RunResult r = RenderBoth("out.bmp", doc);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "");
  ASSERT_GE(NonBlack(doc.m_pixels), GetParam().lit) << "the picture should not be (nearly) black";

  std::string error;
  ASSERT_TRUE(doc.WriteBmp(Path("reference.bmp"), error)) << error;
  const Bytes expected = ReadBytes(Path("reference.bmp"));
  const Bytes actual = ReadBytes(Path("out.bmp"));
  // Has to end the test on a difference: std::mismatch below walks `expected` for as long as
  // `actual` lasts, and would run past the end of a shorter one.
  ASSERT_EQ(actual.size(), expected.size());
  EXPECT_TRUE(actual == expected) << "first difference at byte "
                                  << (std::mismatch(actual.begin(), actual.end(), expected.begin())
                                          .first -
                                      actual.begin());
}

TEST_P(PictureTest, PngHoldsTheSamePixelsAsRgb24) {
  CPlivetDoc doc;
  const RunResult r = RenderBoth("out.png", doc);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");

  const Bytes png = ReadBytes(Path("out.png"));
  // Signature 8 bytes, chunk length and type 8, width and height 8: that puts the bit depth at
  // offset 24 and the colour type at 25. The raw file is read because a decoder may convert both.
  ASSERT_GT(png.size(), 26u);
  EXPECT_EQ(png[24], 8) << "bit depth";
  EXPECT_EQ(png[25], 2) << "colour type: RGB without alpha";

  const QImage image(QString::fromStdString(Path("out.png")), "PNG");
  ASSERT_FALSE(image.isNull());
  ASSERT_EQ(image.width(), doc.m_width);
  ASSERT_EQ(image.height(), doc.m_height);
  int wrong = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      // The buffer has no row padding, unlike the BMP: pixel (4, 2) of a 101-wide picture is at 2
      // x 101 + 4 = 206. The cast comes first so that the product is a std::size_t.
      const Colorref c = doc.m_pixels[static_cast<std::size_t>(y) * doc.m_width + x];
      const QRgb rgb = image.pixel(x, y);
      if (qRed(rgb) != static_cast<int>(c & 0xFF) ||
          qGreen(rgb) != static_cast<int>((c >> 8) & 0xFF) ||
          qBlue(rgb) != static_cast<int>((c >> 16) & 0xFF)) {
        // Names the first five wrong pixels but goes on counting, so a picture wrong all over
        // gives a short report and the total below is still complete.
        if (wrong++ < 5) ADD_FAILURE() << "pixel (" << x << ", " << y << ")";
      }
    }
  }
  EXPECT_EQ(wrong, 0);
}

// The last number has to suit the picture's size: 500 of 7777 or 5150 pixels, but 100 for the
// strip, which has only 400 in all.
const PictureCase kPictures[] = {
    {"BlendGradientFromSets", BlendGradientPicture, false, 500},
    {"BlendGradientFromFile", BlendGradientPicture, true, 500},
    {"OverwriteGradientFromSets", OverwriteGradientPicture, false, 500},
    {"OverwriteGradientFromFile", OverwriteGradientPicture, true, 500},
    {"NarrowStripFromSets", NarrowStripPicture, false, 100},
    {"DensityGradientFromSets", DensityGradientPicture, false, 500},
    {"DensityGradientFromFile", DensityGradientPicture, true, 500},
    {"DensitySimpleFromFile", DensitySimplePicture, true, 500},
};
INSTANTIATE_TEST_SUITE_P(Pictures, PictureTest, ::testing::ValuesIn(kPictures),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RenderCliTest, DensityPictureIsTheSameForAnyThreadCount) {
  WriteBytes(Path("in.hop"), HopBytes(DensityGradientPicture()));
  Bytes first;
  // The picture has 9 orbits, which neither 2 nor 5 divides, so equal shares of whole orbits are
  // impossible there.
  for (const char* threads : {"1", "2", "5"}) {
    SCOPED_TRACE(threads);
    const RunResult r = RunHere({"--threads", threads, "in.hop", "out.bmp"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const Bytes bytes = ReadBytes(Path("out.bmp"));
    // The single-threaded run comes first and becomes the reference. Each later run writes to the
    // same out.bmp, so the bytes are kept here and not in the file.
    if (first.empty()) first = bytes;
    EXPECT_TRUE(bytes == first);
  }
}

TEST_F(RenderCliTest, ADensityGridThatCannotBeHeldIsNotEnoughMemory) {
  ParameterSet p;
  p.m_plotMode = std::string(kPlotDensityGradient);
  p.m_width = 16384;
  p.m_height = 16384;
  p.m_oversample = 4;  // 2^32 cells: more than any grid this machine holds
  WriteBytes(Path("in.hop"), HopBytes(p));
  const RunResult r = RunHere({"in.hop", "out.bmp"});
  ExpectFailureLine(r, "out.bmp",
                    "not enough memory for a density picture of 16384 x 16384 pixels at "
                    "oversample 4");
  EXPECT_EQ(Listing(m_dir), std::set<std::string>{"in.hop"});
}

// A render asks for all the memory it needs before it starts: with one
// byte less than that available it is refused, with exactly that it runs.
TEST_F(RenderCliTest, APictureIsRefusedWhenItsMemoryIsNotAvailable) {
  struct Case {
    const char* name;
    std::string_view mode;
    int width, height, oversample;
    const char* reason;
  };
  const Case cases[] = {
      {"classic", kPlotOverwriteSimple, 1000, 700, 1,
       "not enough memory for a picture of 1000 x 700 pixels"},
      {"simple", kPlotDensitySimple, 300, 200, 4,
       "not enough memory for a density picture of 300 x 200 pixels at oversample 4"},
      {"gradient", kPlotDensityGradient, 300, 200, 3,
       "not enough memory for a density picture of 300 x 200 pixels at oversample 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ParameterSet p;
    p.m_plotMode = std::string(c.mode);
    p.m_width = c.width;
    p.m_height = c.height;
    p.m_oversample = c.oversample;
    p.m_iterations = 20000;
    WriteBytes(Path("in.hop"), HopBytes(p));
    // Asked of the engine rather than written down here, so the two runs stay one byte apart
    // around the real need when that need changes. The environment variable then gives the child
    // this figure on any machine.
    const std::size_t needed = PictureMemoryBytes(p);  // one orbit: no thread buffers
    RunOptions tight;
    tight.environment = {"PLIVET_AVAILABLE_MEMORY=" + std::to_string(needed - 1)};
    const RunResult refused = RunHere({"in.hop", "out.png"}, tight);
    EXPECT_EQ(refused.exitCode, 1);
    ExpectFailureLine(refused, "out.png", c.reason);
    EXPECT_EQ(Listing(m_dir), std::set<std::string>{"in.hop"});

    RunOptions enough;
    enough.environment = {"PLIVET_AVAILABLE_MEMORY=" + std::to_string(needed)};
    const RunResult written = RunHere({"in.hop", "out.png"}, enough);
    EXPECT_EQ(written.exitCode, 0) << written.err;
    EXPECT_TRUE(fs::is_regular_file(Path("out.png")));
    // The next round expects in.hop alone after its refusal, so this picture has to go.
    fs::remove(Path("out.png"));
  }
}

// The buffers beyond the pass's (the tone's smoothing, the 16-bit copy and
// image of --depth 16) and a merge's grid are asked for first as well:
// given only what the picture needs without them, the run is refused before
// anything is rendered, with the message a render gives.
TEST_F(RenderCliTest, EveryBufferOfAPictureIsAskedForFirst) {
  ParameterSet p;
  p.m_plotMode = std::string(kPlotDensityGradient);
  p.m_width = 400;
  p.m_height = 300;
  p.m_oversample = 3;
  p.m_orbits = 2;
  p.m_iterations = 20000;
  WriteBytes(Path("in.hop"), HopBytes(p));
  const std::size_t picture = PictureMemoryBytes(p, 1);
  ASSERT_EQ(RunHere({"--threads", "1", "--orbit-range", "0:1", "in.hop", "a.npz"}).exitCode, 0);
  ASSERT_EQ(RunHere({"--threads", "1", "--orbit-range", "1:2", "in.hop", "b.npz"}).exitCode, 0);
  const std::string reason =
      "not enough memory for a density picture of 400 x 300 pixels at oversample 3";
  struct Case {
    std::vector<std::string> args;
    std::size_t available;
  };
  const Case cases[] = {
      {{"--set", "smoothing=1", "in.hop", "out.png"}, picture},
      {{"--set", "smoothing=0.5", "in.hop", "out.bmp"}, picture},
      {{"--depth", "16", "in.hop", "out.png"}, picture},
      {{"--merge", "out.png", "a.npz", "b.npz"}, std::size_t{1} << 20},
      {{"--merge", "out.npy", "a.npz", "b.npz"}, std::size_t{1} << 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1]);
    std::vector<std::string> args = {"--threads", "1"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunOptions tight;
    tight.environment = {"PLIVET_AVAILABLE_MEMORY=" + std::to_string(c.available)};
    const RunResult refused = RunHere(args, tight);
    EXPECT_EQ(refused.exitCode, 1);
    ExpectFailureLine(refused, c.args[c.args.size() - (c.args[0] == "--merge" ? 3 : 1)], reason);
    EXPECT_EQ(Listing(m_dir), (std::set<std::string>{"in.hop", "a.npz", "b.npz"}));
  }
  // Smoothing of less than a cell spreads nothing and needs nothing more.
  RunOptions tight;
  tight.environment = {"PLIVET_AVAILABLE_MEMORY=" + std::to_string(picture)};
  const RunResult written =
      RunHere({"--threads", "1", "--set", "smoothing=0.3", "in.hop", "out.png"}, tight);
  EXPECT_EQ(written.exitCode, 0) << written.err;
}

// An address-space limit (ulimit -v, prlimit --as) counts as the memory
// available: a grid beyond it is refused up front, a picture within it
// renders.
TEST_F(RenderCliTest, AnAddressSpaceLimitIsTheMemoryAvailable) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "an address-space limit does not work with the sanitizers' shadow memory";
#else
  RunOptions limited;
  // 2^30 bytes. The refused grid has 16384 x 16384 = 2^28 cells, so at four bytes a cell it would
  // already take the whole limit, with nothing left for the program itself.
  limited.addressSpaceLimit = 1LL << 30;
  const RunResult refused =
      RunHere({"--defaults", "--set", "width=4096", "--set", "height=4096", "--set", "oversample=4",
               "--set", "plotMode=Density (Simple)", "big.png"},
              limited);
  EXPECT_EQ(refused.exitCode, 1);
  ExpectFailureLine(refused, "big.png",
                    "not enough memory for a density picture of 4096 x 4096 pixels at "
                    "oversample 4");
  const RunResult written =
      RunHere({"--defaults", "--set", "plotMode=Density (Simple)", "small.png"}, limited);
  EXPECT_EQ(written.exitCode, 0) << written.err;
  EXPECT_EQ(Listing(m_dir), std::set<std::string>{"small.png"});
#endif
}

// Many threads asked for under an address-space limit: the pool starts as
// many as the limit leaves room for, beside the picture, and the picture is
// the same bytes as on one thread.
TEST_F(RenderCliTest, ManyThreadsUnderAnAddressSpaceLimitRenderTheSameBytes) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "an address-space limit does not work with the sanitizers' shadow memory";
#else
  const std::vector<std::string> picture = {"--defaults",
                                            "--set",
                                            "width=256",
                                            "--set",
                                            "height=256",
                                            "--set",
                                            "plotMode=Density (Gradient)",
                                            "--set",
                                            "orbits=256",
                                            "--set",
                                            "iterations=2000"};
  std::vector<std::string> one = picture;
  one.insert(one.end(), {"--threads", "1", "one.png"});
  ASSERT_EQ(RunHere(one).exitCode, 0);
  RunOptions limited;
  limited.addressSpaceLimit = 1LL << 30;
  std::vector<std::string> many = picture;
  many.insert(many.end(), {"--threads", "256", "many.png"});
  const RunResult r = RunHere(many, limited);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(ReadBytes(Path("many.png")) == ReadBytes(Path("one.png")));
#endif
}

TEST_F(RenderCliTest, LaterSetsOverrideEarlierOnes) {
  // width and iterations are each given twice with other options in between, so the last value has
  // to win across the whole command line.
  const RunResult r = RunHere({"--defaults", "--set", "width=300", "--set", "iterations=100",
                               "--set", "plotMode=Blend (Simple)", "--set", "width=120", "--set",
                               "iterations=30000", "--set", "height=90", "out.bmp"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  CPlivetDoc doc;
  // Only the final values go in; fields not named stay at ParameterSet's defaults, which must
  // match those of --defaults. Had the first width won, the BMP rows would be 900 bytes instead of
  // 360.
  ParameterSet p;
  p.m_width = 120;
  p.m_height = 90;
  p.m_iterations = 30000;
  p.m_plotMode = "Blend (Simple)";
  LoadDocument(doc, p);
  RenderInProcess(doc);
  std::string error;
  ASSERT_TRUE(doc.WriteBmp(Path("reference.bmp"), error)) << error;
  EXPECT_TRUE(ReadBytes(Path("out.bmp")) == ReadBytes(Path("reference.bmp")));
}

}  // namespace
