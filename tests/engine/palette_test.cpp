// Palettes: OKLab both ways, the stops a palette accepts, the colours
// between them, and the shipped palettes against the tables they come from.
#include "engine/palette.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <string>

#include "engine/builtinpalettes.h"
#include "tests/support/publishedmaps.h"

namespace {

// These tests pack colours as 0x00BBGGRR, red in the lowest byte, and shift and mask them the same
// way when they read a channel back. Stops enter through Palette::Make, which gives either a
// palette or a reason for refusing; MakeOrDie serves the tests whose stops must be accepted.
// ColourAt is the yardstick for the rest: its 16-bit form, the tables and the reversed palette are
// all compared with it or with the stops. The last tests look up the shipped palettes by name and
// measure them against reference tables.
Colorref Rgb(int r, int g, int b) {
  return static_cast<Colorref>(r) | (static_cast<Colorref>(g) << 8) |
         (static_cast<Colorref>(b) << 16);
}

// Streams the reason Make gave into the failure, so a refused set of stops shows at once what was
// wrong with it.
Palette MakeOrDie(std::vector<PaletteStop> stops) {
  std::string error;
  auto p = Palette::Make(std::move(stops), error);
  EXPECT_TRUE(p) << error;
  return *p;
}

TEST(OkLab, EveryGreyAndASampleOfColoursComeBackTheSame) {
  for (int v = 0; v < 256; ++v) {
    const Colorref grey = Rgb(v, v, v);
    ASSERT_EQ(OkLabToColour(ColourToOkLab(grey)), grey) << v;
    // A grey has no colour: a and b vanish.
    const OkLab lab = ColourToOkLab(grey);
    // The tolerance is needed because the matrices are applied in floating point, so the two terms
    // cancel only nearly.
    EXPECT_NEAR(lab.a, 0.0, 1e-6) << v;
    EXPECT_NEAR(lab.b, 0.0, 1e-6) << v;
  }
  // Steps of 5 reach both 0 and 255, since 255 = 51 * 5. That is 52 values a channel and 140,608
  // colours, including every corner of the RGB cube.
  for (int r = 0; r < 256; r += 5)
    for (int g = 0; g < 256; g += 5)
      for (int b = 0; b < 256; b += 5)
        ASSERT_EQ(OkLabToColour(ColourToOkLab(Rgb(r, g, b))), Rgb(r, g, b))
            << r << " " << g << " " << b;
}

// A round trip holds for any pair of inverse matrices; these values, as
// Ottosson and CSS Color 4 publish them, hold only for the right ones.
TEST(OkLab, MatchesThePublishedValues) {
  struct Case {
    Colorref colour;
    double L, a, b;
  };
  const Case cases[] = {
      {Rgb(255, 255, 255), 1.0, 0.0, 0.0},
      {Rgb(255, 0, 0), 0.627955, 0.224863, 0.125846},
      {Rgb(0, 255, 0), 0.866440, -0.233888, 0.179498},
      {Rgb(0, 0, 255), 0.452014, -0.032457, -0.311528},
  };
  for (const Case& c : cases) {
    const OkLab lab = ColourToOkLab(c.colour);
    // A failure prints the packed colour in hex with blue first, so pure blue appears as ff0000
    // and pure red as ff.
    EXPECT_NEAR(lab.L, c.L, 1e-4) << std::hex << c.colour;
    EXPECT_NEAR(lab.a, c.a, 1e-4) << std::hex << c.colour;
    EXPECT_NEAR(lab.b, c.b, 1e-4) << std::hex << c.colour;
  }
}

// Each case breaks one rule, and the reason is matched as a substring, so the message may say more
// around it. Stops are numbered from 1 in the message: a NaN in the second entry is reported as
// stop 2.
TEST(Palette, RefusesBadStopsWithTheReason) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    std::vector<PaletteStop> stops;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {{}, "2 to 256 stops, not 0"},
      {{{0.0, 0}}, "2 to 256 stops, not 1"},
      {std::vector<PaletteStop>(257, PaletteStop{0.5, 0}), "2 to 256 stops, not 257"},
      {{{0.0, 0}, {nan, 0}}, "stop 2: the position is not a number from 0 to 1"},
      {{{-0.25, 0}, {1.0, 0}}, "stop 1: the position is not a number from 0 to 1"},
      {{{0.0, 0}, {1.5, 0}}, "stop 2: the position is not a number from 0 to 1"},
      {{{0.0, 0}, {0.6, 0}, {0.4, 0}}, "stop 3: the position is less than"},
      {{{0.0, 0}, {1.0, 0x01000000}}, "stop 2: the colour has bits above 0xFFFFFF"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(Palette::Make(c.stops, error));
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  }
  std::string error;
  // 256 is the largest count accepted. It also shows that equal positions are allowed, even for
  // all the stops, and that a palette need not begin at 0 or end at 1.
  EXPECT_TRUE(Palette::Make(std::vector<PaletteStop>(256, PaletteStop{0.5, 0}), error));
}

