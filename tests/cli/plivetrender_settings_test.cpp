// plivet-render run as a child process: --print, the values --set accepts,
// usage errors, --help and --version.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>

#include "engine/density.h"
#include "engine/formula.h"
#include "formats/hopfile.h"
#include "formats/parameterfile.h"
#include "formats/parametertext.h"
#include "formats/pngwriter.h"
#include "plivetversion.h"
#include "tests/cli/rendercli.h"
#include "tests/support/files.h"

namespace {

// ---------------------------------------------------------------------------
// --print and the values --set accepts.

std::map<std::string, std::string> PrintedFields(const std::string& out,
                                                 std::vector<std::string>* order = nullptr) {
  // Splits the listing that --print writes into name and value. Values stay as printed, quotes and
  // escapes included. The map sorts by name, so a caller that cares about the order of the rows
  // passes `order`, which also gets a name twice if it is printed twice.
  std::map<std::string, std::string> fields;
  std::size_t start = 0;
  while (start < out.size()) {
    const std::size_t end = out.find('\n', start);
    // On a last line without a newline `end` is npos. The length then wraps to a huge number, and
    // substr cuts it back to the end of the text.
    const std::string line = out.substr(start, end - start);
    // Moves on before the line is examined, so the `continue` below cannot loop on the same line
    // forever.
    start = end == std::string::npos ? out.size() : end + 1;
    // The first " = " splits the line, so a quoted value that holds " = " itself stays whole.
    const std::size_t sep = line.find(" = ");
    if (sep == std::string::npos) continue;
    fields[line.substr(0, sep)] = line.substr(sep + 3);
    if (order != nullptr) order->push_back(line.substr(0, sep));
  }
  return fields;
}

// Compares the whole text rather than parsed fields, so the order of the rows, the quotes around
// names, the form of the colours and the line ends are all held fixed. A new field or a changed
// default has to be entered here too.
TEST_F(RenderCliTest, PrintShowsTheDefaultsOfNewInDeclarationOrder) {
  const RunResult r = RunHere({"--defaults", "--print"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "initialY = 0\n"
            "initialX = 0\n"
            "rotation = 0\n"
            "formula = \"Hopalong Formula 1\"\n"
            "plotMode = \"Overwrite (Simple)\"\n"
            "color1 = #FFFFFF\n"
            "color2 = #0000FF\n"
            "color3 = #FFFF00\n"
            "color4 = #FF0000\n"
            "a = 0.3\n"
            "b = 0.3\n"
            "c = 0.3\n"
            "d = 0.3\n"
            "e = 0.3\n"
            "iterations = 10000\n"
            "top = 5\n"
            "left = -5\n"
            "bottom = -5\n"
            "right = 5\n"
            "height = 600\n"
            "width = 800\n"
            "gamma = 2.2\n"
            "brightness = 1\n"
            "oversample = 2\n"
            "orbits = 1\n"
            "spread = 0.01\n"
            "palette = \"Classic\"\n"
            "paletteStops = \"\"\n"
            "paletteReversed = 0\n"
            "exposure = \"auto\"\n"
            "vibrancy = 1\n"
            "background = #000000\n"
            "smoothing = 0\n");
  EXPECT_EQ(Listing(m_dir), std::set<std::string>{}) << "no output, no file";
}

// Takes doubles that a careless conversion would change: a negative zero, the smallest subnormal
// 5e-324, a value next to 0.3 and the most negative finite double. Each makes a full round trip:
// text to --set, the child's double, its printed text, and back to a double here.
TEST_F(RenderCliTest, PrintedDoublesReadBackToTheSameBits) {
  const std::vector<std::pair<std::string, double>> values = {{"a", 0.1},
                                                              {"b", -0.0},
                                                              {"c", 5e-324},
                                                              {"d", 0.30000000000000004},
                                                              {"e", -1.7976931348623157e308},
                                                              {"rotation", 1.0 / 3.0},
                                                              {"top", 123456789.125}};
  std::vector<std::string> args = {"--defaults", "--print"};
  for (const auto& [field, value] : values) {
    // The longest text needed is about 24 characters, as in -1.7976931348623157e+308, so 64 leaves
    // ample room.
    char buffer[64];
    // Seventeen significant digits always identify a double.
    std::snprintf(buffer, sizeof buffer, "%.17g", value);
    args.push_back("--set");
    args.push_back(field + "=" + buffer);
  }
  const RunResult r = RunHere(args);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const auto fields = PrintedFields(r.out);
  for (const auto& [field, value] : values) {
    SCOPED_TRACE(field);
    ASSERT_TRUE(fields.contains(field));
    const std::string& text = fields.at(field);
    // Starts at a value that is not in the table, so a conversion that stored nothing could not
    // match by chance.
    double back = 1.0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), back);
    ASSERT_EQ(ec, std::errc()) << text;
    // from_chars stops quietly at the first character it cannot use. Reaching the end shows that
    // nothing follows the number.
    EXPECT_EQ(end, text.data() + text.size()) << text;
    // Compares bits because -0.0 == 0.0 is true, so a lost sign would pass an ordinary comparison.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(back), std::bit_cast<std::uint64_t>(value)) << text;
  }
  // The argument was sent as 0.10000000000000001, the 17-digit form of 0.1. Printing 0.1 shows
  // that the child picks the shortest text that still reads back, rather than echoing what it was
  // given.
  EXPECT_EQ(fields.at("a"), "0.1") << "the shortest form";
  EXPECT_EQ(fields.at("b"), "-0");
}

