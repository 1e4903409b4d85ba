// Density pictures: the tone curve over given counts, the sizes a grid can
// hold, and a stopped pass left untoned.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "engine/density.h"
#include "engine/formula.h"
#include "engine/parameterset.h"
#include "engine/render.h"
#include "tests/engine/densitycases.h"
#include "tests/support/gridcounts.h"
#include "tests/support/reference.h"
#include "tests/support/renderdensity.h"

namespace {

// --- tone mapping -----------------------------------------------------------

int Brightness(Colorref c) {
  return static_cast<int>((c & 0xFF) + ((c >> 8) & 0xFF) + ((c >> 16) & 0xFF));
}

TEST(ToneTest, MoreHitsAreNeverDarkerWhenTheColoursAgree) {
  struct Case {
    double gamma, brightness;
    Colorref colour;
  };
  const Case cases[] = {{2.2, 1.0, 0xFFFFFF},
                        {0.1, 1.0, 0x3080C0},
                        {10.0, 0.01, 0xFFFFFF},
                        {1.0, 100.0, 0x010203},
                        {4.5, 3.0, 0x00FF00}};
  ParameterSet p;
  p.m_plotMode = std::string(kPlotDensitySimple);
  p.m_oversample = 1;
  p.m_width = 1000;
  p.m_height = 3;
  // Counts from 0 up past the exact part of the tone table, to the largest.
  std::vector<std::uint32_t> counts;
  for (std::uint32_t c = 0; c < 2000; ++c) counts.push_back(c);
  for (std::uint64_t c = 2000; counts.size() < 3000; c = c * 1013 / 1000 + 1) {
    counts.push_back(static_cast<std::uint32_t>(std::min<std::uint64_t>(c, UINT32_MAX)));
  }
  counts.back() = std::numeric_limits<std::uint32_t>::max();
  std::sort(counts.begin(), counts.end());
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "gamma " << c.gamma << ", brightness " << c.brightness);
    p.m_gamma = c.gamma;
    p.m_brightness = c.brightness;
    p.m_color1 = p.m_color2 = p.m_color3 = p.m_color4 = c.colour;
    const DensityGrid grid = GridOf(p, counts);
    std::vector<Colorref> pixels(counts.size(), 0xDEAD);
    ToneDensity(grid, p, pixels);
    EXPECT_EQ(pixels[0], 0u) << "no hits: black";
    for (std::size_t i = 1; i < pixels.size(); ++i) {
      ASSERT_NE(pixels[i], 0u) << counts[i] << " hits";
      for (int ch = 0; ch < 3; ++ch) {
        ASSERT_LE((pixels[i - 1] >> (8 * ch)) & 0xFF, (pixels[i] >> (8 * ch)) & 0xFF)
            << counts[i - 1] << " hits against " << counts[i];
      }
    }
  }
}

TEST(ToneTest, ACellWithMoreHitsNeverDarkensItsPixel) {
  ParameterSet p;
  p.m_plotMode = std::string(kPlotDensitySimple);
  p.m_oversample = 2;
  p.m_color1 = p.m_color2 = p.m_color3 = p.m_color4 = 0xFFFFFF;
  p.m_width = 4;
  p.m_height = 1;
  // Four pixels of 2 x 2 cells; the last cell of pixel 3 is the most hit.
  std::vector<std::uint32_t> counts = {1, 0, 1, 1, 3, 9, 0, 0,  //
                                       0, 0, 0, 1, 0, 0, 0, 50000};
  std::vector<Colorref> before(4);
  ToneDensity(GridOf(p, counts), p, before);
  for (std::size_t cell : {0u, 1u, 5u, 11u}) {
    SCOPED_TRACE(cell);
    std::vector<std::uint32_t> more = counts;
    more[cell] += 5;
    std::vector<Colorref> after(4);
    ToneDensity(GridOf(p, more), p, after);
    const int pixel = static_cast<int>((cell % 8) / 2);
    EXPECT_GE(Brightness(after[pixel]), Brightness(before[pixel]));
  }
}