TEST(Palette, IsExactlyEachStopsColourAtItsPositionAndBeyondTheEnds) {
  const Palette p = MakeOrDie({{0.125, Rgb(10, 20, 30)},
                               {0.5, Rgb(200, 0, 90)},
                               {0.75, Rgb(1, 254, 3)},
                               {0.875, Rgb(255, 255, 255)}});
  for (const PaletteStop& s : p.Stops()) {
    EXPECT_EQ(p.ColourAt(s.position), s.colour);
    const Rgb16 wide = p.ColourAt16(s.position);
    // Multiplying by 257 repeats the byte, 0xAB to 0xABAB, so 255 becomes exactly 65535 and a stop
    // loses nothing in the wide form.
    EXPECT_EQ(wide.red, (s.colour & 0xFF) * 257);
    EXPECT_EQ(wide.green, ((s.colour >> 8) & 0xFF) * 257);
    EXPECT_EQ(wide.blue, ((s.colour >> 16) & 0xFF) * 257);
  }
  EXPECT_EQ(p.ColourAt(0.0), Rgb(10, 20, 30));
  EXPECT_EQ(p.ColourAt(-3.0), Rgb(10, 20, 30));
  // NaN compares false with everything, so a search for its interval has no natural answer; the
  // rule is that it takes the first stop's colour.
  EXPECT_EQ(p.ColourAt(std::numeric_limits<double>::quiet_NaN()), Rgb(10, 20, 30));
  EXPECT_EQ(p.ColourAt(1.0), Rgb(255, 255, 255));
  EXPECT_EQ(p.ColourAt(std::numeric_limits<double>::infinity()), Rgb(255, 255, 255));
}

// Halfway from black to white is half the OKLab lightness: linear light
// 0.125, sRGB 99. A blend of the sRGB bytes would give 128, of linear light
// 188.
TEST(Palette, InterpolatesInOkLab) {
  const Palette grey = MakeOrDie({{0.0, Rgb(0, 0, 0)}, {1.0, Rgb(255, 255, 255)}});
  EXPECT_EQ(grey.ColourAt(0.5), Rgb(99, 99, 99));
  const Rgb16 wide = grey.ColourAt16(0.5);
  // Half the lightness cubed is 0.125, which gives about 25465 of 65535. Widening the 8-bit result
  // would give 99 * 257 = 25443, so the tolerance of 1 proves that the wide colour is not made
  // from the narrow one.
  EXPECT_NEAR(wide.red, 65535.0 * LinearToSrgb(0.125), 1.0);
  EXPECT_EQ(wide.red, wide.green);
  EXPECT_EQ(wide.red, wide.blue);
  // Lightness rises evenly along the ramp.
  double last = -1.0;
  for (int i = 0; i <= 16; ++i) {
    const double L = ColourToOkLab(grey.ColourAt(i / 16.0)).L;
    EXPECT_GT(L, last);
    EXPECT_NEAR(L, i / 16.0, 0.006) << i;  // within the rounding to 8 bits near black
    last = L;
  }
}

// At a shared position the later stop wins: the colour is red up to the last double below 0.5 and
// blue from 0.5 itself, with no blend between them.
TEST(Palette, TwoStopsAtOnePositionChangeTheColourThere) {
  const Colorref red = Rgb(255, 0, 0), blue = Rgb(0, 0, 255);
  const Palette p = MakeOrDie({{0.0, red}, {0.5, red}, {0.5, blue}, {1.0, blue}});
  EXPECT_EQ(p.ColourAt(0.25), red);
  EXPECT_EQ(p.ColourAt(std::nextafter(0.5, 0.0)), red);
  EXPECT_EQ(p.ColourAt(0.5), blue);
  EXPECT_EQ(p.ColourAt(0.75), blue);
}

