// plivet-render --depth: 16-bit PNGs of classic and density pictures, and
// the refusals of a depth that cannot be written.
#include <gtest/gtest.h>

#include <QImage>
#include <algorithm>
#include <filesystem>
#include <set>

#include "document/cplivetdoc.h"
#include "engine/density.h"
#include "engine/picture.h"
#include "engine/render.h"
#include "formats/hopfile.h"
#include "formats/parameterfile.h"
#include "formats/pngfile.h"
#include "tests/support/files.h"
#include "tests/support/folderfixture.h"
#include "tests/support/pngsamples.h"
#include "tests/support/subprocess.h"

namespace {

// Runs the plivet-render program as a child process in a temporary folder and compares the PNG it
// writes with samples computed in the test process by the engine's own functions. Both picture
// tests start from the same ParameterSet, written as in.hop, and also read the parameters back out
// of the PNG. A table of bad command lines then checks that --depth and --palette are refused with
// exit code 2, an exact message and no new file.
const std::string kProgram = PLIVET_RENDER_PATH;

// The child runs inside the fixture's folder, so a bare name such as "deep.png" in the arguments
// is the file that Path("deep.png") opens afterwards.
class PngDepthTest : public FolderFixture {
 protected:
  PngDepthTest() : FolderFixture("plivet-depth-test") {}
  RunResult RunHere(const std::vector<std::string>& args) const { return RunIn(kProgram, args); }
};

// Only the plot mode varies between callers. The six channel bytes of the two colours all differ,
// so channels written in the wrong order would change the samples.
ParameterSet GradientPicture(std::string_view mode) {
  ParameterSet p;
  p.m_plotMode = std::string(mode);
  p.m_formula = "Hopalong Formula 2";
  p.m_a = -0.5;
  p.m_b = 2.5;
  p.m_c = -0.9;
  p.m_width = 61;
  p.m_height = 47;
  p.m_iterations = 40000;
  p.m_orbits = 3;
  p.m_color1 = 0x123456;
  p.m_color2 = 0xFEDCBA;
  return p;
}

}  // namespace

// A classic picture has 8 bits a channel to give: each becomes c x 257, and
// the file carries the parameters as the 8-bit one does.
TEST_F(PngDepthTest, SixteenBitsWidenTheClassicPicture) {
  for (const std::string_view mode : {kPlotBlendGradient, kPlotOverwriteSimple}) {
    SCOPED_TRACE(mode);
    const ParameterSet p = GradientPicture(mode);
    WriteBytes(Path("in.hop"), HopBytes(p));
    const RunResult deep = RunHere({"in.hop", "--depth", "16", "deep.png"});
    ASSERT_EQ(deep.exitCode, 0) << deep.err;
    EXPECT_EQ(deep.err, "");
    const Bytes png = ReadBytes(Path("deep.png"));
    // Guards the two reads below. In a PNG the 8-byte signature, 4-byte chunk length, 4-byte
    // "IHDR", width and height fill bytes 0 to 23, which puts the bit depth at 24 and the colour
    // type at 25.
    ASSERT_GT(png.size(), 26u);
    EXPECT_EQ(png[24], 16) << "bit depth";
    EXPECT_EQ(png[25], 2) << "colour type: RGB without alpha";

    CPlivetDoc doc;
    doc.SetParameterSet(p);
    // The buffer gets its 61 x 47 = 2867 pixels before RenderPicture is handed it.
    doc.ReplacePixelBuffer(static_cast<std::size_t>(p.m_width) * p.m_height);
    RenderPicture(p, kFirstFormula, doc.m_pixels);
    // For example, a channel of 0x12 must come back as 18 x 257 = 4626, or 0x1212, and 0xFF as
    // 65535.
    EXPECT_TRUE(PngSamples16(QString::fromStdString(Path("deep.png"))) == WidenTo16(doc.m_pixels));

    LoadedParameters loaded;
    ParameterFileError error;
    ASSERT_TRUE(LoadParameterFile(Path("deep.png"), loaded, error)) << error.reason;
    // Comparing the encoded .hop bytes checks every field that format stores, with no
    // field-by-field list to keep up to date.
    EXPECT_EQ(HopBytes(loaded.parameters), HopBytes(p));
  }
}

