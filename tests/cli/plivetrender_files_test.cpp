// plivet-render run as a child process: --save-hop, the failures of input
// and output files, signals, the progress line and parameter files.

#include <gtest/gtest.h>

#include <QImage>
#include <algorithm>
#include <bit>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>

#include "document/cplivetdoc.h"
#include "engine/density.h"
#include "engine/formula.h"
#include "engine/picture.h"
#include "formats/hopfile.h"
#include "formats/parameterfields.h"
#include "formats/parametertext.h"
#include "plivetversion.h"
#include "tests/cli/rendercli.h"
#include "tests/support/files.h"

namespace fs = std::filesystem;

namespace {

// ---------------------------------------------------------------------------
// --save-hop.

TEST_F(RenderCliTest, SaveHopWritesTheLoadedFileBackUnchanged) {
  // The values are picked because a comparison of numbers would not notice a change in them: -0.0
  // equals 0.0 under ==, 0.1 has no exact binary form, and the top byte of colour 3 lies outside
  // red, green and blue. The test therefore compares the bytes of the two files and not two
  // parameter sets.
  ParameterSet p = OverwriteGradientPicture();
  p.m_b = 0.1;
  p.m_initialY = -0.0;
  p.m_color3 = 0xFF000001;
  const Bytes original = HopBytes(p);
  WriteBytes(Path("in.hop"), original);
  const RunResult r = RunHere({"in.hop", "--save-hop", "out.hop"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(ReadBytes(Path("out.hop")) == original);
  EXPECT_EQ(Listing(m_dir), (std::set<std::string>{"in.hop", "out.hop"})) << "no image";
}

// Three independent checks follow: the saved bytes equal those of a set built field by field,
// colour 2 sits at fixed offsets, and the document class loads the file back to the same set.
TEST_F(RenderCliTest, SaveHopWritesTheSetsAndLoadsBack) {
  const RunResult r = RunHere({"--defaults", "--set", "color2=#a1B2c3", "--set", "a=0.1",
                               "--set", "width=1234", "--set", "formula=Tarnwell Five",
                               "--save-hop=out.hop"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  ParameterSet expected;
  // Red is the low byte of a colour value, so #a1B2c3 becomes 0xC3B2A1. The digits are given in
  // mixed case on purpose, as both cases must parse.
  expected.m_color2 = 0xC3B2A1;
  expected.m_a = 0.1;
  expected.m_width = 1234;
  expected.m_formula = "Tarnwell Five";
  const Bytes saved = ReadBytes(Path("out.hop"));
  EXPECT_TRUE(saved == HopBytes(expected));
  // The slice below takes iterators up to offset 116, so the size must be asserted first; a
  // shorter file would make them run past the end.
  ASSERT_GE(saved.size(), 116u);
  EXPECT_EQ((Bytes(saved.begin() + 112, saved.begin() + 116)), (Bytes{0xA1, 0xB2, 0xC3, 0x00}))
      << "colour 2 as red, green, blue, 0";

  CPlivetDoc doc;
  std::string error;
  ASSERT_TRUE(doc.Load(saved, error)) << error;
  EXPECT_EQ(doc.GetParameterSet(), expected);
  // Only the width was set, so the height is the default 600 and the load must size the pixel
  // buffer to 1234 by 600.
  EXPECT_EQ(doc.m_pixels.size(), 1234u * 600u);
}

// Two outputs of one run named as one file, by any spelling or through a
// link: the later would replace the earlier just written. Refused before
// anything is rendered, an existing file kept.
TEST_F(RenderCliTest, TwoOutputsOfOneRunMustBeTwoFiles) {
  // The link target is relative to the folder that holds the link, so "link" resolves to "sub" and
  // a path through either reaches the same file. Neither output file exists yet in most cases, so
  // the comparison has to work from the folders.
  fs::create_directory(Path("sub"));
  fs::create_directory_symlink("sub", Path("link"));
  const std::vector<std::string> density = {"--defaults", "--set", "plotMode=Density (Simple)",
                                            "--set", "iterations=1000"};
  struct Case {
    std::vector<std::string> outputs;
    std::string existing;  // a file there before the run, or empty
    std::string refused;   // the name the message gives
    const char* reason;
  };
  // The message names the later output in the spelling it was given. In the fourth case "link/.."
  // is the parent of "sub", the folder the link leads to, so "link/../sub/q.png" is "sub/q.png"
  // again; only that case starts with the file already there.
  const Case cases[] = {
      {{"q.png", "--save-hop", "q.png"}, "", "q.png", "named as both OUTPUT and --save-hop"},
      {{"q.png", "--save-hop", "./q.png"}, "", "./q.png", "named as both OUTPUT and --save-hop"},
      {{"sub/q.bmp", "--save-hop", "link/q.bmp"},
       "",
       "link/q.bmp",
       "named as both OUTPUT and --save-hop"},
      {{"sub/q.png", "--save-hop", "link/../sub/q.png"},
       "sub/q.png",
       "link/../sub/q.png",
       "named as both OUTPUT and --save-hop"},
      {{"c.npy", "--counts", "./c.npy"}, "", "./c.npy", "named as both OUTPUT and --counts"},
      {{"q.png", "--counts", "c.npy", "--save-hop", "sub/../c.npy"},
       "",
       "sub/../c.npy",
       "named as both --counts and --save-hop"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = density;
    args.insert(args.end(), c.outputs.begin(), c.outputs.end());
    SCOPED_TRACE(c.refused);
    if (!c.existing.empty()) WriteText(Path(c.existing), "the old file");
    const RunResult r = RunHere(args);
    EXPECT_EQ(r.exitCode, 1);
    ExpectFailureLine(r, c.refused, std::string(c.reason) + "; nothing written");
    if (!c.existing.empty()) {
      const Bytes kept = ReadBytes(Path(c.existing));
      EXPECT_EQ(std::string(kept.begin(), kept.end()), "the old file");
      // The old file goes away here so that the same two listings hold after each case, with or
      // without an existing file.
      fs::remove(Path(c.existing));
    }
    // An exact listing also catches a stray temporary file, which a check for the output names
    // alone would miss.
    EXPECT_EQ(Listing(m_dir), (std::set<std::string>{"link", "sub"}));
    EXPECT_EQ(Listing(Path("sub")), std::set<std::string>{});
  }
  // The counterpart to the refusals: the same base name in two different folders is two files, so
  // a comparison of base names alone would fail here.
  const RunResult two = RunHere({"--defaults", "sub/q.png", "--save-hop", "q.png"});
  EXPECT_EQ(two.exitCode, 0) << two.err;
}

// An output that is a file the same run reads, by its name, through a
// symbolic link or as a hard link: refused before anything is rendered,
// the file kept.
TEST_F(RenderCliTest, NoOutputReplacesAFileItsRunReads) {
  // Two orbits let the picture be split into the shards 0:1 and 1:2 below, which the merge cases
  // need.
  const std::vector<std::string> density = {
      "--set", "plotMode=Density (Simple)", "--set", "iterations=1000", "--set", "orbits=2"};
  std::vector<std::string> args = density;
  args.insert(args.end(), {"--defaults", "q.png"});
  // The order of the setup matters: q.png is rendered first, because both shard runs then read it
  // as their INPUT, and the links are made once their targets exist.
  ASSERT_EQ(RunHere(args).exitCode, 0);
  ASSERT_EQ(RunHere({"--orbit-range", "0:1", "q.png", "a.npz"}).exitCode, 0);
  ASSERT_EQ(RunHere({"--orbit-range", "1:2", "q.png", "b.npz"}).exitCode, 0);
  fs::create_symlink("q.png", Path("link.png"));
  fs::create_symlink("b.npz", Path("link.npy"));
  // A hard link has no target to resolve: its canonical path differs from that of q.png although
  // the file is the same. Only a comparison of file identity can catch it.
  fs::create_hard_link(Path("q.png"), Path("hard.png"));
  struct Case {
    std::vector<std::string> args;
    std::string refused;  // the output the message names
    std::string reason;
  };
  // The message names both files as they were typed: the third case reads link.png and writes
  // hard.png, and the reason says link.png and not q.png, the file behind it. The last case puts
  // --counts after the shards, so the check cannot depend on the order of the arguments.
  const Case cases[] = {
      {{"--save-hop", "q.png", "q.png"}, "q.png", "--save-hop would replace the INPUT q.png"},
      {{"q.png", "link.png"}, "link.png", "OUTPUT would replace the INPUT q.png"},
      {{"link.png", "--counts", "c.npy", "hard.png"},
       "hard.png",
       "OUTPUT would replace the INPUT link.png"},
      {{"--merge", "m.png", "--save-hop", "a.npz", "a.npz", "b.npz"},
       "a.npz",
       "--save-hop would replace the shard a.npz"},
      {{"--merge", "link.npy", "a.npz", "b.npz"},
       "link.npy",
       "OUTPUT would replace the shard b.npz"},
      {{"--merge", "m.png", "a.npz", "b.npz", "--counts", "link.npy"},
       "link.npy",
       "--counts would replace the shard b.npz"},
  };
  // Both contents are taken once before the loop, so damage done by one case shows up in that case
  // and in those after it.
  const Bytes picture = ReadBytes(Path("q.png"));
  const Bytes shard = ReadBytes(Path("b.npz"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    const RunResult r = RunHere(c.args);
    EXPECT_EQ(r.exitCode, 1);
    ExpectFailureLine(r, c.refused, c.reason + "; nothing written");
    EXPECT_TRUE(ReadBytes(Path("q.png")) == picture);
    EXPECT_TRUE(ReadBytes(Path("b.npz")) == shard);
    // These are the outputs of the cases that replace nothing by themselves. They must be absent
    // too, since one refused output stops the whole run.
    EXPECT_FALSE(fs::exists(Path("m.png")));
    EXPECT_FALSE(fs::exists(Path("c.npy")));
  }
}

// ---------------------------------------------------------------------------
// Failures: exit 1, one line "plivet-render: FILE: reason", nothing left behind.

struct InputCase {
  const char* name;
  // No value and an empty value are different cases: without a value no file is made and the open
  // fails, while empty bytes make a file of length zero that fails on its first read.
  std::optional<Bytes> content;  // nothing: the file does not exist
  const char* reason;
};

// Cuts the file of a default parameter set to its first size bytes. The size must stay below the
// full length, because resize would otherwise append zeros instead of cutting.
Bytes Truncated(std::size_t size) {
  Bytes bytes = HopBytes(ParameterSet{});
  bytes.resize(size);
  return bytes;
}

// Relies on HopBytes writing the width as it is, without a range check, so that the refusal comes
// from the program that reads the file.
Bytes WithWidth(std::int32_t width) {
  ParameterSet p;
  p.m_width = width;
  return HopBytes(p);
}

// GoogleTest finds this overload by the type of its argument and uses it to show the parameter;
// without it the raw bytes of the struct would be printed.
void PrintTo(const InputCase& c, std::ostream* os) { *os << c.name; }

class InputFailureTest : public RenderCliTest, public ::testing::WithParamInterface<InputCase> {};

TEST_P(InputFailureTest, ExitsWithOneAndNamesTheInput) {
  const InputCase& c = GetParam();
  if (c.content) WriteBytes(Path("in.hop"), *c.content);
  // With an image the file is loaded as File Open loads it; without one only
  // its fields are read. Both must refuse the same files.
  for (const std::string output : {"out.bmp", "out.png", ""}) {
    SCOPED_TRACE(output);
    // Asking for a saved .hop file and a printed listing along with the image means that any of
    // the three appearing after a failed load is caught by the checks below.
    std::vector<std::string> args = {"in.hop", "--save-hop", "out.hop", "--print"};
    if (!output.empty()) args.push_back(output);
    const RunResult r = RunHere(args);
    EXPECT_EQ(r.exitCode, 1);
    ExpectFailureLine(r, "in.hop", c.reason);
    EXPECT_EQ(r.out, "") << "a failed load prints nothing";
    EXPECT_EQ(Listing(m_dir),
              c.content ? std::set<std::string>{"in.hop"} : std::set<std::string>{});
  }
}

// The two widths lie just outside the accepted range of 1 to 16384. The array has to stand above
// the instantiation that uses it: both are set up before main in the order of their definition,
// and ValuesIn copies the elements at that moment.
const InputCase kInputFailures[] = {
    {"Missing", std::nullopt, "No such file or directory"},
    {"Empty", Bytes{}, "unexpected end of file"},
    {"EndsInsideTheFixedPart", Truncated(100), "unexpected end of file"},
    {"EndsInsideTheFormulaName", Truncated(161), "unexpected end of file"},
    {"EndsAfterThePlotMode", Truncated(143), "unexpected end of file"},
    {"WidthZero", WithWidth(0), "out of range"},
    {"WidthTooLarge", WithWidth(16385), "out of range"},
};
// The case name becomes part of the test name, so it must be unique within the table and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, InputFailureTest, ::testing::ValuesIn(kInputFailures),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RenderCliTest, InputThatIsAFolderFails) {
  fs::create_directory(Path("in.hop"));
  const RunResult r = RunHere({"in.hop", "out.bmp"});
  EXPECT_EQ(r.exitCode, 1);
  ExpectFailureLine(r, "in.hop", "Is a directory");
  EXPECT_EQ(Listing(m_dir), std::set<std::string>{"in.hop"});
}

struct OutputCase {
  const char* name;
  std::vector<std::string> args;
  const char* file;
  const char* reason;
};

void PrintTo(const OutputCase& c, std::ostream* os) { *os << c.name; }

class OutputFailureTest : public RenderCliTest, public ::testing::WithParamInterface<OutputCase> {};

TEST_P(OutputFailureTest, ExitsWithOneAndLeavesNoFile) {
  const OutputCase& c = GetParam();
  // Every case gets this folder, although only two use it. The file inside serves as a path
  // component that is not a folder, and it shows that a refused write over the folder left its
  // content alone.
  fs::create_directory(Path("existing.bmp"));
  WriteText(Path("existing.bmp/keep"), "keep");
  const auto before = Listing(m_dir);
  const RunResult r = RunHere(c.args);
  EXPECT_EQ(r.exitCode, 1);
  ExpectFailureLine(r, c.file, c.reason);
  // The comparison covers the other outputs of the run as well: where the .hop file cannot be
  // written but the image could be, out.bmp must not remain either.
  EXPECT_EQ(Listing(m_dir), before);
  EXPECT_EQ(Listing(Path("existing.bmp")), std::set<std::string>{"keep"});
}

const OutputCase kOutputFailures[] = {
    {"BmpInMissingFolder", {"--defaults", "no/such/out.bmp"}, "no/such/out.bmp",
     "No such file or directory"},
    {"PngInMissingFolder", {"--defaults", "no/out.png"}, "no/out.png",
     "No such file or directory"},
    {"HopInMissingFolder", {"--defaults", "--save-hop", "no/out.hop"}, "no/out.hop",
     "No such file or directory"},
    {"HopInMissingFolderWithImage", {"--defaults", "out.bmp", "--save-hop", "no/out.hop"},
     "no/out.hop", "No such file or directory"},
    {"BmpUnderAFile", {"--defaults", "existing.bmp/keep/out.bmp"}, "existing.bmp/keep/out.bmp",
     "Not a directory"},
    {"BmpOverAFolder", {"--defaults", "existing.bmp"}, "existing.bmp", "Is a directory"},
};
INSTANTIATE_TEST_SUITE_P(Cases, OutputFailureTest, ::testing::ValuesIn(kOutputFailures),
                         [](const auto& info) { return std::string(info.param.name); });

// A file-size limit makes the write itself fail part-way, even for root.
class FailedWriteTest : public RenderCliTest,
                        public ::testing::WithParamInterface<std::vector<std::string>> {};

TEST_P(FailedWriteTest, KeepsTheExistingFileIntact) {
  const std::vector<std::string>& args = GetParam();
  // The file to be written has to be the last argument of each parameter, as the old file is
  // placed there and the failure line must name it.
  const std::string target = args.back();
  WriteText(Path(target), "the old file");
  // Large enough that the PNG encoder meets the failure part-way, not only
  // at the last flush.
  std::vector<std::string> full = {"--defaults", "--set", "iterations=100000"};
  full.insert(full.end(), args.begin(), args.end());
  RunOptions options;
  // 40 bytes is less than any of the three formats needs: the headers of a BMP file alone take 54,
  // and a .hop file holds more than 116. The old file is written by the test process, which the
  // limit does not touch.
  options.fileSizeLimit = 40;
  const RunResult r = RunHere(full, options);
  EXPECT_EQ(r.signal, 0) << "the program must not die of SIGXFSZ";
  EXPECT_EQ(r.exitCode, 1);
  ExpectFailureLine(r, target, "File too large");
  EXPECT_EQ(Listing(m_dir), std::set<std::string>{target}) << "no temporary file left behind";
  // The old content can only survive if the new bytes do not go straight into the target, since
  // opening it for writing would have emptied it before the failure.
  const Bytes kept = ReadBytes(Path(target));
  EXPECT_EQ(std::string(kept.begin(), kept.end()), "the old file");
}

INSTANTIATE_TEST_SUITE_P(Formats, FailedWriteTest,
                         ::testing::Values(std::vector<std::string>{"out.bmp"},
                                           std::vector<std::string>{"out.png"},
                                           std::vector<std::string>{"--save-hop", "out.hop"}));

class InterruptTest : public RenderCliTest, public ::testing::WithParamInterface<int> {};

TEST_P(InterruptTest, StopsTheRenderAndWritesNothing) {
  WriteText(Path("out.png"), "the old file");
  // About half a minute of work if the signal were ignored.
  Child child(kProgram,
              {"--defaults", "--set", "iterations=2000000000", "--progress", "out.png",
               "--save-hop", "out.hop"},
              RunOptions{m_dir.string(), std::nullopt});
  // The signal must not be sent before the render runs: an earlier one could arrive while the
  // program still has the default action, which would kill it. The progress text is the sign to
  // wait for, and --progress is needed because stderr is not a terminal here.
  ASSERT_TRUE(child.WaitForStderr("Rendering: ")) << "the render should report progress";
  child.Signal(GetParam());
  const RunResult r = child.Finish(10000);
  EXPECT_FALSE(r.timedOut) << "the render did not stop";
  // Zero means the program ended by itself; the exit code of 1 is its own answer to the signal and
  // not a death by it.
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.exitCode, 1);
  // The newline in front ends the progress line, which is redrawn in place with carriage returns,
  // so that the message starts on a line of its own.
  EXPECT_TRUE(r.err.ends_with("\nplivet-render: out.png: interrupted; nothing written\n")) << r.err;
  EXPECT_EQ(Listing(m_dir), std::set<std::string>{"out.png"});
  const Bytes kept = ReadBytes(Path("out.png"));
  EXPECT_EQ(std::string(kept.begin(), kept.end()), "the old file");
}

INSTANTIATE_TEST_SUITE_P(Signals, InterruptTest, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const auto& info) {
                           // Any value that is neither SIGINT nor SIGTERM is named Sighup here, so
                           // a signal added to the list needs its own branch; otherwise two tests
                           // would get the same name, which GoogleTest rejects.
                           return std::string(info.param == SIGINT    ? "Sigint"
                                              : info.param == SIGTERM ? "Sigterm"
                                                                      : "Sighup");
                         });

// ---------------------------------------------------------------------------
// The progress line.

TEST_F(RenderCliTest, ProgressLineOnlyWhenAskedForOrOnATerminal) {
  const RunResult shown = RunHere({"--defaults", "--progress", "out.bmp"});
  ASSERT_EQ(shown.exitCode, 0) << shown.err;
  EXPECT_TRUE(shown.err.starts_with("\rRendering: 0% (0 of 10,000)")) << shown.err;
  EXPECT_TRUE(shown.err.ends_with("\rRendering: 100% (10,000 of 10,000)\n")) << shown.err;
  // Each update starts with a carriage return and overwrites the one before, so the whole run
  // leaves a single newline, written after 100%.
  EXPECT_EQ(std::count(shown.err.begin(), shown.err.end(), '\n'), 1);

  const RunResult quiet = RunHere({"--defaults", "--progress", "--no-progress", "out.bmp"});
  ASSERT_EQ(quiet.exitCode, 0) << quiet.err;
  EXPECT_EQ(quiet.err, "") << "the last of the two flags counts";
  const RunResult piped = RunHere({"--defaults", "out.bmp"});
  ASSERT_EQ(piped.exitCode, 0) << piped.err;
  EXPECT_EQ(piped.err, "") << "stderr is a pipe here, so no progress by default";

  // With stderr on a terminal the progress must appear without being asked for. The text is
  // searched for and not matched at the end, because a terminal commonly turns the newline into a
  // carriage return and a newline.
  RunOptions terminal;
  terminal.stderrTerminal = true;
  const RunResult onTerminal = RunHere({"--defaults", "out.bmp"}, terminal);
  ASSERT_EQ(onTerminal.exitCode, 0) << onTerminal.err;
  EXPECT_NE(onTerminal.err.find("\rRendering: 100% (10,000 of 10,000)"), std::string::npos)
      << onTerminal.err;
  const RunResult quietTerminal = RunHere({"--defaults", "--no-progress", "out.bmp"}, terminal);
  ASSERT_EQ(quietTerminal.exitCode, 0) << quietTerminal.err;
  EXPECT_EQ(quietTerminal.err, "");
}

// ---------------------------------------------------------------------------
// Pictures and listings as parameter files.

struct PngChunk {
  std::string type;
  std::string data;
};

// The chunks of a PNG file in order; empty when the signature is wrong.
std::vector<PngChunk> PngChunks(const Bytes& file) {
  static const Bytes kSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<PngChunk> chunks;
  // The size is tested first because std::equal reads eight bytes of the file without a check of
  // its own.
  if (file.size() < 8 || !std::equal(kSignature.begin(), kSignature.end(), file.begin())) {
    return chunks;
  }
  std::size_t at = 8;
  // A chunk is four bytes of length, four of type, the data and four of checksum, so 12 bytes
  // surround the data. IHDR, with 13 bytes of data at offset 8, puts the next chunk at 8 + 12 + 13
  // = 33.
  while (at + 12 <= file.size()) {
    // The length is stored with its highest byte first. The bytes are widened before the shift so
    // that a value of 0x80 or more in the first one does not overflow an int.
    const std::size_t length = (std::size_t{file[at]} << 24) | (std::size_t{file[at + 1]} << 16) |
                               (std::size_t{file[at + 2]} << 8) | file[at + 3];
    // A chunk that claims more bytes than are left ends the walk; the whole chunks before it are
    // still returned. The checksums are skipped and not verified.
    if (at + 12 + length > file.size()) break;
    const auto* base = reinterpret_cast<const char*>(file.data() + at);
    chunks.push_back({std::string(base + 4, 4), std::string(base + 8, length)});
    at += 12 + length;
  }
  return chunks;
}

// A picture whose listing has every kind of value that is hard to keep.
ParameterSet HardToKeepPicture() {
  ParameterSet p = OverwriteGradientPicture();
  p.m_initialY = -0.0;
  p.m_b = 0.1;
  p.m_e = 1e-300;  // Quadrup 2 does not read E
  // The exponent bits are all ones and only the lowest fraction bit is set, which makes this a
  // signalling NaN. It can change to a quiet one in ordinary arithmetic, and it is not equal to
  // itself, so tests with this picture compare HopBytes and not parameter sets.
  p.m_d = std::bit_cast<double>(std::uint64_t{0x7FF0000000000001});
  p.m_color3 = 0xFF000080;
  return p;
}

// Follows the parameters through a full circle: a .hop file is rendered to a PNG, the listing
// inside the PNG is compared with the printed one, and the PNG is then read as the INPUT of a
// second run that must give the same fields and the same picture file.
TEST_F(RenderCliTest, PngCarriesTheListingAndIsAParameterFile) {
  const ParameterSet p = HardToKeepPicture();
  WriteBytes(Path("in.hop"), HopBytes(p));
  const RunResult r = RunHere({"in.hop", "out.png", "--print"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, listing::FormatParameterSet(p));

  const std::vector<PngChunk> chunks = PngChunks(ReadBytes(Path("out.png")));
  ASSERT_GE(chunks.size(), 4u);
  EXPECT_EQ(chunks[0].type, "IHDR");
  std::map<std::string, std::string> texts;
  bool textAfterData = false;
  bool sawData = false;
  for (const PngChunk& chunk : chunks) {
    EXPECT_NE(chunk.type, "zTXt");
    EXPECT_NE(chunk.type, "iTXt");
    // This stands before the filter on tEXt, since the IDAT chunks would otherwise be skipped
    // unseen and text placed after them would pass.
    sawData = sawData || chunk.type == "IDAT";
    if (chunk.type != "tEXt") continue;
    textAfterData = textAfterData || sawData;
    // A tEXt chunk is a keyword, a NUL byte and the text. A keyword that is missing from the file
    // later reads as an empty string from the map, so the comparison fails instead of crashing.
    const std::size_t nul = chunk.data.find('\0');
    ASSERT_NE(nul, std::string::npos);
    texts[chunk.data.substr(0, nul)] = chunk.data.substr(nul + 1);
  }
  EXPECT_FALSE(textAfterData) << "a reader finds the texts without decoding the picture";
  EXPECT_EQ(texts["plivet"], r.out);
  const RunResult version = RunHere({"--version"});
  EXPECT_EQ(texts["Software"], "plivet " PLIVET_VERSION);
  EXPECT_EQ(version.out, "plivet-render Version " PLIVET_VERSION_NAME " (" PLIVET_VERSION ")\n");

  // Read back: the same fields bit for bit, and the same file again.
  const RunResult again = RunHere({"out.png", "again.png", "--save-hop", "again.hop"});
  ASSERT_EQ(again.exitCode, 0) << again.err;
  EXPECT_TRUE(ReadBytes(Path("again.hop")) == HopBytes(p));
  EXPECT_TRUE(ReadBytes(Path("again.png")) == ReadBytes(Path("out.png")));
}

TEST_F(RenderCliTest, ListingIsAParameterFileWhateverItsName) {
  const ParameterSet p = HardToKeepPicture();
  // The comment and the blank line in front must be skipped, also when the content decides what
  // kind of file this is.
  const std::string text = "# from --print\n\n" + listing::FormatParameterSet(p);
  for (const std::string name : {"in.txt", "listing", "looks-like.hop"}) {
    SCOPED_TRACE(name);
    WriteText(Path(name), text);
    const RunResult r = RunHere({name, "--save-hop", "out.hop"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(ReadBytes(Path("out.hop")) == HopBytes(p));
  }
  // And a .hop file is a .hop file, whatever its name.
  WriteBytes(Path("renamed.txt"), HopBytes(p));
  const RunResult renamed = RunHere({"renamed.txt", "--save-hop", "out.hop"});
  ASSERT_EQ(renamed.exitCode, 0) << renamed.err;
  EXPECT_TRUE(ReadBytes(Path("out.hop")) == HopBytes(p));
}

TEST_F(RenderCliTest, RefusedParameterFilesSayWhy) {
  const QImage plain(4, 3, QImage::Format_RGB888);
  ASSERT_TRUE(plain.save(QString::fromStdString(Path("plain.png")), "PNG"));
  WriteText(Path("typo.txt"), "a = 0.5\ngama = 2\n");
  WriteText(Path("empty.txt"), "");
  // An 8 by 8 picture is enough, as only its parameters matter; the damaged and the cut files are
  // all made from this one.
  ASSERT_EQ(RunHere({"--defaults", "--set", "width=8", "--set", "height=8", "good.png"}).exitCode,
            0);
  Bytes damaged = ReadBytes(Path("good.png"));
  const std::string marker = "width = 8";
  const auto found = std::search(damaged.begin(), damaged.end(), marker.begin(), marker.end());
  ASSERT_NE(found, damaged.end());
  // Index 8 is the digit: "width" takes 0 to 4, and " = " takes 5 to 7. The new value is in range
  // and the chunk keeps its length, so the checksum is the only thing that can give the change
  // away.
  found[8] = '9';  // width = 9, with the checksum of width = 8
  WriteBytes(Path("damaged.png"), damaged);
  // Cut off inside the plivet chunk, and right after the signature.
  const Bytes good = ReadBytes(Path("good.png"));
  // The signature and the IHDR chunk take 8 + 25 = 33 bytes, so 60 bytes leave the header whole
  // and cut what comes after it.
  WriteBytes(Path("cut.png"), Bytes(good.begin(), good.begin() + 60));
  WriteBytes(Path("signature.png"), Bytes(good.begin(), good.begin() + 8));
  // A field name of 100 KB: the line shows 200 characters of it.
  WriteText(Path("long-name.txt"), "a = 0.5\n" + std::string(100000, 'x') + " = 2\n");
  // Comments longer than a page before the first field, and no .txt name.
  WriteText(Path("long-comment"), "#" + std::string(5000, 'c') + "\n\nwidth = 0\n");
  WriteText(Path("prose"), "Hello, world.\nwidth = 10\n");
  // The length is given because a string built from the literal alone would stop at the NUL byte:
  // 8 characters of the first line, 5 of "b = 2", the NUL and the newline make 15.
  WriteText(Path("nul"), std::string("a = 0.5\nb = 2\0\n", 15));
  struct Case {
    const char* file;
    std::string line;
  };
  const Case cases[] = {
      {"plain.png", "plivet-render: plain.png holds no plivet parameters\n"},
      {"typo.txt", "plivet-render: typo.txt: line 2: unknown field 'gama'\n"},
      {"damaged.png",
       "plivet-render: damaged.png: the plivet parameters in it are damaged (a wrong checksum)\n"},
      {"cut.png",
       "plivet-render: cut.png: the PNG is cut off (damaged), and no plivet parameters come "
       "before the cut\n"},
      {"signature.png",
       "plivet-render: signature.png: the PNG is cut off (damaged), and no plivet parameters come "
       "before the cut\n"},
      {"long-name.txt", "plivet-render: long-name.txt: line 2: unknown field '" +
                            std::string(200, 'x') + "\xE2\x80\xA6'\n"},
      {"long-comment", "plivet-render: long-comment: line 3: width: out of range (1 to 16384)\n"},
      {"prose",
       "plivet-render: prose: neither a .hop file nor a text listing: its first line that is not "
       "blank or a comment does not read FIELD = VALUE\n"},
      {"nul", "plivet-render: nul: line 2: a NUL byte, which no text listing holds\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const RunResult r = RunHere({c.file, "out.png"});
    EXPECT_EQ(r.exitCode, 1);
    // The whole of stderr is compared, so an extra line or a second message for the same file
    // fails the test.
    EXPECT_EQ(r.err, c.line);
    EXPECT_FALSE(fs::exists(Path("out.png")));
  }
  // An empty listing leaves every field at its default.
  const RunResult empty = RunHere({"empty.txt", "--save-hop", "out.hop"});
  ASSERT_EQ(empty.exitCode, 0) << empty.err;
  EXPECT_TRUE(ReadBytes(Path("out.hop")) == HopBytes(ParameterSet{}));
}

TEST_F(RenderCliTest, UnknownNamesInAFileLoadWithAWarning) {
  ParameterSet p;
  p.m_width = 20;
  p.m_height = 10;
  p.m_formula = "Tarnwell Zero";
  p.m_plotMode = "Glow";
  WriteBytes(Path("in.hop"), HopBytes(p));
  const RunResult r = RunHere({"in.hop", "out.bmp"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Both warnings are expected in this order, formula first, and the run still succeeds: an
  // unknown name in a file is no error, unlike an unknown field.
  EXPECT_EQ(r.err,
            "plivet-render: warning: in.hop: unknown formula \"Tarnwell Zero\"; drawing Hopalong "
            "Formula 1 instead\n"
            "plivet-render: warning: in.hop: unknown plot mode \"Glow\"; nothing is drawn, the "
            "picture stays black\n");
  // Nothing is drawn, so there is nothing to warn about.
  EXPECT_EQ(RunHere({"in.hop", "--print"}).err, "");
  // A --set that mends the names silences the warnings.
  EXPECT_EQ(RunHere({"in.hop", "--set", "formula=Three Ply", "--set", "plotMode=Blend (Simple)",
                     "out.bmp"})
                .err,
            "");
}

TEST_F(RenderCliTest, HelpListsTheNames) {
  const RunResult help = RunHere({"--help"});
  for (const std::string_view name : kPlotModes) {
    // The two leading blanks and the newline behind the name demand a line that holds nothing
    // else, so a name that is only the start of a longer one is not taken as found.
    EXPECT_NE(help.out.find("\n  " + std::string(name) + "\n"), std::string::npos) << name;
  }
  for (const FormulaRow& row : kFormulas) {
    EXPECT_NE(help.out.find("\n  " + std::string(row.label) + "\n"), std::string::npos)
        << row.label;
  }
}

// A usage error echoes an argument of any length as messages show a name
// from a file: its first 200 characters and an ellipsis.
TEST_F(RenderCliTest, AUsageErrorShortensALongArgument) {
  // 120,000 characters are far more than a message may show, yet with the longest prefix used
  // below they stay under the 131,072 bytes that Linux allows for a single argument; beyond that
  // the program could not be started.
  const std::string x(120000, 'x');
  // The end of the shortened text is searched for, which holds however many characters of the
  // argument come before it, such as "a=" or "formula=". The escapes are the three UTF-8 bytes of
  // the ellipsis.
  const std::string shown = "xxx\xE2\x80\xA6";  // where the argument is cut
  const std::vector<std::vector<std::string>> cases = {
      {"--" + x},
      {"--set", "a=" + x},
      {"--set", x + "=1"},
      {"--set", x},
      {"--set", "formula=" + x},
      {"--set", "palette=" + x},
      {"--defaults", "out.png", x},
      {"--defaults", x},
      {"--orbit-range", x, "--defaults", "out.npz"},
      {"--format", x, "--defaults", "-"},
      {"--merge", x, "a.npz"},
      {"--merge", "out.png", x},
      {"--jobs", x, "--out-dir", "o", "a.hop"},
      {"--animate", "--frames", "3", "--ease", x, "--out-dir", "o", "a.hop", "b.hop"},
  };
  for (const std::vector<std::string>& args : cases) {
    // The remainder keeps the index valid for a case with one argument: 1 % 1 is 0, so the first
    // one is shown again; with two or more it is 1.
    SCOPED_TRACE(args[0] + " " + args[1 % args.size()].substr(0, 20));
    const RunResult r = RunHere(args);
    // A usage error exits with 2, whereas a failing file exits with 1.
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(r.err.starts_with("plivet-render: usage: ")) << r.err.substr(0, 300);
    EXPECT_LT(r.err.size(), 1000u) << r.err.substr(0, 300);
    EXPECT_NE(r.err.find(shown), std::string::npos) << r.err.substr(0, 300);
  }
}

// Reads the field section of the help text back into a map from field name to value text and
// compares it with the field table, so a field added to the table but not to the help fails here.
TEST_F(RenderCliTest, HelpNamesEveryFieldOfSetWithItsValues) {
  const RunResult help = RunHere({"--help"});
  const std::size_t from = help.out.find("\nFields of --set");
  const std::size_t to = help.out.find("\nFormulas:");
  // A missing title gives npos, the largest value, which is not less than anything, so the
  // assertion fails before the substring is taken.
  ASSERT_LT(from, to) << help.out;
  // Each entry, "NAMES: VALUES", on a line of its own that further indented
  // lines continue.
  std::map<std::string, std::string> valuesOf;
  std::vector<std::string> entries;
  // Starts behind the newline in front of the title and stops before the one in front of
  // "Formulas:". With from at 10 and to at 50 the text is characters 11 to 49.
  std::istringstream lines(help.out.substr(from + 1, to - from - 1));
  std::string line;
  std::getline(lines, line);  // the title
  while (std::getline(lines, line)) {
    // The deeper indent has to be tested first, because a continuation line also starts with the
    // two blanks of an entry.
    if (line.starts_with("   ") && !entries.empty()) {
      // One of the leading blanks is kept to separate the joined words: a line of six blanks and
      // "or 1" adds " or 1".
      entries.back() += line.substr(line.find_first_not_of(' ') - 1);
    } else if (line.starts_with("  ")) {
      entries.push_back(line.substr(2));
    }
  }
  for (const std::string& entry : entries) {
    const std::size_t colon = entry.find(": ");
    ASSERT_NE(colon, std::string::npos) << entry;
    std::istringstream names(entry.substr(0, colon));
    // Fields that share their values share an entry: names "a, b" in front of the colon give two
    // keys with the same text. The blank after each comma is stripped, or the second key would be
    // " b".
    for (std::string name; std::getline(names, name, ',');) {
      valuesOf[name.substr(name.find_first_not_of(' '))] = entry.substr(colon + 2);
    }
  }
  // The count has to be compared before the loop, since looking up a missing name with [] adds it
  // to the map. Equal counts together with a match for each field also rule out names in the help
  // that are not fields.
  EXPECT_EQ(valuesOf.size(), listing::Fields().size());
  for (const listing::FieldInfo& field : listing::Fields()) {
    EXPECT_EQ(valuesOf[std::string(field.name)], listing::FieldValuesText(field)) << field.name;
  }
  // The loop above compares the help with FieldValuesText, so a wrong text there could pass
  // unnoticed. These literals pin down what it gives for a sample of fields; each name must exist,
  // as the result of FindField is dereferenced unchecked.
  for (const auto& [field, values] : std::vector<std::pair<std::string, std::string>>{
           {"exposure", "max, auto or equalize"},
           {"smoothing", "0 to 10"},
           {"vibrancy", "0 to 1"},
           {"paletteReversed", "0 or 1"},
           {"background", "#RRGGBB"},
           {"width", "1 to 16384"},
           {"orbits", "a whole number from 1 to 4096"}}) {
    EXPECT_EQ(listing::FieldValuesText(*listing::FindField(field)), values);
  }
}

}  // namespace