TEST(Palette, ReversedRunsTheOtherWay) {
  const Palette p =
      MakeOrDie({{0.0, Rgb(0, 0, 0)}, {0.25, Rgb(250, 10, 10)}, {1.0, Rgb(20, 240, 255)}});
  // Reversing turns the order of the stops and moves each position t to 1 - t, so the middle stop
  // goes from 0.25 to 0.75 and the positions still rise.
  const Palette r = p.Reversed();
  ASSERT_EQ(r.Stops().size(), 3u);
  EXPECT_EQ(r.Stops()[0].position, 0.0);
  EXPECT_EQ(r.Stops()[0].colour, Rgb(20, 240, 255));
  EXPECT_EQ(r.Stops()[1].position, 0.75);
  EXPECT_EQ(r.Stops()[2].position, 1.0);
  EXPECT_EQ(r.Stops()[2].colour, Rgb(0, 0, 0));
  // Positions k / 64 mirror exactly, so the colours must be the same.
  for (int k = 0; k <= 64; ++k) EXPECT_EQ(r.ColourAt(1.0 - k / 64.0), p.ColourAt(k / 64.0)) << k;
  EXPECT_FALSE(r == p);
  EXPECT_TRUE(r.Reversed() == p);  // every position here is exact in binary
}

TEST(Palette, TableHoldsTheColoursAtEvenSteps) {
  const Palette p =
      MakeOrDie({{0.0, Rgb(5, 6, 7)}, {0.3, Rgb(90, 200, 30)}, {1.0, Rgb(250, 2, 99)}});
  for (std::size_t n : {2u, 3u, 4096u}) {
    const std::vector<Colorref> table = p.Table(n);
    const std::vector<Rgb16> wide = p.Table16(n);
    ASSERT_EQ(table.size(), n);
    ASSERT_EQ(wide.size(), n);
    EXPECT_EQ(table.front(), Rgb(5, 6, 7));
    EXPECT_EQ(table.back(), Rgb(250, 2, 99));
    // The stride of 97 looks at 43 entries of the largest table but only entry 0 of the two small
    // ones. Their last entries are covered by the checks on the ends.
    for (std::size_t i = 0; i < n; i += 97) {
      // Dividing by n - 1 rather than n puts the last entry exactly at 1, on the last stop.
      const double t = static_cast<double>(i) / static_cast<double>(n - 1);
      EXPECT_EQ(table[i], p.ColourAt(t));
      EXPECT_EQ(wide[i], p.ColourAt16(t));
      // The 16-bit colour rounds to the 8-bit one.
      EXPECT_NEAR(wide[i].red / 257.0, table[i] & 0xFF, 0.5 + 1e-9);
    }
  }
}

TEST(Palette, EqualityIsBitForBit) {
  const Palette a = MakeOrDie({{0.0, 0}, {0.1, 0x123456}, {1.0, 0xFFFFFF}});
  EXPECT_TRUE(a == MakeOrDie({{0.0, 0}, {0.1, 0x123456}, {1.0, 0xFFFFFF}}));
  // The next double after 0.1 differs in its last bit only, so a comparison with a tolerance would
  // wrongly call these palettes equal.
  EXPECT_FALSE(a == MakeOrDie({{0.0, 0}, {std::nextafter(0.1, 1.0), 0x123456}, {1.0, 0xFFFFFF}}));
  EXPECT_FALSE(a == MakeOrDie({{0.0, 0}, {0.1, 0x123457}, {1.0, 0xFFFFFF}}));
  EXPECT_FALSE(a == MakeOrDie({{0.0, 0}, {1.0, 0xFFFFFF}}));
  // -0 is taken as 0, so it is the same palette.
  EXPECT_TRUE(a == MakeOrDie({{-0.0, 0}, {0.1, 0x123456}, {1.0, 0xFFFFFF}}));
}

TEST(BuiltinPalettes, ClassicComesFirstAndHasNoStops) {
  const std::vector<std::string_view> names = BuiltinPaletteNames();
  ASSERT_GE(names.size(), 17u);
  EXPECT_EQ(names.front(), "Classic");
  EXPECT_TRUE(IsBuiltinPaletteName("Classic"));
  EXPECT_TRUE(IsBuiltinPaletteName("classic"));
  // A null result does not mean an unknown name: Classic is a valid name without a palette behind
  // it. Callers need IsBuiltinPaletteName to tell the two apart.
  EXPECT_EQ(FindBuiltinPalette("Classic"), nullptr);
  EXPECT_FALSE(IsBuiltinPaletteName("Viridiss"));
  EXPECT_FALSE(IsBuiltinPaletteName(""));
  ASSERT_NE(FindBuiltinPalette("VIRIDIS"), nullptr);
  // Lookup ignores case, but the entry keeps its own spelling.
  EXPECT_EQ(FindBuiltinPalette("VIRIDIS")->name, "Viridis");
  std::set<std::string> lower;
  for (std::string_view name : names) {
    std::string l(name);
    std::transform(l.begin(), l.end(), l.begin(), [](unsigned char c) { return std::tolower(c); });
    // Names must differ even after lowering, because two that differed only in case could not be
    // told apart by the lookup. The insert reports false for a repeat.
    EXPECT_TRUE(lower.insert(l).second) << name;
  }
  for (const char* name : {"Viridis", "Magma", "Inferno", "Plasma", "Cividis", "Turbo", "Fire",
                           "Ice", "Ocean", "Sunset", "Grey"})
    EXPECT_NE(FindBuiltinPalette(name), nullptr) << name;
  for (const BuiltinPalette& p : BuiltinPalettes()) {
    EXPECT_EQ(p.palette.Stops().front().position, 0.0) << p.name;
    EXPECT_EQ(p.palette.Stops().back().position, 1.0) << p.name;
  }
}

