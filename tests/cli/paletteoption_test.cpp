// plivet-render --palette FILE and the palette fields of --set, end to end:
// the palette kept whole in what is written, its name, its place among the
// --set options, and the refusal of a file that cannot be read.
#include <gtest/gtest.h>

#include <set>

#include "document/cplivetdoc.h"
#include "engine/picture.h"
#include "engine/render.h"
#include "formats/hopfile.h"
#include "formats/paletteformats.h"
#include "formats/parameterfile.h"
#include "tests/support/files.h"
#include "tests/support/folderfixture.h"
#include "tests/support/palettefiles.h"

namespace {

// Gives the renderer palettes by file and by name, then reads back what it wrote. Written loads
// the parameters stored in a .png or .hop, and EnginePicture renders the expected set in this
// process, so the stored palette and the pixels can both be compared exactly. Where whole
// parameter sets are compared, it is through their HopBytes, so a difference in any stored field
// shows.
const std::string kProgram = PLIVET_RENDER_PATH;

class PaletteOptionTest : public FolderFixture {
 protected:
  PaletteOptionTest() : FolderFixture("plivet-palette-test") {}
  RunResult RunHere(const std::vector<std::string>& args) const { return RunIn(kProgram, args); }
  // The parameter set of a file plivet-render wrote.
  ParameterSet Written(const std::string& name) const {
    // The check is EXPECT because the ASSERT macros return without a value and cannot be used in a
    // function that returns one. After a failed load the caller still gets whatever the set holds.
    LoadedParameters loaded;
    ParameterFileError error;
    EXPECT_TRUE(LoadParameterFile(Path(name), loaded, error)) << error.reason;
    return loaded.parameters;
  }
};

PixelBuffer EnginePicture(const ParameterSet& p) {
  PixelBuffer pixels(static_cast<std::size_t>(p.m_width) * p.m_height, 0);
  RenderPicture(p, kFirstFormula, pixels);
  return pixels;
}

}  // namespace