// Values from a file are shown without the checks that --set makes: a colour with a top byte is
// printed rather than refused, and the negative iteration count stays as it is.
TEST_F(RenderCliTest, PrintShowsAFileAsLoaded) {
  ParameterSet p = OverwriteGradientPicture();
  // Holds one of each kind of character that needs care in a quoted string. The expected text
  // below is a raw literal, so its backslashes are the printed ones: quote and backslash get a
  // backslash, while the tab and the byte 0xE9 come out as \x09 and \xE9.
  p.m_formula = "Quote \" back\\slash\ttab \xE9";
  p.m_color2 = 0x12345678;  // a top byte only a file can hold
  p.m_initialY = -0.0;
  p.m_iterations = -7;
  WriteBytes(Path("in.hop"), HopBytes(p));
  const RunResult r = RunHere({"--print", "in.hop"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Collected as well because the map alone would hide a wrong order or a row printed twice.
  std::vector<std::string> order;
  const auto fields = PrintedFields(r.out, &order);
  // clang-format off
  EXPECT_EQ(order,
            (std::vector<std::string>{
                "initialY",   "initialX",   "rotation",   "formula", "plotMode", "color1", "color2",
                "color3",     "color4",     "a",          "b",       "c",        "d",      "e",
                "iterations", "top",        "left",       "bottom",  "right",    "height", "width",
                "gamma",      "brightness", "oversample", "orbits",  "spread",
                "palette",    "paletteStops", "paletteReversed", "exposure", "vibrancy",
                "background", "smoothing"}));
  // clang-format on
  EXPECT_EQ(fields.at("formula"), R"("Quote \" back\\slash\x09tab \xE9")");
  EXPECT_EQ(fields.at("plotMode"), "\"Overwrite (Gradient)\"");
  EXPECT_EQ(fields.at("color1"), "#FF0000");
  // Red is the lowest byte of a stored colour: 0x12345678 has red 0x78, green 0x56 and blue 0x34,
  // hence #785634. The top byte 0x12 has no place in that form, so the stored number is added in
  // brackets to keep it.
  EXPECT_EQ(fields.at("color2"), "#785634 (stored 0x12345678)");
  EXPECT_EQ(fields.at("color4"), "#C0B0A0");
  EXPECT_EQ(fields.at("initialY"), "-0");
  // This and the other values not assigned above come from OverwriteGradientPicture, so a change
  // to that picture has to be followed here.
  EXPECT_EQ(fields.at("initialX"), "0.25");
  EXPECT_EQ(fields.at("a"), "-0.55");
  EXPECT_EQ(fields.at("rotation"), "12.5");
  EXPECT_EQ(fields.at("iterations"), "-7");
  EXPECT_EQ(fields.at("width"), "103");
  EXPECT_EQ(fields.at("height"), "50");
}

// One --set argument, the row to look up afterwards, and the text expected there. `printed` is the
// value alone, without the name and " = ", but with the quotes of a string field.
struct AcceptedCase {
  const char* assignment;
  const char* field;
  const char* printed;
};

// GoogleTest finds this by argument-dependent lookup. Without it a failure would show the raw
// bytes of the struct, which are just pointers.
void PrintTo(const AcceptedCase& c, std::ostream* os) { *os << c.assignment; }

// The fixture is already a test class, so the parameter comes in through WithParamInterface;
// TestWithParam would bring in a second testing::Test base.
class AcceptedSetTest : public RenderCliTest, public ::testing::WithParamInterface<AcceptedCase> {};

TEST_P(AcceptedSetTest, ValueIsTakenAsGiven) {
  const AcceptedCase& c = GetParam();
  const RunResult r = RunHere({"--defaults", "--set", c.assignment, "--print"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // A field missing from the output yields an empty string from operator[], which equals no
  // expected text in the table, so it fails here instead of throwing.
  EXPECT_EQ(PrintedFields(r.out)[c.field], c.printed);
}

// Spelling is normalised where the value is a number or a colour: +007 prints as 7 and #abcDEF as
// #ABCDEF. Names keep their spelling, so viridis stays in lower case. Many rows sit exactly on a
// limit, such as width 16384 or gamma 0.1, and pair with rows of kUsageErrors just beyond it,
// 16385 and 0.09.
const AcceptedCase kAccepted[] = {
    {"a=+0.5", "a", "0.5"},
    {"a=.5", "a", "0.5"},
    {"b=1e-3", "b", "0.001"},
    {"c=-0", "c", "-0"},
    {"d=1E+300", "d", "1e+300"},
    {"e=inf", "e", "inf"},
    {"left=-1000", "left", "-1000"},
    {"iterations=-5", "iterations", "-5"},
    {"iterations=+2147483647", "iterations", "2147483647"},
    {"iterations=-2147483648", "iterations", "-2147483648"},
    {"width=16384", "width", "16384"},
    {"height=1", "height", "1"},
    {"height=+007", "height", "7"},
    {"color3=#abcDEF", "color3", "#ABCDEF"},
    {"color4=#000000", "color4", "#000000"},
    {"e=nan(0x1)", "e", "nan(0x1)"},
    {"color1=#102030 (stored 0xFF302010)", "color1", "#102030 (stored 0xFF302010)"},
    {"formula=Tarnwell Twelve", "formula", "\"Tarnwell Twelve\""},
    {"plotMode=Density (Gradient)", "plotMode", "\"Density (Gradient)\""},
    {"gamma=0.1", "gamma", "0.1"},
    {"gamma=10", "gamma", "10"},
    {"brightness=0.01", "brightness", "0.01"},
    {"brightness=100", "brightness", "100"},
    {"oversample=1", "oversample", "1"},
    {"oversample=4", "oversample", "4"},
    {"orbits=4096", "orbits", "4096"},
    {"spread=0", "spread", "0"},
    {"spread=1000", "spread", "1000"},
    {"spread=0.30000000000000004", "spread", "0.30000000000000004"},
    {"a=nan", "a", "nan"},
    {"plotMode=Blend (Gradient)", "plotMode", "\"Blend (Gradient)\""},
    {"palette=viridis", "palette", "\"viridis\""},
    {"paletteStops=0:#000000 1:#FF8000", "paletteStops", "\"0:#000000 1:#FF8000\""},
    {"paletteReversed=1", "paletteReversed", "1"},
    {"exposure=equalize", "exposure", "\"equalize\""},
    {"exposure=max", "exposure", "\"max\""},
    {"vibrancy=0", "vibrancy", "0"},
    {"vibrancy=0.25", "vibrancy", "0.25"},
    {"background=#102030", "background", "#102030"},
    {"smoothing=10", "smoothing", "10"},
};
// The cases are numbered, not named, since assignments hold characters that a test name may not. A
// row put in the middle therefore renumbers those after it.
INSTANTIATE_TEST_SUITE_P(Values, AcceptedSetTest, ::testing::ValuesIn(kAccepted));

// A palette named on the command line is the built-in one, even when the
// input keeps a palette of its own; --set paletteStops after it renames
// nothing.
TEST_F(RenderCliTest, APaletteNamedIsTheBuiltInOne) {
  ParameterSet p;
  p.m_palette = "Mine";
  p.m_paletteStops = "0:#000000 1:#FF8000";
  WriteBytes(Path("in.hop"), HopBytes(p));
  // The file's two stops must go when Magma is named; left in place, they would still describe the
  // colours of "Mine".
  const RunResult named = RunHere({"--set", "palette=Magma", "--print", "in.hop"});
  ASSERT_EQ(named.exitCode, 0) << named.err;
  EXPECT_EQ(PrintedFields(named.out)["palette"], "\"Magma\"");
  // Expects two quote characters, the printed form of an empty string. A missing row would give a
  // string of no characters and fail.
  EXPECT_EQ(PrintedFields(named.out)["paletteStops"], "\"\"");
  // The counterpart: setting another palette field leaves both the name and the stops of the file
  // alone.
  const RunResult kept = RunHere({"--set", "paletteReversed=1", "--print", "in.hop"});
  ASSERT_EQ(kept.exitCode, 0) << kept.err;
  EXPECT_EQ(PrintedFields(kept.out)["palette"], "\"Mine\"");
  EXPECT_EQ(PrintedFields(kept.out)["paletteStops"], "\"0:#000000 1:#FF8000\"");
}

// ---------------------------------------------------------------------------
// Every member of ParameterSet has its row of the field table, and every row
// keeps its value through each form the parameters take.

// Converts to the type of any member: ParameterSet{AnyMember{}, ...} takes
// as many of them as ParameterSet has members, and no more.
struct AnyMember {
  // Declared without a body, because it is used only inside a requires-expression, where nothing
  // is evaluated.
  template <class T>
  operator T() const;
};

// Counts the members of an aggregate by trying to initialise it with one more AnyMember each time.
// For a struct of two members, one and two initialisers compile and three do not, so the recursion
// ends with two in Taken and returns 2.
template <class T, class... Taken>
constexpr std::size_t MemberCount() {
  // Inside the template, too many initialisers make this condition false instead of stopping the
  // build, and that is what ends the recursion.
  if constexpr (requires { T{Taken{}..., AnyMember{}}; }) {
    return MemberCount<T, Taken..., AnyMember>();
  } else {
    return sizeof...(Taken);
  }
}

// A value for every row as --set takes it, each unlike the default: a new
// row takes one here. Doubles of every kind, a stored colour's top byte,
// the ends of ranges.
const std::map<std::string, std::string> kRowValues = {
    {"initialY", "-0"},
    {"initialX", "0.25"},
    {"rotation", "12.5"},
    {"formula", "Tarnwell Twelve"},
    {"plotMode", "Density (Gradient)"},
    {"color1", "#102030 (stored 0xFF302010)"},
    {"color2", "#010203"},
    {"color3", "#A0B0C0"},
    {"color4", "#00FF00"},
    {"a", "0.1"},
    {"b", "5e-324"},
    {"c", "-1.7976931348623157e+308"},
    {"d", "inf"},
    {"e", "nan(0x1)"},
    {"iterations", "-7"},
    {"top", "1e-300"},
    {"left", "-0.30000000000000004"},
    {"bottom", "-2"},
    {"right", "3"},
    {"height", "2"},
    {"width", "3"},
    {"gamma", "0.1"},
    {"brightness", "100"},
    {"oversample", "4"},
    {"orbits", "4096"},
    {"spread", "0"},
    {"palette", "Magma"},
    {"paletteStops", "0:#000000 1:#FF8000"},
    {"paletteReversed", "1"},
    {"exposure", "equalize"},
    {"vibrancy", "0.25"},
    {"background", "#102030"},
    {"smoothing", "10"},
};

// Builds one parameter set with no field at its default, sends it through the .hop file, the
// listing, the PNG text and the command line, and compares every row bit by bit after each.
TEST_F(RenderCliTest, EveryMemberHasARowThatEveryFormKeeps) {
  // No two rows share a member, and there are as many rows as members.
  for (const listing::FieldInfo& field : listing::Fields()) {
    // The lookup by member gives one address. If two rows named the same member, at least one of
    // them would not get itself back.
    EXPECT_EQ(listing::FindField(field.member), &field) << field.name << ": a member of two rows";
  }
  // With no member shared between rows, equal counts mean that no member is left out. A member
  // added to ParameterSet without a row stops the test here.
  ASSERT_EQ(listing::Fields().size(), MemberCount<ParameterSet>())
      << "a member of ParameterSet without its row in the field table";

  // `p` and `args` are filled side by side from the same texts, so the child's result can be
  // compared with the set built in this process.
  ParameterSet p;
  std::vector<std::string> args = {"--defaults"};
  for (const listing::FieldInfo& field : listing::Fields()) {
    const std::string name(field.name);
    // Stops with a readable message; without it the at() below would throw for a new row.
    ASSERT_TRUE(kRowValues.contains(name)) << name << ": give the row a value here";
    std::string error;
    const auto assignment = listing::ParseFieldValue(field, kRowValues.at(name), false, error);
    ASSERT_TRUE(assignment) << name << ": " << error;
    listing::Apply(*assignment, p);
    // The sets read back below start from the defaults, so a form that dropped a field would go
    // unnoticed if its value were the default. Bits are compared, which is why -0 counts as unlike
    // the default 0 of initialY.
    EXPECT_FALSE(listing::SameBits(field, p, ParameterSet{})) << name << ": the default";
    // The arguments follow the order of the table, and that matters for the palette: naming one
    // empties paletteStops, so the stops have to come after it.
    args.insert(args.end(), {"--set", name + "=" + kRowValues.at(name)});
  }
  // Uses EXPECT so that one run reports every row that a form loses, with the name of that form.
  const auto expectEveryRow = [&](const ParameterSet& back, const char* form) {
    for (const listing::FieldInfo& field : listing::Fields()) {
      EXPECT_TRUE(listing::SameBits(field, back, p)) << field.name << " through " << form;
    }
  };

  std::string error;
  ParameterSet hop;
  ASSERT_TRUE(ReadHop(HopBytes(p), hop, error)) << error;
  expectEveryRow(hop, "the .hop file");

  ParameterSet listed;
  ASSERT_TRUE(listing::ParseParameterText(listing::FormatParameterSet(p), listed, error)) << error;
  expectEveryRow(listed, "the listing");

  // The table gives width 3 and height 2, so six pixels are enough. Their colours do not matter,
  // as only the parameters are read back from the PNG.
  PixelBuffer pixels(static_cast<std::size_t>(p.m_width) * static_cast<std::size_t>(p.m_height));
  ASSERT_TRUE(WritePng(pixels, p.m_width, p.m_height, p, Path("rows.png"), error)) << error;
  LoadedParameters png;
  ParameterFileError pngError;
  ASSERT_TRUE(LoadParameterFile(Path("rows.png"), png, pngError)) << pngError.reason;
  expectEveryRow(png.parameters, "the PNG text");

  // Added last, after the --set pairs, so the child prints the settings and needs no output file.
  args.push_back("--print");
  const RunResult r = RunHere(args);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  ParameterSet set;
  // What --print writes is read by the same parser as the listing above. If that step passed and
  // this one fails, the difference lies in how the command line took or printed the values.
  ASSERT_TRUE(listing::ParseParameterText(r.out, set, error)) << error;
  expectEveryRow(set, "--set and --print");
}

// ---------------------------------------------------------------------------
// Usage errors: exit 2, one line that points at --help, nothing written.

struct UsageCase {
  // Also the name of the test, so it must be unique and made of letters, digits or underscores.
  const char* name;
  // The complete command line after the program name.
  std::vector<std::string> args;
  // A part of the message, not all of it. Some cases give just the range, such as "(1 to 4)",
  // where the rest is checked by a neighbouring case.
  const char* reason;
};

void PrintTo(const UsageCase& c, std::ostream* os) { *os << c.name; }

class UsageErrorTest : public RenderCliTest, public ::testing::WithParamInterface<UsageCase> {};

TEST_P(UsageErrorTest, ExitsWithTwoAndWritesNothing) {
  const UsageCase& c = GetParam();
  // Written for every case, so that a missing input cannot be the cause of the failure, and the
  // listing at the end has a known content to compare with.
  WriteBytes(Path("in.hop"), HopBytes(ParameterSet{}));
  const RunResult r = RunHere(c.args);
  // Expectations rather than assertions, so one run shows the exit code, the message and any stray
  // file together.
  EXPECT_EQ(r.exitCode, 2) << r.err;
  EXPECT_TRUE(r.err.starts_with("plivet-render: usage: ")) << r.err;
  EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("--help"), std::string::npos) << r.err;
  // The message has to stay on one line, its closing newline included, even when it lists the
  // known names.
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(Listing(m_dir), std::set<std::string>{"in.hop"});
}

// Two checks depend on the field: nan is accepted for `a` but lies outside the range of gamma, and
// 1e999 is refused although the word inf is taken. In the stored mismatch, the low three bytes of
// 0xFF000000 are zero and mean #000000, not #123456. Whole numbers too large for 32 bits must be
// reported as out of range, not as text that is no number.
const UsageCase kUsageErrors[] = {
    {"UnknownOption", {"--frobnicate", "in.hop", "out.bmp"}, "unknown option '--frobnicate'"},
    {"UnknownShortOption", {"-x", "in.hop", "out.bmp"}, "unknown option '-x'"},
    {"SetWithoutArgument", {"in.hop", "out.bmp", "--set"}, "--set needs an argument"},
    {"SaveHopWithoutArgument", {"in.hop", "--save-hop"}, "--save-hop needs an argument"},
    {"FlagWithValue", {"--print=yes", "in.hop"}, "--print takes no argument"},
    {"NoInput", {}, "no input file"},
    {"OnlyOptions", {"--print"}, "no input file"},
    {"TooManyArguments", {"in.hop", "out.bmp", "more.bmp"}, "unexpected argument 'more.bmp'"},
    {"DefaultsWithInput", {"--defaults", "in.hop", "out.bmp"}, "unexpected argument 'out.bmp'"},
    {"UnknownExtension", {"in.hop", "out.jpg"}, "the image format of 'out.jpg'"},
    {"NoExtension", {"in.hop", "out"}, "the image format of 'out'"},
    {"SetWithoutEquals", {"--set", "width", "in.hop", "out.bmp"}, "expected FIELD=VALUE"},
    {"UnknownField", {"--set", "m_width=100", "in.hop", "out.bmp"}, "unknown field 'm_width'"},
    {"FieldNameCase", {"--set", "Width=100", "in.hop", "out.bmp"}, "unknown field 'Width'"},
    {"WidthZero", {"--set", "width=0", "in.hop", "out.bmp"}, "width=0: out of range (1 to 16384)"},
    {"WidthTooLarge", {"--set", "width=16385", "in.hop", "out.bmp"}, "out of range (1 to 16384)"},
    {"HeightNegative", {"--set", "height=-1", "in.hop", "out.bmp"}, "out of range (1 to 16384)"},
    {"HeightBeyondInt32", {"--set", "height=99999999999", "in.hop", "out.bmp"}, "out of range"},
    {"GammaTooSmall", {"--set", "gamma=0.09", "in.hop"}, "gamma=0.09: out of range (0.1 to 10)"},
    {"GammaNaN", {"--set", "gamma=nan", "in.hop"}, "out of range (0.1 to 10)"},
    {"BrightnessTooLarge", {"--set", "brightness=100.5", "in.hop"}, "(0.01 to 100)"},
    {"OversampleZero", {"--set", "oversample=0", "in.hop"}, "oversample=0: out of range (1 to 4)"},
    {"OversampleBeyondInt32", {"--set", "oversample=9999999999", "in.hop"}, "(1 to 4)"},
    {"OrbitsTooMany", {"--set", "orbits=4097", "in.hop"}, "out of range (1 to 4096)"},
    {"SpreadNegative", {"--set", "spread=-0.5", "in.hop"}, "out of range (0 to 1000)"},
    {"ThreadsZero", {"--threads", "0", "in.hop"}, "--threads needs a whole number from 1"},
    {"ThreadsNotANumber", {"--threads=many", "in.hop"}, "--threads needs a whole number from 1"},
    {"ThreadsWithoutArgument", {"in.hop", "--threads"}, "--threads needs an argument"},
    {"WidthFraction", {"--set", "width=100.5", "in.hop", "out.bmp"}, "not a whole number"},
    {"IterationsBeyondInt32",
     {"--set", "iterations=2147483648", "in.hop", "out.bmp"},
     "out of range"},
    {"IterationsText", {"--set", "iterations=many", "in.hop", "out.bmp"}, "not a whole number"},
    {"DoubleTrailingJunk", {"--set", "a=0.3x", "in.hop", "out.bmp"}, "a=0.3x: not a number"},
    {"DoubleTrailingSpace", {"--set", "a=0.3 ", "in.hop", "out.bmp"}, "not a number"},
    {"DoubleLeadingSpace", {"--set", "a= 0.3", "in.hop", "out.bmp"}, "not a number"},
    {"DoubleEmpty", {"--set", "a=", "in.hop", "out.bmp"}, "not a number"},
    {"DoublePlusOnly", {"--set", "a=+", "in.hop", "out.bmp"}, "not a number"},
    {"DoubleTwoSigns", {"--set", "a=+-1", "in.hop", "out.bmp"}, "not a number"},
    {"DoubleDecimalComma", {"--set", "a=0,5", "in.hop", "out.bmp"}, "not a number"},
    {"DoubleHex", {"--set", "a=0x10", "in.hop", "out.bmp"}, "not a number"},
    {"DoubleOverflow", {"--set", "a=1e999", "in.hop", "out.bmp"}, "out of the range"},
    {"ColourShort", {"--set", "color1=#12345", "in.hop", "out.bmp"}, "not a colour"},
    {"ColourWithoutHash", {"--set", "color1=123456", "in.hop", "out.bmp"}, "not a colour"},
    {"ColourBadDigit", {"--set", "color2=#12345G", "in.hop", "out.bmp"}, "not a colour"},
    {"ColourWithAlpha", {"--set", "color3=#12345678", "in.hop", "out.bmp"}, "not a colour"},
    {"ColourStoredMismatch",
     {"--set", "color3=#123456 (stored 0xFF000000)", "in.hop", "out.bmp"},
     "does not match"},
    // A name the renderer does not know would draw formula 1 or a black
    // picture: refused, with the names that are known.
    {"UnknownPlotMode",
     {"--set", "plotMode=No such mode", "in.hop", "out.bmp"},
     "unknown plot mode \"No such mode\" (plot modes: \"Overwrite (Simple)\", "
     "\"Overwrite (Gradient)\", \"Blend (Simple)\", \"Blend (Gradient)\""},
    {"PlotModeCase", {"--set", "plotMode=blend (simple)", "in.hop"}, "unknown plot mode"},
    {"EmptyFormula",
     {"--set", "formula=", "in.hop", "out.bmp"},
     "unknown formula \"\" (formulas: \"Hopalong Formula 1\", "},
    {"FormulaWithSpace",
     {"--set", "formula=Tarnwell Twelve ", "in.hop"},
     "\"Tarnwell Eleven\", \"Tarnwell Twelve\")"},
    {"PaletteUnknown",
     {"--set", "palette=Sepia", "in.hop"},
     "--set palette=Sepia: unknown palette \"Sepia\" (palettes: \"Classic\", \"Viridis\", "},
    {"ExposureUnknown",
     {"--set", "exposure=bright", "in.hop"},
     "--set exposure=bright: unknown exposure \"bright\" (exposures: \"max\", \"auto\", "
     "\"equalize\")"},
    {"StopsNoPalette", {"--set", "paletteStops=0:#000000", "in.hop"}, "--set paletteStops="},
    {"ReversedTwo", {"--set", "paletteReversed=2", "in.hop"}, "out of range (0 to 1)"},
    {"VibrancyNegative", {"--set", "vibrancy=-0.5", "in.hop"}, "out of range (0 to 1)"},
    {"SmoothingEleven", {"--set", "smoothing=11", "in.hop"}, "out of range (0 to 10)"},
};
// Names each test after its case, so a single one can be picked with a filter and a new row does
// not rename the others.
INSTANTIATE_TEST_SUITE_P(Cases, UsageErrorTest, ::testing::ValuesIn(kUsageErrors),
                         [](const auto& info) { return std::string(info.param.name); });

// Both options are complete commands: they need no input file, exit with 0 and leave stderr empty,
// unlike the usage errors above.
TEST_F(RenderCliTest, HelpAndVersionGoToStdout) {
  const RunResult help = RunHere({"--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_TRUE(help.out.starts_with("Usage:")) << help.out;
  // One option stands in for the whole text, so the help can be reworded without touching the
  // test.
  EXPECT_NE(help.out.find("--save-hop FILE"), std::string::npos);
  EXPECT_EQ(help.err, "");
  const RunResult version = RunHere({"--version"});
  EXPECT_EQ(version.exitCode, 0);
  // Checks just the program name and the space after it, so a new version number does not break
  // the test.
  EXPECT_TRUE(version.out.starts_with("plivet-render ")) << version.out;
  EXPECT_EQ(version.err, "");
}

}  // namespace
