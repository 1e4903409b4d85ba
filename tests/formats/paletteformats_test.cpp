// Palettes as text and from GIMP's files: what each reads, the damaged
// files it refuses (with the line), and the limits on files from elsewhere.
#include "formats/paletteformats.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "engine/builtinpalettes.h"
#include "tests/support/testfiles.h"

namespace {

// Feeds palettes as text, and GIMP gradients and palettes as strings built in memory, to their
// readers, then compares the stops or the interpolated colours with values worked out by hand.
// Small helpers build colours, segments and whole files, so a test states just what differs from a
// valid input. Refusals sit in tables of input and expected message, where a fragment of the
// message is enough. The last tests go through real files in a scratch directory to cover the file
// errors and the size limit. A Colorref holds red in its lowest byte, so #440154 is the number
// 0x540144.
Colorref Rgb(int r, int g, int b) {
  return static_cast<Colorref>(r) | (static_cast<Colorref>(g) << 8) |
         (static_cast<Colorref>(b) << 16);
}

// Red needs no shift, being the lowest byte. The tests use it on black-to-white blends, where the
// three channels of the input are equal and one of them gives the grey level.
int Red(Colorref c) { return static_cast<int>(c & 0xFF); }

// Within 2 of 255 in each channel: hand-worked colours rounded.
void ExpectNear(Colorref got, Colorref want) {
  // The shifts pick red, green and blue in turn. Comparing the packed numbers would not do: a
  // difference of 1 in blue is 65536 there.
  for (int shift : {0, 8, 16})
    EXPECT_NEAR(static_cast<int>((got >> shift) & 0xFF), static_cast<int>((want >> shift) & 0xFF),
                2)
        << std::hex << got << " for " << want;
}

// For stops that a test knows to be valid. gtest's ASSERT macros return without a value and so
// cannot stand in a function that returns a Palette; EXPECT_TRUE still puts the reason from
// Palette::Make into the test's output.
Palette MakeOrDie(std::vector<PaletteStop> stops) {
  std::string error;
  auto p = Palette::Make(std::move(stops), error);
  EXPECT_TRUE(p) << error;
  return *p;
}

// ---- the text form ----------------------------------------------------------

TEST(PaletteText, WritesPositionsAndColours) {
  // The three channels differ in each colour, so writing them in the wrong order would show. Whole
  // positions come out without a decimal point, as 0 and 1.
  const Palette p = MakeOrDie(
      {{0.0, Rgb(0x44, 0x01, 0x54)}, {0.25, Rgb(0x3B, 0x52, 0x8B)}, {1.0, Rgb(0xFD, 0xE7, 0x25)}});
  EXPECT_EQ(FormatPalette(p), "0:#440154 0.25:#3B528B 1:#FDE725");
}

TEST(PaletteText, ReadsBackBitForBit) {
  // Positions that are hard to write as decimals: a third, the smallest double above 0 and the
  // largest below 1. The second palette also has no stop at 0 or at 1, and the third has two stops
  // at one position, a hard edge whose order must survive the trip.
  std::vector<Palette> palettes = {
      MakeOrDie({{0.0, 0}, {0.1, 0x010203}, {1.0 / 3.0, 0xFFFFFF}, {1.0, 0xABCDEF}}),
      MakeOrDie({{std::numeric_limits<double>::denorm_min(), 0x123456},
                 {std::nextafter(1.0, 0.0), 0x654321}}),
      MakeOrDie({{0.5, 0}, {0.5, 0xFFFFFF}}),
  };
  for (const BuiltinPalette& b : BuiltinPalettes()) palettes.push_back(b.palette);
  for (const Palette& p : palettes) {
    const std::string text = FormatPalette(p);
    std::string error;
    const auto back = ParsePalette(text, error);
    ASSERT_TRUE(back) << text << ": " << error;
    // Checked both ways: the palette read equals the one written, and writing it again gives the
    // same text.
    EXPECT_TRUE(*back == p) << text;
    EXPECT_EQ(FormatPalette(*back), text);
  }
  std::string error;
  // Blanks before, between and after the stops, a plus sign and lower-case digits are all
  // accepted, though FormatPalette writes none of them.
  const auto spaced = ParsePalette("\t 0:#000000   +1:#ffffff  ", error);
  ASSERT_TRUE(spaced) << error;
  EXPECT_EQ(spaced->Stops()[1].colour, Rgb(255, 255, 255));
}

TEST(PaletteText, RefusesWhatIsNotAPalette) {
  std::string many;
  // 257 stops, one over the limit. Each is valid and equal positions are allowed, so their number
  // is all that can be refused.
  for (int i = 0; i < 257; ++i) many += "0.5:#000000 ";
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {"", "no stops"},
      {"   ", "no stops"},
      {"0:#000000", "2 to 256 stops, not 1"},
      {"0:#000000 1", "stop 2: not POSITION:#RRGGBB"},
      {"0#000000 1:#FFFFFF", "stop 1: not POSITION:#RRGGBB"},
      {"x:#000000 1:#FFFFFF", "stop 1: the position is not a number"},
      {"0:#00000 1:#FFFFFF", "stop 1: not a colour (#RRGGBB)"},
      {"0:#GG0000 1:#FFFFFF", "stop 1: not a colour (#RRGGBB)"},
      {"0:#000000 1:", "stop 2: not a colour (#RRGGBB)"},
      {"0:#000000 0.7:#111111 0.5:#222222", "stop 3: the position is less than"},
      {"0:#000000 nan:#111111", "stop 2: the position is not a number from 0 to 1"},
      {"0:#000000 1.5:#111111", "stop 2: the position is not a number from 0 to 1"},
      {many, "stop 257: a palette has at most 256 stops"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(ParsePalette(c.text, error)) << c.text;
    // Searched for as a fragment, since some expected texts leave out the end of the message, as
    // "the position is less than" does.
    EXPECT_NE(error.find(c.error), std::string::npos) << c.text << " -> " << error;
  }
}

// ---- GIMP gradients ---------------------------------------------------------

// A segment of each blending and colouring kind, with positions and
// colours that no stop text could hold.
constexpr char kThreeKinds[] =
    "GIMP Gradient\nName: Kinds\n3\n"
    "0 0.1 0.30000000000000004 0.1 0.2 0.3 1 1 0.5 0 1 1 0\n"
    "0.30000000000000004 0.30000000000000004 0.7 1 0.5 0 1 0.2 0.9 0.4 1 3 1\n"
    "0.7 0.95 1 0.2 0.9 0.4 1 0.123456789 0 1 1 5 2\n";

std::string Gradient(const std::vector<std::string>& segments, const std::string& name = "Test") {
  std::string text = "GIMP Gradient\nName: " + name + "\n" + std::to_string(segments.size()) + "\n";
  for (const std::string& s : segments) text += s + "\n";
  return text;
}

// One segment from black to white with the given middle and blending.
std::string BlackToWhite(double middle, int blending, int colouring = 0) {
  // In order: left, middle and right position, four numbers for the left colour with alpha last,
  // four for the right, the blending, the colouring, and two endpoint colour types. std::to_string
  // writes six decimals, enough for the middles used here.
  return "0.000000 " + std::to_string(middle) + " 1.000000 0 0 0 1 1 1 1 1 " +
         std::to_string(blending) + " " + std::to_string(colouring) + " 0 0";
}

// The colour at t against GIMP's own formulas, worked out by hand: the
// middle point and each blending function.
TEST(GimpGradient, FollowsTheBlendingFunctionsAndTheMiddlePoint) {
  // Below the middle, linear blending gives 0.5 * t / middle; above it, 0.5 + 0.5 * (t - middle) /
  // (1 - middle). For middle 0.25 and t 0.625 that is 0.5 + 0.5 * 0.5 = 0.75, or 191.25. Sphere
  // increasing at 0.5 is sqrt(1 - 0.25) = 0.866, or 220.84; decreasing is 1 - 0.866, or 34.16. The
  // step (5) is already white at the middle itself.
  const struct {
    double middle;
    int blending;
    double t;
    double grey;  // of 255
  } cases[] = {
      {0.5, 0, 0.5, 127.5},     {0.5, 0, 0.2, 51.0},       {0.25, 0, 0.25, 127.5},
      {0.25, 0, 0.625, 191.25}, {0.25, 1, 0.5625, 191.25},  // curved: pos^(1/2)
      {0.5, 2, 0.25, 37.34},                                // sine
      {0.5, 3, 0.5, 220.84},                                // sphere increasing
      {0.5, 4, 0.5, 34.16},                                 // sphere decreasing
      {0.5, 5, 0.49, 0.0},      {0.5, 5, 0.5, 255.0},      {0.75, 5, 0.7, 0.0},
  };
  for (const auto& c : cases) {
    std::string error;
    const auto read = ReadGimpGradient(Gradient({BlackToWhite(c.middle, c.blending)}), error);
    ASSERT_TRUE(read) << error;
    const Colorref colour = read->palette.ColourAt(c.t);
    // A channel is a whole number while the formula's result is not, and a curve is followed
    // through a limited number of stops; hence the tolerance of 1.
    EXPECT_NEAR(Red(colour), c.grey, 1.0)
        << "middle " << c.middle << ", blending " << c.blending << ", t " << c.t;
    // The ends get no tolerance: whatever the blending, the gradient begins and ends in exactly
    // the file's colours.
    EXPECT_EQ(read->palette.ColourAt(0.0), Rgb(0, 0, 0));
    EXPECT_EQ(read->palette.ColourAt(1.0), Rgb(255, 255, 255));
    EXPECT_LE(read->palette.Stops().size(), kMaxPaletteStops);
  }
}

// Red to blue: counter-clockwise through green, clockwise through magenta.
TEST(GimpGradient, HsvColouringGoesRoundTheWayItSays) {
  // Red has hue 0 and blue 240. Counter-clockwise (colouring 1) the hue rises, so halfway is 120,
  // green, and a quarter is 60, yellow. Clockwise (2) it falls from 360 to 240: halfway is 300,
  // magenta, and three quarters is 270, which is (127, 0, 255).
  const std::string ccw = "0 0.5 1 1 0 0 1 0 0 1 1 0 1 0 0";
  const std::string cw = "0 0.5 1 1 0 0 1 0 0 1 1 0 2 0 0";
  std::string error;
  const auto a = ReadGimpGradient(Gradient({ccw}), error);
  ASSERT_TRUE(a) << error;
  const auto b = ReadGimpGradient(Gradient({cw}), error);
  ASSERT_TRUE(b) << error;
  ExpectNear(a->palette.ColourAt(0.5), Rgb(0, 255, 0));
  ExpectNear(b->palette.ColourAt(0.5), Rgb(255, 0, 255));
  ExpectNear(a->palette.ColourAt(0.25), Rgb(255, 255, 0));  // yellow on the way
  ExpectNear(b->palette.ColourAt(0.75), Rgb(127, 0, 255));
}

TEST(GimpGradient, KeepsTheEdgesBetweenSegmentsAndItsName) {
  // Red, then at 0.4 a hard edge to blue; the file has CRLF line ends, no
  // endpoint colour types, and alpha that is not kept.
  const std::string text =
      "GIMP Gradient\r\nName: Red and Blue\r\n2\r\n"
      "0.000000 0.200000 0.400000 1 0 0 1 1 0 0 0.5 0 0\r\n"
      "0.400000 0.700000 1.000000 0 0 1 0 0 0 1 1 0 0\r\n";
  std::string error;
  const auto read = ReadGimpGradient(text, error);
  ASSERT_TRUE(read) << error;
  // No carriage return is left at the end of the name, although the line ends in CRLF.
  EXPECT_EQ(read->name, "Red and Blue");
  EXPECT_EQ(read->palette.ColourAt(0.0), Rgb(255, 0, 0));
  // The largest double below 0.4 must still be pure red; any blending across the edge would show
  // here first.
  EXPECT_EQ(read->palette.ColourAt(std::nextafter(0.4, 0.0)), Rgb(255, 0, 0));
  // At the edge itself the segment on the right decides. Its left alpha is 0, so a reader that
  // multiplied alpha into the colour would give black here instead of blue.
  EXPECT_EQ(read->palette.ColourAt(0.4), Rgb(0, 0, 255));
  EXPECT_EQ(read->palette.ColourAt(1.0), Rgb(0, 0, 255));
}

// Values a file may hold that the formulas alone would turn into nonsense.
TEST(GimpGradient, ClipsColoursAndHoldsACurveWithItsMiddleAtTheEnd) {
  std::string error;
  // Black to "2, 2, 2": clipped to white first, so a quarter of the way is
  // a quarter of white (64), not half (128).
  const auto bright = ReadGimpGradient(Gradient({"0 0.5 1 0 0 0 1 2 2 2 1 0 0"}), error);
  ASSERT_TRUE(bright) << error;
  EXPECT_NEAR(Red(bright->palette.ColourAt(0.25)), 64, 1);
  // Curved with the middle at the right end: log 1 = 0 in the exponent.
  // The colour stays black up to the end, in RGB and in HSV.
  for (const char* colouring : {"0", "1"}) {
    const auto curved = ReadGimpGradient(
        Gradient({std::string("0 1 1 0 0 0 1 1 0.5 0.25 1 1 ") + colouring}), error);
    ASSERT_TRUE(curved) << error;
    EXPECT_EQ(curved->palette.ColourAt(0.5), Rgb(0, 0, 0)) << colouring;
    // The end colour is reached at exactly 1: 0.5 * 255 = 127.5 gives 128 and 0.25 * 255 = 63.75
    // gives 64.
    EXPECT_EQ(curved->palette.ColourAt(1.0), Rgb(255, 128, 64)) << colouring;
  }
}

TEST(GimpGradient, ReadsAFileWithoutAName) {
  std::string error;
  const auto read = ReadGimpGradient("GIMP Gradient\n1\n" + BlackToWhite(0.5, 0) + "\n", error);
  ASSERT_TRUE(read) << error;
  EXPECT_EQ(read->name, "");
}

// Every segment is kept, up to the most a gradient may have, and the
// table follows each of them.
TEST(GimpGradient, ManySegmentsAreEachKept) {
  for (const std::size_t count : {std::size_t{200}, kMaxGradientSegments}) {
    std::vector<std::string> segments;
    for (std::size_t i = 0; i < count; ++i) {
      const double l = static_cast<double>(i) / static_cast<double>(count);
      const double r = static_cast<double>(i + 1) / static_cast<double>(count);
      char line[200];
      std::snprintf(line, sizeof line, "%.9f %.9f %.9f 0 0 0 1 1 1 1 1 0 0", l, (l + r) / 2, r);
      segments.push_back(line);  // each segment black to white
    }
    std::string error;
    const auto read = ReadGimpGradient(Gradient(segments), error);
    ASSERT_TRUE(read) << count << ": " << error;
    EXPECT_EQ(read->palette.Segments().size(), count);
    EXPECT_EQ(read->palette.ColourAt(0.0), Rgb(0, 0, 0));
    EXPECT_EQ(read->palette.ColourAt(1.0), Rgb(255, 255, 255));
  }
  std::vector<std::string> segments(200, "");
  for (std::size_t i = 0; i < 200; ++i) {
    char line[200];
    std::snprintf(line, sizeof line, "%.9f %.9f %.9f 0 0 0 1 1 1 1 1 0 0", i / 200.0,
                  (i + 0.5) / 200.0, (i + 1) / 200.0);
    segments[i] = line;
  }
  std::string error;
  const auto read = ReadGimpGradient(Gradient(segments), error);
  ASSERT_TRUE(read) << error;
  // Sample 1 of 255 lies 78.4% of the way into the first segment.
  EXPECT_NEAR(Red(read->palette.ColourAt(1.0 / 255.0)), 200, 1);
  // Sample 128 (at 0.50196) lies 39.2% of the way into segment 101.
  EXPECT_NEAR(Red(read->palette.ColourAt(128.0 / 255.0)), 100, 1);
}

// Gradients shaped as GIMP's own are, against colours worked out by hand
// from GIMP's formulas (app/core/gimpgradient.c): each of them is what
// stops sampled from the segments and interpolated between got wrong.
TEST(GimpGradient, GivesGimpsColoursWhereSampledStopsWentWrong) {
  std::string error;
  // A hard edge: white up to 0.5, then a segment from white to black whose
  // middle sits at its left end. Just past 0.5 the linear factor is
  // 0.5 + 0.5 x pos: at 128/255, pos = 1/255 and the grey 255 x (1 - 0.50196)
  // = 127.0.
  const auto edge = ReadGimpGradient(
      Gradient({"0 0.25 0.5 1 1 1 1 1 1 1 1 0 0", "0.5 0.5 1 1 1 1 1 0 0 0 1 0 0"}), error);
  ASSERT_TRUE(edge) << error;
  EXPECT_EQ(edge->palette.ColourAt(0.5), Rgb(255, 255, 255));
  EXPECT_EQ(edge->palette.ColourAt(128.0 / 255.0), Rgb(127, 127, 127));
  // Just past the edge, just under half.
  EXPECT_EQ(edge->palette.ColourAt(std::nextafter(0.5, 1.0)), Rgb(127, 127, 127));
  EXPECT_EQ(edge->palette.Table(256)[128], Rgb(127, 127, 127));
  // The tone's table of 4096: entry 2048 at 0.500122, 255 x 0.499878.
  EXPECT_EQ(edge->palette.Table(4096)[2048], Rgb(127, 127, 127));
  EXPECT_EQ(edge->palette.Table16(4096)[2048].red, 32759);  // 65535 x 0.499878

  // A short, steep curve: from 0.4 to 0.5 with its middle a tenth of the
  // way in, so the exponent is log 0.5 / log 0.1 = 0.30103, and 0.01 of
  // the way in the factor is 0.01^0.30103 = 0.25.
  const auto curve = ReadGimpGradient(
      Gradient({"0 0.2 0.4 0 0 0 1 0 0 0 1 0 0", "0.4 0.41 0.5 0 0 0 1 1 1 1 1 1 0",
                "0.5 0.75 1 1 1 1 1 1 1 1 1 0 0"}),
      error);
  ASSERT_TRUE(curve) << error;
  EXPECT_EQ(curve->palette.ColourAt(0.401), Rgb(64, 64, 64));    // 63.75
  EXPECT_EQ(curve->palette.ColourAt(0.41), Rgb(128, 128, 128));  // 127.5
  EXPECT_EQ(curve->palette.ColourAt(0.4), Rgb(0, 0, 0));

  // HSV: red to blue counter-clockwise (hue 0 to 2/3), then green to blue
  // clockwise (hue 1/3 down through red to 2/3). Three eighths of the way
  // the first is at hue 1/4: (0.5, 1, 0); three quarters of the way the
  // second is at hue 5/6, magenta.
  const auto hsv = ReadGimpGradient(
      Gradient({"0 0.25 0.5 1 0 0 1 0 0 1 1 0 1", "0.5 0.75 1 0 1 0 1 0 0 1 1 0 2"}), error);
  ASSERT_TRUE(hsv) << error;
  EXPECT_EQ(hsv->palette.ColourAt(0.125), Rgb(255, 255, 0));
  EXPECT_EQ(hsv->palette.ColourAt(0.1875), Rgb(128, 255, 0));
  EXPECT_EQ(hsv->palette.ColourAt(0.75), Rgb(255, 0, 0));
  EXPECT_EQ(hsv->palette.ColourAt(0.875), Rgb(255, 0, 255));
}

// What an imported gradient becomes in a listing, a .hop file and a PNG
// reads back bit for bit, either way round.
TEST(GimpGradient, ItsTextReadsBackBitForBit) {
  std::string error;
  const auto read = ReadGimpGradient(kThreeKinds, error);
  ASSERT_TRUE(read) << error;
  for (const Palette& p : {read->palette, read->palette.Reversed()}) {
    const std::string text = FormatPalette(p);
    const auto back = ParsePalette(text, error);
    ASSERT_TRUE(back) << text << ": " << error;
    EXPECT_TRUE(*back == p) << text;
    EXPECT_EQ(FormatPalette(*back), text);
    EXPECT_EQ(back->Table16(4096), p.Table16(4096));
  }
  EXPECT_EQ(FormatPalette(read->palette).substr(0, 60),
            "gimp-gradient 0,0.1,0.30000000000000004:0.1,0.2,0.3:1,0.5,0:");
  EXPECT_TRUE(read->palette.Reversed().Reversed() == read->palette);
  EXPECT_FALSE(read->palette.Reversed() == read->palette);
  EXPECT_EQ(read->palette.Reversed().ColourAt(0.2), read->palette.ColourAt(0.8));
}

TEST(GimpGradient, ItsTextRefusesWhatIsNotAGradient) {
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {"gimp-gradient", "a gradient with no segments"},
      {"gimp-gradient 0,0.5,1:0,0,0:1,1,1:linear", "segment 1: not LEFT,MIDDLE,RIGHT"},
      {"gimp-gradient 0,0.5:0,0,0:1,1,1:linear:rgb", "segment 1: the positions: not three"},
      {"gimp-gradient 0,0.5,1:0,0:1,1,1:linear:rgb", "segment 1: a colour: not three"},
      {"gimp-gradient 0,0.5,1:0,0,x:1,1,1:linear:rgb", "segment 1: a colour: not a number"},
      {"gimp-gradient 0,0.5,1:0,0,0:1,1,1:bent:rgb", "segment 1: not a blending"},
      {"gimp-gradient 0,0.5,1:0,0,0:1,1,1:linear:cmyk", "segment 1: not a colouring"},
      {"gimp-gradient 0,0.5,1:0,0,1.5:1,1,1:linear:rgb", "segment 1: a colour channel"},
      {"gimp-gradient 0,0.7,0.5:0,0,0:1,1,1:linear:rgb", "segment 1: the positions are not"},
      {"gimp-gradient 0.1,0.5,1:0,0,0:1,1,1:linear:rgb", "segment 1: it does not begin at 0"},
      {"gimp-gradient 0,0.2,0.5:0,0,0:1,1,1:linear:rgb 0.6,0.7,1:0,0,0:1,1,1:linear:rgb",
       "segment 2: it does not begin where segment 1 ends"},
      {"gimp-gradient 0,0.2,0.5:0,0,0:1,1,1:linear:rgb", "segment 1: the last segment does not"},
      {"gimp-gradient 0,nan,1:0,0,0:1,1,1:linear:rgb", "segment 1: a position is not a number"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(ParsePalette(c.text, error)) << c.text;
    EXPECT_NE(error.find(c.error), std::string::npos) << c.text << " -> " << error;
  }
}

TEST(GimpGradient, RefusesADamagedFileWithTheLine) {
  // A valid segment of 13 numbers, for the cases where the header is at fault.
  const std::string ok = "0 0.5 1 0 0 0 1 1 1 1 1 0 0";
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {"", "line 0: not a GIMP gradient"},
      {"GIMP Gradent\n1\n" + ok + "\n", "line 1: not a GIMP gradient"},
      {"GIMP Gradient\n", "line 1: the file ends before the number of segments"},
      {"GIMP Gradient\nName: x\n", "line 2: the file ends before the number of segments"},
      {"GIMP Gradient\nName: x\ntwo\n", "line 3: not a number of segments"},
      {"GIMP Gradient\nName: x\n0\n", "line 3: 0 segments; a gradient has 1 to 4096"},
      {"GIMP Gradient\nName: x\n4097\n", "line 3: 4097 segments; a gradient has 1 to 4096"},
      {"GIMP Gradient\nName: x\n99999999999\n", "line 3: not a number of segments"},
      {"GIMP Gradient\nName: x\n2\n0 0.25 0.5 0 0 0 1 1 1 1 1 0 0\n",
       "line 4: the file ends after 1 of the 2 segments"},
      {Gradient({"0 0.5 1 0 0 0 1 1 1 1"}), "line 4: segment 1: a number is missing"},
      {Gradient({"0 0.5 1 0 0 x 1 1 1 1 1 0 0"}), "line 4: segment 1: not a number"},
      {Gradient({"0 0.5 1 0 0 nan 1 1 1 1 1 0 0"}), "line 4: segment 1: not a finite number"},
      {Gradient({"0 0.5 1 0 0 0 1 1 1 1 1 6 0"}),
       "line 4: segment 1: 6 is not a number from 0 to 5"},
      {Gradient({"0 0.5 1 0 0 0 1 1 1 1 1 0 3"}),
       "line 4: segment 1: 3 is not a number from 0 to 2"},
      {Gradient({"0 0.5 1 0 0 0 1 1 1 1 1 0 0 0"}), "line 4: segment 1: a number is missing"},
      {Gradient({"0 0.5 1 0 0 0 1 1 1 1 1 0 0 0 0 0"}), "line 4: segment 1: more numbers"},
      {Gradient({"0 0.5 1 0 0 0 1 1 1 1 1 0 0 5 0"}),
       "line 4: segment 1: 5 is not a number from 0 to 4"},
      {Gradient({"0 0.7 0.5 0 0 0 1 1 1 1 1 0 0", "0.5 0.7 1 0 0 0 1 1 1 1 1 0 0"}),
       "line 4: segment 1: the positions are not left <= middle <= right"},
      {Gradient({"0.1 0.5 1 0 0 0 1 1 1 1 1 0 0"}),
       "line 4: segment 1: it begins at 0.1, not where a gradient begins (0)"},
      {Gradient({"0 0.25 0.5 0 0 0 1 1 1 1 1 0 0", "0.6 0.7 1 0 0 0 1 1 1 1 1 0 0"}),
       "line 5: segment 2: it begins at 0.6, not where segment 1 ends (0.5)"},
      {Gradient({"0 0.25 0.5 0 0 0 1 1 1 1 1 0 0", "0.5 0.7 0.9 0 0 0 1 1 1 1 1 0 0"}),
       "line 5: segment 2: the last segment ends at 0.9, not at 1"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(ReadGimpGradient(c.text, error)) << c.text;
    EXPECT_NE(error.find(c.error), std::string::npos) << c.text << " -> " << error;
  }
}

// ---- GIMP palettes ----------------------------------------------------------

TEST(GimpPalette, ReadsItsColoursEvenlySpaced) {
  // A byte-order mark, CRLF ends, comments, an empty line, a name with a comma and an entry
  // without a name must all be passed over without shifting or losing a colour.
  const std::string text =
      "\xEF\xBB\xBFGIMP Palette\r\n"
      "Name: Three Colours\r\n"
      "Columns: 3\r\n"
      "#\r\n"
      "# a comment\r\n"
      "255   0   0\tRed\r\n"
      "\r\n"
      "  0 128 255\tSky blue, light\r\n"
      "  1   2   3\r\n";
  std::string error;
  const auto read = ReadGimpPalette(text, error);
  ASSERT_TRUE(read) << error;
  EXPECT_EQ(read->name, "Three Colours");
  const auto& stops = read->palette.Stops();
  ASSERT_EQ(stops.size(), 3u);
  // Colour k of n lies at k / (n - 1), here 0, 1/2 and 1. A double holds these exactly, so they
  // are compared without tolerance.
  EXPECT_EQ(stops[0].position, 0.0);
  EXPECT_EQ(stops[0].colour, Rgb(255, 0, 0));
  EXPECT_EQ(stops[1].position, 0.5);
  EXPECT_EQ(stops[1].colour, Rgb(0, 128, 255));
  EXPECT_EQ(stops[2].position, 1.0);
  EXPECT_EQ(stops[2].colour, Rgb(1, 2, 3));
}

std::string Colours(int n) {
  std::string text = "GIMP Palette\nName: Many\n";
  for (int i = 0; i < n; ++i) text += std::to_string(i % 256) + " 0 0 Entry\n";
  return text;
}

// Up to 256 colours are stops; more (GIMP's Named_Colors has 448) are each
// kept, as ramps from one colour to the next, up to 4097.
TEST(GimpPalette, KeepsMoreColoursThanAPaletteHasStops) {
  std::string error;
  const auto full = ReadGimpPalette(Colours(256), error);
  ASSERT_TRUE(full) << error;
  EXPECT_EQ(full->palette.Stops().size(), 256u);
  EXPECT_EQ(full->palette.Stops()[255].colour, Rgb(255, 0, 0));
  for (const int n : {257, 448, 4097}) {
    const auto many = ReadGimpPalette(Colours(n), error);
    ASSERT_TRUE(many) << n << ": " << error;
    EXPECT_EQ(many->palette.Segments().size(), static_cast<std::size_t>(n - 1));
    for (const int i : {0, 1, 255, 256, n - 2, n - 1}) {
      EXPECT_EQ(many->palette.ColourAt(static_cast<double>(i) / (n - 1)), Rgb(i % 256, 0, 0))
          << n << " colours, colour " << i;
    }
  }
  EXPECT_FALSE(ReadGimpPalette(Colours(4098), error));
  EXPECT_EQ(error, "line 4100: more than 4097 colours; a palette has at most 4097");
}

TEST(GimpPalette, RefusesADamagedFileWithTheLine) {
  // A file that ends too early is reported at its last line, with "1 colour" in the singular. The
  // last case gives its length, 29, because a string made from the literal alone would stop at the
  // NUL.
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {"GIMP Palete\n0 0 0\n1 1 1\n", "line 1: not a GIMP palette"},
      {"GIMP Palette\nName: x\n",
       "line 2: the file ends after 0 colours; a palette needs at least 2"},
      {"GIMP Palette\n0 0 0 Black\n", "line 2: the file ends after 1 colour;"},
      {"GIMP Palette\n0 0 0\n255 0\n",
       "line 3: not a colour (R G B and a name): a number is missing"},
      {"GIMP Palette\n0 0 0\n256 0 0\n", "line 3: not a colour (R G B and a name): 256 is not"},
      {"GIMP Palette\n0 0 0\n0 -1 0\n", "line 3: not a colour (R G B and a name): -1 is not"},
      {"GIMP Palette\n0 0 0\nred 0 0\n",
       "line 3: not a colour (R G B and a name): not a whole number"},
      {"GIMP Palette\nColumns: many\n0 0 0\n1 1 1\n", "line 2: not a number of columns"},
      {std::string("GIMP Palette\n0 0 0\n1 1 1 Gr\0y\n", 29), "line 3: a NUL byte"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(ReadGimpPalette(c.text, error)) << c.text;
    EXPECT_NE(error.find(c.error), std::string::npos) << c.text << " -> " << error;
  }
}

// ---- files ------------------------------------------------------------------

TEST(PaletteFile, ReadsEitherKindAndRefusesOthers) {
  ScratchDir dir;
  const std::string gpl = dir / "a.gpl", ggr = dir / "a.ggr", txt = dir / "a.txt";
  const std::string gplText = "GIMP Palette\nName: P\n0 0 0\n255 255 255\n";
  const std::string ggrText = Gradient({BlackToWhite(0.5, 0)}, "G");
  WriteBytes(gpl, Bytes(gplText.begin(), gplText.end()));
  WriteBytes(ggr, Bytes(ggrText.begin(), ggrText.end()));
  WriteBytes(txt, Bytes{'h', 'i', '\n'});
  // One error string serves all the calls below; each refusal must put its own message in place of
  // what it holds.
  std::string error;
  const auto p = ReadPaletteFile(gpl, error);
  ASSERT_TRUE(p) << error;
  EXPECT_EQ(p->name, "P");
  const auto g = ReadPaletteFile(ggr, error);
  ASSERT_TRUE(g) << error;
  EXPECT_EQ(g->name, "G");
  EXPECT_FALSE(ReadPaletteFile(txt, error));
  EXPECT_NE(error.find("line 1: neither a GIMP gradient nor a GIMP palette"), std::string::npos)
      << error;
  EXPECT_FALSE(ReadPaletteFile(dir / "missing.gpl", error));
  // The system's own text for the error, without the path. A directory given as the file is
  // reported in the same way.
  EXPECT_EQ(error, "No such file or directory");
  EXPECT_FALSE(ReadPaletteFile(dir.path().string(), error));
  EXPECT_EQ(error, "Is a directory");
}

TEST(PaletteFile, RefusesAFileOverTheLimit) {
  ScratchDir dir;
  const std::string big = dir / "big.gpl";
  // Two valid colours, then one long run of '#', which reads as a comment. The contents would be
  // accepted, so the size alone decides.
  std::string text = Colours(2);
  text.resize(kMaxPaletteFileBytes + 1, '#');
  WriteBytes(big, Bytes(text.begin(), text.end()));
  std::string error;
  EXPECT_FALSE(ReadPaletteFile(big, error));
  EXPECT_EQ(error, "the file is larger than 1 MiB, the most a palette file may hold");
  // One byte less is exactly the limit and must be read. The last byte becomes a line end, which
  // closes the comment.
  text.resize(kMaxPaletteFileBytes);
  text.back() = '\n';
  WriteBytes(big, Bytes(text.begin(), text.end()));
  EXPECT_TRUE(ReadPaletteFile(big, error)) << error;
}

}  // namespace
