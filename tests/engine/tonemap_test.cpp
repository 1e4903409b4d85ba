// The tone of density pictures: exposure, vibrancy, background, palettes in
// Density (Simple), 16 bits a channel and smoothing, on counts made by hand.
#include "engine/tonemap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numeric>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "engine/builtinpalettes.h"
#include "engine/density.h"
#include "engine/palettetext.h"
#include "engine/parameterset.h"
#include "engine/render.h"
#include "tests/support/gridcounts.h"
#include "tests/support/smoothingreference.h"

namespace {

// Channel 0 is red in the lowest byte, 1 green and 2 blue: of 0xC08040 they are 0x40, 0x80 and
// 0xC0.
int Channel(Colorref c, int ch) { return static_cast<int>((c >> (8 * ch)) & 0xFF); }

// Fields not set here keep the defaults of ParameterSet, so a test that depends on another one has
// to set it itself.
ParameterSet Picture(std::string_view mode, int width, int height, int oversample) {
  ParameterSet p;
  p.m_plotMode = std::string(mode);
  p.m_width = width;
  p.m_height = height;
  p.m_oversample = oversample;
  return p;
}

// A grid of `counts` (fine cells row by row); in Density (Gradient) every
// hit of colour `colour`.
DensityGrid GridOf(const ParameterSet& p, const std::vector<std::uint64_t>& counts,
                   Colorref colour = 0xC08040) {
  DensityGrid grid;
  grid.Reset(p);
  const int fineWidth = p.m_width * p.m_oversample;
  for (std::size_t i = 0; i < counts.size(); ++i) {
    SetCellHits(grid, static_cast<int>(i) % fineWidth, static_cast<int>(i) / fineWidth, counts[i]);
  }
  if (grid.Kind() == DensityKind::Gradient) {
    for (int y = 0; y < p.m_height; ++y) {
      for (int x = 0; x < p.m_width; ++x) {
        const std::uint64_t n = grid.PixelHits(x, y);
        SetColourSums(grid, x, y, (colour & 0xFF) * n, ((colour >> 8) & 0xFF) * n,
                      ((colour >> 16) & 0xFF) * n);
      }
    }
  }
  return grid;
}

// Copies the built-in palette into a shared pointer, the form in which ToneOptions takes one.
std::shared_ptr<const Palette> Builtin(std::string_view name) {
  const BuiltinPalette* found = FindBuiltinPalette(name);
  EXPECT_NE(found, nullptr) << name;
  return std::make_shared<const Palette>(found->palette);
}

std::vector<Colorref> Tone(const DensityGrid& grid, const ToneOptions& o, int threads = 0) {
  // The buffer starts at a value that is not black, so an unlit pixel that the tone fails to write
  // does not pass for background.
  std::vector<Colorref> pixels(static_cast<std::size_t>(grid.Width()) * grid.Height(), 0xDEAD);
  ToneDensity(grid, o, pixels, threads);
  return pixels;
}

// Counts from 1 up past the exact part of the tone table to the largest a
// cell holds, in order.
std::vector<std::uint64_t> RisingCounts() {
  std::vector<std::uint64_t> counts = {0};
  for (std::uint64_t c = 1; c < 2000; ++c) counts.push_back(c);
  // From 2000 on each count is about 1.3 percent above the one before: 2000, 2027, 2054 and so on.
  // The thousand steps end in the hundreds of millions, and the last entry is then replaced by the
  // largest 32-bit count.
  for (std::uint64_t c = 2000; counts.size() < 3000; c = c * 1013 / 1000 + 1) {
    counts.push_back(std::min<std::uint64_t>(c, UINT32_MAX));
  }
  counts.back() = std::numeric_limits<std::uint32_t>::max();
  std::sort(counts.begin(), counts.end());
  return counts;
}

constexpr Exposure kExposures[] = {Exposure::Max, Exposure::Auto, Exposure::Equalize};

TEST(ToneMapTest, MoreHitsAreNeverDarkerInEveryExposure) {
  const std::vector<std::uint64_t> counts = RisingCounts();
  // One row at oversample 1 gives each count a pixel of its own, so pixel i shows counts[i] and
  // neighbours can be compared directly.
  const ParameterSet p = Picture(kPlotDensitySimple, static_cast<int>(counts.size()), 1, 1);
  const DensityGrid grid = GridOf(p, counts);
  struct Case {
    double gamma, brightness, vibrancy;
  };
  // The cases reach from gamma 0.1, where the tone is raised to the power 10, to gamma 10, where
  // the power is 0.1, and from a brightness that leaves the picture nearly black to one that clips
  // most of it.
  const Case cases[] = {
      {2.2, 1.0, 1.0}, {0.1, 1.0, 0.0}, {10.0, 0.01, 0.5}, {1.0, 100.0, 1.0}, {4.5, 3.0, 0.25}};
  for (const Exposure exposure : kExposures) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message()
                   << "exposure " << static_cast<int>(exposure) << ", gamma " << c.gamma
                   << ", brightness " << c.brightness << ", vibrancy " << c.vibrancy);
      ToneOptions o;
      o.exposure = exposure;
      o.gamma = c.gamma;
      o.brightness = c.brightness;
      o.vibrancy = c.vibrancy;
      // A grey ramp rises in all three channels. In a palette where a channel falls along the way,
      // that channel could drop although the tone went up.
      o.palette = Builtin("Grey");
      const std::vector<Colorref> pixels = Tone(grid, o);
      EXPECT_EQ(pixels[0], 0u) << "no hits: the background";
      // For brightness below 1 just the order of the pixels is checked, not that the brightest one
      // is lit.
      if (c.brightness >= 1.0) {
        EXPECT_NE(pixels.back(), 0u);
      }
      for (std::size_t i = 1; i < pixels.size(); ++i) {
        for (int ch = 0; ch < 3; ++ch) {
          ASSERT_LE(Channel(pixels[i - 1], ch), Channel(pixels[i], ch))
              << counts[i - 1] << " hits against " << counts[i];
        }
      }
    }
  }
}