TEST_F(PaletteOptionTest, AFileIsKeptWholeInWhatIsWritten) {
  WriteText(Path("sunrise.ggr"), kSunriseGradient);
  WriteBytes(Path("in.hop"), HopBytes(SmallDensityPicture(64, 48)));
  const RunResult r =
      RunHere({"in.hop", "--palette", "sunrise.ggr", "out.png", "--save-hop", "out.hop"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");

  std::string error;
  const std::optional<NamedPalette> read = ReadPaletteText(kSunriseGradient, error);
  ASSERT_TRUE(read) << error;
  ParameterSet expected = SmallDensityPicture(64, 48);
  expected.m_palette = "Sunrise";
  // The stops come from parsing the same text here, so the child has to store the file's full
  // palette and not just its name.
  expected.m_paletteStops = FormatPalette(read->palette);
  EXPECT_EQ(HopBytes(Written("out.png")), HopBytes(expected));
  EXPECT_EQ(HopBytes(Written("out.hop")), HopBytes(expected));

  // The picture is the document's with that palette, and not "Classic"'s.
  CPlivetDoc doc;
  std::string loadError;
  ASSERT_TRUE(doc.Load(HopBytes(expected), loadError)) << loadError;
  LoadedParameters loaded;
  ParameterFileError fileError;
  // The last argument is true where the test goes on to use loaded.picture; Written leaves it out
  // and returns only the parameters.
  ASSERT_TRUE(LoadParameterFile(Path("out.png"), loaded, fileError, true));
  EXPECT_TRUE(loaded.picture == EnginePicture(expected));
  // Fails if the palette was stored but not used for drawing.
  EXPECT_FALSE(loaded.picture == EnginePicture(SmallDensityPicture(64, 48)));
}

TEST_F(PaletteOptionTest, TheNameAndThePlaceAmongTheSets) {
  WriteText(Path("three greys.gpl"), "GIMP Palette\n0 0 0\n128 128 128 grey\n255 255 255\n");
  WriteText(Path("sunrise.ggr"), kSunriseGradient);
  // The options act in the order given. After --palette=sunrise.ggr, palette=Magma changes the
  // name and the empty paletteStops= drops the file's stops, so ownStops is false; in the second
  // case the file comes after palette=Magma and wins. Of two --palette options the later holds.
  struct Case {
    std::vector<std::string> args;
    std::string palette;
    bool ownStops;
    std::int32_t reversed;
  };
  const Case cases[] = {
      // Without a Name line, the file's name without its extension.
      {{"--palette", "three greys.gpl"}, "three greys", true, 0},
      {{"--set", "palette=Magma", "--palette", "sunrise.ggr", "--set", "paletteReversed=1"},
       "Sunrise",
       true,
       1},
      {{"--palette=sunrise.ggr", "--set", "palette=Magma", "--set", "paletteStops="},
       "Magma",
       false,
       0},
      {{"--palette", "sunrise.ggr", "--palette", "three greys.gpl"}, "three greys", true, 0},
      {{"--set", "palette=Viridis", "--set", "paletteReversed=1"}, "Viridis", false, 1},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--defaults", "--save-hop", "out.hop"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult r = RunHere(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const ParameterSet p = Written("out.hop");
    // args[1] labels the failure, so every case needs at least two arguments.
    EXPECT_EQ(p.m_palette, c.palette) << c.args[1];
    EXPECT_EQ(!p.m_paletteStops.empty(), c.ownStops) << c.args[1];
    EXPECT_EQ(p.m_paletteReversed, c.reversed) << c.args[1];
  }
}

// --set palette=NAME and paletteReversed=1 reach the picture.
TEST_F(PaletteOptionTest, ANamedPaletteReversedColoursThePicture) {
  WriteBytes(Path("in.hop"), HopBytes(SmallDensityPicture(64, 48)));
  const RunResult r =
      RunHere({"in.hop", "--set", "palette=Viridis", "--set", "paletteReversed=1", "out.png"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  ParameterSet expected = SmallDensityPicture(64, 48);
  expected.m_palette = "Viridis";
  expected.m_paletteReversed = 1;
  // Differs from expected in the reversal alone, so the last check fails if the flag is stored but
  // not drawn.
  ParameterSet forward = expected;
  forward.m_paletteReversed = 0;
  LoadedParameters loaded;
  ParameterFileError error;
  ASSERT_TRUE(LoadParameterFile(Path("out.png"), loaded, error, true)) << error.reason;
  EXPECT_EQ(HopBytes(loaded.parameters), HopBytes(expected));
  EXPECT_TRUE(loaded.picture == EnginePicture(expected));
  EXPECT_FALSE(loaded.picture == EnginePicture(forward));
}

TEST_F(PaletteOptionTest, AFileThatCannotBeReadIsRefusedAndNothingIsWritten) {
  std::string damaged = kSunriseGradient;
  // The 23 characters are the whole searched text, so seven fields shrink to two and the line
  // becomes too short. If the gradient no longer holds that text, find gives npos and replace
  // throws.
  damaged.replace(damaged.find("1.0 1.0 1.0 0.8 1.0 1 0"), 23, "1.0 1.0");
  WriteText(Path("damaged.ggr"), damaged);
  WriteText(Path("empty.gpl"), "");
  struct Case {
    std::string file;
    std::string reason;
  };
  const Case cases[] = {
      {"damaged.ggr", "line 5: "},
      {"none.ggr", "No such file or directory"},
      {"empty.gpl", "line 1: "},
  };
  for (const Case& c : cases) {
    const RunResult r =
        RunHere({"--defaults", "--palette", c.file, "out.png", "--save-hop", "o.hop"});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_TRUE(r.err.starts_with("plivet-render: " + c.file + ": " + c.reason)) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    // Listing gives a set, so each count is 0 or 1 and the sum is 0 only when neither output
    // exists.
    EXPECT_EQ(Listing(m_dir).count("out.png") + Listing(m_dir).count("o.hop"), 0u);
  }
}