// The stops of each published map, through OKLab, against the whole table
// they were taken from: within 2.5 of 255 in every channel of every entry.
TEST(BuiltinPalettes, PublishedMapsReproduceTheirTables) {
  struct Case {
    const char* name;
    // A pointer to rows of three doubles, red, green and blue from 0 to 1. It carries no length,
    // so the loops rely on every table having 256 rows.
    const double (*table)[3];
  };
  const Case cases[] = {
      {"Viridis", publishedmaps::kViridis}, {"Magma", publishedmaps::kMagma},
      {"Inferno", publishedmaps::kInferno}, {"Plasma", publishedmaps::kPlasma},
      {"Cividis", publishedmaps::kCividis}, {"Turbo", publishedmaps::kTurbo},
  };
  for (const Case& c : cases) {
    const BuiltinPalette* builtin = FindBuiltinPalette(c.name);
    ASSERT_NE(builtin, nullptr) << c.name;
    // With 256 entries, entry i lies at i / 255, in step with row i of the reference table.
    const std::vector<Colorref> table = builtin->palette.Table(256);
    double worst = 0.0;
    for (int i = 0; i < 256; ++i)
      for (int ch = 0; ch < 3; ++ch) {
        const double ours =
            static_cast<double>((table[static_cast<std::size_t>(i)] >> (8 * ch)) & 0xFF);
        // The reference value is scaled but not rounded, so the rounding of our own byte, up to
        // 0.5, counts towards the limit of 2.5.
        worst = std::max(worst, std::fabs(ours - c.table[i][ch] * 255.0));
      }
    EXPECT_LE(worst, 2.5) << c.name;
    // The ends are the published ends, rounded.
    EXPECT_EQ(table.front() & 0xFF, static_cast<Colorref>(c.table[0][0] * 255.0 + 0.5)) << c.name;
    // Adding 0.5 before the cast, which truncates, rounds to the nearest byte. Red is compared at
    // the first entry and blue at the last.
    EXPECT_EQ((table.back() >> 16) & 0xFF, static_cast<Colorref>(c.table[255][2] * 255.0 + 0.5))
        << c.name;
  }
}

}  // namespace

// The stops the gradient editor offers for a palette of many stops or a
// gradient: few, and the same colours at 256 positions to within 2 of 255,
// a hard edge too.
TEST(FewStops, GiveThePalettesColoursWithFewStops) {
  std::vector<std::pair<std::string, Palette>> palettes;
  for (const BuiltinPalette& b : BuiltinPalettes()) palettes.emplace_back(b.name, b.palette);
  std::string error;
  // White to 0.5, then a hard edge to grey and a ramp down to black.
  const auto edge = Palette::MakeGradient(
      {{0.0, 0.25, 0.5, {1, 1, 1}, {1, 1, 1}}, {0.5, 0.5, 1.0, {1, 1, 1}, {0, 0, 0}}}, error);
  ASSERT_TRUE(edge) << error;
  palettes.emplace_back("edge", *edge);
  for (const auto& [name, palette] : palettes) {
    const std::vector<PaletteStop> stops = FewStops(palette, 2);
    const auto made = Palette::Make(stops, error);
    ASSERT_TRUE(made) << name << ": " << error;
    const std::vector<Colorref> want = palette.Table(256), got = made->Table(256);
    for (std::size_t i = 0; i < 256; ++i) {
      for (const int shift : {0, 8, 16}) {
        EXPECT_NEAR(static_cast<int>((got[i] >> shift) & 0xFF),
                    static_cast<int>((want[i] >> shift) & 0xFF), 2)
            << name << " at " << i;
      }
    }
    // No more stops than the palette has, and the published maps' 86 come
    // down to at most 22 (Turbo's; Magma's 12).
    if (!palette.IsGradient()) {
      EXPECT_LE(stops.size(), std::max<std::size_t>(palette.Stops().size(), 6)) << name;
    }
    EXPECT_LE(stops.size(), 22u) << name;
  }
  // White to the edge, a stop each side of it, and a few along the ramp
  // (straight in sRGB, bent in OKLab).
  EXPECT_LE(FewStops(*edge, 2).size(), 6u);
}