// The tone as density pictures have always had it, written out on its own:
// each cell's (log(1 + n) / log(1 + most)) ^ (1 / gamma), their mean, the
// colour along Colors 1 to 4 (or the hits' mean colour) times tone x
// brightness, each channel rounded up and clipped at 255.
std::vector<Colorref> ToneOfBefore(const DensityGrid& grid, const ParameterSet& p) {
  const int os = grid.Oversample();
  std::uint64_t most = 0;
  for (int fy = 0; fy < grid.Height() * os; ++fy) {
    for (int fx = 0; fx < grid.Width() * os; ++fx) most = std::max(most, grid.CellHits(fx, fy));
  }
  const Colorref ramp[4] = {p.m_color1, p.m_color2, p.m_color3, p.m_color4};
  std::vector<Colorref> out;
  for (int y = 0; y < grid.Height(); ++y) {
    for (int x = 0; x < grid.Width(); ++x) {
      double sum = 0.0;
      for (int sy = 0; sy < os; ++sy) {
        for (int sx = 0; sx < os; ++sx)
          sum += ToneOf(grid.CellHits(x * os + sx, y * os + sy), most, p.m_gamma);
      }
      const double tone = sum / (os * os);
      double c[3];
      for (int ch = 0; ch < 3; ++ch) {
        if (grid.Kind() == DensityKind::Gradient) {
          c[ch] = static_cast<double>(ColourSum(grid, x, y, ch)) / grid.PixelHits(x, y);
        } else {
          const double u = std::min(tone, 1.0) * 3.0;
          const int k = std::min(static_cast<int>(u), 2);
          const double f = u - k;
          c[ch] = (1 - f) * Channel(ramp[k], ch) + f * Channel(ramp[k + 1], ch);
        }
      }
      Colorref pixel = 0;
      for (int ch = 0; ch < 3 && sum > 0.0; ++ch) {
        const double v = c[ch] * (tone * p.m_brightness);
        const Colorref byte = v >= 255.0 ? 255 : static_cast<Colorref>(std::ceil(v));
        pixel |= byte << (8 * ch);
      }
      out.push_back(pixel);
    }
  }
  return out;
}

TEST(ToneMapTest, MaxWithoutVibrancyIsTheToneDensityPicturesAlwaysHad) {
  for (const std::string_view mode : {kPlotDensitySimple, kPlotDensityGradient}) {
    for (const int os : {1, 2, 3}) {
      SCOPED_TRACE(std::string(mode) + " oversample " + std::to_string(os));
      ParameterSet p = Picture(mode, 23, 7, os);
      p.m_gamma = 1.7;
      p.m_brightness = 1.9;
      std::vector<std::uint64_t> counts(static_cast<std::size_t>(23 * 7 * os * os));
      // The remainder runs over 0 to 60 and is 0 at every 61st cell, so the grid has empty cells.
      // Every fifth cell is multiplied by 300, which takes the largest counts to 18000.
      for (std::size_t i = 0; i < counts.size(); ++i)
        counts[i] = (i * 7919 % 61) * (i % 5 == 0 ? 300 : 1);
      const DensityGrid grid = GridOf(p, counts, 0x20A0F0);
      // Gamma, brightness and the four colours come from p. The fields set below are those
      // ToneOfBefore does not have; p's defaults would bring auto exposure and full vibrancy.
      ToneOptions o = ToneOptionsOf(p);
      o.exposure = Exposure::Max;
      o.vibrancy = 0.0;
      o.background = 0;
      o.palette = nullptr;
      EXPECT_EQ(Tone(grid, o), ToneOfBefore(grid, p));
    }
  }
}

