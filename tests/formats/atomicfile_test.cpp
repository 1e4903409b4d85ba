#include "formats/atomicfile.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "tests/support/testfiles.h"

namespace {

bool WriteText(const std::string& path, const char* text, std::string& error) {
  return WriteFileAtomically(
      path, [&](std::FILE* f) { return std::fputs(text, f) >= 0; }, error);
}

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

// Replacing a file must not change who may read it: a private picture stays
// private, a shared one stays shared.
TEST(AtomicFileTest, ReplacedFileKeepsItsPermissions) {
  ScratchDir dir;
  for (const mode_t mode : {mode_t{0600}, mode_t{0644}, mode_t{0664}}) {
    const std::string path = dir / "picture.bmp";
    WriteBytes(path, {'o', 'l', 'd'});
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    std::string error;
    ASSERT_TRUE(WriteText(path, "new", error)) << error;
    EXPECT_EQ(Text(path), "new");
    EXPECT_EQ(ModeOf(path), mode) << std::oct << mode;
  }
}

// Saving through a link replaces the file it points to; the link survives.
TEST(AtomicFileTest, SymbolicLinksAreWrittenThrough) {
  ScratchDir dir;
  std::filesystem::create_directory(dir.path() / "real");
  const std::string real = dir / "real/picture.bmp";
  WriteBytes(real, {'o', 'l', 'd'});
  const std::string link = dir / "link.bmp";
  std::filesystem::create_symlink("real/picture.bmp", link);  // relative to the link's folder
  std::string error;
  ASSERT_TRUE(WriteText(link, "new", error)) << error;
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(Text(real), "new");
  // No temporary file is left in either folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path() / "real"),
                          std::filesystem::directory_iterator()),
            1);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                          std::filesystem::directory_iterator()),
            2);
}

TEST(AtomicFileTest, NewFileGetsTheUsualPermissions) {
  ScratchDir dir;
  const mode_t mask = ::umask(022);
  std::string error;
  const std::string path = dir / "fresh.bmp";
  const bool ok = WriteText(path, "x", error);
  ::umask(mask);
  ASSERT_TRUE(ok) << error;
  EXPECT_EQ(ModeOf(path), mode_t{0644});
}

}  // namespace
