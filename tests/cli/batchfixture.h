// What the tests of plivet-render with many pictures share: the program, a
// fixture with a folder of its own that writes keys and renders a picture
// alone for comparison, and small pictures and frame names.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/parameterset.h"
#include "formats/hopfile.h"
#include "tests/support/files.h"
#include "tests/support/folderfixture.h"
#include "tests/support/subprocess.h"

inline const std::string kProgram = PLIVET_RENDER_PATH;

inline void WriteBytesMakingFolders(const std::filesystem::path& path, const Bytes& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

inline std::set<std::string> ListingIfAny(const std::filesystem::path& dir) {
  std::set<std::string> names;
  if (!std::filesystem::exists(dir)) return names;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    names.insert(entry.path().filename());
  return names;
}

inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    start = end == std::string::npos ? text.size() : end + 1;
  }
  return lines;
}

// Small pictures, long enough for a pass that could use a second thread.
inline ParameterSet Picture(double a, std::int32_t iterations, std::string_view mode) {
  ParameterSet p;
  p.m_width = 71;
  p.m_height = 53;
  p.m_a = a;
  p.m_iterations = iterations;
  p.m_plotMode = std::string(mode);
  p.m_color1 = 0x2040FF;
  p.m_color2 = 0xFF8010;
  p.m_color3 = 0x10FF80;
  p.m_color4 = 0x8010FF;
  return p;
}

inline std::vector<std::string> FrameNames(int frames, const char* extension) {
  std::vector<std::string> names;
  for (int f = 0; f < frames; ++f) {
    char name[32];
    std::snprintf(name, sizeof name, "frame-%05d.%s", f, extension);
    names.push_back(name);
  }
  return names;
}

class BatchTest : public FolderFixture {
 protected:
  BatchTest() : FolderFixture("plivet-batch-test") {}

  RunResult RunHere(const std::vector<std::string>& args, RunOptions options = {}) const {
    return RunIn(kProgram, args, options);
  }
  RunResult RunProgram(const std::string& program, const std::vector<std::string>& args) const {
    return RunIn(program, args);
  }
  void WriteKey(const std::string& name, const ParameterSet& p) const {
    WriteBytesMakingFolders(m_dir / name, HopBytes(p));
  }
  // The picture of `input` as one plain run writes it.
  Bytes SingleRender(const std::string& input, const std::string& extension,
                     std::vector<std::string> sets = {}) const {
    const std::string output = "single-reference." + extension;
    sets.push_back(input);
    sets.push_back(output);
    const RunResult r = RunHere(sets);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    Bytes bytes = ReadBytes(m_dir / output);
    std::filesystem::remove(m_dir / output);
    return bytes;
  }
};
