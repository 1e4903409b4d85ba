// One picture rendered into a file, the path of plivet-render's picture,
// the picture jobs and Export PNG at Size: the file holds the picture the
// pass makes, written by the format's writer; a render whose memory the
// budget cannot give is refused with the reason of its plot mode; a stop
// before the write writes nothing; what is changed before the write is
// what is written.
#include "fileio/picturefile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "engine/density.h"
#include "engine/parameterset.h"
#include "engine/picture.h"
#include "engine/plotmodes.h"
#include "formats/bmpwriter.h"
#include "formats/pngwriter.h"
#include "tests/support/files.h"
#include "tests/support/folderfixture.h"

namespace {

ParameterSet Document(std::string_view mode) {
  ParameterSet p;
  p.m_plotMode = std::string(mode);
  p.m_formula = "Hopalong Formula 2";
  p.m_width = 90;
  p.m_height = 70;
  p.m_iterations = 20000;
  p.m_orbits = 3;
  return p;
}

class PictureFileTest : public FolderFixture {
 protected:
  PictureFileTest() : FolderFixture("plivet-picturefile") {}
  void TearDown() override {
    ::unsetenv("PLIVET_AVAILABLE_MEMORY");
    FolderFixture::TearDown();
  }
  static void Available(std::size_t bytes) {
    ::setenv("PLIVET_AVAILABLE_MEMORY", std::to_string(bytes).c_str(), 1);
  }
};

TEST_F(PictureFileTest, TheFileIsThePictureOfThePassWrittenByItsWriter) {
  struct Case {
    std::string_view mode;
    PictureFormat format;
    int bits;
  } const cases[] = {{kPlotBlendGradient, PictureFormat::Png, 8},
                     {kPlotOverwriteSimple, PictureFormat::Bmp, 8},
                     {kPlotDensityGradient, PictureFormat::Png, 16},
                     {kPlotDensitySimple, PictureFormat::Bmp, 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " " + std::to_string(c.bits));
    const ParameterSet p = Document(c.mode);
    PixelBuffer pixels(static_cast<std::size_t>(p.m_width) * p.m_height);
    RenderPicture(p, kFirstFormula, pixels);
    std::string error;
    if (c.format == PictureFormat::Bmp) {
      ASSERT_TRUE(WriteBmpFile(Path("expected"), pixels, p.m_width, p.m_height, error)) << error;
    } else if (c.bits == 16) {
      ASSERT_TRUE(WritePng16(WidenTo16(pixels), p.m_width, p.m_height, p, Path("expected"), error));
    } else {
      ASSERT_TRUE(WritePng(pixels, p.m_width, p.m_height, p, Path("expected"), error)) << error;
    }
    PictureFileRender how;
    how.format = c.format;
    how.bitsPerChannel = c.bits;
    const PictureFileResult result = RenderPictureFile(p, Path("out"), how);
    ASSERT_EQ(result.status, PictureFileStatus::kDone) << result.message;
    EXPECT_EQ(result.outcome.iterations, PassIterations(p));
    EXPECT_TRUE(ReadBytes(Path("out")) == ReadBytes(Path("expected")));
  }
}

// One byte short of what the render needs is refused before anything is
// made; exactly that much renders.
TEST_F(PictureFileTest, ARenderIsRefusedWhenItsMemoryIsNotThere) {
  for (const std::string_view mode : {kPlotOverwriteSimple, kPlotDensitySimple}) {
    SCOPED_TRACE(std::string(mode));
    const ParameterSet p = Document(mode);
    Available(PictureMemoryBytes(p) - 1);
    bool started = false;
    PictureFileRender how;
    how.started = [&] { started = true; };
    const PictureFileResult refused = RenderPictureFile(p, Path("out.png"), how);
    EXPECT_EQ(refused.status, PictureFileStatus::kRefused);
    EXPECT_EQ(refused.message, MemoryMessage(p));
    EXPECT_FALSE(started);
    EXPECT_FALSE(refused.passRan);
    EXPECT_TRUE(Listing(m_dir).empty());

    Available(PictureMemoryBytes(p));
    EXPECT_EQ(RenderPictureFile(p, Path("out.png"), how).status, PictureFileStatus::kDone);
    EXPECT_TRUE(started);
    std::filesystem::remove(Path("out.png"));
  }
}

TEST_F(PictureFileTest, AStopBeforeTheWriteWritesNothing) {
  const ParameterSet p = Document(kPlotBlendSimple);
  bool stop = false;
  PictureFileRender how;
  how.interrupted = [&] { return stop; };
  how.beforeWrite = [&](const RenderOutcome&, PixelBuffer&, ParameterSet&) { stop = true; };
  const PictureFileResult result = RenderPictureFile(p, Path("out.png"), how);
  EXPECT_EQ(result.status, PictureFileStatus::kStopped);
  EXPECT_TRUE(result.passRan);
  EXPECT_EQ(result.outcome.iterations, PassIterations(p));
  EXPECT_TRUE(Listing(m_dir).empty());
}

// A thumbnail shrinks the picture and its size before the write.
TEST_F(PictureFileTest, WhatIsChangedBeforeTheWriteIsWritten) {
  const ParameterSet p = Document(kPlotOverwriteGradient);
  PictureFileRender how;
  how.format = PictureFormat::Bmp;
  how.beforeWrite = [](const RenderOutcome&, PixelBuffer& pixels, ParameterSet& written) {
    written.m_width = 3;
    written.m_height = 2;
    pixels.assign(6, 0x00123456);
  };
  ASSERT_EQ(RenderPictureFile(p, Path("out.bmp"), how).status, PictureFileStatus::kDone);
  PixelBuffer small(6, 0x00123456);
  std::string error;
  ASSERT_TRUE(WriteBmpFile(Path("expected.bmp"), small, 3, 2, error)) << error;
  EXPECT_TRUE(ReadBytes(Path("out.bmp")) == ReadBytes(Path("expected.bmp")));
}

}  // namespace
