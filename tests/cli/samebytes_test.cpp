// Two builds of plivet-render, made by different compilers, must write the
// same picture byte for byte: this build's and the one named by
// PLIVET_REFERENCE_RENDER (CI builds with GCC and compares a clang build
// against it). Every formula and every plot mode, with three parameter sets,
// so that each formula lights a good part of its picture in one of them.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "engine/formula.h"
#include "engine/parameterset.h"
#include "tests/support/files.h"
#include "tests/support/subprocess.h"

namespace fs = std::filesystem;

namespace {

std::size_t LitPixels(const Bytes& bmp) {
  std::size_t lit = 0;
  for (std::size_t i = 54; i + 2 < bmp.size(); i += 3)
    lit += (bmp[i] | bmp[i + 1] | bmp[i + 2]) != 0;
  return lit;
}

const std::vector<std::string> kParameterSets[] = {
    {},  // the defaults of New
    {"a=1", "b=0.3", "c=0.5", "d=0.7", "e=0.4", "rotation=12", "top=1", "left=-1", "bottom=-1",
     "right=1"},
    {"a=3", "b=2", "c=1", "d=-0.9", "e=1.5", "initialX=0.25", "initialY=-0.5", "top=30", "left=-30",
     "bottom=-30", "right=30"},
};

struct Job {
  std::string what;
  std::size_t formula;
  std::vector<std::string> args;
};

TEST(SameBytesTest, BothBuildsWriteTheSameBitmapForEveryFormulaAndPlotMode) {
  std::string pattern = (fs::temp_directory_path() / "plivet-samebytes.XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const fs::path dir = pattern;
  std::vector<Job> jobs;
  for (std::size_t f = 0; f < kFormulas.size(); ++f) {
    for (const std::string_view mode : kAllPlotModes) {
      for (std::size_t set = 0; set < std::size(kParameterSets); ++set) {
        Job job{std::string(kFormulas[f].label) + ", " + std::string(mode) + ", parameter set " +
                    std::to_string(set),
                f,
                {"--defaults", "--set", "formula=" + std::string(kFormulas[f].label), "--set",
                 "plotMode=" + std::string(mode), "--set", "width=161", "--set", "height=120",
                 "--set", "iterations=60000"}};
        for (const std::string& field : kParameterSets[set]) {
          job.args.push_back("--set");
          job.args.push_back(field);
        }
        jobs.push_back(std::move(job));
      }
    }
  }
  // A batch of pictures at a time, both builds side by side: the programs'
  // start-up, not the renders, would otherwise take most of the time.
  constexpr std::size_t kBatch = 12;
  std::vector<std::size_t> lit(kFormulas.size(), 0);
  for (std::size_t first = 0; first < jobs.size(); first += kBatch) {
    const std::size_t end = std::min(jobs.size(), first + kBatch);
    std::vector<std::unique_ptr<Child>> children;
    for (std::size_t j = first; j < end; ++j) {
      for (const char* build : {"ours", "theirs"}) {
        std::vector<std::string> args = jobs[j].args;
        args.push_back((dir / (std::to_string(j) + build + ".bmp")).string());
        children.push_back(std::make_unique<Child>(
            build == std::string("ours") ? PLIVET_RENDER_PATH : PLIVET_REFERENCE_RENDER, args));
      }
    }
    for (std::size_t j = first; j < end; ++j) {
      SCOPED_TRACE(jobs[j].what);
      const RunResult a = children[2 * (j - first)]->Finish();
      const RunResult b = children[2 * (j - first) + 1]->Finish();
      ASSERT_EQ(a.exitCode, 0) << a.err;
      ASSERT_EQ(b.exitCode, 0) << b.err;
      const Bytes mine = ReadBytes(dir / (std::to_string(j) + "ours.bmp"));
      ASSERT_EQ(mine.size(), 54u + 484u * 120u);
      EXPECT_TRUE(mine == ReadBytes(dir / (std::to_string(j) + "theirs.bmp")));
      lit[jobs[j].formula] += LitPixels(mine);
    }
  }
  for (std::size_t f = 0; f < kFormulas.size(); ++f) {
    EXPECT_GT(lit[f], 1000u) << kFormulas[f].label
                             << " drew almost nothing: the comparison says little";
  }
  fs::remove_all(dir);
}

}  // namespace
