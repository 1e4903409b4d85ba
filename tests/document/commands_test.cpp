#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <string>

#include <sys/resource.h>

#include "document/cplivetdoc.h"
#include "tests/support/testfiles.h"

namespace {

// A small picture with a recognisable first pixel.
void Paint(CPlivetDoc& doc, Colorref colour) {
  std::fill(doc.m_pixels.begin(), doc.m_pixels.end(), colour);
}

std::size_t FilesIn(const std::filesystem::path& dir) {
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(dir),
                                                std::filesystem::directory_iterator()));
}

// The bitmap commands as the window hands them over: the name the user
// chose and the picture on the screen.
class ExportTest : public ::testing::Test {
 protected:
  CPlivetDoc doc;
  ScratchDir dir;
  std::string error;
};

TEST_F(ExportTest, SaveBmpWithoutAPathWritesNothing) {
  EXPECT_EQ(doc.m_hasBmpPath, 0);
  EXPECT_TRUE(doc.m_bmpPath.empty());
  EXPECT_FALSE(doc.OnUpdateSaveBmp());
  EXPECT_TRUE(doc.OnSaveBmp(doc.m_pixels, error));  // disabled: nothing to write to
  EXPECT_TRUE(error.empty());
  EXPECT_EQ(FilesIn(dir.path()), 0u);
}

TEST_F(ExportTest, SaveAsWritesTheBufferAndRemembersThePath) {
  const std::string path = dir / "picture.bmp";
  Paint(doc, 0x00123456);  // red 0x56, green 0x34, blue 0x12
  ASSERT_TRUE(doc.OnSaveBmpAs(path, doc.m_pixels, error)) << error;
  EXPECT_EQ(doc.m_bmpPath, path);
  EXPECT_EQ(doc.m_hasBmpPath, 1);
  EXPECT_TRUE(doc.OnUpdateSaveBmp());
  Bytes b = ReadBytes(path);
  ASSERT_EQ(b.size(), 54u + 2400u * 600u);
  EXPECT_EQ(b[54], 0x12);
  EXPECT_EQ(b[55], 0x34);
  EXPECT_EQ(b[56], 0x56);
  EXPECT_EQ(FilesIn(dir.path()), 1u);  // no temporary file left behind

  // "Save BMP" writes the current buffer again to the same place, also
  // after New.
  ASSERT_TRUE(doc.OnNewDocument());
  doc.m_pixels[599 * 800] = 0x00CCBBAA;  // bottom-left: the first pixel in the file
  ASSERT_TRUE(doc.OnSaveBmp(doc.m_pixels, error)) << error;
  b = ReadBytes(path);
  ASSERT_EQ(b.size(), 54u + 2400u * 600u);
  EXPECT_EQ(b[54], 0xCC);
  EXPECT_EQ(b[55], 0xBB);
  EXPECT_EQ(b[56], 0xAA);
  EXPECT_EQ(b[57], 0x00);
}

// What is written is the picture handed over (during a render, the one on
// the screen), not the document's buffer; one of another size is refused.
TEST_F(ExportTest, WritesThePictureItIsGiven) {
  Paint(doc, 0x00ABCDEF);
  PixelBuffer onScreen(doc.m_pixels.size(), 0x00123456);
  const std::string path = dir / "screen.bmp";
  ASSERT_TRUE(doc.OnSaveBmpAs(path, onScreen, error)) << error;
  Bytes b = ReadBytes(path);
  ASSERT_EQ(b.size(), 54u + 2400u * 600u);
  EXPECT_EQ(b[54], 0x12);
  EXPECT_EQ(b[54 + 3 * 799 + 2], 0x56);

  onScreen.pop_back();
  const std::string other = dir / "short.bmp";
  EXPECT_FALSE(doc.OnSaveBmpAs(other, onScreen, error));
  EXPECT_EQ(error, "the picture has no pixels to write");
  EXPECT_EQ(doc.m_bmpPath, path);
  EXPECT_FALSE(std::filesystem::exists(other));
  EXPECT_FALSE(doc.OnSaveBmp(onScreen, error));
  EXPECT_EQ(ReadBytes(path), b);
}

TEST_F(ExportTest, UnrenderedBufferExportsBlackAtTheCurrentSize) {
  ASSERT_TRUE(doc.Load(SmallFile(101, 3), error)) << error;
  const std::string path = dir / "black.bmp";
  ASSERT_TRUE(doc.OnSaveBmpAs(path, doc.m_pixels, error)) << error;
  const Bytes b = ReadBytes(path);
  ASSERT_EQ(b.size(), 54u + 304u * 3u);
  EXPECT_TRUE(std::all_of(b.begin() + 54, b.end(), [](std::uint8_t v) { return v == 0; }));
}

// A write that cannot succeed: a reason given, nothing remembered, and a
// file already at the target left as it was. (The window's message names
// the path.)
TEST_F(ExportTest, FailedWritesAreReportedAndChangeNothing) {
  const std::string goodPath = dir / "good.bmp";
  const std::string existing = dir / "existing.bmp";
  const std::string notADir = dir / "plain-file";
  WriteBytes(existing, Bytes{'o', 'l', 'd'});
  WriteBytes(notADir, Bytes{'x'});

  struct Case {
    const char* name;
    std::string path;
    bool limitFileSize;
  } cases[] = {
      {"directory does not exist", dir / "missing/sub/picture.bmp", false},
      {"parent is a regular file", notADir + "/picture.bmp", false},
      {"disk full while writing over an existing file", existing, true},
  };
  for (bool hadPath : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (hadPath ? ", after a good export" : ""));
      CPlivetDoc doc;
      std::string error;
      if (hadPath) {
        ASSERT_TRUE(doc.OnSaveBmpAs(goodPath, doc.m_pixels, error)) << error;
        ASSERT_EQ(doc.m_hasBmpPath, 1);
      }
      const std::size_t filesBefore = FilesIn(dir.path());

      rlimit saved{};
      void (*oldHandler)(int) = SIG_DFL;
      if (c.limitFileSize) {
        // Writes beyond 64 KiB fail with EFBIG, as on a full disk; this
        // works for root as well.
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
        oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit low = saved;
        low.rlim_cur = 65536;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &low), 0);
      }
      const bool written = doc.OnSaveBmpAs(c.path, doc.m_pixels, error);
      if (c.limitFileSize) {
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, oldHandler);
      }

      EXPECT_FALSE(written);
      EXPECT_FALSE(error.empty());
      EXPECT_EQ(doc.m_hasBmpPath, hadPath ? 1 : 0);
      EXPECT_EQ(doc.m_bmpPath, hadPath ? goodPath : "");
      EXPECT_EQ(ReadBytes(existing), (Bytes{'o', 'l', 'd'}));
      EXPECT_EQ(FilesIn(dir.path()), filesBefore);  // the temporary file is removed

      // "Save BMP" on a path that has since become unwritable reports it too.
      if (hadPath) {
        std::filesystem::remove(goodPath);
        std::filesystem::create_directory(goodPath);  // a directory now stands there
        error.clear();
        EXPECT_FALSE(doc.OnSaveBmp(doc.m_pixels, error));
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(doc.m_bmpPath, goodPath);
        std::filesystem::remove(goodPath);
      }
    }
  }
}

}  // namespace
