// A test with a folder of its own, made fresh under the system's temporary
// folder before each test (other runs of the suite may share /tmp) and
// removed after it, in which programs are run as child processes.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/subprocess.h"

class FolderFixture : public ::testing::Test {
 protected:
  // The folder is named "PREFIX.XXXXXX".
  explicit FolderFixture(std::string prefix) : m_prefix(std::move(prefix)) {}

  void SetUp() override {
    std::string pattern =
        (std::filesystem::temp_directory_path() / (m_prefix + ".XXXXXX")).string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    m_dir = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(m_dir); }

  std::string Path(const std::string& name) const { return (m_dir / name).string(); }
  // Runs `program` with the folder as its working folder.
  RunResult RunIn(const std::string& program, const std::vector<std::string>& args,
                  RunOptions options = {}) const {
    options.workDir = m_dir.string();
    return ::Run(program, args, options);
  }

  std::filesystem::path m_dir;

 private:
  std::string m_prefix;
};