TEST(ToneMapTest, AutoExposureIsNotDarkenedByAFewHotCells) {
  // 1000 cells of 10 hits and three of a million.
  std::vector<std::uint64_t> counts(1003, 10);
  // The hot cells sit at the start, the middle and the end of the row, so pixel 1 is an ordinary
  // cell right beside one.
  counts[0] = counts[500] = counts[1002] = 1000000;
  const ParameterSet p = Picture(kPlotDensitySimple, 1003, 1, 1);
  const DensityGrid grid = GridOf(p, counts);
  ToneOptions o;
  o.palette = Builtin("Grey");
  o.exposure = Exposure::Max;
  // Against a million hits, 10 hits reach log(11) / log(1000001), about 0.17 of the scale before
  // gamma.
  EXPECT_LT(Channel(Tone(grid, o)[1], 0), 160) << "max: dark beside the hot cells";
  o.exposure = Exposure::Auto;
  const std::vector<Colorref> pixels = Tone(grid, o);
  EXPECT_EQ(pixels[1], 0xFFFFFFu) << "auto: the white point is at the 10-hit cells";
  // A hot cell lies far above the white point and is held at white.
  EXPECT_EQ(pixels[500], 0xFFFFFFu);
}

TEST(ToneMapTest, EqualizeSpreadsTheLitCellsEvenlyByRank) {
  // Equal numbers of cells of 1, 5, 40 and 100000 hits.
  std::vector<std::uint64_t> counts;
  // The four groups of 25 start at pixels 0, 25, 50 and 75, which are the ones read below. The
  // unlit cell added after them is pixel 100 and takes no part in the ranks, or the shares would
  // not be whole quarters.
  for (const std::uint64_t n : {1, 5, 40, 100000}) counts.insert(counts.end(), 25, n);
  counts.push_back(0);
  const ParameterSet p = Picture(kPlotDensitySimple, static_cast<int>(counts.size()), 1, 1);
  ToneOptions o;
  // With four equal colours the position along the ramp does not matter, and a channel shows the
  // intensity alone: 0.25 * 255 = 63.75 becomes 64, which is 0x40.
  o.colours[0] = o.colours[1] = o.colours[2] = o.colours[3] = 0xFFFFFF;
  o.exposure = Exposure::Equalize;
  o.gamma = 1.0;  // white at the tone's share
  const std::vector<Colorref> pixels = Tone(GridOf(p, counts), o);
  // A quarter, a half, three quarters and all of 255, rounded up.
  EXPECT_EQ(pixels[0], 0x404040u);
  EXPECT_EQ(pixels[25], 0x808080u);
  EXPECT_EQ(pixels[50], 0xC0C0C0u);
  EXPECT_EQ(pixels[75], 0xFFFFFFu);
  EXPECT_EQ(pixels[100], 0u);
}

TEST(ToneMapTest, VibrancyKeepsTheHueOfAColourBrighterThanWhite) {
  const ParameterSet p = Picture(kPlotDensityGradient, 2, 1, 1);
  const DensityGrid grid = GridOf(p, {1000, 3}, 0xC08040);  // (0x40, 0x80, 0xC0)
  ToneOptions o;
  // Pixel 0 has the most hits, so its tone is 1 and the brightness alone drives it past white:
  // even the smallest channel, 64 * 100, is far above 255.
  o.exposure = Exposure::Max;
  o.brightness = 100.0;
  o.vibrancy = 0.0;
  EXPECT_EQ(Tone(grid, o)[0], 0xFFFFFFu) << "each channel clipped: white";
  // Scaling by 255 / 192 takes (64, 128, 192) to (85, 170, 255). Half vibrancy lies midway between
  // that and white: (170, 212.5, 255), with the middle channel rounded up to 213.
  o.vibrancy = 1.0;
  EXPECT_EQ(Tone(grid, o)[0], 0xFFAA55u) << "scaled down by the largest channel";
  o.vibrancy = 0.5;
  EXPECT_EQ(Tone(grid, o)[0], 0xFFD5AAu) << "half way";
}

TEST(ToneMapTest, VibrancyKeepsTheSaturationOfADimPixel) {
  const ParameterSet p = Picture(kPlotDensityGradient, 2, 1, 1);
  const DensityGrid grid = GridOf(p, {100000, 1}, 0xC08040);
  ToneOptions o;
  o.exposure = Exposure::Max;
  o.vibrancy = 1.0;
  const Colorref dim = Tone(grid, o)[1];
  // A black pixel would satisfy the proportions below without showing anything.
  ASSERT_NE(dim, 0u);
  // The channels keep the colour's proportions 1 : 2 : 3 (to the rounding up).
  EXPECT_NEAR(Channel(dim, 1), 2 * Channel(dim, 0), 2) << std::hex << dim;
  // Rounding up adds less than 1 to a channel, which counts threefold on the right. Channels of
  // 10.1, 20.2 and 30.3 become 11, 21 and 31, and 31 is 2 away from 33.
  EXPECT_NEAR(Channel(dim, 2), 3 * Channel(dim, 0), 3) << std::hex << dim;
  // ... at the colour's full value: brighter than the colour as it is.
  o.vibrancy = 0.0;
  EXPECT_GT(Channel(dim, 2), Channel(Tone(grid, o)[1], 2));
}

