// plivet-render with many pictures: batches into a folder. Each picture is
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
// Batches.

TEST_F(BatchTest, NamesFollowTheInputsAndEveryFailureIsListedAtTheEnd) {
  // Six inputs are given, of which two can be rendered. The output name drops the folder and only
  // the last extension: sub/b.picture.hop becomes b.picture.png, and other/a.hop comes to the same
  // a.png as a.hop.
  WriteKey("a.hop", Picture(0.3, 90000, kPlotBlendGradient));
  WriteKey("sub/b.picture.hop", Picture(0.7, 20000, kPlotOverwriteSimple));
  WriteKey("other/a.hop", Picture(0.5, 20000, kPlotOverwriteSimple));
  const Bytes hop = HopBytes(Picture(0.3, 1000, kPlotOverwriteSimple));
  // The first 30 bytes of a valid file: it begins as a .hop file should and then ends too early.
  // The empty file below is the other extreme.
  WriteBytesMakingFolders(m_dir / "broken.hop", Bytes(hop.begin(), hop.begin() + 30));
  WriteBytesMakingFolders(m_dir / "empty.hop", {});
  // The same --set list goes to the batch and to each single render. It replaces the iterations
  // stored in the files, 90000 and 20000 alike, so a setting applied only to the first input would
  // show.
  const std::vector<std::string> sets = {"--set", "iterations=70000", "--set", "b=0.4"};

  for (const char* format : {"bmp", "png"}) {
    SCOPED_TRACE(format);
    const std::string dir = std::string("out-") + format;
    std::vector<std::string> args = sets;
    // Good and bad inputs alternate, so a failure must neither stop the ones after it nor change
    // the order of the report.
    args.insert(args.end(),
                {"--out-dir", dir, "--format", format, "--jobs", "3", "a.hop", "missing.hop",
                 "sub/b.picture.hop", "broken.hop", "other/a.hop", "empty.hop"});
    const RunResult r = RunHere(args);
    // One failure is enough for exit code 1, although the good pictures are written.
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_EQ(r.out, "");
    const std::string a = std::string("a.") + format;
    const std::string b = std::string("b.picture.") + format;
    EXPECT_EQ(ListingIfAny(m_dir / dir), (std::set<std::string>{a, b}));
    // a.png must be the picture of a.hop, the earlier of the two that claim the name, whichever
    // job finishes first.
    EXPECT_TRUE(ReadBytes(m_dir / dir / a) == SingleRender("a.hop", format, sets));
    EXPECT_TRUE(ReadBytes(m_dir / dir / b) == SingleRender("sub/b.picture.hop", format, sets));

    // One line per failure, in the order of the inputs.
    const std::vector<std::string> lines = Lines(r.err);
    // An assertion and not an expectation, since the lines are indexed below.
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
  // Six pictures over four modes: i % 4 gives the last two the modes of the first two, with other
  // parameters.
  const std::string_view modes[] = {kPlotOverwriteSimple, kPlotBlendGradient,
                                    kPlotOverwriteGradient, kPlotBlendSimple};
  for (int i = 0; i < 6; ++i) {
    std::string name(1, 'p');  // appended: GCC 12 warns falsely (-Wrestrict) on "p" + ...
    name += std::to_string(i);
    name += ".hop";
    // The work grows from 60000 iterations for p0 to 185000 for p5, so with several jobs the
    // pictures have unequal running times and need not finish in input order.
    WriteKey(name, Picture(0.2 + 0.1 * i, 60000 + 25000 * i, modes[i % 4]));
    inputs.push_back(name);
  }
  std::vector<std::string> expected;
  // The first two characters, "p0" to "p5", are the whole stem. That holds only while the index
  // has one digit.
  for (const std::string& input : inputs) expected.push_back(input.substr(0, 2) + ".png");
  // Holds the bytes of the --jobs 1 run. They are checked against single renders once, and the
  // later runs against them, which proves the same for every run at a third of the single renders.
  std::map<std::string, Bytes> first;
  // Twelve jobs are twice the number of inputs, so having more jobs than work is covered too.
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
      // The lookup uses count because first[name] would insert an empty entry and make every name
      // look known.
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
  // The starting values are the neutral ones for a maximum and a minimum, so the first picture of
  // each group replaces them.
  std::size_t largestSmall = 0;
  std::size_t smallestLarge = SIZE_MAX;
  for (int i = 0; i < 8; ++i) {
    // Pictures 0, 3 and 6 are nearly empty; 1, 2, 4, 5 and 7 are busy. The checks below repeat the
    // same test, i % 3, to tell which writes must fail.
    const bool busy = i % 3 != 0;
    std::string name(1, 'p');  // appended: GCC 12 warns falsely (-Wrestrict) on "p" + ...
    name += std::to_string(i);
    // A blend has hundreds of colours, an overwrite fewer: pictures wait
    // in either form.
    const std::string_view mode = i % 2 == 0 ? kPlotOverwriteGradient : kPlotBlendGradient;
    WriteKey(name + ".hop", Picture(0.2 + 0.05 * i, busy ? 300000 : 300, mode));
    inputs.push_back(name + ".hop");
    single[name] = SingleRender(name + ".hop", "png");
    // The reference picks the bound of the picture's own group, and the next line narrows it.
    std::size_t& bound = busy ? smallestLarge : largestSmall;
    bound = busy ? std::min(bound, single[name].size()) : std::max(bound, single[name].size());
  }
  // Without a gap between the groups no limit could separate them, and the failures expected below
  // would not be the right ones.
  ASSERT_LT(largestSmall, smallestLarge);
  RunOptions options;
  // The midpoint is rounded down but stays at or above the largest small file and below the
  // smallest large one: 900 and 901 give 900, which still lets a file of 900 bytes through.
  options.fileSizeLimit = static_cast<long long>((largestSmall + smallestLarge) / 2);

  for (const char* jobs : {"1", "3", "8"}) {
    SCOPED_TRACE(std::string("--jobs ") + jobs);
    const std::string dir = std::string("jobs-") + jobs;
    std::vector<std::string> args = {"--jobs", jobs, "--out-dir", dir};
    args.insert(args.end(), inputs.begin(), inputs.end());
    const RunResult r = RunHere(args, options);
    // On Linux a write past the size limit also raises SIGXFSZ, which kills a process by default.
    // The program must survive it and report the failed write as an ordinary error.
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    std::set<std::string> written;
    std::vector<std::string> expectedLines;
    for (int i = 0; i < 8; ++i) {
      std::string name(1, 'p');
      name += std::to_string(i);
      if (i % 3 != 0) {
        // Walking i upwards builds the expected report in input order, whatever order the writes
        // failed in.
        expectedLines.push_back("plivet-render: " + name + ".hop: File too large");
        continue;
      }
      written.insert(name + ".png");
      EXPECT_TRUE(ReadBytes(m_dir / dir / (name + ".png")) == single[name]) << name;
    }
    // A write that failed part-way must leave neither a cut-off PNG under the final name nor its
    // temporary file.
    EXPECT_EQ(ListingIfAny(m_dir / dir), written) << "no temporary file is left";
    EXPECT_EQ(Lines(r.err), expectedLines) << r.err;
  }
}

// Every kind of parameter file is an input: a .hop file, a plivet PNG
// (which carries its parameters) and a text listing.
TEST_F(BatchTest, PngsAndListingsAreInputsToo) {
  WriteKey("a.hop", Picture(0.3, 50000, kPlotBlendGradient));
  // The PNG is made with a=0.6, so the batch below can match it only by reading the parameters
  // stored in the PNG, not those of a.hop.
  ASSERT_EQ(RunHere({"a.hop", "--set", "a=0.6", "from-a.png"}).exitCode, 0);
  const RunResult listed = RunHere({"a.hop", "--set", "b=0.9", "--print"});
  ASSERT_EQ(listed.exitCode, 0) << listed.err;
  // What --print writes is saved unchanged and given back as an input, so the listing has to be
  // readable by the program that printed it.
  WriteBytesMakingFolders(m_dir / "listing.txt", Bytes(listed.out.begin(), listed.out.end()));
  const RunResult r = RunHere({"--out-dir", "out", "--format", "bmp", "from-a.png", "listing.txt"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(ListingIfAny(m_dir / "out"), (std::set<std::string>{"from-a.bmp", "listing.bmp"}));
  // Equal bytes show that no parameter was lost or rounded on the way through the PNG. The next
  // check does the same for the listing.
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
  // The output for x.png in "." is ./x.png, the input under another spelling. The changed a would
  // give other bytes, so an overwrite could not go unnoticed.
  const RunResult r = RunHere({"--set", "a=0.5", "--out-dir", ".", "x.png"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "plivet-render: x.png: not rendered: ./x.png would replace the input itself\n");
  EXPECT_TRUE(ReadBytes(m_dir / "x.png") == before);
}

// The picture of one input would replace another input, a PNG whose
// parameters would then be lost, whatever names the two go by: refused
// before anything is rendered; the other inputs are rendered.
TEST_F(BatchTest, APictureThatWouldReplaceAnotherInputIsRefused) {
  // p.hop has a at 0.3 and the PNG made next holds the picture of other.hop at 0.5, so c/p.png
  // would visibly change if the picture of p.hop replaced it.
  WriteKey("x/p.hop", Picture(0.3, 1000, kPlotOverwriteSimple));
  WriteKey("x/other.hop", Picture(0.5, 1000, kPlotOverwriteSimple));
  fs::create_directory(m_dir / "c");
  ASSERT_EQ(RunHere({"x/other.hop", "c/p.png"}).exitCode, 0);
  // A relative link target is resolved from the folder that holds the link, so "c" means the c
  // beside it, whatever the test's own working folder is.
  fs::create_directory_symlink("c", m_dir / "link");
  const Bytes before = ReadBytes(m_dir / "c/p.png");
  // One file under three names: as written, with a needless "./", and through the symbolic link.
  // Comparing the names as text would catch only the first.
  for (const char* input : {"c/p.png", "c/./p.png", "link/p.png"}) {
    SCOPED_TRACE(input);
    // The threatened input comes after x/p.hop, so the check must look at the whole list of inputs
    // before the first picture is rendered. Both lines of the report repeat the input as it was
    // typed.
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
    // Removed so that the next round has to write other.png anew; a leftover one would satisfy the
    // listing above even if nothing was rendered.
    fs::remove(m_dir / "c/other.png");
  }
}

TEST_F(BatchTest, TheOutputFolderIsMadeOrRefused) {
  WriteKey("a.hop", Picture(0.3, 1000, kPlotOverwriteSimple));
  // Neither "new" nor "deeper" exists yet, so the parent folders have to be made as well.
  const RunResult made = RunHere({"--out-dir", "new/deeper", "a.hop"});
  EXPECT_EQ(made.exitCode, 0) << made.err;
  EXPECT_EQ(ListingIfAny(m_dir / "new/deeper"), std::set<std::string>{"a.png"});

  // A regular file in the place of the folder makes creating it fail. The error is reported
  // against the folder, not against a.hop.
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
  // Each update begins with \r and overwrites the one before it. The count covers the whole batch,
  // so two jobs share one line.
  EXPECT_TRUE(r.err.starts_with("\rRendering: 0% (0 of 3 pictures)")) << r.err;
  EXPECT_TRUE(r.err.ends_with("\rRendering: 100% (3 of 3 pictures)\n")) << r.err;
  // Exactly one newline, the one that closes the line at 100%. A second would mean that a job had
  // printed a line of its own.
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);
}

TEST_F(BatchTest, AnInterruptStopsEveryJobAndSaysHowFarItGot) {
  for (const char* name : {"a.hop", "b.hop", "c.hop", "d.hop"}) {
    // Two billion iterations keep every picture far from finished when the signal arrives; the "0
    // of 4" below depends on it.
    ParameterSet p = Picture(0.4, 2000000000, kPlotOverwriteSimple);
    WriteKey(name, p);
  }
  RunOptions options;
  options.workDir = m_dir.string();
  // Two jobs for four inputs: at the interrupt some pictures are being rendered and others have
  // not been started, and neither kind may be written.
  Child child(kProgram,
              {"--progress", "--jobs", "2", "--out-dir", "out", "a.hop", "b.hop", "c.hop", "d.hop"},
              options);
  // Waits for the first progress output, so that the signal meets a run already under way and not
  // a program still starting up.
  ASSERT_TRUE(child.WaitForStderr("Rendering: 0%"));
  child.Signal(SIGINT);
  const RunResult r = child.Finish();
  EXPECT_EQ(r.exitCode, 1);
  // The newline in front is part of the check: the message must start on a line of its own, not
  // behind the unfinished progress text.
  EXPECT_TRUE(r.err.ends_with("\nplivet-render: out: interrupted; 0 of 4 pictures written\n"))
      << r.err;
  EXPECT_EQ(ListingIfAny(m_dir / "out"), std::set<std::string>{}) << "no temporary file is left";
}

}  // namespace
