// The text form: what it writes reads back bit for bit, and what it cannot
// read is refused with the line it is on.

#include "formats/parametertext.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <limits>

#include "engine/parameterset.h"
#include "formats/hopfile.h"

namespace {

using listing::FormatParameterSet;
using listing::ParseParameterText;

// The bit cast keeps all 64 bits as they are, so NaNs with a chosen sign and payload, which no
// plain literal gives, can stand in the table below.
double FromBits(std::uint64_t bits) { return std::bit_cast<double>(bits); }

// Equal .hop bytes: every field equal bit for bit (NaN payloads and -0
// included), which ParameterSet's operator== cannot say.
void ExpectSameBits(const ParameterSet& a, const ParameterSet& b) {
  // Both listings are printed only when the bytes differ. As an EXPECT it lets the calling loop go
  // on to its next case.
  EXPECT_EQ(HopBytes(a), HopBytes(b)) << FormatParameterSet(a) << "--- read back as\n"
                                      << FormatParameterSet(b);
}

// One row checks both directions: value must format to exactly this text, and a set filled with
// value must survive the trip through a whole listing.
struct DoubleCase {
  const char* name;
  double value;
  const char* text;  // as the listing writes it
};

// Finite values are expected as the shortest text that still reads back to the same double: 5e-324
// is enough to name the smallest subnormal, and a third needs sixteen digits. A NaN shows its sign
// bit as "-" and its 52 mantissa bits in hex, so 0xFFFFFFFFFFFFFFFF gives "-nan(0xFFFFFFFFFFFFF)".
// The mantissa with its top bit alone, 0x8000000000000, is the plain "nan", without brackets.
const DoubleCase kDoubles[] = {
    {"tenth", 0.1, "0.1"},
    {"tiny", 1e-300, "1e-300"},
    {"negative zero", -0.0, "-0"},
    {"smallest subnormal", std::numeric_limits<double>::denorm_min(), "5e-324"},
    {"largest", std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
    {"infinity", std::numeric_limits<double>::infinity(), "inf"},
    {"negative infinity", -std::numeric_limits<double>::infinity(), "-inf"},
    {"quiet NaN", FromBits(0x7FF8000000000000ull), "nan"},
    {"negative quiet NaN", FromBits(0xFFF8000000000000ull), "-nan"},
    {"signalling NaN", FromBits(0x7FF0000000000001ull), "nan(0x1)"},
    {"NaN with payload", FromBits(0xFFFFFFFFFFFFFFFFull), "-nan(0xFFFFFFFFFFFFF)"},
    {"third", 1.0 / 3.0, "0.3333333333333333"},
};

TEST(ParameterTextTest, EveryDoubleReadsBackBitForBit) {
  for (const DoubleCase& c : kDoubles) {
    // Names the row in any failure below, since every row runs through the same lines.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(listing::FormatDouble(c.value), c.text);
    // In every double field, so that no field is read into another.
    ParameterSet p;
    p.m_initialY = p.m_initialX = p.m_rotation = c.value;
    p.m_a = p.m_b = p.m_c = p.m_d = p.m_e = c.value;
    p.m_top = p.m_left = p.m_bottom = p.m_right = c.value;
    ParameterSet back;
    std::string error;
    // Stops the test on a refused text, because comparing a set that was never filled would only
    // add noise to the parser's own message.
    ASSERT_TRUE(ParseParameterText(FormatParameterSet(p), back, error)) << error;
    ExpectSameBits(p, back);
  }
}

TEST(ParameterTextTest, TextsColoursAndWholeNumbersReadBackExactly) {
  ParameterSet p;
  // The length of 35 is given because the text holds a NUL, at which a constructor from a plain C
  // string would stop. It counts up to the "d" of "end", without the literal's closing NUL, and
  // must be changed along with the text. The two bytes above 0x7F are appended after it.
  p.m_formula = std::string("quote \" backslash \\ tab \t nul \0 end", 35) + "\xE9\xFF";
  p.m_plotMode = "";
  p.m_color1 = 0xFF000001;  // a top byte no picture uses, as a file may hold it
  p.m_color2 = 0;
  // The low byte is red and the third byte blue, so this value is listed with its bytes turned
  // round, as #EFCDAB.
  p.m_color3 = 0x00ABCDEF;
  // The lowest 32-bit value has no positive counterpart in 32 bits, so a reader that takes the
  // digits first and negates afterwards in that width would fail here.
  p.m_iterations = std::numeric_limits<std::int32_t>::min();
  // Width and height sit at the two ends of the range 1 to 16384 that the refusals below name, so
  // both ends must be accepted.
  p.m_width = 16384;
  p.m_height = 1;
  const std::string text = FormatParameterSet(p);
  // 0xFF000001 has red 0x01 in its low byte, hence #010000. The six digits cannot show the top
  // byte 0xFF, so the listing adds the stored value, and without that the colour would not read
  // back bit for bit.
  EXPECT_NE(text.find("color1 = #010000 (stored 0xFF000001)\n"), std::string::npos) << text;
  // Quotes and backslashes get a backslash, while control bytes and bytes above 0x7F become \x
  // with two hex digits. The line thus stays printable ASCII, and a NUL or a tab cannot break it.
  EXPECT_NE(
      text.find("formula = \"quote \\\" backslash \\\\ tab \\x09 nul \\x00 end\\xE9\\xFF\"\n"),
      std::string::npos)
      << text;
  ParameterSet back;
  std::string error;
  ASSERT_TRUE(ParseParameterText(text, back, error)) << error;
  ExpectSameBits(p, back);
}

TEST(ParameterTextTest, DefaultsListingIsTheClassicOne) {
  // The whole text is compared, so a changed default, a renamed field or another field order fails
  // here. The order matters elsewhere too: the test of an earlier listing cuts the text just
  // before the palette line.
  EXPECT_EQ(FormatParameterSet(ParameterSet{}),
            "initialY = 0\ninitialX = 0\nrotation = 0\nformula = \"Hopalong Formula 1\"\n"
            "plotMode = \"Overwrite (Simple)\"\ncolor1 = #FFFFFF\ncolor2 = #0000FF\n"
            "color3 = #FFFF00\ncolor4 = #FF0000\na = 0.3\nb = 0.3\nc = 0.3\nd = 0.3\ne = 0.3\n"
            "iterations = 10000\ntop = 5\nleft = -5\nbottom = -5\nright = 5\nheight = 600\n"
            "width = 800\ngamma = 2.2\nbrightness = 1\noversample = 2\norbits = 1\n"
            "spread = 0.01\npalette = \"Classic\"\npaletteStops = \"\"\npaletteReversed = 0\n"
            "exposure = \"auto\"\nvibrancy = 1\nbackground = #000000\nsmoothing = 0\n");
}

TEST(ParameterTextTest, LeftOutFieldsKeepTheDefaultsAndLayoutIsFree) {
  // Each line bends the layout in its own way: a byte-order mark, CRLF and LF endings, an empty
  // line, leading tabs and spaces, no spaces around the equals sign, lower-case hex digits, a plus
  // sign and no final newline.
  const std::string text =
      "\xEF\xBB\xBF# a hand-written file, saved with a byte-order mark\r\n"
      "\r\n"
      "  a=0.5  \r\n"
      "\tformula   =   \"Tarnwell Three\"\r\n"
      "color4 = #10ff20\n"
      "width = +640";  // no newline at the end
  ParameterSet p;
  std::string error;
  ASSERT_TRUE(ParseParameterText(text, p, error)) << error;
  // Starts from the defaults and sets just the four fields the text names, so the comparison also
  // proves that the fields left out were not touched.
  ParameterSet expected;
  expected.m_a = 0.5;
  expected.m_formula = "Tarnwell Three";
  // #10ff20 is red 0x10, green 0xFF and blue 0x20. Red goes into the low byte, which gives
  // 0x20FF10.
  expected.m_color4 = 0x20FF10;
  expected.m_width = 640;
  ExpectSameBits(expected, p);
}

// The error text is compared as a prefix, so a row may leave out the end of a long message, such
// as the rest of the palette names.
struct RefusedCase {
  const char* name;
  const char* text;
  const char* error;
};

const RefusedCase kRefused[] = {
    {"unknown field", "a = 1\ngama = 2\n", "line 2: unknown field 'gama'"},
    {"density field out of its range", "gamma = 20\n", "line 1: gamma: out of range (0.1 to 10)"},
    {"count out of its range", "orbits = 0\n", "line 1: orbits: out of range (1 to 4096)"},
    {"name in another case", "Width = 100\n", "line 1: unknown field 'Width'"},
    {"no equals sign", "a = 1\n\nb 2\n", "line 3: expected FIELD = VALUE"},
    {"empty name", "= 2\n", "line 1: expected FIELD = VALUE"},
    {"name with a space", "initial X = 2\n", "line 1: expected FIELD = VALUE"},
    {"field twice", "a = 1\nb = 2\na = 3\n", "line 3: field 'a' is given twice (first on line 1)"},
    {"junk after a number", "a = 0.3x\n", "line 1: a: not a number"},
    {"decimal comma", "b = 0,5\n", "line 1: b: not a number"},
    {"empty value", "c =\n", "line 1: c: not a number"},
    {"bad NaN payload", "d = nan(0x0)\n", "line 1: d: not a number"},
    {"NaN payload too wide", "d = nan(0x10000000000000)\n", "line 1: d: not a number"},
    {"fraction as count", "iterations = 1.5\n", "line 1: iterations: not a whole number"},
    {"width zero", "width = 0\n", "line 1: width: out of range (1 to 16384)"},
    {"height too large", "height = 99999999999\n", "line 1: height: out of range (1 to 16384)"},
    {"colour without hash", "color1 = FFFFFF\n", "line 1: color1: not a colour (#RRGGBB)"},
    {"stored value that disagrees", "color1 = #FFFFFF (stored 0x01000000)\n",
     "line 1: color1: the stored value does not match the colour"},
    {"unquoted text", "formula = Three Ply\n", "line 1: formula: not a quoted text"},
    {"unfinished text", "formula = \"Three Ply\n", "line 1: formula: not a quoted text"},
    {"bare quote inside", "formula = \"a\"b\"\n", "line 1: formula: a '\"' inside a text"},
    {"unknown escape", "plotMode = \"a\\nb\"\n", "line 1: plotMode: unknown escape"},
    {"short hex escape", "plotMode = \"\\x4\"\n", "line 1: plotMode: unknown escape"},
    {"raw tab in a text", "plotMode = \"a\tb\"\n", "line 1: plotMode: a byte outside printable"},
    {"unknown exposure", "exposure = \"bright\"\n",
     "line 1: exposure: unknown exposure \"bright\" (exposures: \"max\", \"auto\", \"equalize\")"},
    {"exposure in another case", "exposure = \"Max\"\n", "line 1: exposure: unknown exposure"},
    {"unknown palette", "a = 1\npalette = \"Sepia\"\n",
     "line 2: palette: unknown palette \"Sepia\" (palettes: \"Classic\", \"Viridis\""},
    {"stops taken away from a named palette", "paletteStops = \"\"\npalette = \"Mine\"\n",
     "line 2: palette: unknown palette \"Mine\""},
    {"stops that are no palette", "paletteStops = \"0:#000000 1:red\"\n",
     "line 1: paletteStops: stop 2"},
    {"reversed two", "paletteReversed = 2\n", "line 1: paletteReversed: out of range (0 to 1)"},
    {"vibrancy above one", "vibrancy = 1.01\n", "line 1: vibrancy: out of range (0 to 1)"},
    {"smoothing negative", "smoothing = -1\n", "line 1: smoothing: out of range (0 to 10)"},
    {"background without hash", "background = 000000\n",
     "line 1: background: not a colour (#RRGGBB)"},
};

// The tone's fields: every value a field takes reads back bit for bit, a
// palette of the user's own is kept whole under its name, and a built-in
// one is known by its name in any case.
TEST(ParameterTextTest, TheToneFieldsReadBackExactly) {
  ParameterSet p;
  // The listing writes palette ahead of paletteStops, so a name that is not built in cannot be
  // refused as soon as its own line is read: the stops that justify it come later.
  p.m_palette = "Mine \"quoted\" \xE9";
  // 0.30000000000000004 is the double next above 0.3. The stops are a text field, so its digits
  // must come back as written, not rounded.
  p.m_paletteStops = "0:#000000 0.30000000000000004:#8040FF 1:#FFFFFF";
  p.m_paletteReversed = 1;
  p.m_exposure = "equalize";
  p.m_vibrancy = 0.1;
  p.m_background = 0xFF112233;
  p.m_smoothing = 5e-324;
  ParameterSet back;
  std::string error;
  ASSERT_TRUE(ParseParameterText(FormatParameterSet(p), back, error)) << error;
  ExpectSameBits(p, back);
  EXPECT_EQ(HopBytes(back), HopBytes(p));

  ParameterSet named;
  ASSERT_TRUE(ParseParameterText("palette = \"VIRIDIS\"\nexposure = \"max\"\n", named, error))
      << error;
  // The name is matched without regard to case but kept as the user wrote it. Exposure is
  // stricter: the table above refuses "Max".
  EXPECT_EQ(named.m_palette, "VIRIDIS");
  EXPECT_EQ(named.m_exposure, "max");
}

// A whole listing of a density picture written before the tone's fields
// existed reads as that version drew it, as a .hop file of that version does;
// a listing that leaves the density fields out has the defaults of File New.
TEST(ParameterTextTest, AnEarlierListingReadsAsItsPicturesLooked) {
  ParameterSet density;
  density.m_plotMode = std::string(kPlotDensityGradient);
  const std::string whole = FormatParameterSet(density);
  // Cuts from the palette line to the end, leaving the density fields from gamma to spread. The
  // search text includes the space and equals sign, so it cannot match paletteStops or
  // paletteReversed.
  const std::string earlier = whole.substr(0, whole.find("palette = "));
  // Guards the cut: if another field were listed between spread and palette, the text would no
  // longer be the earlier form and the checks below would mean something else.
  ASSERT_TRUE(earlier.ends_with("spread = 0.01\n"));
  ParameterSet p;
  std::string error;
  ASSERT_TRUE(ParseParameterText(earlier, p, error)) << error;
  // These differ from the defaults, "auto" and 1, so the reader must have set them itself on
  // finding a density picture with its density fields but without the tone's.
  EXPECT_EQ(p.m_exposure, "max");
  EXPECT_EQ(p.m_vibrancy, 0.0);
  EXPECT_EQ(p.m_palette, "Classic");

  // Of the density fields only gamma is given here, so the listing does not count as a whole
  // earlier one and the tone keeps its defaults.
  ParameterSet partial;
  ASSERT_TRUE(ParseParameterText("plotMode = \"Density (Simple)\"\ngamma = 3\n", partial, error))
      << error;
  EXPECT_EQ(partial.m_exposure, "auto");
  EXPECT_EQ(partial.m_vibrancy, 1.0);
}

// The same listing of a classic picture (the shipped Lace as it was written
// before the tone's fields) draws nothing with the tone: its tone is File
// New's, and it saves as a classic .hop, with no block.
TEST(ParameterTextTest, AnEarlierClassicListingSavesAClassicHop) {
  const std::string lace =
      "initialY = 0.9407100475010919\ninitialX = 0.5438713770417809\nrotation = 0\n"
      "formula = \"Hopalong Formula 1\"\nplotMode = \"Blend (Gradient)\"\n"
      "color1 = #FFFFFF\ncolor2 = #0000FF\ncolor3 = #FFFF00\ncolor4 = #FF0000\n"
      "a = 2.2451747375477344\nb = -1.2368637855303566\nc = -0.5259756409468332\nd = 0.3\n"
      "e = 0.3\niterations = 2000000\ntop = 101.88114404678345\nleft = -133.23206567764282\n"
      "bottom = -99.27548098564148\nright = 135.11675143241882\nheight = 480\nwidth = 640\n"
      "gamma = 2.2\nbrightness = 1\noversample = 2\norbits = 1\nspread = 0.01\n";
  ParameterSet p;
  std::string error;
  ASSERT_TRUE(ParseParameterText(lace, p, error)) << error;
  // Compared with a fresh set rather than with literals, so the test still holds if the defaults
  // change.
  const ParameterSet fresh;
  EXPECT_EQ(p.m_exposure, fresh.m_exposure);
  EXPECT_EQ(p.m_vibrancy, fresh.m_vibrancy);
  EXPECT_EQ(p.m_palette, fresh.m_palette);
  // The twenty-one classic fields alone: 160 bytes with this plot mode's
  // name (File New's "Overwrite (Simple)" makes 162).
  EXPECT_FALSE(NeedsHopExtension(p));
  EXPECT_EQ(HopBytes(p).size(), 160u);
  // Only the name changes: "Blend (Gradient)" has 16 characters and "Overwrite (Simple)" 18, which
  // accounts for the two bytes more.
  p.m_plotMode = std::string(kPlotOverwriteSimple);
  EXPECT_EQ(HopBytes(p).size(), 162u);
}

TEST(ParameterTextTest, BadLinesAreRefusedWithTheirNumber) {
  for (const RefusedCase& c : kRefused) {
    SCOPED_TRACE(c.name);
    ParameterSet p;
    // Differs from the default 0.3, so a parser that resets the set before failing is caught. Rows
    // whose first line is valid, such as "a = 1" before an unknown field, catch one that stores
    // fields as it goes.
    p.m_a = 0.75;
    const std::vector<std::uint8_t> before = HopBytes(p);
    std::string error;
    EXPECT_FALSE(ParseParameterText(c.text, p, error));
    EXPECT_TRUE(error.starts_with(c.error)) << error;
    EXPECT_EQ(HopBytes(p), before) << "a refused text changes nothing";
  }
}

// The bytes are a std::string, not a C string, because some cases hold NULs in the middle.
struct SniffCase {
  const char* name;
  std::string bytes;
  bool text;
};

TEST(ParameterTextTest, ListingIsToldFromAHopFileByItsContent) {
  const std::vector<std::uint8_t> hop = HopBytes(ParameterSet{});
  // The answer turns on the first line that is neither empty nor a comment: it must look like a
  // field, known or not. A file with no such line is no listing. The comments of 5000 and 70000
  // bytes make sure that the search for that line does not give up after a fixed short stretch.
  // The explicit lengths 7 and 6 keep the NULs in their strings.
  const SniffCase cases[] = {
      {"listing", FormatParameterSet(ParameterSet{}), true},
      {"comment first", "# mine\n\nwidth = 10\n", true},
      {"byte-order mark first", "\xEF\xBB\xBFwidth = 10\n", true},
      {"unknown field first", "gama = 2\n", true},  // read, then refused with its line
      {"hop file", std::string(hop.begin(), hop.end()), false},
      {"empty", "", false},
      {"only comments", "# nothing\n", false},
      {"prose", "Hello, world.\n", false},
      // Read as a listing, then refused with the line of the NUL.
      {"NUL later on", std::string("a = 1\n\0", 7), true},
      {"NUL among the first four bytes", std::string("a\0= 1\n", 6), false},
      {"comments longer than a page first",
       "#" + std::string(5000, 'c') + "\n\n# " + std::string(70000, 'd') + "\nwidth = 10\n", true},
      {"prose after a long comment", "#" + std::string(5000, 'c') + "\nHello, world.\n", false},
  };
  for (const SniffCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(listing::LooksLikeParameterText(
                  {reinterpret_cast<const std::uint8_t*>(c.bytes.data()), c.bytes.size()}),
              c.text);
  }
}

TEST(ParameterTextTest, UnknownNamesSayWhatIsDrawn) {
  EXPECT_TRUE(listing::UnknownNameWarnings(ParameterSet{}).empty());
  ParameterSet p;
  p.m_formula = "Tarnwell Thirteen";
  p.m_plotMode = "Sparkle";
  const std::vector<std::string> warnings = listing::UnknownNameWarnings(p);
  // Must stop the test on a wrong count, since the lines below index both entries.
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_EQ(warnings[0],
            "unknown formula \"Tarnwell Thirteen\"; drawing Hopalong Formula 1 instead");
  EXPECT_EQ(warnings[1],
            "unknown plot mode \"Sparkle\"; nothing is drawn, the picture stays black");
}

}  // namespace