TEST(ToneMapTest, ThePictureLiesOverTheBackgroundByItsIntensity) {
  const ParameterSet p = Picture(kPlotDensitySimple, 3, 1, 1);
  const DensityGrid grid = GridOf(p, {0, 1, 4000});
  for (const double vibrancy : {0.0, 1.0}) {
    ToneOptions o;
    o.exposure = Exposure::Max;
    o.vibrancy = vibrancy;
    // The background has no blue and the picture nothing but blue, so in the result channel 2
    // measures the picture and channel 1 how much of the background shows through.
    o.background = 0x00FF20;                                               // (0x20, 0xFF, 0)
    o.colours[0] = o.colours[1] = o.colours[2] = o.colours[3] = 0xFF0000;  // blue
    const std::vector<Colorref> pixels = Tone(grid, o);
    EXPECT_EQ(pixels[0], 0x00FF20u) << "unlit: the background";
    EXPECT_EQ(pixels[2], 0xFF0000u) << "at full intensity the background does not show";
    // A dim pixel: some blue, most of the background.
    EXPECT_GT(Channel(pixels[1], 2), 0);
    EXPECT_LT(Channel(pixels[1], 2), 0xFF);
    EXPECT_GT(Channel(pixels[1], 1), 0x80);
    EXPECT_LE(Channel(pixels[1], 1), 0xFF);
    std::vector<Rgb16> wide(3);
    ToneDensity16(grid, o, wide);
    // A background byte is widened by 257, which repeats it: 0x20 becomes 0x2020, and 0xFF reaches
    // the full 0xFFFF.
    EXPECT_EQ(wide[0], (Rgb16{0x2020, 0xFFFF, 0}));
    EXPECT_EQ(wide[2], (Rgb16{0, 0, 0xFFFF}));
  }
}

// A lit pixel of intensity a = min(tone x brightness, 1) over background B
// covers a of it with its colour C: in no channel is it darker than
// (1 - a) x B + a x min(B, C), the background with the colour's own
// darkness laid over a of it. So a faint pixel is never darker than the
// background, and a pixel is darker than it only where its colour is. With
// a black background a palette's colour stays the pixel as it is.
TEST(ToneMapTest, ALitPixelIsNeverDarkerThanTheBackgroundBeneathIt) {
  std::vector<std::shared_ptr<const Palette>> palettes = {nullptr};  // Colors 1 to 4
  for (const BuiltinPalette& b : BuiltinPalettes())
    palettes.push_back(std::make_shared<const Palette>(b.palette));
  for (const char* text : {"0:#000000 0.5:#FF0000 1:#FFFF00",  // no blue; no green at first
                           "gimp-gradient 0,0.5,0.5:0,0,0:1,1,1:linear:rgb "
                           "0.5,0.5,1:1,0,0:0,0,0.2:curved:hsv-cw"}) {
    std::string error;
    const auto parsed = ParsePalette(text, error);
    ASSERT_TRUE(parsed) << error;
    palettes.push_back(std::make_shared<const Palette>(*parsed));
  }
  const auto channel = [](const ToneColour& c, int ch) {
    return ch == 0 ? c.r : ch == 1 ? c.g : c.b;
  };
  for (const auto& palette : palettes) {
    for (const Colorref background : {0x402018u, 0xFFFFFFu, 0x008080u, 0x000000u}) {
      for (const double brightness : {0.5, 1.0, 3.0}) {
        for (const bool sixteen : {false, true}) {
          ToneOptions o;
          o.palette = palette;
          o.background = background;
          o.brightness = brightness;
          o.vibrancy = 0.0;
          const PixelTone tone(o, sixteen);
          ToneOptions under = o;
          under.background = 0;
          const PixelTone bare(under, sixteen);
          const ToneColour bg{static_cast<double>(background & 0xFF),
                              static_cast<double>((background >> 8) & 0xFF),
                              static_cast<double>((background >> 16) & 0xFF)};
          for (int i = 1; i <= 1000; ++i) {
            const double t = i / 1000.0;
            const double a = std::min(t * brightness, 1.0);
            const ToneColour out = tone.Simple(t);
            // The colour the pixel has over black: its light.
            const ToneColour light = bare.Simple(t);
            for (int ch = 0; ch < 3; ++ch) {
              // The colour at full intensity whose light this is.
              const double colour = palette ? channel(light, ch) : channel(light, ch) / a;
              const double floor =
                  (1 - a) * channel(bg, ch) + a * std::min(channel(bg, ch), colour);
              ASSERT_GE(channel(out, ch), floor - 1e-9)
                  << (palette ? FormatPalette(*palette).substr(0, 40) : "Classic") << " over "
                  << std::hex << background << std::dec << ", t " << t << ", channel " << ch;
            }
            if (background == 0) {
              EXPECT_EQ(PixelTone::To8(out), PixelTone::To8(light));
            }
          }
        }
      }
    }
  }
}

