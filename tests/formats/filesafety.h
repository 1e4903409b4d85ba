// What the file-safety tests share: a fixture with a scratch folder open to
// an ordinary user, text written atomically or in one go, and the user that
// owns the shared folders.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "formats/atomicfile.h"
#include "formats/interruption.h"
#include "tests/support/allocationprobe.h"
#include "tests/support/testfiles.h"

// The owner of the shared folders that links are made in.
inline constexpr uid_t kFolderOwner = 4242;

inline bool WriteText(const std::string& path, const std::string& text, std::string& error) {
  return WriteFileAtomically(
      path, [&](std::FILE* f) { return std::fputs(text.c_str(), f) >= 0; }, error);
}

inline void Put(const std::string& path, const std::string& text) {
  WriteBytes(path, Bytes(text.begin(), text.end()));
}

class FileSafetyTest : public ::testing::Test {
 public:
  std::string Path(const std::string& name) const { return m_dir / name; }

 protected:
  void SetUp() override {
    ClearInterruption();
    // Open to the ordinary user of AsOrdinaryUser.
    ::chmod(m_dir.path().c_str(), 0777);
  }
  void TearDown() override {
    ClearInterruption();
    allocationprobe::FailFrom(0);
    // Folders a test made read-only must be emptied by the scratch folder.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(m_dir.path())) {
      if (std::filesystem::is_directory(entry.symlink_status()))
        ::chmod(entry.path().c_str(), 0777);
    }
  }
  ScratchDir m_dir;
};
