// The frames' parameter sets, field by field from the keys, over every field
// of the listing's table: a field added to the table is covered here.

#include "document/animationkeys.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <limits>
#include <type_traits>

#include "engine/density.h"
#include "formats/hopfile.h"
#include "tests/support/testfiles.h"

namespace {

// Two keys that differ in every field that may move: numbers grow from the
// first key to the second, colours change in every byte.
std::vector<ParameterSet> KeysDifferingEverywhere() {
  ParameterSet a;
  ParameterSet b;
  for (const FieldInfo& field : listing::Fields()) {
    if (MustMatchInEveryKey(field)) continue;
    std::visit(
        [&](auto member) {
          using Value = std::remove_reference_t<decltype(a.*member)>;
          if constexpr (std::is_same_v<Value, double>) {
            a.*member = -1.5;
            b.*member = 2.5;
          } else if constexpr (std::is_same_v<Value, std::int32_t>) {
            a.*member = 1000;
            b.*member = 3001;
          } else if constexpr (std::is_same_v<Value, Colorref>) {
            a.*member = 0x00102030;
            b.*member = 0x00F0E0D0;
          }
        },
        field.member);
  }
  return {a, b};
}

TEST(AnimationKeysTest, EveryNumberAndColourMovesBetweenKeys) {
  const std::vector<ParameterSet> keys = KeysDifferingEverywhere();
  for (const Ease ease : {Ease::Linear, Ease::Smooth}) {
    const ParameterSet mid = FrameParameters(keys, 2, 5, ease);
    const ParameterSet early = FrameParameters(keys, 1, 5, ease);
    for (const FieldInfo& field : listing::Fields()) {
      SCOPED_TRACE(std::string(field.name) + (ease == Ease::Smooth ? ", smooth" : ", linear"));
      std::visit(
          [&](auto member) {
            using Value = std::remove_cvref_t<decltype(mid.*member)>;
            if constexpr (std::is_same_v<Value, std::string>) {
              EXPECT_EQ(mid.*member, keys[0].*member);
            } else if (MustMatchInEveryKey(field)) {
              EXPECT_EQ(mid.*member, keys[0].*member);
            } else if constexpr (std::is_same_v<Value, double>) {
              EXPECT_EQ(mid.*member, 0.5);  // halfway, with either ease
              EXPECT_GT(early.*member, -1.5);
              EXPECT_LT(early.*member, 0.5);
            } else if constexpr (std::is_same_v<Value, std::int32_t>) {
              EXPECT_EQ(mid.*member, 2001);  // 2000.5, rounded away from zero
              EXPECT_GT(early.*member, 1000);
              EXPECT_LT(early.*member, 2001);
            } else {
              EXPECT_EQ(mid.*member, 0x00808080u);
            }
          },
          field.member);
    }
    // The smooth ease starts slower than the linear one.
    if (ease == Ease::Smooth) {
      EXPECT_LT(early.m_a, FrameParameters(keys, 1, 5, Ease::Linear).m_a);
    }
  }
}

// A frame that falls on a key is that key in every bit, whatever the ease:
// the first and last frames always, and inner keys where the frame count
// puts a frame on them.
TEST(AnimationKeysTest, FramesOnKeysAreTheKeysBitForBit) {
  ParameterSet a;
  a.m_a = 0.1;  // no sum of weights gives 0.1 back exactly
  a.m_b = -0.0;
  a.m_rotation = std::numeric_limits<double>::quiet_NaN();
  a.m_iterations = 12345;
  a.m_color1 = 0xAB123456;
  ParameterSet b = a;
  b.m_a = 0.7;
  b.m_b = 1e-300;
  b.m_rotation = 0.3;
  b.m_iterations = 99999;
  b.m_color1 = 0x00FEDCBA;
  ParameterSet c = a;
  c.m_a = -0.3;
  c.m_b = 2.0 / 3.0;
  c.m_iterations = 7;
  const std::vector<ParameterSet> keys = {a, b, c};
  struct Case {
    std::int64_t frame, frames;
    std::size_t key;
  };
  const Case cases[] = {{0, 2, 0},   {1, 2, 2}, {0, 61, 0}, {30, 61, 1},
                        {60, 61, 2}, {0, 7, 0}, {3, 7, 1},  {6, 7, 2}};
  for (const Ease ease : {Ease::Linear, Ease::Smooth}) {
    for (const Case& k : cases) {
      SCOPED_TRACE("frame " + std::to_string(k.frame) + " of " + std::to_string(k.frames));
      EXPECT_EQ(HopBytes(FrameParameters(keys, k.frame, k.frames, ease)), HopBytes(keys[k.key]));
    }
  }
}

TEST(AnimationKeysTest, TheFieldsThatMustMatchAreNamed) {
  struct Case {
    const char* field;
    void (*change)(ParameterSet&);
  };
  const Case cases[] = {
      {"width", [](ParameterSet& p) { p.m_width = 640; }},
      {"height", [](ParameterSet& p) { p.m_height = 480; }},
      {"formula", [](ParameterSet& p) { p.m_formula = "Three Ply"; }},
      {"plotMode", [](ParameterSet& p) { p.m_plotMode = std::string(kPlotBlendGradient); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    std::vector<ParameterSet> keys(3);
    c.change(keys[2]);
    const auto mismatch = FindKeyMismatch(keys);
    ASSERT_TRUE(mismatch.has_value());
    EXPECT_EQ(mismatch->field->name, c.field);
    EXPECT_EQ(mismatch->key, 2u);
  }
  EXPECT_FALSE(FindKeyMismatch(KeysDifferingEverywhere()).has_value());
}

// The plan's count of iterations is the sum over its frames, as each
// frame's own parameters give it, taken a stretch at a time where the
// counts stay put.
TEST(FramePlanTest, IterationsAreTheSumOverTheFrames) {
  const auto key = [](std::int32_t iterations, std::int32_t orbits, std::string_view mode) {
    ParameterSet p;
    p.m_iterations = iterations;
    p.m_orbits = orbits;
    p.m_plotMode = std::string(mode);
    return p;
  };
  struct Case {
    const char* name;
    std::vector<ParameterSet> keys;
    std::int64_t frames, first, last;
  };
  const Case cases[] = {
      {"the same counts",
       {key(5000, 1, kPlotOverwriteSimple), key(5000, 1, kPlotOverwriteSimple)},
       1000,
       0,
       1000},
      {"iterations move",
       {key(10, 1, kPlotOverwriteSimple), key(20, 1, kPlotOverwriteSimple)},
       997,
       0,
       997},
      {"many changes",
       {key(0, 1, kPlotBlendGradient), key(100000, 1, kPlotBlendGradient),
        key(3, 1, kPlotBlendGradient)},
       5001,
       0,
       5001},
      {"orbits move",
       {key(700, 2, kPlotDensityGradient), key(700, 40, kPlotDensityGradient),
        key(90, 40, kPlotDensityGradient)},
       301,
       0,
       301},
      {"a stretch",
       {key(10, 1, kPlotOverwriteSimple), key(20, 1, kPlotOverwriteSimple),
        key(20, 1, kPlotOverwriteSimple), key(7, 1, kPlotOverwriteSimple)},
       100,
       17,
       81},
      {"one frame",
       {key(10, 1, kPlotOverwriteSimple), key(2000, 1, kPlotOverwriteSimple)},
       9,
       4,
       5},
      {"the last frame",
       {key(10, 1, kPlotOverwriteSimple), key(2000, 1, kPlotOverwriteSimple)},
       9,
       8,
       9},
  };
  for (const Ease ease : {Ease::Linear, Ease::Smooth}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (ease == Ease::Smooth ? ", smooth" : ", linear"));
      const FramePlan plan(c.keys, c.frames, ease, "out", "png");
      std::int64_t sum = 0;
      for (std::int64_t f = c.first; f < c.last; ++f) sum += PassIterations(plan.Parameters(f));
      EXPECT_EQ(plan.Iterations(c.first, c.last, {}), sum);
    }
  }
  // Past the largest int64_t the count stays there; a stop asked for ends
  // the count of frames that change one by one.
  const FramePlan huge(
      {key(2000000000, 4096, kPlotDensitySimple), key(2000000000, 4096, kPlotDensitySimple)},
      2000000000, Ease::Linear, "out", "png");
  EXPECT_EQ(huge.Iterations(0, 2000000000, {}), std::numeric_limits<std::int64_t>::max());
  const FramePlan moving(
      {key(1, 1, kPlotOverwriteSimple), key(2000000000, 1, kPlotOverwriteSimple)}, 2000000000,
      Ease::Smooth, "out", "png");
  EXPECT_EQ(moving.Iterations(0, 2000000000, [] { return true; }), std::nullopt);
}

TEST(FramePlanTest, FramesAreNamedInTheFolderAndFoundByAnySpelling) {
  ScratchDir dir;
  ASSERT_FALSE(dir.path().empty());
  std::filesystem::create_directory(dir.path() / "out");
  std::filesystem::create_directory_symlink("out", dir.path() / "link");
  const FramePlan plan(std::vector<ParameterSet>(2), 200000, Ease::Smooth, dir / "out", "png");
  EXPECT_EQ(plan.Path(7), dir / "out/frame-00007.png");
  EXPECT_EQ(plan.Path(123456), dir / "out/frame-123456.png");
  struct Case {
    std::string path;
    std::optional<std::int64_t> frame;
  };
  const Case cases[] = {
      {dir / "out/frame-00007.png", 7},
      {dir / "out/./frame-00007.png", 7},
      {dir / "link/frame-00007.png", 7},
      {dir / "out/FRAME-00007.PNG", 7},  // one file where case is ignored
      {dir / "out/frame-199999.png", 199999},
      {dir / "out/frame-200000.png", std::nullopt},  // past the last frame
      {dir / "out/frame-7.png", std::nullopt},
      {dir / "out/frame-000007.png", std::nullopt},
      {dir / "out/frame-00007.bmp", std::nullopt},
      {dir / "out/frame-0000x.png", std::nullopt},
      {dir / "frame-00007.png", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(plan.FrameOfPath(c.path), c.frame);
  }
}

// Only the frame files that are there are looked at one by one: the lowest
// that cannot be written is the one refused, whether it would replace a key
// (here through a second name of the key's file) or cannot be written at
// all; files that are not frames of the run are left alone.
TEST(FramePlanTest, TheLowestFrameThatCannotBeWrittenIsRefused) {
  ScratchDir dir;
  ASSERT_FALSE(dir.path().empty());
  namespace fs = std::filesystem;
  fs::create_directory(dir.path() / "out");
  WriteBytes(dir / "key.hop", HopBytes(ParameterSet{}));
  const FramePlan plan(std::vector<ParameterSet>(2), 1000000000, Ease::Smooth, dir / "out", "png");
  const std::vector<std::string> keys = {"", dir / "key.hop"};
  FrameRefusal refusal;
  ASSERT_EQ(CheckFrameTargets(plan, 0, 1000000000, keys, {}, refusal), FrameCheck::Fine);

  fs::create_directory(dir.path() / "out/frame-00012.bmp");       // not a frame of this run
  fs::create_directory(dir.path() / "out/frame-1000000000.png");  // past the last frame
  WriteBytes(dir / "out/frame-00004.png", {1});               // a file that may be replaced
  ASSERT_EQ(CheckFrameTargets(plan, 0, 1000000000, keys, {}, refusal), FrameCheck::Fine);

  fs::create_directory(dir.path() / "out/frame-98765432.png");
  ASSERT_EQ(CheckFrameTargets(plan, 0, 1000000000, keys, {}, refusal), FrameCheck::Refused);
  EXPECT_EQ(refusal.frame, 98765432);
  EXPECT_FALSE(refusal.key.has_value());
  EXPECT_EQ(refusal.reason, "Is a directory");

  fs::create_hard_link(dir / "key.hop", dir / "out/frame-00300.png");
  ASSERT_EQ(CheckFrameTargets(plan, 0, 1000000000, keys, {}, refusal), FrameCheck::Refused);
  EXPECT_EQ(refusal.frame, 300);
  EXPECT_EQ(refusal.key, std::optional<std::size_t>(1));
  // Frames outside the range checked do not count.
  ASSERT_EQ(CheckFrameTargets(plan, 301, 98765432, keys, {}, refusal), FrameCheck::Fine);
  ASSERT_EQ(CheckFrameTargets(plan, 301, 98765433, keys, {}, refusal), FrameCheck::Refused);
  EXPECT_EQ(refusal.frame, 98765432);
}

// In a folder that takes no new file, the frames there already may be
// rewritten in place, and the first one missing is refused. Root may make
// files in any folder: the check runs in a child that is nobody then.
TEST(FramePlanTest, AFolderThatTakesNoNewFileRefusesTheFirstFrameNotThere) {
  ScratchDir dir;
  ASSERT_FALSE(dir.path().empty());
  namespace fs = std::filesystem;
  fs::create_directory(dir.path() / "out");
  for (const char* name : {"frame-00000.png", "frame-00001.png", "frame-00003.png"}) {
    WriteBytes(dir / ("out/" + std::string(name)), {1});
    fs::permissions(dir / ("out/" + std::string(name)), fs::perms::all);
  }
  fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::others_exec);
  fs::permissions(dir.path() / "out", fs::perms::owner_read | fs::perms::owner_exec |
                                          fs::perms::others_read | fs::perms::others_exec);
  const FramePlan plan(std::vector<ParameterSet>(2), 5, Ease::Smooth, dir / "out", "png");
  int channel[2];
  ASSERT_EQ(::pipe(channel), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    constexpr uid_t kNobody = 65534;
    if (::geteuid() == 0 && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) ::_exit(3);
    FrameRefusal refusal;
    const FrameCheck check = CheckFrameTargets(plan, 0, 5, {}, {}, refusal);
    const std::string report = check == FrameCheck::Refused
                                   ? std::to_string(refusal.frame) + " " + refusal.reason
                                   : std::string("not refused");
    ::_exit(::write(channel[1], report.data(), report.size()) == static_cast<ssize_t>(report.size())
                ? 0
                : 4);
  }
  ::close(channel[1]);
  std::string report;
  char buffer[256];
  for (ssize_t got; (got = ::read(channel[0], buffer, sizeof buffer)) > 0;)
    report.append(buffer, got);
  ::close(channel[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  fs::permissions(dir.path() / "out", fs::perms::owner_all);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(report, "2 Permission denied");
}

TEST(FramePlanTest, AFolderThatCannotTakeNewFilesRefusesTheFirstFrame) {
  ScratchDir dir;
  ASSERT_FALSE(dir.path().empty());
  const FramePlan plan(std::vector<ParameterSet>(2), 50, Ease::Smooth, dir / "missing", "bmp");
  FrameRefusal refusal;
  ASSERT_EQ(CheckFrameTargets(plan, 20, 50, {}, {}, refusal), FrameCheck::Refused);
  EXPECT_EQ(refusal.frame, 20);
  EXPECT_EQ(refusal.reason, "No such file or directory");
}

}  // namespace