TEST(ToneTest, AHitPixelIsNeverBlackAtTheDefaults) {
  for (const std::string_view mode : {kPlotDensitySimple, kPlotDensityGradient}) {
    for (const int oversample : {1, 2, 4}) {
      SCOPED_TRACE(std::string(mode) + " oversample " + std::to_string(oversample));
      ParameterSet p;  // default gamma, brightness and colours
      p.m_plotMode = std::string(mode);
      p.m_oversample = oversample;
      p.m_width = 3;
      p.m_height = 1;
      // One pixel holds the most hits there can be; one a single hit.
      std::vector<std::uint32_t> counts(static_cast<std::size_t>(3 * oversample * oversample), 0);
      counts[0] = std::numeric_limits<std::uint32_t>::max();
      counts[static_cast<std::size_t>(oversample)] = 1;  // first cell of pixel 1
      const DensityGrid grid = GridOf(p, counts);
      std::vector<Colorref> pixels(3);
      ToneDensity(grid, p, pixels);
      EXPECT_NE(pixels[0], 0u);
      EXPECT_NE(pixels[1], 0u);
      EXPECT_EQ(pixels[2], 0u);
    }
  }
}

TEST(ToneTest, SimpleRampRunsFromColourOneToColourFour) {
  ParameterSet p;
  p.m_plotMode = std::string(kPlotDensitySimple);
  p.m_oversample = 1;
  p.m_gamma = 1.0;
  p.m_brightness = 100.0;  // every channel of a lit pixel saturates, showing the hue only
  p.m_color1 = 0x0000FF;   // red
  p.m_color2 = 0x00FF00;
  p.m_color3 = 0xFF0000;
  p.m_color4 = 0xFFFFFF;  // white
  p.m_width = 2;
  p.m_height = 1;
  std::vector<Colorref> pixels(2);
  ToneDensity(GridOf(p, {1, 1000000}), p, pixels);
  EXPECT_EQ(pixels[0] & 0xFF, 0xFFu) << "few hits lean to colour 1";
  EXPECT_EQ(pixels[1], 0xFFFFFFu) << "the most hits are colour 4";
}

TEST(ToneTest, GradientShowsTheMeanColourOfTheHits) {
  ParameterSet p;
  p.m_exposure = "max";  // the tone as density pictures first had it
  p.m_vibrancy = 0.0;
  p.m_plotMode = std::string(kPlotDensityGradient);
  p.m_oversample = 1;
  p.m_width = 2;
  p.m_height = 1;
  p.m_gamma = 1.0;
  DensityGrid grid = GridOf(p, {10, 10});
  // Pixel 0: hits of mean (0x40, 0x80, 0xC0); pixel 1: half red, half blue.
  SetColourSums(grid, 1, 0, 5 * 0xFF, 0, 5 * 0xFF);
  std::vector<Colorref> pixels(2);
  ToneDensity(grid, p, pixels);
  EXPECT_EQ(pixels[0], 0xC08040u) << "the most hit pixel at brightness 1";
  EXPECT_EQ(pixels[1], 0x800080u);  // 127.5 rounded up
}

TEST(ToneTest, RetoningReadsTheCountsOnly) {
  ParameterSet p = Picture(kOrbitCases[3], kPlotDensityGradient, 2, 3);
  const DensityGrid grid = Accumulate(p);
  const std::vector<std::uint64_t> counts = AllCells(grid);
  std::vector<Colorref> first(static_cast<std::size_t>(p.m_width) * p.m_height);
  ToneDensity(grid, p, first);
  ParameterSet other = p;
  other.m_gamma = 0.5;
  other.m_brightness = 4.0;
  std::vector<Colorref> second(first.size());
  ToneDensity(grid, other, second);
  EXPECT_NE(second, first);
  std::vector<Colorref> again(first.size());
  ToneDensity(grid, p, again);
  EXPECT_EQ(again, first);
  EXPECT_EQ(AllCells(grid), counts);

  // The same as a whole pass with the other tone.
  std::vector<Colorref> whole(first.size());
  RenderDensity(other, kFirstFormula, whole);
  EXPECT_EQ(whole, second);
}

