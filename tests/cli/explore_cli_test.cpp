// plivet-render's --random, --fit and --report, run as a child process and
// checked against the engine run here.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "document/cplivetdoc.h"
#include "engine/density.h"
#include "engine/formula.h"
#include "engine/orbitreport.h"
#include "engine/render.h"
#include "engine/windowfit.h"
#include "formats/hopfile.h"
#include "formats/parametertext.h"
#include "tests/support/folderfixture.h"
#include "tests/support/subprocess.h"

namespace fs = std::filesystem;

namespace {

// Runs the renderer as a child process and holds its exit code, output and error text against
// fixed strings or against results the same engine functions give in this process. Parameters
// cross between the two sides as a printed listing, which FieldOf takes apart, or as .hop files in
// the fixture's folder, written by one side and loaded by the other. Numbers from a listing are
// compared as text, so a change in the last printed digit fails a test too.
const std::string kProgram = PLIVET_RENDER_PATH;

class ExploreCliTest : public FolderFixture {
 protected:
  ExploreCliTest() : FolderFixture("plivet-explore-test") {}
  RunResult RunHere(const std::vector<std::string>& args) const { return RunIn(kProgram, args); }
};

// The value of `field` in a --print listing.
std::string FieldOf(const std::string& listing, const std::string& field) {
  std::istringstream in(listing);
  for (std::string line; std::getline(in, line);) {
    // The match takes in the separator, so asking for "a" does not stop at a longer name that
    // begins with a. For "a = 0.1" the value starts at 1 + 3 = 4, which leaves "0.1".
    if (line.starts_with(field + " = ")) return line.substr(field.size() + 3);
  }
  return "";
}

// The same seed gives the same parameters: these lines were printed once and
// must stay so on every machine and with every thread count.
TEST_F(ExploreCliTest, ASeedGivesTheSameParametersEverywhere) {
  // The two cases cover both spellings, a separate argument and --random=SEED. The second seed is
  // above 9223372036854775807, the largest signed 64-bit number, so a signed parse could not hold
  // it.
  struct Case {
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> fields;
  } cases[] = {
      {{"--defaults", "--random", "42", "--print"},
       {{"initialY", "0.8436459669500385"},
        {"initialX", "-0.8496564920350069"},
        {"a", "-2.4936919956273176"},
        {"b", "2.5873919658751943"},
        {"c", "2.336181680183474"},
        {"d", "0.3"},
        {"top", "25.578455209732056"},
        {"left", "-37.34087818861008"},
        {"bottom", "-29.94124275445938"},
        {"right", "36.71628153324127"}}},
      {{"--defaults", "--set", "formula=Tarnwell Three", "--random=12345678901234567890",
        "--print"},
       {{"initialY", "-0.8666920793983852"},
        {"initialX", "0.30648002708976807"},
        {"a", "-0.15455493103858498"},
        {"b", "0.5631438179275978"},
        {"c", "-1.5053381604722262"},
        {"d", "1.2929982710697034"},
        {"e", "0.3"},
        {"top", "0.9766362644731998"},
        {"right", "1.3375022560358047"}}},
  };
  for (const Case& c : cases) {
    // Index 2 is the seed "42" in the first case and the formula setting in the second, enough to
    // tell them apart in a failure.
    SCOPED_TRACE(c.args[2]);
    const RunResult first = RunHere(c.args);
    ASSERT_EQ(first.exitCode, 0) << first.err;
    for (const auto& [field, value] : c.fields)
      EXPECT_EQ(FieldOf(first.out, field), value) << field;
    std::vector<std::string> oneThread = c.args;
    oneThread.push_back("--threads=1");
    // The first run leaves the thread count to the program; the whole listing has to match, not
    // just the fields named in the case.
    EXPECT_EQ(RunHere(oneThread).out, first.out);
    // Rotation, colours, size and iterations are the document's.
    EXPECT_EQ(FieldOf(first.out, "rotation"), "0");
    EXPECT_EQ(FieldOf(first.out, "width"), "800");
  }
}

TEST_F(ExploreCliTest, ThePickLightsEnoughAtTheDocumentsSize) {
  struct Case {
    const char* formula;
    int width, height, iterations;
  } cases[] = {{"Hopalong Formula 1", 800, 600, 10000},
               {"Quadrup 2", 320, 200, 2000},
               {"Tarnwell Twelve", 1000, 1000, 400000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.formula);
    const RunResult r =
        RunHere({"--defaults", "--set", std::string("formula=") + c.formula, "--set",
                 "width=" + std::to_string(c.width), "--set", "height=" + std::to_string(c.height),
                 "--set", "iterations=" + std::to_string(c.iterations), "--random", "7",
                 "--save-hop", "pick.hop", "--report"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    CPlivetDoc doc;
    std::ifstream in(Path("pick.hop"), std::ios::binary);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                          std::istreambuf_iterator<char>());
    std::string error;
    ASSERT_TRUE(doc.Load(bytes, error)) << error;
    const OrbitReport report = ReportOrbit(doc.GetParameterSet());
    const std::int64_t pixels = std::int64_t{c.width} * c.height;
    // Lit pixels must reach 2 percent of the picture or a quarter of the iterations, whichever is
    // lower. At 800 x 600 that is 9,600 or 2,500, so 2,500 is enough; at 1000 x 1000 with 400,000
    // iterations it is 20,000 or 100,000, so 20,000 is enough.
    EXPECT_TRUE(report.lit * 50 >= pixels || report.lit * 4 >= c.iterations) << report.lit;
    EXPECT_EQ(r.out, ReportLines(report));
  }
}

// --report after a render: the counts of the pass that drew the picture;
// without OUTPUT: of the orbit run alone. Either way the four lines.
TEST_F(ExploreCliTest, ReportPrintsTheFourLinesOfThePass) {
  ParameterSet p;
  p.m_formula = "Hopalong Formula 2";
  p.m_a = -1.2037970934979967;
  p.m_b = 2.8778054688009433;
  p.m_c = 0.95940803110715933;
  p.m_initialX = 0.0;
  p.m_iterations = 20000;
  p.m_width = 97;
  p.m_height = 61;
  p.m_top = p.m_right = 5.0;
  p.m_left = p.m_bottom = -5.0;
  const std::vector<std::uint8_t> hop = HopBytes(p);
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the child opens it.
  std::ofstream(Path("cycle.hop"), std::ios::binary)
      .write(reinterpret_cast<const char*>(hop.data()), static_cast<std::streamsize>(hop.size()));

  PixelBuffer pixels(97 * 61);
  OrbitReport expected;
  RenderAttractor(p, kFirstFormula, pixels, {}, PassThreads::Any, &expected);
  ASSERT_EQ(expected.cyclePeriod, 8);
  const std::string lines = ReportLines(expected);
  EXPECT_NE(lines.find("cycle = period 8 from iteration 2208\n"), std::string::npos) << lines;

  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"cycle.hop", "out.bmp", "--report"},
        std::vector<std::string>{"--report", "cycle.hop"}}) {
    const RunResult r = RunHere(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, lines);
  }

  // A density picture of three orbits: the pixels they hit.
  {
    // Only the fields also given by --set below are changed; the rest depends on a new
    // ParameterSet being equal to what --defaults starts from.
    ParameterSet d;
    d.m_plotMode = "Density (Simple)";
    d.m_orbits = 3;
    d.m_iterations = 5000;
    DensityGrid grid;
    grid.Reset(d);
    const RenderOutcome outcome = AccumulateDensity(d, grid, kFirstFormula);
    const RunResult r = RunHere({"--defaults", "--set", "plotMode=Density (Simple)", "--set",
                                 "orbits=3", "--set", "iterations=5000", "--report", "d.png"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, ReportLines(DensityReport(grid, outcome.iterations)));
  }

  // An orbit that escapes.
  const RunResult escape = RunHere({"--defaults", "--set", "formula=Hopalong Formula 2", "--set",
                                    "a=0.50940261030336842", "--set", "b=-1.4089948273613118",
                                    "--set", "c=2.6726077349158004", "--report"});
  ASSERT_EQ(escape.exitCode, 0) << escape.err;
  // The leading line break and the two lines in one search string pin their order: the cycle line
  // has to follow the escape line directly.
  EXPECT_NE(escape.out.find("\nescaped = at iteration 1448\ncycle = none\n"), std::string::npos)
      << escape.out;
}