// The picture of the halo: Magma, equalized, over a dark blue. No lit
// pixel is darker than the background in every channel.
TEST(ToneMapTest, APaletteOverABackgroundHasNoDarkHalo) {
  const std::vector<std::uint64_t> counts = RisingCounts();
  const ParameterSet p = Picture(kPlotDensitySimple, static_cast<int>(counts.size()), 1, 1);
  const DensityGrid grid = GridOf(p, counts);
  ToneOptions o;
  o.exposure = Exposure::Equalize;
  o.gamma = 0.18;
  o.palette = Builtin("Magma");
  o.background = 0x402018;  // #182040
  const std::vector<Colorref> pixels = Tone(grid, o);
  for (std::size_t i = 1; i < pixels.size(); ++i) {
    const Colorref c = pixels[i];
    EXPECT_FALSE(Channel(c, 0) < 0x18 && Channel(c, 1) < 0x20 && Channel(c, 2) < 0x40)
        << "pixel " << i << " of " << counts[i] << " hits: " << std::hex << c;
  }
}

TEST(ToneMapTest, TheSimplePaletteRunsFromItsFirstColourToItsLast) {
  const ParameterSet p = Picture(kPlotDensitySimple, 2, 1, 1);
  const DensityGrid grid = GridOf(p, {1, 1000000});
  ToneOptions o;
  o.exposure = Exposure::Max;
  o.vibrancy = 0.0;
  o.palette = Builtin("Viridis");
  EXPECT_EQ(Tone(grid, o)[1], o.palette->ColourAt(1.0)) << "the most hits: the last colour";
  // Reversed, the end of the palette is its former first colour, so a tone that kept reading the
  // old end would fail here.
  o.palette = std::make_shared<const Palette>(o.palette->Reversed());
  EXPECT_EQ(Tone(grid, o)[1], o.palette->ColourAt(1.0));
}

TEST(ToneMapTest, TheGradientPaletteColoursAPixelByTheMeanPositionOfItsHits) {
  const ParameterSet p = Picture(kPlotDensityGradient, 3, 1, 1);
  // Hits at the start of the orbit (grey 0), at its end (255), and half
  // and half (mean 127.5): the greys kPositionColours give.
  DensityGrid grid = GridOf(p, {4000, 4000, 4000});
  SetColourSums(grid, 0, 0, 0, 0, 0);
  SetColourSums(grid, 1, 0, 255 * 4000, 255 * 4000, 255 * 4000);
  SetColourSums(grid, 2, 0, 255 * 2000, 255 * 2000, 255 * 2000);
  grid.SetCountsPositions(true);
  ToneOptions o;
  o.exposure = Exposure::Max;
  o.vibrancy = 0.0;
  o.palette = Builtin("Turbo");
  const std::vector<Colorref> pixels = Tone(grid, o);
  EXPECT_EQ(pixels[1], o.palette->ColourAt(1.0));
  // The start and the middle, to half a grey.
  for (const auto& [pixel, t] : {std::pair{0, 0.0}, std::pair{2, 0.5}}) {
    for (int ch = 0; ch < 3; ++ch) {
      EXPECT_NEAR(Channel(pixels[pixel], ch), Channel(o.palette->ColourAt(t), ch), 6) << pixel;
    }
  }
  // Without a palette the positions show as what they are, greys.
  o.palette = nullptr;
  EXPECT_EQ(Tone(grid, o)[1], 0xFFFFFFu);
}