TEST(DensityGridTest, SizesThatCannotBeHeldAreRefused) {
  ParameterSet p;
  p.m_plotMode = std::string(kPlotDensityGradient);
  p.m_width = 16384;
  p.m_height = 16384;
  p.m_oversample = 4;
  EXPECT_EQ(DensityGrid::BytesFor(p), std::size_t{16384} * 16384 * 24 * 8);
  p.m_plotMode = std::string(kPlotOverwriteSimple);
  EXPECT_EQ(DensityGrid::BytesFor(p), 0u);
  p.m_plotMode = std::string(kPlotDensitySimple);
  p.m_width = 16384;
  p.m_height = 16385;  // more than 2^32 cells
  DensityGrid grid;
  EXPECT_THROW(grid.Reset(p), std::bad_alloc);
  EXPECT_TRUE(grid.Empty());
}

}  // namespace

namespace {

// A grid that has been written to is cleared in chunks, each after asking
// whether to stop: a signal need not wait for gigabytes to be zeroed.
TEST(DensityGridTest, ClearingALargeGridStopsWhenAsked) {
  ParameterSet p;
  p.m_plotMode = std::string(kPlotDensitySimple);
  p.m_width = 2048;
  p.m_height = 2048;
  p.m_oversample = 2;  // 64 MiB of counts: four chunks
  p.m_iterations = 1000;
  DensityGrid grid;
  grid.Reset(p);
  const int last = 2 * p.m_height - 1;
  SetCellHits(grid, 0, 0, 5);
  SetCellHits(grid, 0, last, 7);
  int asked = 0;
  EXPECT_FALSE(grid.Clear([&] { return ++asked == 2; }));
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(grid.CellHits(0, 0), 0u);
  EXPECT_EQ(grid.CellHits(0, last), 7u);  // not reached
  // The pass asks its progress hook, and stops before its first step (on
  // one thread: on several, the chunks of a round are cleared at once).
  int calls = 0;
  const RenderOutcome outcome = AccumulateDensity(
      p, grid, kFirstFormula,
      [&](std::int64_t done, std::int64_t) {
        EXPECT_EQ(done, 0);
        return ++calls < 2;
      },
      1);
  EXPECT_TRUE(outcome.stopped);
  EXPECT_EQ(outcome.iterations, 0);
  EXPECT_EQ(calls, 2);
  // Unstopped, every count is back to 0, on one thread and on all.
  EXPECT_TRUE(grid.Clear([] { return false; }));
  EXPECT_EQ(grid.CellHits(0, last), 0u);
  for (int y = 0; y <= last; y += 37) SetCellHits(grid, 2 * p.m_width - 1, y, 3);
  EXPECT_TRUE(grid.Clear({}, 0));
  for (int y = 0; y <= last; y += 37) EXPECT_EQ(grid.CellHits(2 * p.m_width - 1, y), 0u) << y;
}

TEST(DensityTest, AStoppedPictureIsNotToned) {
  ParameterSet p = Picture(kOrbitCases[0], kPlotDensitySimple, 1, 1);
  p.m_iterations = 4 * static_cast<std::int32_t>(kProgressInterval);
  PixelBuffer pixels(static_cast<std::size_t>(p.m_width) * static_cast<std::size_t>(p.m_height),
                     Colorref{0x123456});
  const RenderOutcome outcome = RenderDensity(
      p, kFirstFormula, pixels, [](std::int64_t, std::int64_t) { return false; }, 1);
  EXPECT_TRUE(outcome.stopped);
  EXPECT_EQ(std::count(pixels.begin(), pixels.end(), Colorref{0x123456}),
            static_cast<std::ptrdiff_t>(pixels.size()));
  RenderDensity(p, kFirstFormula, pixels, {}, 1);
  EXPECT_LT(std::count(pixels.begin(), pixels.end(), Colorref{0x123456}),
            static_cast<std::ptrdiff_t>(pixels.size()));
}

}  // namespace
