// The example pictures of File "Examples", each rendered by plivet-render as
// it is shipped: it must light at least a fifth of its pixels with an orbit
// that stays finite, so that no example opens on a black or empty window.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/density.h"
#include "engine/parameterset.h"
#include "engine/picture.h"
#include "formats/parametertext.h"
#include "tests/support/subprocess.h"

namespace fs = std::filesystem;

namespace {

const std::string kProgram = PLIVET_RENDER_PATH;
const fs::path kExamplesDir = PLIVET_EXAMPLES_DIR;

std::set<std::string> BuiltExamples() {
  std::set<std::string> names;
  std::stringstream list(PLIVET_EXAMPLES_LIST);
  std::string name;
  while (std::getline(list, name, ','))
    if (!name.empty()) names.insert(name);
  return names;
}

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The value of "key = value" in plivet-render's report.
std::string ReportLine(const std::string& out, const std::string& key) {
  const std::size_t at = out.find(key + " = ");
  if (at == std::string::npos) return std::string();
  const std::size_t end = out.find('\n', at);
  return out.substr(at + key.size() + 3, end - at - key.size() - 3);
}

class ExampleTest : public ::testing::TestWithParam<std::string> {};

TEST_P(ExampleTest, RendersAndLightsAFifthOfItsPixels) {
  const fs::path file = kExamplesDir / GetParam();
  ParameterSet p;
  std::string error;
  ASSERT_TRUE(listing::ParseParameterText(ReadText(file), p, error)) << error;
  // Every field is written out, in the listing's own form, so that no
  // default of a later version changes an example.
  EXPECT_EQ(ReadText(file), listing::FormatParameterSet(p));

  const fs::path out = fs::path(testing::TempDir()) / (GetParam() + ".png");
  RunOptions options;
  options.timeoutMs = 300000;  // sanitizer builds run the orbit ten times slower
  const RunResult r = ::Run(kProgram, {"--report", file.string(), out.string()}, options);
  fs::remove(out);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(ReportLine(r.out, "escaped"), "none") << r.out;
  const std::string lit = ReportLine(r.out, "lit");  // "N pixels (P%)"
  ASSERT_FALSE(lit.empty()) << r.out;
  const long long pixels = std::stoll(lit);
  EXPECT_GE(pixels * 5, static_cast<long long>(p.m_width) * p.m_height)
      << GetParam() << ": " << lit;
}

INSTANTIATE_TEST_SUITE_P(Shipped, ExampleTest, ::testing::ValuesIn([] {
                           const std::set<std::string> names = BuiltExamples();
                           return std::vector<std::string>(names.begin(), names.end());
                         }()),
                         [](const testing::TestParamInfo<std::string>& info) {
                           std::string name = info.param.substr(0, info.param.find('.'));
                           for (char& c : name)
                             if (c == '-') c = '_';
                           return name;
                         });

// A density example shows no grain at 1:1: its lit fine cells hold at
// least 30 hits each on average, and it is toned as File New tones.
TEST_P(ExampleTest, ADensityExampleIsSmoothAndToned) {
  ParameterSet p;
  std::string error;
  ASSERT_TRUE(listing::ParseParameterText(ReadText(kExamplesDir / GetParam()), p, error)) << error;
  if (!PlotModeOf(p).density) GTEST_SKIP() << "a classic plot mode";
  const ParameterSet fresh;
  EXPECT_EQ(p.m_exposure, fresh.m_exposure);
  EXPECT_EQ(p.m_vibrancy, fresh.m_vibrancy);

  DensityGrid grid;
  PictureRender how;
  how.counts = &grid;
  how.tone = false;
  std::vector<Colorref> pixels(static_cast<std::size_t>(p.m_width) * p.m_height);
  RenderPicture(p, kFirstFormula, pixels, how);
  std::uint64_t hits = 0;
  std::uint64_t lit = 0;
  for (int fy = 0; fy < grid.Height() * grid.Oversample(); ++fy) {
    for (int fx = 0; fx < grid.Width() * grid.Oversample(); ++fx) {
      const std::uint64_t cell = grid.CellHits(fx, fy);
      hits += cell;
      lit += cell != 0 ? 1 : 0;
    }
  }
  ASSERT_GT(lit, 0u);
  const double perCell = static_cast<double>(hits) / static_cast<double>(lit);
  EXPECT_GE(perCell, 30.0) << GetParam() << ": " << hits << " hits in " << lit << " lit cells";
  std::printf("%s: %.1f hits per lit fine cell (%llu cells)\n", GetParam().c_str(), perCell,
              static_cast<unsigned long long>(lit));
}

TEST(Examples, EveryFileIsShippedAndTheyShowTheModes) {
  // A listing in the folder that the build does not name would be missing
  // from the menu and never tested.
  std::set<std::string> inFolder;
  for (const auto& entry : fs::directory_iterator(kExamplesDir)) {
    if (entry.path().extension() == ".txt" && entry.path().filename() != "CMakeLists.txt")
      inFolder.insert(entry.path().filename().string());
  }
  EXPECT_EQ(inFolder, BuiltExamples());
  EXPECT_GE(inFolder.size(), 24u);
  std::set<std::string> modes;
  std::set<std::string> formulas;
  for (const std::string& name : inFolder) {
    ParameterSet p;
    std::string error;
    ASSERT_TRUE(listing::ParseParameterText(ReadText(kExamplesDir / name), p, error)) << name;
    modes.insert(p.m_plotMode);
    formulas.insert(p.m_formula);
  }
  EXPECT_EQ(modes.size(), 6u);  // the four classic modes and both density modes
  EXPECT_GE(formulas.size(), 12u);
}

}  // namespace
