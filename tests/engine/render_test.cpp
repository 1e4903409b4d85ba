// The classic pass on orbits whose every point is known: colours, windows,
// the offsets of the picture, formulas by name and the progress hook.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/reference.h"
#include "engine/render.h"
#include "engine/threadpool.h"
#include "tests/engine/renderfixture.h"

namespace {

TEST_F(RenderTest, SimpleModesSplitHundredIterationsIntoQuarters) {
  for (std::string_view mode : {kPlotOverwriteSimple, kPlotBlendSimple}) {
    SCOPED_TRACE(mode);
    UseStaircase(64, 100, mode);
    p.m_color1 = kC1;
    p.m_color2 = kC2;
    p.m_color3 = kC3;
    p.m_color4 = kC4;
    const bool blend = mode == kPlotBlendSimple;
    Render();
    for (int i = 0; i < 100; ++i) {
      const Colorref segment = i < 25 ? kC1 : i < 50 ? kC2 : i < 75 ? kC3 : kC4;
      // Each pixel is hit once, so a blend shows half the colour over black.
      const Colorref expected = blend ? ((segment >> 1) & 0x7F7F7F) : segment;
      EXPECT_EQ(StairPixel(i), expected) << "iteration " << i;
    }
    EXPECT_EQ(StairPixel(100), 0u) << "one iteration too many";
    EXPECT_EQ(NonBlack(), 100);
  }
}

TEST_F(RenderTest, ThreeIterationsGiveColourOneNothing) {
  UseStaircase(8, 3, kPlotOverwriteSimple);
  p.m_color1 = kC1;
  p.m_color2 = kC2;
  p.m_color3 = kC3;
  p.m_color4 = kC4;
  Render();
  EXPECT_EQ(StairPixel(0), kC2);
  EXPECT_EQ(StairPixel(1), kC3);
  EXPECT_EQ(StairPixel(2), kC4);
  EXPECT_EQ(NonBlack(), 3);
}

// Black to red, red to green, green to blue: each segment starts exactly on
// its first colour, and the last iteration of a segment stops short of the
// next colour (t never reaches 1).
TEST_F(RenderTest, GradientModesSplitHundredIterationsIntoThirds) {
  UseStaircase(64, 100, kPlotOverwriteGradient);
  p.m_color1 = 0x000000;
  p.m_color2 = 0x0000FF;
  p.m_color3 = 0x00FF00;
  p.m_color4 = 0xFF0000;
  Render();
  EXPECT_EQ(StairPixel(0), 0x000000u);
  EXPECT_EQ(StairPixel(32), 0x0000F7u);  // trunc(255 * 32/33) = 247
  EXPECT_EQ(StairPixel(33), 0x0000FFu);
  EXPECT_EQ(StairPixel(65), 0x00F707u);  // trunc(255/33) = 7, 247
  EXPECT_EQ(StairPixel(66), 0x00FF00u);
  EXPECT_EQ(StairPixel(99), 0xF70700u);  // t = 33/34: 7.5 and 247.5 both truncated
  EXPECT_EQ(StairPixel(100), 0u);
  for (int i = 0; i < 100; ++i) {
    const Colorref k = StairPixel(i);
    if (i < 33) EXPECT_EQ(k & 0xFFFF00u, 0u) << i;
    else if (i < 66) EXPECT_EQ(k & 0xFF0000u, 0u) << i;
    else EXPECT_EQ(k & 0x0000FFu, 0u) << i;
  }
}

TEST_F(RenderTest, GradientOverASpanOfTwoStopsHalfWay) {
  UseStaircase(8, 6, kPlotOverwriteGradient);  // segments [0,2), [2,4), [4,6)
  p.m_color1 = 0x000000;
  p.m_color2 = 0xFFFFFF;
  p.m_color3 = 0x000000;
  p.m_color4 = 0x0000FF;
  Render();
  const Colorref expected[6] = {0x000000, 0x7F7F7F, 0xFFFFFF, 0x7F7F7F, 0x000000, 0x00007F};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(StairPixel(i), expected[i]) << "iteration " << i;
}

// The channel is (1 - t) * a + b * t, not a + (b - a) * t: from 1 to 100 at
// t = 1/3 the first gives 33.99999999999999 and so 33, the second 34.
TEST_F(RenderTest, GradientKeepsItsOrderOfOperations) {
  UseStaircase(8, 9, kPlotOverwriteGradient);  // three segments of span 3
  p.m_color1 = 0x010101;
  p.m_color2 = 0x646464;
  Render();
  EXPECT_EQ(StairPixel(0), 0x010101u);
  EXPECT_EQ(StairPixel(1), 0x212121u);
  EXPECT_EQ(StairPixel(3), 0x646464u);
}

// The sign is 0 where x is 0: from (0, 0) the default picture's first point
// is (0, 0.3), pixel (399, 281); a sign of +1 there would give x = -0.548.
// A start at -0.0 draws the same picture.
TEST_F(RenderTest, OrbitFromZeroUsesASignOfZero) {
  p = ParameterSet{};
  p.m_iterations = 1;
  Render();
  EXPECT_EQ(At(399, 281), p.m_color4);
  EXPECT_EQ(NonBlack(), 1);

  p.m_iterations = 5000;
  Render();
  const PixelBuffer fromZero = pixels;
  EXPECT_EQ(fromZero, reference::Render(p, 1));
  p.m_initialX = -0.0;
  Render();
  EXPECT_EQ(pixels, fromZero);
}

TEST_F(RenderTest, BlendApproachesButNeverReachesFullChannel) {
  const int series[] = {127, 191, 223, 239, 247, 251, 253, 254, 254, 254};
  for (std::string_view mode : {kPlotBlendSimple, kPlotBlendGradient}) {
    for (int n = 1; n <= 10; ++n) {
      SCOPED_TRACE(std::string(mode) + ", n = " + std::to_string(n));
      UseFixedPoint(n, mode);
      p.m_color1 = p.m_color2 = p.m_color3 = p.m_color4 = 0xFF00FF;  // red and blue 255
      Render();
      EXPECT_EQ(At(399, 299), static_cast<Colorref>(series[n - 1] * 0x010001));
      EXPECT_EQ(NonBlack(), 1);
    }
  }
}

TEST_F(RenderTest, OriginOfTheDefaultWindowIsPixel399x299) {
  UseFixedPoint(1, kPlotOverwriteSimple);
  Render();
  EXPECT_EQ(At(399, 299), p.m_color4);
  EXPECT_EQ(NonBlack(), 1);
}

// Overwrite (Simple) stores the colour as given, top byte included; every
// colour the pass computes has a top byte of 0.
TEST_F(RenderTest, TopByteKeptOnlyWhenTheColourIsWrittenUnchanged) {
  struct Case {
    std::string_view mode;
    Colorref expected;
  } cases[] = {{kPlotOverwriteSimple, 0xAB123456},
               {kPlotBlendSimple, 0x00091A2B},
               {kPlotOverwriteGradient, 0x00123456},
               {kPlotBlendGradient, 0x00091A2B}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    UseFixedPoint(1, c.mode);  // n = 1: the only iteration is in the last segment
    p.m_color1 = p.m_color2 = 0x00FFFFFF;
    p.m_color3 = p.m_color4 = 0xAB123456;
    Render();
    EXPECT_EQ(At(399, 299), c.expected);
  }
}

// Where single points land, with the default 800 x 600 image. One pixel is
// 10/799 world units across and 10/599 down.
TEST_F(RenderTest, PointsNearAndOutsideTheWindowEdges) {
  const double px = 10.0 / 799;
  const double py = 10.0 / 599;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    double left, right, bottom, top;
    double x, y;
    std::optional<std::pair<int, int>> pixel;
  } cases[] = {
      {"origin", -5, 5, -5, 5, 0.0, 0.0, {{399, 299}}},
      {"top-left corner", -5, 5, -5, 5, -5.0, 5.0, {{0, 0}}},
      {"bottom-right corner", -5, 5, -5, 5, 5.0, -5.0, {{799, 599}}},
      {"half a pixel left", -5, 5, -5, 5, -5.0 - 0.5 * px, 0.0, {{0, 299}}},
      {"1.5 pixels left", -5, 5, -5, 5, -5.0 - 1.5 * px, 0.0, std::nullopt},
      {"half a pixel right", -5, 5, -5, 5, 5.0 + 0.5 * px, 0.0, {{799, 299}}},
      {"1.5 pixels right", -5, 5, -5, 5, 5.0 + 1.5 * px, 0.0, std::nullopt},
      {"half a pixel above", -5, 5, -5, 5, 0.0, 5.0 + 0.5 * py, {{399, 0}}},
      {"1.5 pixels above", -5, 5, -5, 5, 0.0, 5.0 + 1.5 * py, std::nullopt},
      {"half a pixel below", -5, 5, -5, 5, 0.0, -5.0 - 0.5 * py, {{399, 599}}},
      {"1.5 pixels below", -5, 5, -5, 5, 0.0, -5.0 - 1.5 * py, std::nullopt},
      {"x = 4", -5, 5, -5, 5, 4.0, 0.0, {{719, 299}}},
      {"mirrored left-right, x = -4", 5, -5, -5, 5, -4.0, 0.0, {{719, 299}}},
      {"y = -2", -5, 5, -5, 5, 0.0, -2.0, {{399, 419}}},
      {"mirrored top-bottom, y = 2", -5, 5, 5, -5, 0.0, 2.0, {{399, 419}}},
      {"NaN", -5, 5, -5, 5, nan, 0.0, std::nullopt},
      {"infinite", -5, 5, -5, 5, 0.0, inf, std::nullopt},
      {"beyond int range", -5, 5, -5, 5, 1e300, 0.0, std::nullopt},
      {"far beyond negative", -5, 5, -5, 5, 0.0, 1e12, std::nullopt},
      {"zero width window", 1, 1, -5, 5, 1.0, 0.0, std::nullopt},
      {"zero height window", -5, 5, 2, 2, 0.0, 2.0, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    p = ParameterSet{};
    p.m_left = c.left;
    p.m_right = c.right;
    p.m_bottom = c.bottom;
    p.m_top = c.top;
    UseOneStepTo(c.x, c.y);
    Render();
    int col = -1, row = -1;
    const bool inside = WorldToPixel({p.m_left, p.m_top, p.m_right, p.m_bottom}, p.m_width,
                                     p.m_height, c.x, c.y, col, row);
    if (c.pixel) {
      EXPECT_EQ(NonBlack(), 1);
      EXPECT_EQ(At(c.pixel->first, c.pixel->second), p.m_color4);
      ASSERT_TRUE(inside);
      EXPECT_EQ(col, c.pixel->first);
      EXPECT_EQ(row, c.pixel->second);
    } else {
      EXPECT_EQ(NonBlack(), 0);
      EXPECT_FALSE(inside);
    }
  }
}

TEST_F(RenderTest, NothingRunsForUnknownModesOrNonPositiveCounts) {
  struct Case {
    const char* name;
    const char* mode;
    std::int32_t n;
  } cases[] = {
      {"unknown mode", "Overwrite", 1000},
      {"mode in lower case", "overwrite (simple)", 1000},
      {"mode with trailing blank", "Blend (Simple) ", 1000},
      {"empty mode", "", 1000},
      {"zero iterations", "Overwrite (Simple)", 0},
      {"negative iterations", "Overwrite (Gradient)", -5},
      {"most negative count", "Blend (Gradient)", std::numeric_limits<std::int32_t>::min()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UseFixedPoint(c.n, c.mode);
    // The buffer is what the screen shows: cleared, the image area is black.
    const RenderOutcome outcome = Render();
    EXPECT_EQ(outcome.iterations, 0);
    EXPECT_FALSE(outcome.stopped);
    EXPECT_EQ(NonBlack(), 0);
  }
}

TEST_F(RenderTest, ImageIsCentredInAWiderClient) {
  struct Case {
    int clientWidth, clientHeight, offsetX, offsetY;
  } cases[] = {{800, 600, 0, 0}, {801, 600, 0, 0}, {803, 601, 1, 0},
               {804, 610, 2, 5}, {799, 300, 0, 0}, {0, 0, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.clientWidth) + " x " + std::to_string(c.clientHeight));
    UseFixedPoint(1, kPlotOverwriteSimple);
    Render();
    EXPECT_EQ(CentringOffset(c.clientWidth, p.m_width), c.offsetX);
    EXPECT_EQ(CentringOffset(c.clientHeight, p.m_height), c.offsetY);
  }
}

// The view shows the buffer at its centring offsets in the client (the
// screen itself is the view's: CPlivetViewTest.paintsDuringAPassShowTheScreenImage);
// the buffer holds the plotted pixels and nothing else.
TEST_F(RenderTest, PassLeavesTheOffsetsTheBufferIsShownAt) {
  UseStaircase(8, 8, kPlotOverwriteGradient);
  p.m_color1 = 0x0000FF;
  p.m_color2 = 0x00FF00;
  p.m_color3 = 0xFF0000;
  p.m_color4 = 0xFFFFFF;
  const int clientWidth = 11;  // offset 1
  const int clientHeight = 9;  // offset 0 for an 8-pixel image (9 - 8) / 2
  Render();
  ASSERT_EQ(pixels.size(), 64u);
  EXPECT_EQ(CentringOffset(clientWidth, p.m_width), 1);
  EXPECT_EQ(CentringOffset(clientHeight, p.m_height), 0);
  EXPECT_EQ(NonBlack(), 8);
  for (Colorref v : pixels) EXPECT_EQ(v & 0xFF000000u, 0u) << std::hex << v;
}

TEST_F(RenderTest, UnmatchedFormulaNameKeepsThePreviousFormula) {
  p = ParameterSet{};
  p.m_width = 97;
  p.m_height = 61;
  p.m_iterations = 3000;
  p.m_formula = "Quadrup 2";
  p.m_a = 0.7;
  p.m_b = 1.1;
  p.m_c = 0.5;
  Render();
  ASSERT_EQ(formula, 5);
  const PixelBuffer quadrup = pixels;
  ASSERT_GT(NonBlack(), 10);

  for (const char* name : {"quadrup 2", "Quadrup 2 ", "Hopalong"}) {
    SCOPED_TRACE(name);
    p.m_formula = name;
    Render();
    EXPECT_EQ(formula, 5);
    EXPECT_EQ(pixels, quadrup);
  }
  p.m_formula = "Hopalong Formula 1";
  Render();
  EXPECT_EQ(formula, 1);
  EXPECT_NE(pixels, quadrup);
}

TEST_F(RenderTest, ProgressHookCanStopThePass) {
  UseStaircase(8, 400000, kPlotOverwriteSimple);  // leaves the image quickly
  p.m_left = -1000;
  p.m_right = 1000;
  p.m_bottom = -1000;
  p.m_top = 1000;
  p.m_width = p.m_height = 2001;
  std::vector<std::int64_t> seen;
  const RenderOutcome stopped = Render([&](std::int64_t done, std::int64_t total) {
    seen.push_back(done);
    EXPECT_EQ(total, 400000);
    return false;
  });
  EXPECT_TRUE(stopped.stopped);
  EXPECT_EQ(stopped.iterations, kProgressInterval);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], kProgressInterval);
  // Exactly the first kProgressInterval points are drawn, all in colour 1.
  ParameterSet firstChunk = p;
  firstChunk.m_iterations = static_cast<std::int32_t>(kProgressInterval);
  firstChunk.m_color2 = firstChunk.m_color3 = firstChunk.m_color4 = p.m_color1;
  EXPECT_EQ(pixels, reference::Render(firstChunk, 2));

  seen.clear();
  const RenderOutcome full = Render([&](std::int64_t done, std::int64_t) {
    seen.push_back(done);
    return true;
  });
  EXPECT_FALSE(full.stopped);
  EXPECT_EQ(full.iterations, 400000);
  ASSERT_FALSE(seen.empty());
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_EQ(seen.back(), 400000);
  EXPECT_EQ(pixels, reference::Render(p, 2));
}

}  // namespace