TEST(ToneMapTest, SixteenBitsAreTheEightBitToneFinerToTheRoundingUp) {
  for (const std::string_view mode : {kPlotDensitySimple, kPlotDensityGradient}) {
    for (const Exposure exposure : kExposures) {
      SCOPED_TRACE(std::string(mode) + " exposure " + std::to_string(static_cast<int>(exposure)));
      const std::vector<std::uint64_t> counts = RisingCounts();
      const ParameterSet p = Picture(mode, static_cast<int>(counts.size()), 1, 1);
      const DensityGrid grid = GridOf(p, counts, 0x3080C0);
      ToneOptions o;
      o.exposure = exposure;
      o.vibrancy = 0.5;
      o.brightness = 1.5;
      const std::vector<Colorref> narrow = Tone(grid, o);
      std::vector<Rgb16> wide(narrow.size());
      ToneDensity16(grid, o, wide);
      // The counts are in rising order, so the number of changes between neighbours measures how
      // many steps each depth tells apart.
      std::size_t levels = 0;
      for (std::size_t i = 0; i < narrow.size(); ++i) {
        // Adding 256 before dividing by 257 is a whole-number ceiling. A channel of 63.75 is 16384
        // in 16 bits, and (16384 + 256) / 257 gives 64, the same as rounding 63.75 up.
        const std::uint16_t w[3] = {wide[i].red, wide[i].green, wide[i].blue};
        for (int ch = 0; ch < 3; ++ch) {
          // ceil(257 v) / 257 rounds up to ceil(v).
          ASSERT_EQ((w[ch] + 256) / 257, Channel(narrow[i], ch)) << i << " channel " << ch;
        }
        if (i > 0 && !(wide[i] == wide[i - 1])) ++levels;
      }
      std::size_t narrowLevels = 0;
      for (std::size_t i = 1; i < narrow.size(); ++i) narrowLevels += narrow[i] != narrow[i - 1];
      EXPECT_GT(levels, narrowLevels) << "16 bits tell apart what 8 bits cannot";
    }
  }
}

// ---- smoothing ---------------------------------------------------------------

TEST(ToneMapTest, SmoothingSpreadsALoneHitOverTheRadius) {
  // An odd side gives the picture a middle pixel, (15, 15), with more than the radius free on each
  // side of it.
  const int side = 31;
  const ParameterSet p = Picture(kPlotDensitySimple, side, side, 1);
  std::vector<std::uint64_t> counts(static_cast<std::size_t>(side * side), 0);
  counts[15 * side + 15] = 1;
  ToneOptions o;
  o.exposure = Exposure::Auto;
  o.smoothing = 5.0;
  const std::vector<Colorref> pixels = Tone(GridOf(p, counts), o);
  for (int y = 0; y < side; ++y) {
    // The second check compares each pixel with the one a quarter turn about the middle takes it
    // to, so a filter that treats rows and columns differently fails.
    for (int x = 0; x < side; ++x) {
      // The reach is a square of 11 by 11 pixels, not a disc. Channels are rounded up, so even the
      // faint share at a corner such as (10, 10) is not black.
      const bool inside = std::abs(x - 15) <= 5 && std::abs(y - 15) <= 5;
      EXPECT_EQ(pixels[static_cast<std::size_t>(y * side + x)] != 0, inside) << x << ", " << y;
      // The same in each direction.
      EXPECT_EQ(pixels[static_cast<std::size_t>(y * side + x)],
                pixels[static_cast<std::size_t>(x * side + (side - 1 - y))]);
    }
  }
}

TEST(ToneMapTest, SmoothingLeavesADenseCellSharp) {
  const int side = 11;
  const ParameterSet p = Picture(kPlotDensitySimple, side, side, 2);
  std::vector<std::uint64_t> counts(static_cast<std::size_t>(side * side * 4), 0);
  counts[10 * 2 * side + 10] = 100000;  // fine cell (10, 10): pixel (5, 5)
  ToneOptions o;
  o.exposure = Exposure::Max;
  o.smoothing = 4.0;
  const std::vector<Colorref> smoothed = Tone(GridOf(p, counts), o);
  o.smoothing = 0.0;
  // Equality over the whole picture also shows that the dense cell gave nothing to its empty
  // neighbours.
  EXPECT_EQ(smoothed, Tone(GridOf(p, counts), o));
}

TEST(ToneMapTest, SmoothingKeepsEveryHitInsideThePicture) {
  const DensitySmoothing filter(6.0);
  const int W = 40, H = 30;
  std::vector<float> values(W * H, 0.0f);
  std::vector<std::uint8_t> levels(W * H, DensitySmoothing::kNone);
  double total = 0.0;
  for (int i = 0; i < 12; ++i) {
    // The hits keep to columns 8 to 31 and rows 8 to 21, at least 8 cells from each border. With a
    // radius of 6 no share can fall outside, so the total of 518 has to survive.
    const int x = 8 + (i * 7) % 24, y = 8 + (i * 5) % 14;
    const float n = static_cast<float>(1 + i * i);
    values[y * W + x] += n;
    total += n;
  }
  // Spread works on the values in place, so the level of each cell is taken from its own hits
  // before that.
  for (std::size_t i = 0; i < values.size(); ++i) levels[i] = filter.LevelOf(values[i]);
  const float lone = values[8 * W + 8];  // i = 0: one hit
  ASSERT_EQ(lone, 1.0f);
  const std::span<float> channels[] = {values};
  filter.Spread(W, H, levels, channels, 0);
  EXPECT_NEAR(std::accumulate(values.begin(), values.end(), 0.0), total, 1e-3);
  EXPECT_LT(values[8 * W + 8], 0.1f) << "the lone hit spread";
  // This cell is 5 to the right of the lone hit, within the radius of 6.
  EXPECT_GT(values[8 * W + 13], 0.0f) << "to the radius";
}