// A 16-bit density picture is its counts toned at that depth.
TEST_F(PngDepthTest, SixteenBitsToneADensityPicture) {
  const ParameterSet p = GradientPicture(kPlotDensitySimple);
  WriteBytes(Path("in.hop"), HopBytes(p));
  // Uses the joined form --depth=16 ahead of the input; the classic test passes the value as a
  // separate argument after it.
  const RunResult deep = RunHere({"--depth=16", "in.hop", "deep.png"});
  ASSERT_EQ(deep.exitCode, 0) << deep.err;
  const RunResult eight = RunHere({"in.hop", "--depth", "8", "eight.png"});
  ASSERT_EQ(eight.exitCode, 0) << eight.err;
  const RunResult plain = RunHere({"in.hop", "plain.png"});
  ASSERT_EQ(plain.exitCode, 0) << plain.err;
  EXPECT_EQ(ReadBytes(Path("eight.png")), ReadBytes(Path("plain.png"))) << "8 is the default";

  DensityGrid grid;
  grid.Reset(p);
  AccumulateDensity(p, grid, kFirstFormula);
  // One Rgb16 per pixel, sized before ToneDensity16 fills it from the finished counts.
  std::vector<Rgb16> toned(static_cast<std::size_t>(p.m_width) * p.m_height);
  ToneDensity16(grid, p, toned);
  const std::vector<Rgb16> samples = PngSamples16(QString::fromStdString(Path("deep.png")));
  // Equality alone would also hold if both sides were merely widened 8-bit colours. The count
  // below rules that out: 4626 is 18 x 257 and does not count, while 4627 does.
  EXPECT_TRUE(samples == toned);
  // Finer than 8 bits: samples between the multiples of 257.
  EXPECT_GT(std::count_if(samples.begin(), samples.end(),
                          [](Rgb16 c) { return c.red % 257 != 0 || c.green % 257 != 0; }),
            100);
  // It carries the parameters as the 8-bit file does.
  LoadedParameters loaded;
  ParameterFileError error;
  ASSERT_TRUE(LoadParameterFile(Path("deep.png"), loaded, error)) << error.reason;
  EXPECT_EQ(HopBytes(loaded.parameters), HopBytes(p));
}

// One refused command line. The reason is just the text between the fixed "usage: " prefix and the
// "; try" ending that the test adds.
struct DepthUsageCase {
  const char* name;
  std::vector<std::string> args;
  const char* reason;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// DepthUsageCase. Without it a failure would show the raw bytes of the struct.
void PrintTo(const DepthUsageCase& c, std::ostream* os) { *os << c.name; }

class DepthUsageTest : public PngDepthTest, public ::testing::WithParamInterface<DepthUsageCase> {};

TEST_P(DepthUsageTest, ExitsWithTwoAndWritesNothing) {
  const DepthUsageCase& c = GetParam();
  // The input is a valid document, so the refusal can only come from the arguments.
  WriteBytes(Path("in.hop"), HopBytes(ParameterSet{}));
  const RunResult r = RunHere(c.args);
  EXPECT_EQ(r.exitCode, 2) << r.err;
  EXPECT_EQ(r.err,
            "plivet-render: usage: " + std::string(c.reason) + "; try 'plivet-render --help'\n");
  EXPECT_EQ(Listing(m_dir), std::set<std::string>{"in.hop"});
}

const DepthUsageCase kDepthUsageErrors[] = {
    {"Twelve",
     {"in.hop", "--depth", "12", "out.png"},
     "option --depth needs 8 or 16 (bits per channel)"},
    {"Empty", {"in.hop", "--depth=", "out.png"}, "option --depth needs 8 or 16 (bits per channel)"},
    {"Padded",
     {"in.hop", "--depth", "016", "out.png"},
     "option --depth needs 8 or 16 (bits per channel)"},
    {"NoValue", {"in.hop", "out.png", "--depth"}, "option --depth needs an argument"},
    {"Bmp",
     {"in.hop", "--depth", "16", "out.bmp"},
     "option --depth 16 writes a PNG: OUTPUT must end in .png"},
    {"Counts",
     {"in.hop", "--depth", "16", "out.npy"},
     "option --depth 16 writes a PNG: OUTPUT must end in .png"},
    {"NoOutput",
     {"in.hop", "--depth", "16"},
     "option --depth 16 writes a PNG: OUTPUT must end in .png"},
    {"MergeIntoBmp",
     {"--merge", "--depth", "16", "out.bmp", "a.npz"},
     "option --depth 16 writes a PNG: OUTPUT must end in .png"},
    {"Batch",
     {"--out-dir", "frames", "--depth", "16", "in.hop"},
     "option --depth cannot be used with --out-dir"},
    {"PaletteNoValue", {"in.hop", "out.png", "--palette"}, "option --palette needs an argument"},
    {"PaletteEmpty", {"in.hop", "--palette=", "out.png"}, "option --palette needs a file name"},
    {"PaletteWithMerge",
     {"--merge", "--palette", "x.ggr", "out.png", "a.npz"},
     "option --palette cannot be used with --merge (the shards hold the document that was "
     "counted)"},
};
// The row's name becomes the end of the test's name, so it must be unique and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Cases, DepthUsageTest, ::testing::ValuesIn(kDepthUsageErrors),
                         [](const auto& info) { return std::string(info.param.name); });
