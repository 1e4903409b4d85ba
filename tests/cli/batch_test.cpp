// plivet-render with many pictures: batches into a folder, frames between
// keys, a video of them, and the frames spread over processes the way a
// render farm spreads them over machines. Each picture is compared with the
// same picture rendered by a single plivet-render run.

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "engine/memorybudget.h"
#include "formats/hopfile.h"
#include "tests/support/files.h"
#include "tests/support/folderfixture.h"
#include "tests/support/subprocess.h"

namespace fs = std::filesystem;

namespace {

const std::string kProgram = PLIVET_RENDER_PATH;
const std::string kSbatchScript = PLIVET_SBATCH_SCRIPT;

void WriteBytesMakingFolders(const fs::path& path, const Bytes& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

std::set<std::string> ListingIfAny(const fs::path& dir) {
  std::set<std::string> names;
  if (!fs::exists(dir)) return names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename());
  return names;
}

std::vector<std::string> Lines(const std::string& text) {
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
ParameterSet Picture(double a, std::int32_t iterations, std::string_view mode) {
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

std::vector<std::string> FrameNames(int frames, const char* extension) {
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
    fs::remove(m_dir / output);
    return bytes;
  }
};

// ---------------------------------------------------------------------------
// Batches.

TEST_F(BatchTest, NamesFollowTheInputsAndEveryFailureIsListedAtTheEnd) {
  WriteKey("a.hop", Picture(0.3, 90000, kPlotBlendGradient));
  WriteKey("sub/b.picture.hop", Picture(0.7, 20000, kPlotOverwriteSimple));
  WriteKey("other/a.hop", Picture(0.5, 20000, kPlotOverwriteSimple));
  const Bytes hop = HopBytes(Picture(0.3, 1000, kPlotOverwriteSimple));
  WriteBytesMakingFolders(m_dir / "broken.hop", Bytes(hop.begin(), hop.begin() + 30));
  WriteBytesMakingFolders(m_dir / "empty.hop", {});
  const std::vector<std::string> sets = {"--set", "iterations=70000", "--set", "b=0.4"};

  for (const char* format : {"bmp", "png"}) {
    SCOPED_TRACE(format);
    const std::string dir = std::string("out-") + format;
    std::vector<std::string> args = sets;
    args.insert(args.end(),
                {"--out-dir", dir, "--format", format, "--jobs", "3", "a.hop", "missing.hop",
                 "sub/b.picture.hop", "broken.hop", "other/a.hop", "empty.hop"});
    const RunResult r = RunHere(args);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_EQ(r.out, "");
    const std::string a = std::string("a.") + format;
    const std::string b = std::string("b.picture.") + format;
    EXPECT_EQ(ListingIfAny(m_dir / dir), (std::set<std::string>{a, b}));
    EXPECT_TRUE(ReadBytes(m_dir / dir / a) == SingleRender("a.hop", format, sets));
    EXPECT_TRUE(ReadBytes(m_dir / dir / b) == SingleRender("sub/b.picture.hop", format, sets));

    // One line per failure, in the order of the inputs.
    const std::vector<std::string> lines = Lines(r.err);
    ASSERT_EQ(lines.size(), 4u) << r.err;
    EXPECT_TRUE(lines[0].starts_with("plivet-render: missing.hop: No such file")) << lines[0];
    EXPECT_TRUE(lines[1].starts_with("plivet-render: broken.hop: ")) << lines[1];
    EXPECT_EQ(lines[2], "plivet-render: other/a.hop: not rendered: " + dir + "/" + a +
                            " is the picture of a.hop, given before it");
    EXPECT_TRUE(lines[3].starts_with("plivet-render: empty.hop: ")) << lines[3];
  }
}

TEST_F(BatchTest, EveryPictureIsTheSameWhateverTheNumberOfJobs) {
  std::vector<std::string> inputs;
  const std::string_view modes[] = {kPlotOverwriteSimple, kPlotBlendGradient,
                                    kPlotOverwriteGradient, kPlotBlendSimple};
  for (int i = 0; i < 6; ++i) {
    std::string name(1, 'p');  // appended: GCC 12 warns falsely (-Wrestrict) on "p" + ...
    name += std::to_string(i);
    name += ".hop";
    WriteKey(name, Picture(0.2 + 0.1 * i, 60000 + 25000 * i, modes[i % 4]));
    inputs.push_back(name);
  }
  std::vector<std::string> expected;
  for (const std::string& input : inputs) expected.push_back(input.substr(0, 2) + ".png");
  std::map<std::string, Bytes> first;
  for (const char* jobs : {"1", "4", "12"}) {
    SCOPED_TRACE(std::string("--jobs ") + jobs);
    const std::string dir = std::string("jobs-") + jobs;
    std::vector<std::string> args = {"--jobs", jobs, "--out-dir", dir};
    args.insert(args.end(), inputs.begin(), inputs.end());
    const RunResult r = RunHere(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(ListingIfAny(m_dir / dir), std::set<std::string>(expected.begin(), expected.end()));
    for (const std::string& name : expected) {
      const Bytes bytes = ReadBytes(m_dir / dir / name);
      if (first.count(name) == 0) {
        first[name] = bytes;
        EXPECT_TRUE(bytes == SingleRender(name.substr(0, 2) + ".hop", "png")) << name;
      } else {
        EXPECT_TRUE(bytes == first[name]) << name;
      }
    }
  }
}

// The pictures of many jobs are not written in the order of the inputs: a
// write that fails is still reported against its own input, in input order,
// and every other picture is written whole.
TEST_F(BatchTest, FailedWritesAreListedInInputOrderWhateverTheNumberOfJobs) {
  // Busy pictures make large PNGs, nearly empty ones small PNGs; a file-size
  // limit between the two fails the writes of the busy ones part-way.
  std::vector<std::string> inputs;
  std::map<std::string, Bytes> single;
  std::size_t largestSmall = 0;
  std::size_t smallestLarge = SIZE_MAX;
  for (int i = 0; i < 8; ++i) {
    const bool busy = i % 3 != 0;
    std::string name(1, 'p');  // appended: GCC 12 warns falsely (-Wrestrict) on "p" + ...
    name += std::to_string(i);
    // A blend has hundreds of colours, an overwrite fewer: pictures wait
    // in either form.
    const std::string_view mode = i % 2 == 0 ? kPlotOverwriteGradient : kPlotBlendGradient;
    WriteKey(name + ".hop", Picture(0.2 + 0.05 * i, busy ? 300000 : 300, mode));
    inputs.push_back(name + ".hop");
    single[name] = SingleRender(name + ".hop", "png");
    std::size_t& bound = busy ? smallestLarge : largestSmall;
    bound = busy ? std::min(bound, single[name].size()) : std::max(bound, single[name].size());
  }
  ASSERT_LT(largestSmall, smallestLarge);
  RunOptions options;
  options.fileSizeLimit = static_cast<long long>((largestSmall + smallestLarge) / 2);

  for (const char* jobs : {"1", "3", "8"}) {
    SCOPED_TRACE(std::string("--jobs ") + jobs);
    const std::string dir = std::string("jobs-") + jobs;
    std::vector<std::string> args = {"--jobs", jobs, "--out-dir", dir};
    args.insert(args.end(), inputs.begin(), inputs.end());
    const RunResult r = RunHere(args, options);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    std::set<std::string> written;
    std::vector<std::string> expectedLines;
    for (int i = 0; i < 8; ++i) {
      std::string name(1, 'p');
      name += std::to_string(i);
      if (i % 3 != 0) {
        expectedLines.push_back("plivet-render: " + name + ".hop: File too large");
        continue;
      }
      written.insert(name + ".png");
      EXPECT_TRUE(ReadBytes(m_dir / dir / (name + ".png")) == single[name]) << name;
    }
    EXPECT_EQ(ListingIfAny(m_dir / dir), written) << "no temporary file is left";
    EXPECT_EQ(Lines(r.err), expectedLines) << r.err;
  }
}

// Every kind of parameter file is an input: a .hop file, a plivet PNG
// (which carries its parameters) and a text listing.
TEST_F(BatchTest, PngsAndListingsAreInputsToo) {
  WriteKey("a.hop", Picture(0.3, 50000, kPlotBlendGradient));
  ASSERT_EQ(RunHere({"a.hop", "--set", "a=0.6", "from-a.png"}).exitCode, 0);
  const RunResult listed = RunHere({"a.hop", "--set", "b=0.9", "--print"});
  ASSERT_EQ(listed.exitCode, 0) << listed.err;
  WriteBytesMakingFolders(m_dir / "listing.txt", Bytes(listed.out.begin(), listed.out.end()));
  const RunResult r = RunHere({"--out-dir", "out", "--format", "bmp", "from-a.png", "listing.txt"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(ListingIfAny(m_dir / "out"), (std::set<std::string>{"from-a.bmp", "listing.bmp"}));
  EXPECT_TRUE(ReadBytes(m_dir / "out/from-a.bmp") ==
              SingleRender("a.hop", "bmp", {"--set", "a=0.6"}));
  EXPECT_TRUE(ReadBytes(m_dir / "out/listing.bmp") ==
              SingleRender("a.hop", "bmp", {"--set", "b=0.9"}));
}

// A PNG rendered into its own folder would be replaced by its own
// re-render, --set and all: refused, the input kept.
TEST_F(BatchTest, APictureThatWouldReplaceItsInputIsRefused) {
  WriteKey("a.hop", Picture(0.3, 1000, kPlotOverwriteSimple));
  ASSERT_EQ(RunHere({"a.hop", "x.png"}).exitCode, 0);
  const Bytes before = ReadBytes(m_dir / "x.png");
  const RunResult r = RunHere({"--set", "a=0.5", "--out-dir", ".", "x.png"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "plivet-render: x.png: not rendered: ./x.png would replace the input itself\n");
  EXPECT_TRUE(ReadBytes(m_dir / "x.png") == before);
}

// The picture of one input would replace another input, a PNG whose
// parameters would then be lost, whatever names the two go by: refused
// before anything is rendered; the other inputs are rendered.
TEST_F(BatchTest, APictureThatWouldReplaceAnotherInputIsRefused) {
  WriteKey("x/p.hop", Picture(0.3, 1000, kPlotOverwriteSimple));
  WriteKey("x/other.hop", Picture(0.5, 1000, kPlotOverwriteSimple));
  fs::create_directory(m_dir / "c");
  ASSERT_EQ(RunHere({"x/other.hop", "c/p.png"}).exitCode, 0);
  fs::create_directory_symlink("c", m_dir / "link");
  const Bytes before = ReadBytes(m_dir / "c/p.png");
  for (const char* input : {"c/p.png", "c/./p.png", "link/p.png"}) {
    SCOPED_TRACE(input);
    const RunResult r = RunHere({"--out-dir", "c", "x/p.hop", input, "x/other.hop"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(Lines(r.err),
              (std::vector<std::string>{
                  "plivet-render: x/p.hop: not rendered: c/p.png would replace the input " +
                      std::string(input),
                  "plivet-render: " + std::string(input) +
                      ": not rendered: c/p.png would replace the input itself"}));
    EXPECT_TRUE(ReadBytes(m_dir / "c/p.png") == before);
    EXPECT_EQ(ListingIfAny(m_dir / "c"), (std::set<std::string>{"other.png", "p.png"}));
    fs::remove(m_dir / "c/other.png");
  }
}

TEST_F(BatchTest, TheOutputFolderIsMadeOrRefused) {
  WriteKey("a.hop", Picture(0.3, 1000, kPlotOverwriteSimple));
  const RunResult made = RunHere({"--out-dir", "new/deeper", "a.hop"});
  EXPECT_EQ(made.exitCode, 0) << made.err;
  EXPECT_EQ(ListingIfAny(m_dir / "new/deeper"), std::set<std::string>{"a.png"});

  WriteBytesMakingFolders(m_dir / "plain-file", {1, 2, 3});
  const RunResult refused = RunHere({"--out-dir", "plain-file", "a.hop"});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_TRUE(refused.err.starts_with("plivet-render: plain-file: ")) << refused.err;
  EXPECT_EQ(Lines(refused.err).size(), 1u) << refused.err;
}

TEST_F(BatchTest, OneProgressLineCoversEveryPicture) {
  for (const char* name : {"a.hop", "b.hop", "c.hop"}) {
    WriteKey(name, Picture(0.4, 200000, kPlotOverwriteSimple));
  }
  const RunResult r =
      RunHere({"--progress", "--jobs", "2", "--out-dir", "out", "a.hop", "b.hop", "c.hop"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(r.err.starts_with("\rRendering: 0% (0 of 3 pictures)")) << r.err;
  EXPECT_TRUE(r.err.ends_with("\rRendering: 100% (3 of 3 pictures)\n")) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);
}

TEST_F(BatchTest, AnInterruptStopsEveryJobAndSaysHowFarItGot) {
  for (const char* name : {"a.hop", "b.hop", "c.hop", "d.hop"}) {
    ParameterSet p = Picture(0.4, 2000000000, kPlotOverwriteSimple);
    WriteKey(name, p);
  }
  RunOptions options;
  options.workDir = m_dir.string();
  Child child(kProgram,
              {"--progress", "--jobs", "2", "--out-dir", "out", "a.hop", "b.hop", "c.hop", "d.hop"},
              options);
  ASSERT_TRUE(child.WaitForStderr("Rendering: 0%"));
  child.Signal(SIGINT);
  const RunResult r = child.Finish();
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(r.err.ends_with("\nplivet-render: out: interrupted; 0 of 4 pictures written\n"))
      << r.err;
  EXPECT_EQ(ListingIfAny(m_dir / "out"), std::set<std::string>{}) << "no temporary file is left";
}

// ---------------------------------------------------------------------------
// Animation.

TEST_F(BatchTest, KeyFramesAreTheKeysAndTheFramesBetweenMove) {
  WriteKey("k0.hop", Picture(0.3, 40000, kPlotBlendGradient));
  WriteKey("k1.hop", Picture(0.6, 90000, kPlotBlendGradient));
  WriteKey("k2.hop", Picture(0.45, 20000, kPlotBlendGradient));
  for (const char* format : {"png", "bmp"}) {
    SCOPED_TRACE(format);
    const std::string dir = std::string("frames-") + format;
    const RunResult r = RunHere({"--animate", "--frames", "5", "--format", format, "--out-dir", dir,
                                 "k0.hop", "k1.hop", "k2.hop"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::vector<std::string> names = FrameNames(5, format);
    EXPECT_EQ(ListingIfAny(m_dir / dir), std::set<std::string>(names.begin(), names.end()));
    EXPECT_TRUE(ReadBytes(m_dir / dir / names[0]) == SingleRender("k0.hop", format));
    EXPECT_TRUE(ReadBytes(m_dir / dir / names[2]) == SingleRender("k1.hop", format));
    EXPECT_TRUE(ReadBytes(m_dir / dir / names[4]) == SingleRender("k2.hop", format));
    EXPECT_FALSE(ReadBytes(m_dir / dir / names[1]) == ReadBytes(m_dir / dir / names[0]));
    EXPECT_FALSE(ReadBytes(m_dir / dir / names[1]) == ReadBytes(m_dir / dir / names[2]));
  }
}

TEST_F(BatchTest, OneFrameAloneIsTheSameFileAsInTheWholeRun) {
  WriteKey("k0.hop", Picture(0.3, 150000, kPlotOverwriteGradient));
  WriteKey("k1.hop", Picture(0.9, 70000, kPlotOverwriteGradient));
  const std::vector<std::string> common = {"--animate", "--frames", "7", "--ease", "linear"};
  std::vector<std::string> whole = common;
  whole.insert(whole.end(), {"--jobs", "3", "--out-dir", "whole", "k0.hop", "k1.hop"});
  ASSERT_EQ(RunHere(whole).exitCode, 0);
  const std::vector<std::string> names = FrameNames(7, "png");
  for (const int frame : {0, 3, 5, 6}) {
    for (const char* jobs : {"1", "4"}) {
      SCOPED_TRACE("frame " + std::to_string(frame) + ", --jobs " + jobs);
      const std::string dir = "one-" + std::to_string(frame) + "-" + jobs;
      std::vector<std::string> args = common;
      args.insert(args.end(), {"--frame", std::to_string(frame), "--jobs", jobs, "--out-dir", dir,
                               "k0.hop", "k1.hop"});
      const RunResult r = RunHere(args);
      ASSERT_EQ(r.exitCode, 0) << r.err;
      EXPECT_EQ(ListingIfAny(m_dir / dir), std::set<std::string>{names[frame]});
      EXPECT_TRUE(ReadBytes(m_dir / dir / names[frame]) ==
                  ReadBytes(m_dir / "whole" / names[frame]));
    }
  }
  // The ease changes the frames between keys, not the keys.
  ASSERT_EQ(
      RunHere({"--animate", "--frames", "7", "--out-dir", "smooth", "k0.hop", "k1.hop"}).exitCode,
      0);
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
  ParameterSet b = a;
  b.m_a = 0.5;
  b.m_orbits = 10;
  b.m_gamma = 1.5;
  b.m_brightness = 2.0;
  b.m_spread = 0.05;
  WriteKey("k0.hop", a);
  WriteKey("k1.hop", b);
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
  ParameterSet mid;
  std::string error;
  ASSERT_TRUE(ReadHop(ReadBytes(m_dir / "mid.hop"), mid, error)) << error;
  EXPECT_EQ(mid.m_orbits, 8);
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
  EXPECT_TRUE(ReadBytes(m_dir / "one/frame-00002.png") == SingleRender("one1.hop", "png"));
}

// Jobs reserve the memory of their render before it starts: when two do
// not fit at once they take turns, and a picture that does not fit even
// alone is refused while the others are written.
TEST_F(BatchTest, JobsTakeTurnsForMemoryAndAPictureTooLargeIsRefused) {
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
  ASSERT_LT(bigBytes, bigBytes + PictureMemoryBytes(small, 1));

  const auto run = [&](const std::string& dir, std::size_t available) {
    RunOptions options;
    options.workDir = m_dir.string();
    options.environment = {"PLIVET_AVAILABLE_MEMORY=" + std::to_string(available)};
    return ::Run(kProgram, {"--jobs", "3", "--out-dir", dir, "big.hop", "small.hop", "big2.hop"},
                 options);
  };
  const RunResult turns = run("turns", bigBytes);
  EXPECT_EQ(turns.exitCode, 0) << turns.err;
  EXPECT_EQ(turns.err, "");
  EXPECT_EQ(ListingIfAny(m_dir / "turns"), (std::set<std::string>{"big.png", "small.png", "big2.png"}));
  EXPECT_TRUE(ReadBytes(m_dir / "turns/big.png") == SingleRender("big.hop", "png"));
  EXPECT_TRUE(ReadBytes(m_dir / "turns/small.png") == SingleRender("small.hop", "png"));

  const RunResult refused = run("refused", bigBytes - 1);
  EXPECT_EQ(refused.exitCode, 1);
  const std::string reason =
      ": not enough memory for a density picture of 300 x 200 pixels at oversample 4";
  EXPECT_EQ(Lines(refused.err), (std::vector<std::string>{"plivet-render: big.hop" + reason,
                                                          "plivet-render: big2.hop" + reason}));
  EXPECT_EQ(ListingIfAny(m_dir / "refused"), std::set<std::string>{"small.png"});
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
  const RunResult r = RunHere({"--animate", "--frames", "9", "--out-dir", "old",
                               "old/frame-00001.png", "old/frame-00003.png"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err,
            "plivet-render: old/frame-00001.png: would replace the key old/frame-00001.png; "
            "nothing rendered\n");
  EXPECT_TRUE(ReadBytes(m_dir / "old/frame-00001.png") == key);
  EXPECT_EQ(ListingIfAny(m_dir / "old").size(), 5u);
}

// A billion frames are planned one at a time as they are rendered: the
// first ones are written at once, and an interrupt ends the run.
TEST_F(BatchTest, ALongRunStartsAtOnceAndStopsOnAnInterrupt) {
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
  ASSERT_TRUE(child.WaitForStderr("(3 of 1000000000 pictures)"));
  child.Signal(SIGINT);
  const RunResult r = child.Finish();
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(r.err.ends_with(" of 1000000000 frames written\n")) << r.err;
  // A frame whose write the stop cut short is not a failed frame.
  EXPECT_EQ(Lines(r.err).size(), 2u) << r.err;
  EXPECT_TRUE(ReadBytes(m_dir / "out/frame-00000.png") == SingleRender("k0.hop", "png"));
  // The last frame alone is the last key.
  const RunResult last = RunHere({"--animate", "--frames", "1000000000", "--frame", "999999999",
                                  "--out-dir", "last", "k0.hop", "k1.hop"});
  ASSERT_EQ(last.exitCode, 0) << last.err;
  EXPECT_TRUE(ReadBytes(m_dir / "last/frame-999999999.png") == SingleRender("k1.hop", "png"));
}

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
  const ParameterSet key = Picture(0.3, 1000, kPlotOverwriteSimple);
  WriteKey("k0.hop", key);
  for (const RefusedKeyCase& c : cases) {
    SCOPED_TRACE(c.field);
    const RunResult changed = RunHere({"k0.hop", "--set", c.set, "--save-hop", "k1.hop"});
    ASSERT_EQ(changed.exitCode, 0) << changed.err;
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
    EXPECT_FALSE(fs::exists(m_dir / "frames"));
  }
  // --set applies to every key before they are compared.
  const RunResult agreed = RunHere({"--set", "plotMode=Blend (Simple)", "--animate", "--frames",
                                    "2", "--out-dir", "frames", "k0.hop", "k1.hop"});
  EXPECT_EQ(agreed.exitCode, 0) << agreed.err;
}

struct UsageCase {
  const char* name;
  std::vector<std::string> args;
  const char* reason;
};

TEST_F(BatchTest, UsageErrorsExitWithTwoAndWriteNothing) {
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
  WriteKey("k.hop", Picture(0.3, 1000, kPlotOverwriteSimple));
  for (const UsageCase& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult r = RunHere(c.args);
    EXPECT_EQ(r.exitCode, 2) << r.err;
    EXPECT_TRUE(r.err.starts_with("plivet-render: usage: ")) << r.err;
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
    EXPECT_EQ(Lines(r.err).size(), 1u) << r.err;
    EXPECT_EQ(ListingIfAny(m_dir), std::set<std::string>{"k.hop"});
  }
}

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
