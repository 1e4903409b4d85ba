// plivet-render with many pictures: frames between keys. Each frame is
// compared with the same picture rendered by a single plivet-render run.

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

// ---------------------------------------------------------------------------
// Animation.

TEST_F(BatchTest, KeyFramesAreTheKeysAndTheFramesBetweenMove) {
  // Three keys over five frames put the keys at frames 0, 2 and 4: four steps shared by two gaps,
  // two steps to a gap. The assertions on names[0], [2] and [4] rest on that spacing, so another
  // frame count needs other indexes.
  WriteKey("k0.hop", Picture(0.3, 40000, kPlotBlendGradient));
  WriteKey("k1.hop", Picture(0.6, 90000, kPlotBlendGradient));
  WriteKey("k2.hop", Picture(0.45, 20000, kPlotBlendGradient));
  for (const char* format : {"png", "bmp"}) {
    SCOPED_TRACE(format);
    const std::string dir = std::string("frames-") + format;
    // The format goes to the frame run and to SingleRender alike, and each format has its own
    // folder, so the second pass cannot meet the files of the first.
    const RunResult r = RunHere({"--animate", "--frames", "5", "--format", format, "--out-dir", dir,
                                 "k0.hop", "k1.hop", "k2.hop"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::vector<std::string> names = FrameNames(5, format);
    // The whole listing is compared, so an extra frame or a leftover temporary file fails as
    // surely as a missing one.
    EXPECT_EQ(ListingIfAny(m_dir / dir), std::set<std::string>(names.begin(), names.end()));
    EXPECT_TRUE(ReadBytes(m_dir / dir / names[0]) == SingleRender("k0.hop", format));
    EXPECT_TRUE(ReadBytes(m_dir / dir / names[2]) == SingleRender("k1.hop", format));
    EXPECT_TRUE(ReadBytes(m_dir / dir / names[4]) == SingleRender("k2.hop", format));
    // Frame 1 is the only one checked between two keys. It must differ from both neighbours, or a
    // run that merely repeated its keys would pass.
    EXPECT_FALSE(ReadBytes(m_dir / dir / names[1]) == ReadBytes(m_dir / dir / names[0]));
    EXPECT_FALSE(ReadBytes(m_dir / dir / names[1]) == ReadBytes(m_dir / dir / names[2]));
  }
}

// Renders the whole animation once as the reference, then asks for single frames with --frame and
// compares the bytes. A frame may depend only on its number and the shared options, not on the
// frames rendered before it.
TEST_F(BatchTest, OneFrameAloneIsTheSameFileAsInTheWholeRun) {
  WriteKey("k0.hop", Picture(0.3, 150000, kPlotOverwriteGradient));
  WriteKey("k1.hop", Picture(0.9, 70000, kPlotOverwriteGradient));
  // Everything that decides what a frame looks like is kept in one list, so the whole run and the
  // single-frame runs cannot drift apart. Only --jobs, --frame and the folder differ.
  const std::vector<std::string> common = {"--animate", "--frames", "7", "--ease", "linear"};
  std::vector<std::string> whole = common;
  whole.insert(whole.end(), {"--jobs", "3", "--out-dir", "whole", "k0.hop", "k1.hop"});
  ASSERT_EQ(RunHere(whole).exitCode, 0);
  const std::vector<std::string> names = FrameNames(7, "png");
  // With seven frames and two keys, frame f stands at f/6 of the way: 0 and 6 are the keys, 3 is
  // the midpoint and 5 lies near the end.
  for (const int frame : {0, 3, 5, 6}) {
    for (const char* jobs : {"1", "4"}) {
      SCOPED_TRACE("frame " + std::to_string(frame) + ", --jobs " + jobs);
      const std::string dir = "one-" + std::to_string(frame) + "-" + jobs;
      std::vector<std::string> args = common;
      args.insert(args.end(), {"--frame", std::to_string(frame), "--jobs", jobs, "--out-dir", dir,
                               "k0.hop", "k1.hop"});
      const RunResult r = RunHere(args);
      ASSERT_EQ(r.exitCode, 0) << r.err;
      // Asking for one frame must write that file alone, under the number it has in the full run
      // and not renumbered from zero.
      EXPECT_EQ(ListingIfAny(m_dir / dir), std::set<std::string>{names[frame]});
      EXPECT_TRUE(ReadBytes(m_dir / dir / names[frame]) ==
                  ReadBytes(m_dir / "whole" / names[frame]));
    }
  }
  // The ease changes the frames between keys, not the keys.
  ASSERT_EQ(
      RunHere({"--animate", "--frames", "7", "--out-dir", "smooth", "k0.hop", "k1.hop"}).exitCode,
      0);
  // The run into "smooth" gives no --ease, so this also shows that the default is not linear.
  // Frame 2 is a third of the way (2/6); the midpoint, frame 3, would be a poor choice, as an ease
  // symmetric about the middle agrees with linear there.
  EXPECT_FALSE(ReadBytes(m_dir / "smooth" / names[2]) == ReadBytes(m_dir / "whole" / names[2]));
  EXPECT_TRUE(ReadBytes(m_dir / "smooth" / names[6]) == ReadBytes(m_dir / "whole" / names[6]));
}

// Density pictures run their orbits on the shared pool inside a job: still
// the same frames whatever the number of jobs, and keys exact. Every
// density field moves between the keys.
TEST_F(BatchTest, DensityFramesAreTheSameWhateverTheNumberOfJobs) {
  ParameterSet a = Picture(0.3, 20000, kPlotDensityGradient);
  a.m_orbits = 6;
  a.m_oversample = 2;
  // b starts as a copy of a, so the size, formula and plot mode stay equal, as keys of one
  // animation must be. Only the fields set below move.
  ParameterSet b = a;
  b.m_a = 0.5;
  b.m_orbits = 10;
  b.m_gamma = 1.5;
  b.m_brightness = 2.0;
  b.m_spread = 0.05;
  WriteKey("k0.hop", a);
  WriteKey("k1.hop", b);
  // Five jobs for five frames allow every frame to be in progress at once, the case furthest from
  // the single job it is compared with.
  for (const char* jobs : {"1", "5"}) {
    const RunResult r = RunHere({"--animate", "--frames", "5", "--jobs", jobs, "--out-dir",
                                 std::string("jobs-") + jobs, "k0.hop", "k1.hop"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
  }
  const std::vector<std::string> names = FrameNames(5, "png");
  for (const std::string& name : names) {
    EXPECT_TRUE(ReadBytes(m_dir / "jobs-1" / name) == ReadBytes(m_dir / "jobs-5" / name)) << name;
  }
  EXPECT_TRUE(ReadBytes(m_dir / "jobs-1" / names[0]) == SingleRender("k0.hop", "png"));
  EXPECT_TRUE(ReadBytes(m_dir / "jobs-1" / names[4]) == SingleRender("k1.hop", "png"));
  // The middle frame's parameters, as its PNG carries them.
  ASSERT_EQ(RunHere({"jobs-1/" + names[2], "--save-hop", "mid.hop"}).exitCode, 0);
  // The picture's parameters go from the PNG to a .hop file and from there into mid, so the values
  // checked are those stored with the frame, not ones recomputed by the test.
  ParameterSet mid;
  std::string error;
  ASSERT_TRUE(ReadHop(ReadBytes(m_dir / "mid.hop"), mid, error)) << error;
  EXPECT_EQ(mid.m_orbits, 8);
  // Frame 2 of 0 to 4 is the exact midpoint. Orbits go from 6 to 10, giving 8, and m_a from 0.3 to
  // 0.5, giving 0.4. The 1.85 follows from b's 1.5 only if Picture starts at 2.2, and the
  // brightness of 1.5 from b's 2.0 only if it starts at 1.0. The comparison is exact, so a change
  // in the order of the arithmetic can fail it by rounding alone.
  EXPECT_EQ(mid.m_gamma, 1.85);
  EXPECT_EQ(mid.m_brightness, 1.5);
  EXPECT_EQ(mid.m_a, 0.4);

  // One long orbit: a single render counts it beside a second thread, a
  // job beside other jobs on its own thread; the same frames.
  a.m_orbits = 1;
  a.m_iterations = 300000;
  b.m_orbits = 1;
  b.m_iterations = 200000;
  WriteKey("one0.hop", a);
  WriteKey("one1.hop", b);
  ASSERT_EQ(RunHere({"--animate", "--frames", "3", "--jobs", "3", "--out-dir", "one", "one0.hop",
                     "one1.hop"})
                .exitCode,
            0);
  EXPECT_TRUE(ReadBytes(m_dir / "one" / names[0]) == SingleRender("one0.hop", "png"));
  // With three frames the second key is frame 2. The five names made earlier still fit, since the
  // number is padded the same way in both runs.
  EXPECT_TRUE(ReadBytes(m_dir / "one/frame-00002.png") == SingleRender("one1.hop", "png"));
}

// Jobs reserve the memory of their render before it starts: when two do
// not fit at once they take turns, and a picture that does not fit even
// alone is refused while the others are written.
TEST_F(BatchTest, JobsTakeTurnsForMemoryAndAPictureTooLargeIsRefused) {
  // The two big pictures are identical and stand on either side of the small one in the inputs, so
  // the refusals have to be reported around a success.
  ParameterSet big = Picture(0.3, 30000, kPlotDensitySimple);
  big.m_width = 300;
  big.m_height = 200;
  big.m_oversample = 4;
  ParameterSet small = Picture(0.5, 30000, kPlotDensityGradient);
  WriteKey("big.hop", big);
  WriteKey("small.hop", small);
  WriteKey("big2.hop", big);
  // One orbit each: beside other jobs on one thread, no shared buffers.
  const std::size_t bigBytes = PictureMemoryBytes(big, 1);
  // This holds only if the small picture has a cost of its own. With an estimate of zero, a budget
  // of bigBytes would admit big and small together and they would never have to wait.
  ASSERT_LT(bigBytes, bigBytes + PictureMemoryBytes(small, 1));

  // Runs the same three inputs with a chosen memory budget, passed through the environment. The
  // working folder is set by hand because the file names are relative.
  const auto run = [&](const std::string& dir, std::size_t available) {
    RunOptions options;
    options.workDir = m_dir.string();
    options.environment = {"PLIVET_AVAILABLE_MEMORY=" + std::to_string(available)};
    // The leading :: is needed: inside a test body a plain Run would find the member of
    // testing::Test first.
    return ::Run(kProgram, {"--jobs", "3", "--out-dir", dir, "big.hop", "small.hop", "big2.hop"},
                 options);
  };
  // Exactly enough for one big picture and nothing beside it. Three jobs are allowed, yet all
  // three pictures must come out, byte for byte as single renders.
  const RunResult turns = run("turns", bigBytes);
  EXPECT_EQ(turns.exitCode, 0) << turns.err;
  EXPECT_EQ(turns.err, "");
  EXPECT_EQ(ListingIfAny(m_dir / "turns"), (std::set<std::string>{"big.png", "small.png", "big2.png"}));
  EXPECT_TRUE(ReadBytes(m_dir / "turns/big.png") == SingleRender("big.hop", "png"));
  EXPECT_TRUE(ReadBytes(m_dir / "turns/small.png") == SingleRender("small.hop", "png"));

  // One byte less and neither big picture fits even alone. Waiting could never help, so both must
  // be refused instead of holding up the run.
  const RunResult refused = run("refused", bigBytes - 1);
  EXPECT_EQ(refused.exitCode, 1);
  const std::string reason =
      ": not enough memory for a density picture of 300 x 200 pixels at oversample 4";
  EXPECT_EQ(Lines(refused.err), (std::vector<std::string>{"plivet-render: big.hop" + reason,
                                                          "plivet-render: big2.hop" + reason}));
  EXPECT_EQ(ListingIfAny(m_dir / "refused"), std::set<std::string>{"small.png"});
}

// Jobs take turns by all that a picture needs, its smoothing too: four
// pictures whose smoothing buffers do not fit twice in the budget are all
// written, one after the other, never holding much more than one needs.
TEST_F(BatchTest, JobsTakeTurnsByTheWholeNeedOfTheirPictures) {
  ParameterSet p = Picture(0.3, 100000, kPlotDensitySimple);
  p.m_width = 1024;
  p.m_height = 1024;
  p.m_oversample = 2;
  p.m_smoothing = 1.0;
  for (const char* name : {"a.hop", "b.hop", "c.hop", "d.hop"}) WriteKey(name, p);
  const std::size_t one = PictureMemoryBytes(p, 1);
  RunOptions options;
  options.workDir = m_dir.string();
  options.timeoutMs = 120000;
  options.environment = {"PLIVET_AVAILABLE_MEMORY=" + std::to_string(one + one / 2)};
  const RunResult r = ::Run(
      kProgram, {"--jobs", "4", "--out-dir", "out", "a.hop", "b.hop", "c.hop", "d.hop"}, options);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(ListingIfAny(m_dir / "out"),
            (std::set<std::string>{"a.png", "b.png", "c.png", "d.png"}));
  // Four at once would hold about four times the smoothing's buffers (the
  // sanitizers keep freed memory for a while, and shadow it).
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  EXPECT_LT(static_cast<std::size_t>(r.maxResidentKb) * 1024, 2 * one);
#endif
}

// Frames rendered into the folder their keys came from would replace the
// keys (here the PNG frames of an earlier run): refused before anything is
// rendered.
TEST_F(BatchTest, FramesThatWouldReplaceAKeyAreRefused) {
  WriteKey("k0.hop", Picture(0.3, 20000, kPlotOverwriteSimple));
  WriteKey("k1.hop", Picture(0.6, 20000, kPlotOverwriteSimple));
  ASSERT_EQ(
      RunHere({"--animate", "--frames", "5", "--out-dir", "old", "k0.hop", "k1.hop"}).exitCode, 0);
  const Bytes key = ReadBytes(m_dir / "old/frame-00001.png");
  // Nine frames into the same folder would write frame-00000 to frame-00008, which covers both
  // keys, frames 1 and 3 of the first run. The message names just the first clash.
  const RunResult r = RunHere({"--animate", "--frames", "9", "--out-dir", "old",
                               "old/frame-00001.png", "old/frame-00003.png"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err,
            "plivet-render: old/frame-00001.png: would replace the key old/frame-00001.png; "
            "nothing rendered\n");
  EXPECT_TRUE(ReadBytes(m_dir / "old/frame-00001.png") == key);
  // Still the five files of the first run. Had rendering begun, frames 5 to 8 would have been
  // added.
  EXPECT_EQ(ListingIfAny(m_dir / "old").size(), 5u);
}

// A billion frames are planned one at a time as they are rendered: the
// first ones are written at once, and an interrupt ends the run.
TEST_F(BatchTest, ALongRunStartsAtOnceAndStopsOnAnInterrupt) {
  // Pictures of 8 x 8 pixels with 10 to 20 iterations cost next to nothing, so the test measures
  // how soon the run starts and not how fast it renders.
  ParameterSet a = Picture(0.3, 10, kPlotOverwriteSimple);
  a.m_width = 8;
  a.m_height = 8;
  ParameterSet b = a;
  b.m_a = 0.9;
  b.m_iterations = 20;
  WriteKey("k0.hop", a);
  WriteKey("k1.hop", b);
  RunOptions options;
  options.workDir = m_dir.string();
  Child child(kProgram,
              {"--progress", "--jobs", "1", "--animate", "--frames", "1000000000", "--out-dir",
               "out", "k0.hop", "k1.hop"},
              options);
  // The signal may be sent only after some frames are counted as done; sent earlier, it could end
  // the run before the first file exists, and frame 0 is read below.
  ASSERT_TRUE(child.WaitForStderr("(3 of 1000000000 pictures)"));
  child.Signal(SIGINT);
  const RunResult r = child.Finish();
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 1);
  // The count before " of" depends on when the signal lands, so only the end of the message is
  // fixed.
  EXPECT_TRUE(r.err.ends_with(" of 1000000000 frames written\n")) << r.err;
  // A frame whose write the stop cut short is not a failed frame.
  EXPECT_EQ(Lines(r.err).size(), 2u) << r.err;
  EXPECT_TRUE(ReadBytes(m_dir / "out/frame-00000.png") == SingleRender("k0.hop", "png"));
  // The last frame alone is the last key.
  const RunResult last = RunHere({"--animate", "--frames", "1000000000", "--frame", "999999999",
                                  "--out-dir", "last", "k0.hop", "k1.hop"});
  ASSERT_EQ(last.exitCode, 0) << last.err;
  // The frame number is padded to five digits but never cut, so this name carries all nine digits.
  // Frame 999999999 of 0 to 999999999 is the end of the way and must give the key exactly, without
  // rounding drift.
  EXPECT_TRUE(ReadBytes(m_dir / "last/frame-999999999.png") == SingleRender("k1.hop", "png"));
}

// One row of the table below: a change that makes a key unfit to be animated with k0.hop, and the
// text the refusal must contain. The field name only labels a failure.
struct RefusedKeyCase {
  const char* field;
  const char* set;        // changes the second key
  const char* mentioned;  // the two values, as --print shows them
};

TEST_F(BatchTest, KeysThatDisagreeInSizeFormulaOrPlotModeAreRefused) {
  const RefusedKeyCase cases[] = {
      {"width", "width=70", "width is 70, but 71 in k0.hop"},
      {"height", "height=54", "height is 54, but 53 in k0.hop"},
      {"formula", "formula=Three Ply", "formula is \"Three Ply\", but \"Hopalong Formula 1\""},
      {"plotMode", "plotMode=Blend (Simple)",
       "plotMode is \"Blend (Simple)\", but \"Overwrite (Simple)\""},
  };
  // The messages in the table count on Picture being 71 x 53: width=70 and height=54 are each one
  // pixel off.
  const ParameterSet key = Picture(0.3, 1000, kPlotOverwriteSimple);
  WriteKey("k0.hop", key);
  for (const RefusedKeyCase& c : cases) {
    SCOPED_TRACE(c.field);
    // The program itself writes the differing key, replacing the one from the row before.
    const RunResult changed = RunHere({"k0.hop", "--set", c.set, "--save-hop", "k1.hop"});
    ASSERT_EQ(changed.exitCode, 0) << changed.err;
    // k2.hop agrees with k0.hop and stands between it and the odd key, so the check has to go past
    // the second key and still name k1.hop as the one that differs.
    WriteKey("k2.hop", key);
    const RunResult r = RunHere(
        {"--animate", "--frames", "4", "--out-dir", "frames", "k0.hop", "k2.hop", "k1.hop"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(r.err.starts_with("plivet-render: k1.hop: ")) << r.err;
    EXPECT_NE(r.err.find(c.mentioned), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("width, height, formula and plotMode must be the same in every key"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(Lines(r.err).size(), 1u) << r.err;
    // The keys are compared before the output folder is made, so a refusal leaves no empty folder
    // behind.
    EXPECT_FALSE(fs::exists(m_dir / "frames"));
  }
  // --set applies to every key before they are compared.
  const RunResult agreed = RunHere({"--set", "plotMode=Blend (Simple)", "--animate", "--frames",
                                    "2", "--out-dir", "frames", "k0.hop", "k1.hop"});
  // k1.hop is still the one from the last row, already Blend (Simple), so --set changes only
  // k0.hop and the two then agree. A row for another field added after plotMode would break this
  // step.
  EXPECT_EQ(agreed.exitCode, 0) << agreed.err;
}

// One wrong command line and a part of the message it must produce. The name labels the failing
// case.
struct UsageCase {
  const char* name;
  std::vector<std::string> args;
  const char* reason;
};

TEST_F(BatchTest, UsageErrorsExitWithTwoAndWriteNothing) {
  // A key may be given twice, so k.hop k.hop satisfies the need for two keys and leaves one
  // mistake per animated row. Frames count from 0, hence "0 to 2" for three frames, and the upper
  // limit of --frames is the largest 32-bit signed integer.
  const UsageCase cases[] = {
      {"JobsZero",
       {"--jobs", "0", "--out-dir", "o", "k.hop"},
       "--jobs 0: out of range (1 to 1024)"},
      {"JobsText", {"--jobs", "many", "--out-dir", "o", "k.hop"}, "not a whole number"},
      {"FormatUnknown", {"--format", "jpg", "--out-dir", "o", "k.hop"}, "expected png or bmp"},
      {"FormatWithoutOutDir", {"--format", "bmp", "k.hop"}, "--format needs --out-dir DIR"},
      {"NoInputs", {"--out-dir", "o"}, "no input file"},
      {"AnimateWithoutOutDir", {"--animate", "--frames", "3", "k.hop", "k.hop"}, "--out-dir"},
      {"AnimateWithoutFrames", {"--animate", "--out-dir", "o", "k.hop", "k.hop"}, "--frames N"},
      {"OneFrame",
       {"--animate", "--frames", "1", "--out-dir", "o", "k.hop", "k.hop"},
       "out of range (2 to 2147483647)"},
      {"OneKey", {"--animate", "--frames", "3", "--out-dir", "o", "k.hop"}, "at least two key"},
      {"FrameBeyondTheLast",
       {"--animate", "--frames", "3", "--frame", "3", "--out-dir", "o", "k.hop", "k.hop"},
       "--frame 3: out of range (0 to 2)"},
      {"FrameNegative",
       {"--animate", "--frames", "3", "--frame", "-1", "--out-dir", "o", "k.hop", "k.hop"},
       "out of range"},
      {"FramesWithoutAnimate", {"--frames", "3", "--out-dir", "o", "k.hop"}, "needs --animate"},
      {"EaseUnknown",
       {"--animate", "--frames", "3", "--ease", "bounce", "--out-dir", "o", "k.hop", "k.hop"},
       "expected linear or smooth"},
      {"VideoWithOneFrame",
       {"--animate", "--frames", "3", "--frame", "1", "--video", "v.mp4", "--out-dir", "o", "k.hop",
        "k.hop"},
       "a video needs every frame"},
      {"FpsWithoutVideo",
       {"--animate", "--frames", "3", "--fps", "24", "--out-dir", "o", "k.hop", "k.hop"},
       "--fps needs --video"},
      {"FpsZero",
       {"--animate", "--frames", "3", "--video", "v.mp4", "--fps", "0", "--out-dir", "o", "k.hop",
        "k.hop"},
       "above 0"},
      {"PrintWithOutDir", {"--print", "--out-dir", "o", "k.hop"}, "--print cannot be used"},
      {"DefaultsWithOutDir", {"--defaults", "--out-dir", "o"}, "--defaults cannot be used"},
  };
  // The input exists and is valid, so a refusal cannot be blamed on the file.
  WriteKey("k.hop", Picture(0.3, 1000, kPlotOverwriteSimple));
  for (const UsageCase& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult r = RunHere(c.args);
    // Exit code 2 is for a command line that makes no sense; failures of a run that was understood
    // give 1, as in the tests above.
    EXPECT_EQ(r.exitCode, 2) << r.err;
    EXPECT_TRUE(r.err.starts_with("plivet-render: usage: ")) << r.err;
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
    EXPECT_EQ(Lines(r.err).size(), 1u) << r.err;
    // Every case shares this folder, so a stray "o" or video from one would also fail the cases
    // after it.
    EXPECT_EQ(ListingIfAny(m_dir), std::set<std::string>{"k.hop"});
  }
}

}  // namespace
