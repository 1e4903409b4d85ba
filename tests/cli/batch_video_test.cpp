// plivet-render with many pictures: a video of the frames, and the frames
// spread over processes the way a render farm spreads them over machines.

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "engine/memorybudget.h"
#include "formats/hopfile.h"
#include "tests/cli/batchfixture.h"
#include "tests/support/files.h"

namespace fs = std::filesystem;

namespace {

const std::string kSbatchScript = PLIVET_SBATCH_SCRIPT;

// ---------------------------------------------------------------------------
// Video.

TEST_F(BatchTest, WithoutFfmpegTheMessageSaysHowToInstallIt) {
  WriteKey("k.hop", Picture(0.3, 1000, kPlotOverwriteSimple));
  fs::create_directory(m_dir / "empty-path");
  const RunResult r =
      RunProgram("/usr/bin/env", {"PATH=" + Path("empty-path"), kProgram, "--animate", "--frames",
                                  "3", "--video", "v.mp4", "--out-dir", "o", "k.hop", "k.hop"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(r.err.starts_with("plivet-render: v.mp4: ffmpeg is not installed")) << r.err;
  EXPECT_NE(r.err.find("apt install ffmpeg"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(m_dir / "o")) << "nothing is rendered for a video that cannot be made";
}

// A stand-in for ffmpeg on PATH that writes a few bytes as the video.
class FakeFfmpegTest : public BatchTest {
 protected:
  void SetUp() override {
    BatchTest::SetUp();
    fs::create_directory(m_dir / "bin");
    std::ofstream script(m_dir / "bin/ffmpeg");
    script << "#!/bin/sh\nfor last; do :; done\nprintf video > \"${last#file:}\"\n";
    script.close();
    fs::permissions(m_dir / "bin/ffmpeg", fs::perms::owner_all);
    WriteKey("k0.hop", Picture(0.3, 1000, kPlotOverwriteSimple));
    WriteKey("k1.hop", Picture(0.6, 1000, kPlotOverwriteSimple));
  }
  RunResult RunWithFfmpeg(std::vector<std::string> args) const {
    args.insert(args.begin(), {"PATH=" + Path("bin") + ":/usr/bin:/bin", kProgram});
    return RunProgram("/usr/bin/env", args);
  }
};

// The video would replace a key or a frame of the same run: refused before
// anything is rendered.
TEST_F(FakeFfmpegTest, AVideoThatWouldReplaceAKeyOrAFrameIsRefused) {
  WriteKey("key.mp4", Picture(0.5, 1000, kPlotOverwriteSimple));
  const Bytes key = ReadBytes(m_dir / "key.mp4");
  fs::create_directory(m_dir / "out");
  struct Case {
    const char* video;
    const char* reason;
  };
  const Case cases[] = {
      {"key.mp4", "would replace the key key.mp4; nothing rendered"},
      {"./key.mp4", "would replace the key key.mp4; nothing rendered"},
      {"out/frame-00002.png",
       "would replace the frame out/frame-00002.png of this run; nothing rendered"},
      {"out/./frame-00000.png",
       "would replace the frame out/frame-00000.png of this run; nothing rendered"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.video);
    const RunResult r = RunWithFfmpeg({"--animate", "--frames", "3", "--video", c.video,
                                       "--out-dir", "out", "k0.hop", "key.mp4", "k1.hop"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "plivet-render: " + std::string(c.video) + ": " + c.reason + "\n");
    EXPECT_TRUE(ReadBytes(m_dir / "key.mp4") == key);
    EXPECT_EQ(ListingIfAny(m_dir / "out"), std::set<std::string>{});
  }
  // A frame past the last one is not part of this run.
  const RunResult beyond =
      RunWithFfmpeg({"--animate", "--frames", "3", "--video", "out/frame-00003.png", "--out-dir",
                     "out", "k0.hop", "k1.hop"});
  EXPECT_EQ(beyond.exitCode, 0) << beyond.err;
  EXPECT_EQ(ListingIfAny(m_dir / "out").size(), 4u);
}

// ffmpeg writes a temporary file beside the video: a video name up to the
// file system's limit works, one past it is refused before any frame.
TEST_F(FakeFfmpegTest, LongVideoNamesWorkUpToTheLimit) {
  for (const std::size_t length : {240u, 241u, 250u, 255u}) {
    SCOPED_TRACE(length);
    const std::string name = std::string(length - 4, 'v') + ".mp4";
    const RunResult r = RunWithFfmpeg(
        {"--animate", "--frames", "2", "--video", name, "--out-dir", "out", "k0.hop", "k1.hop"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(ReadBytes(m_dir / name), (Bytes{'v', 'i', 'd', 'e', 'o'}));
    fs::remove(m_dir / name);
  }
  EXPECT_EQ(ListingIfAny(m_dir), (std::set<std::string>{"bin", "k0.hop", "k1.hop", "out"}))
      << "no temporary file is left";
  for (const std::string& name : {std::string(252, 'v') + ".mp4", "v." + std::string(250, 'x')}) {
    SCOPED_TRACE(name.size());
    fs::remove_all(m_dir / "out");
    const RunResult r = RunWithFfmpeg(
        {"--animate", "--frames", "2", "--video", name, "--out-dir", "out", "k0.hop", "k1.hop"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "plivet-render: " + name + ": File name too long\n");
    EXPECT_FALSE(fs::exists(m_dir / "out")) << "no frame is rendered";
  }
}

TEST_F(BatchTest, TheVideoHoldsEveryFrame) {
  if (!fs::exists("/usr/bin/ffmpeg") || !fs::exists("/usr/bin/ffprobe")) {
    GTEST_SKIP() << "ffmpeg is not installed; 'sudo apt install ffmpeg' runs this test";
  }
  // An odd size, which H.264 in yuv420p cannot take as it is, and a folder
  // name that ffmpeg would read as a frame-number pattern.
  ParameterSet a = Picture(0.3, 30000, kPlotOverwriteGradient);
  ParameterSet b = Picture(0.8, 30000, kPlotOverwriteGradient);
  WriteKey("k0.hop", a);
  WriteKey("k1.hop", b);
  // The frames of a longer earlier run in the folder are not part of it.
  ASSERT_EQ(
      RunHere({"--animate", "--frames", "11", "--out-dir", "100%d", "k0.hop", "k1.hop"}).exitCode,
      0);
  const RunResult r = RunHere({"--animate", "--frames", "9", "--fps", "12", "--video", "film.mp4",
                               "--out-dir", "100%d", "k0.hop", "k1.hop"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(ListingIfAny(m_dir / "100%d").size(), 11u);
  const RunResult probe =
      RunProgram("/usr/bin/ffprobe",
                 {"-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                  "stream=nb_read_frames,codec_name,width,height,r_frame_rate", "-of",
                  "default=noprint_wrappers=1", "film.mp4"});
  ASSERT_EQ(probe.exitCode, 0) << probe.err;
  EXPECT_NE(probe.out.find("nb_read_frames=9\n"), std::string::npos) << probe.out;
  EXPECT_NE(probe.out.find("codec_name=h264\n"), std::string::npos) << probe.out;
  EXPECT_NE(probe.out.find("width=72\n"), std::string::npos) << probe.out;
  EXPECT_NE(probe.out.find("r_frame_rate=12/1\n"), std::string::npos) << probe.out;
  // Nothing but the video is left beside it.
  EXPECT_EQ(ListingIfAny(m_dir), (std::set<std::string>{"100%d", "film.mp4", "k0.hop", "k1.hop"}));
}

// ---------------------------------------------------------------------------
// Frames spread over processes, as over machines: GNU parallel and a Slurm
// job array, both exactly as docs/render-farm.md gives them.

class FarmTest : public BatchTest {
 protected:
  void SetUp() override {
    BatchTest::SetUp();
    WriteKey("k0.hop", Picture(0.3, 80000, kPlotBlendGradient));
    WriteKey("k1.hop", Picture(0.55, 40000, kPlotBlendGradient));
    WriteKey("k2.hop", Picture(0.9, 60000, kPlotBlendGradient));
    const RunResult r = RunHere({"--animate", "--frames", "12", "--jobs", "4", "--out-dir",
                                 "reference", "k0.hop", "k1.hop", "k2.hop"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
  }
  void ExpectTheReferenceFramesIn(const std::string& dir) {
    const std::vector<std::string> names = FrameNames(12, "png");
    ASSERT_EQ(ListingIfAny(m_dir / dir), std::set<std::string>(names.begin(), names.end()));
    for (const std::string& name : names) {
      EXPECT_TRUE(ReadBytes(m_dir / dir / name) == ReadBytes(m_dir / "reference" / name)) << name;
    }
  }
};

TEST_F(FarmTest, GnuParallelFramesAreTheFramesOfOneRun) {
  if (!fs::exists("/usr/bin/parallel")) {
    GTEST_SKIP() << "GNU parallel is not installed; tools/setup-deps installs it";
  }
  // parallel -S host1,host2 runs the same command on other machines; ':' is
  // this one, reached without ssh.
  // A home of its own: parallel keeps its state in ~/.parallel, and a
  // user's ~/.parallel/config must not change the run.
  fs::create_directory(m_dir / "home");
  std::vector<std::string> args = {"HOME=" + Path("home"),
                                   "/usr/bin/parallel",
                                   "--will-cite",
                                   "--halt",
                                   "now,fail=1",
                                   "-S",
                                   "4/:",
                                   "--workdir",
                                   ".",
                                   kProgram,
                                   "--no-progress",
                                   "--jobs",
                                   "1",
                                   "--animate",
                                   "--frames",
                                   "12",
                                   "--frame",
                                   "{}",
                                   "--out-dir",
                                   "farm",
                                   "k0.hop",
                                   "k1.hop",
                                   "k2.hop",
                                   ":::"};
  for (int f = 0; f < 12; ++f) args.push_back(std::to_string(f));
  const RunResult r = RunProgram("/usr/bin/env", args);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  ExpectTheReferenceFramesIn("farm");
}

TEST_F(FarmTest, SlurmArrayTasksRenderTheFramesOfOneRun) {
  // Each array task as Slurm starts it: the script with the task's id in
  // the environment. Five tasks share twelve frames.
  for (int task = 0; task < 5; ++task) {
    SCOPED_TRACE("task " + std::to_string(task));
    const RunResult r = RunProgram(
        "/usr/bin/env", {"SLURM_ARRAY_TASK_ID=" + std::to_string(task), "SLURM_ARRAY_TASK_MIN=0",
                         "SLURM_ARRAY_TASK_COUNT=5", "PLIVET_RENDER=" + kProgram, "/bin/bash",
                         kSbatchScript, "12", "slurm", "k0.hop", "k1.hop", "k2.hop"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
  }
  ExpectTheReferenceFramesIn("slurm");
}

}  // namespace