TEST_F(ExploreCliTest, FitGivesTheWindowOfFitWindow) {
  const RunResult r = RunHere(
      {"--defaults", "--set", "a=0.1", "--set", "b=1.8", "--set", "c=0.1", "--fit", "--print"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  ParameterSet p;
  p.m_a = 0.1;
  p.m_b = 1.8;
  p.m_c = 0.1;
  // ApplyFit changes the window of p in place, so p has to hold the same a, b and c as the child
  // got. The expected edges then go through the listing's own formatter to give the same digits.
  ASSERT_TRUE(ApplyFit(p));
  EXPECT_EQ(FieldOf(r.out, "top"), listing::FormatDouble(p.m_top));
  EXPECT_EQ(FieldOf(r.out, "left"), listing::FormatDouble(p.m_left));
  EXPECT_EQ(FieldOf(r.out, "bottom"), listing::FormatDouble(p.m_bottom));
  EXPECT_EQ(FieldOf(r.out, "right"), listing::FormatDouble(p.m_right));
  EXPECT_EQ(FieldOf(r.out, "a"), "0.1");  // --fit changes only the window
}

TEST_F(ExploreCliTest, RefusalsSayWhyAndWriteNothing) {
  // Status 2 goes with a command line that is wrong in itself, status 1 with a fit that fails
  // after the options were accepted. 18446744073709551616 is 2^64, one more than an unsigned
  // 64-bit seed can hold. The message is searched for inside the error text, so a case may give
  // just its telling words.
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    const char* message;
  } cases[] = {
      {{"--defaults", "--random"}, 2, "option --random needs an argument"},
      {{"--defaults", "--random", "-1"}, 2, "option --random needs a seed"},
      {{"--defaults", "--random", "18446744073709551616"}, 2, "option --random needs a seed"},
      {{"--defaults", "--random", "0x10"}, 2, "option --random needs a seed"},
      {{"--defaults", "--fit=yes"}, 2, "option --fit takes no argument"},
      {{"--defaults", "--report=1"}, 2, "option --report takes no argument"},
      {{"--out-dir", "frames", "--report", "a.hop"}, 2, "--report"},
      {{"--defaults", "--set", "initialX=nan", "--fit", "out.bmp"},
       1,
       "plivet-render: --defaults: cannot fit the window: the orbit has no finite point"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const RunResult r = RunHere(c.args);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    // The last case names out.bmp as its output, so this shows that a failed fit leaves no picture
    // behind.
    EXPECT_FALSE(fs::exists(m_dir / "out.bmp"));
  }
}

}  // namespace
