// plivet-render in a hostile process environment: standard descriptors
// closed, too few threads to be had, and signals in every long phase.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>

#include "engine/parameterset.h"
#include "formats/hopfile.h"
#include "tests/support/files.h"
#include "tests/support/folderfixture.h"
#include "tests/support/subprocess.h"

namespace fs = std::filesystem;

namespace {

const std::string kProgram = PLIVET_RENDER_PATH;

class ProcessTest : public FolderFixture {
 protected:
  ProcessTest() : FolderFixture("plivet-process-test") {}
  void SetUp() override {
    FolderFixture::SetUp();
    ::chmod(m_dir.c_str(), 0777);  // writable by the user a limited child runs as
  }

  RunResult RunHere(const std::vector<std::string>& args, RunOptions options = {}) const {
    return RunIn(options.processLimit ? ProgramAnyUserCanRun(kProgram) : kProgram, args, options);
  }
  void WriteKey(const std::string& name, const ParameterSet& p) const {
    const Bytes bytes = HopBytes(p);
    std::ofstream out(m_dir / name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
  }
};

// A program started with `2>&-` (or without stdin, stdout) opens its first
// file on that number; the picture must not take what goes to stderr, nor
// anything else, and must be the one an ordinary start writes.
TEST_F(ProcessTest, ClosedStandardDescriptorsChangeNoByteOfThePicture) {
  const std::vector<std::string> pictures = {"out.png", "out.bmp"};
  std::map<std::string, Bytes> expected;
  for (const std::string& name : pictures) {
    const RunResult r = RunHere({"--defaults", "--set", "iterations=200000", name});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    expected[name] = ReadBytes(Path(name));
    fs::remove(Path(name));
  }
  for (const std::vector<int>& closed : {std::vector<int>{2}, std::vector<int>{1, 2},
                                         std::vector<int>{0, 1, 2}, std::vector<int>{0}}) {
    for (const std::string& name : pictures) {
      SCOPED_TRACE(name + " with " + std::to_string(closed.size()) + " closed, first " +
                   std::to_string(closed.front()));
      RunOptions options;
      options.closedDescriptors = closed;
      const RunResult r = RunHere(
          {"--defaults", "--set", "iterations=200000", name, "--save-hop", "out.hop"}, options);
      EXPECT_EQ(r.exitCode, 0);
      EXPECT_TRUE(ReadBytes(Path(name)) == expected[name]);
      EXPECT_TRUE(ReadBytes(Path("out.hop")) == HopBytes([] {
                    ParameterSet p;
                    p.m_iterations = 200000;
                    return p;
                  }()));
      EXPECT_EQ(std::set<fs::path>(fs::directory_iterator(m_dir), fs::directory_iterator()),
                (std::set<fs::path>{m_dir / name, m_dir / "out.hop"}))
          << "no temporary file left behind";
      fs::remove(Path(name));
      fs::remove(Path("out.hop"));
    }
  }
}

// The descriptors put in place of closed ones refuse writes as a closed one
// does: --print to a closed stdout is still a failed write.
TEST_F(ProcessTest, PrintToAClosedStdoutStillFails) {
  RunOptions options;
  options.closedDescriptors = {1};
  const RunResult r = RunHere({"--defaults", "--print"}, options);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "plivet-render: stdout: Bad file descriptor\n");
}

// A failed write with stderr closed still fails, and leaves the old file.
TEST_F(ProcessTest, AFailedWriteWithStderrClosedIsStillAFailure) {
  {
    std::ofstream old(m_dir / "out.png");
    old << "the old file";
  }
  RunOptions options;
  options.closedDescriptors = {2};
  options.fileSizeLimit = 40;
  const RunResult r = RunHere({"--defaults", "--set", "iterations=100000", "out.png"}, options);
  EXPECT_EQ(r.exitCode, 1);
  const Bytes kept = ReadBytes(Path("out.png"));
  EXPECT_EQ(std::string(kept.begin(), kept.end()), "the old file");
}

// Under a limit on processes, the threads that cannot start are done
// without: the same bytes as an unlimited run, whatever number started.
// The limit needs a user of its own, so root.
TEST_F(ProcessTest, TooFewThreadsGiveTheSamePictures) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "a limit on processes counts every process of the user; needs root to "
                    "run the program as a user of its own";
  }
  ParameterSet key;
  key.m_width = 120;
  key.m_height = 90;
  key.m_iterations = 300000;
  key.m_plotMode = "Density (Simple)";
  key.m_orbits = 16;
  WriteKey("k0.hop", key);
  key.m_a = 0.8;
  WriteKey("k1.hop", key);
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> outputs;
  };
  const std::vector<Case> cases = {
      {"density orbits", {"--threads", "1024", "k0.hop", "one.png"}, {"one.png"}},
      {"one long orbit",
       {"--set", "orbits=1", "--set", "iterations=3000000", "k0.hop", "long.bmp"},
       {"long.bmp"}},
      {"classic pass",
       {"--set", "plotMode=Blend (Gradient)", "--set", "iterations=3000000", "k1.hop",
        "classic.png"},
       {"classic.png"}},
      {"batch",
       {"--jobs", "8", "--out-dir", "batch", "k0.hop", "k1.hop"},
       {"batch/k0.png", "batch/k1.png"}},
      {"animation",
       {"--animate", "--frames", "3", "--out-dir", "anim", "k0.hop", "k1.hop"},
       {"anim/frame-00000.png", "anim/frame-00001.png", "anim/frame-00002.png"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult plain = RunHere(c.args);
    ASSERT_EQ(plain.exitCode, 0) << plain.err;
    std::map<std::string, Bytes> expected;
    for (const std::string& output : c.outputs) expected[output] = ReadBytes(Path(output));
    for (const long long limit : {1, 3}) {
      SCOPED_TRACE("at most " + std::to_string(limit) + " threads");
      // Folders too: the limited run makes them as its own user.
      for (const std::string& output : c.outputs) {
        fs::remove_all(m_dir / fs::path(output).begin()->string());
      }
      RunOptions options;
      options.processLimit = limit;
      const RunResult r = RunHere(c.args, options);
      if (r.exitCode == 126 && r.err.empty()) {
        GTEST_SKIP() << "cannot run the program as a user of its own here";
      }
      EXPECT_EQ(r.signal, 0) << r.err;
      ASSERT_EQ(r.exitCode, 0) << r.err;
      EXPECT_EQ(r.err, "");
      for (const std::string& output : c.outputs) {
        EXPECT_TRUE(ReadBytes(Path(output)) == expected[output]) << output;
      }
    }
  }
}

// A signal in any long phase ends the run promptly with the source named,
// and writes nothing. The child starts with the signal ignored, so that one
// sent before the program's handler is in place is lost rather than fatal;
// it is sent again until the program answers.
struct SignalCase {
  const char* name;
  std::vector<std::string> args;
  const char* message;
};

class SignalInEveryPhaseTest : public ProcessTest,
                               public ::testing::WithParamInterface<SignalCase> {};

TEST_P(SignalInEveryPhaseTest, EndsTheRunPromptly) {
  const SignalCase& c = GetParam();
  RunOptions options;
  options.workDir = m_dir.string();
  options.stopSignalsIgnoredAtStart = true;
  Child child(kProgram, c.args, options);
  bool answered = false;
  for (int attempt = 0; attempt < 20 && !answered; ++attempt) {
    child.Signal(SIGTERM);
    answered = child.WaitForStderr("interrupted", 1000);
  }
  const RunResult r = child.Finish(10000);
  EXPECT_TRUE(answered) << "the run did not stop: " << r.err;
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, std::string("plivet-render: ") + c.message + "\n");
  EXPECT_TRUE(fs::is_empty(m_dir)) << "nothing written";
}

// Each of these runs for minutes unless the signal ends it.
const SignalCase kSignalCases[] = {
    {"RandomPick",
     {"--defaults", "--set", "iterations=2147483647", "--random", "7", "out.png"},
     "--defaults: interrupted"},
    {"Fit",
     {"--defaults", "--set", "iterations=2147483647", "--fit", "out.png"},
     "--defaults: interrupted"},
    {"ReportWithoutAPicture",
     {"--defaults", "--set", "iterations=2147483647", "--report"},
     "--defaults: interrupted"},
};
INSTANTIATE_TEST_SUITE_P(Phases, SignalInEveryPhaseTest, ::testing::ValuesIn(kSignalCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