// The spread, however it is computed, gives every value of the plain
// reference bit for bit: sparse and dense fields, every level, pictures
// narrower and lower than a kernel, one channel and four, on 1 to all
// threads. (A picture narrower than a kernel once wrote past its rows.)
TEST(ToneMapTest, SmoothingGivesTheReferenceValuesBitForBit) {
  struct Case {
    int width, height;
    double radius;
    double density;  // the share of cells with hits
  };
  const Case cases[] = {
      {3, 40, 20.0, 0.5},  {40, 3, 20.0, 0.5}, {1, 1, 10.0, 1.0},    {97, 61, 1.0, 0.3},
      {97, 61, 2.5, 0.05}, {97, 61, 6.0, 0.6}, {130, 90, 20.0, 0.2}, {64, 200, 40.0, 0.9},
  };
  std::mt19937 random(5);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + ", radius " +
                 std::to_string(c.radius));
    const DensitySmoothing filter(c.radius);
    const std::size_t n = static_cast<std::size_t>(c.width) * static_cast<std::size_t>(c.height);
    std::vector<std::vector<float>> channels(4, std::vector<float>(n, 0.0f));
    std::vector<std::uint8_t> levels(n);
    std::uniform_real_distribution<double> share(0.0, 1.0);
    for (std::size_t i = 0; i < n; ++i) {
      if (share(random) >= c.density) continue;
      // Counts over every level, from one hit to far past the last.
      const auto hits = static_cast<float>(std::ldexp(1.0, static_cast<int>(random() % 24)) +
                                           static_cast<double>(random() % 7));
      channels[0][i] = hits;
      channels[1][i] = hits * 0.25f;
      channels[2][i] = random() % 3 == 0 ? 0.0f : hits * 3.0f;  // no colour in some cells
      channels[3][i] = static_cast<float>(random() % 1000);
      levels[i] = filter.LevelOf(hits);
    }
    for (std::size_t i = 0; i < n; ++i) {
      if (channels[0][i] == 0.0f) levels[i] = filter.LevelOf(0.0);
    }
    std::vector<std::vector<float>> expected = channels;
    for (std::vector<float>& channel : expected) {
      ReferenceSpread(c.radius, c.width, c.height, levels, channel);
    }
    for (const int threads : {1, 3, 0}) {
      std::vector<std::vector<float>> spread = channels;
      std::vector<std::span<float>> spans(spread.begin(), spread.end());
      filter.Spread(c.width, c.height, levels, spans, threads);
      for (std::size_t k = 0; k < 4; ++k) {
        EXPECT_EQ(std::memcmp(spread[k].data(), expected[k].data(), n * sizeof(float)), 0)
            << "channel " << k << ", " << threads << " threads";
      }
    }
  }
}

TEST(ToneMapTest, SmoothedPicturesAreTheSameForAnyNumberOfThreads) {
  for (const std::string_view mode : {kPlotDensitySimple, kPlotDensityGradient}) {
    SCOPED_TRACE(mode);
    ParameterSet p = Picture(mode, 160, 120, 2);
    p.m_iterations = 200000;
    p.m_orbits = 3;
    p.m_spread = 0.3;
    DensityGrid grid;
    grid.Reset(p);
    AccumulateDensity(p, grid, kFirstFormula);
    ToneOptions o = ToneOptionsOf(p);
    o.exposure = Exposure::Equalize;
    o.vibrancy = 1.0;
    o.smoothing = 7.5;
    const std::vector<Colorref> one = Tone(grid, o, 1);
    EXPECT_EQ(Tone(grid, o, 2), one);
    EXPECT_EQ(Tone(grid, o, 7), one);
    o.smoothing = 0.0;
    EXPECT_NE(Tone(grid, o, 1), one);
  }
}

}  // namespace

// ---- the classic modes ---------------------------------------------------------

std::vector<Colorref> Classic(const ParameterSet& p) {
  std::vector<Colorref> pixels(static_cast<std::size_t>(p.m_width) * p.m_height);
  RenderAttractor(p, kFirstFormula, pixels);
  return pixels;
}

TEST(ToneMapTest, TheToneFieldsLeaveTheClassicModesAsTheyWereOnClassic) {
  for (const std::string_view mode : kPlotModes) {
    SCOPED_TRACE(mode);
    ParameterSet p = Picture(mode, 200, 150, 2);
    p.m_iterations = 100000;
    const std::vector<Colorref> before = Classic(p);
    // The palette is still Classic at this point, so the picture may not change in any mode.
    p.m_exposure = "equalize";
    p.m_vibrancy = 0.3;
    p.m_background = 0x102030;
    p.m_smoothing = 5.0;
    EXPECT_EQ(Classic(p), before);
    // A palette colours the gradient modes only.
    p.m_palette = "Viridis";
    const bool gradient = mode == kPlotOverwriteGradient || mode == kPlotBlendGradient;
    // One comparison covers both outcomes: the simple modes must match the earlier picture and the
    // gradient modes must differ from it.
    EXPECT_EQ(Classic(p) == before, !gradient);
  }
}

TEST(ToneMapTest, TheClassicGradientTakesThePalettesColourAlongTheOrbit) {
  // Overwrite is needed here: blending mixes colours into ones that are not in the table.
  ParameterSet p = Picture(kPlotOverwriteGradient, 200, 150, 2);
  p.m_iterations = 100000;
  p.m_palette = "Magma";
  // The pass must give exactly the colours of a table with 4096 entries, so a colour interpolated
  // between two entries would not be found.
  const std::vector<Colorref> table = PaletteOf(p)->Table(4096);
  const std::vector<Colorref> pixels = Classic(p);
  std::size_t lit = 0;
  for (const Colorref c : pixels) {
    if (c == 0) continue;
    ++lit;
    ASSERT_NE(std::find(table.begin(), table.end(), c), table.end()) << std::hex << c;
  }
  // The loop skips black pixels and would pass on an empty picture.
  EXPECT_GT(lit, 1000u);
  // Reversed, the orbit runs the other way through the palette.
  p.m_paletteReversed = 1;
  EXPECT_NE(Classic(p), pixels);
}

TEST(ToneMapTest, APaletteIsItsStopsWhenStoredWholeElseItsName) {
  ParameterSet p;
  // Without a palette object the colours come from Colors 1 to 4.
  EXPECT_EQ(PaletteOf(p), nullptr) << "Classic";
  p.m_palette = "viridis";
  ASSERT_NE(PaletteOf(p), nullptr);
  EXPECT_TRUE(*PaletteOf(p) == FindBuiltinPalette("Viridis")->palette) << "any case";
  p.m_palette = "My own";
  p.m_paletteStops = "0:#000000 0.25:#FF0000 1:#FFFFFF";
  ASSERT_NE(PaletteOf(p), nullptr);
  EXPECT_EQ(PaletteOf(p)->Stops().size(), 3u);
  p.m_paletteReversed = 1;
  // Reversing mirrors the positions: the middle stop moves from 0.25 to 1 - 0.25 = 0.75.
  EXPECT_EQ(PaletteOf(p)->Stops()[1].position, 0.75);
  std::string error;
  p.m_paletteStops = "0:#000000";
  EXPECT_EQ(PaletteOf(p, &error), nullptr);
  EXPECT_NE(error.find("2 to 256 stops"), std::string::npos) << error;
  // With no stops stored the name is all there is, and as no built-in palette has it, the error
  // has to mention it.
  p.m_paletteStops.clear();
  EXPECT_EQ(PaletteOf(p, &error), nullptr);
  EXPECT_NE(error.find("My own"), std::string::npos) << error;
}

namespace {

TEST(ToneMapTest, AChannelRoundsUpAsTheLibraryCeilingDoes) {
  // The rounding of a toned channel, on either side of whole values and
  // at the ends of the scale; 16 bits are the 8-bit channel times 257.
  std::vector<double> values = {1e-300, 0.25, 0.5, 1.0, 127.5, 254.0, 254.5};
  for (const double whole : {1.0, 2.0, 100.0, 254.0}) {
    // The neighbours of a whole value must part: just below 100 rounds up to 100, just above it to
    // 101. A rounding that adds almost 1 and truncates could miss this.
    values.push_back(std::nextafter(whole, 0.0));
    values.push_back(std::nextafter(whole, 300.0));
  }
  values.push_back(std::nextafter(255.0, 0.0));
  for (const double v : values) {
    SCOPED_TRACE(v);
    const Colorref expected = static_cast<Colorref>(std::ceil(v));
    EXPECT_EQ(PixelTone::To8({v, v, 0.0}), expected | (expected << 8));
    // The product is rounded up after the scaling, not before: 0.5 gives ceil(128.5) = 129,
    // whereas widening the rounded byte would give 257.
    const auto wide = static_cast<std::uint16_t>(std::min(std::ceil(v * 257.0), 65535.0));
    const Rgb16 c = PixelTone::To16({v, 0.0, v});
    EXPECT_EQ(c.red, wide);
    EXPECT_EQ(c.green, 0);
    EXPECT_EQ(c.blue, wide);
  }
  // Values from 255 up are held at 255 and negative ones at 0. A NaN becomes 0 as well; converting
  // it to an integer directly would be undefined.
  EXPECT_EQ(PixelTone::To8({255.0, 300.0, -1.0}), 0x00FFFFu);
  EXPECT_EQ(PixelTone::To8({std::nan(""), 0.0, 0.0}), 0u);
}

}  // namespace
