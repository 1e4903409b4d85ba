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

namespace {

constexpr Colorref kDirty = 0xDEADBEEF;

class RenderTest : public ::testing::Test {
 protected:
  // Renders p into a buffer that starts dirty, so that a pass which forgets
  // to clear it shows.
  RenderOutcome Render(const RenderProgress& progress = {}) {
    pixels.assign(static_cast<std::size_t>(p.m_width) * p.m_height, kDirty);
    return RenderAttractor(p, pixels, view, progress);
  }
  Colorref At(int c, int r) const { return pixels[static_cast<std::size_t>(r) * p.m_width + c]; }
  int NonBlack() const {
    return static_cast<int>(std::count_if(pixels.begin(), pixels.end(),
                                          [](Colorref v) { return v != 0; }));
  }

  // An orbit that visits a new pixel at every iteration: formula 2 with
  // B = 0 and C = -1 maps (x, y) to (y, 1 + x), so from (0, 0) it climbs the
  // staircase (0,1), (1,1), (1,2), (2,2), ... In a window from 0 to W - 1
  // and 0 to H - 1 world units are pixels, and iteration i lands at
  // StairPixel(i).
  void UseStaircase(int size, std::int32_t n, std::string_view mode) {
    p = ParameterSet{};
    p.m_formula = "Hopalong Formula 2";
    p.m_a = 1.0;
    p.m_b = 0.0;
    p.m_c = -1.0;
    p.m_width = size;
    p.m_height = size;
    p.m_left = 0.0;
    p.m_right = size - 1;
    p.m_bottom = 0.0;
    p.m_top = size - 1;
    p.m_iterations = n;
    p.m_plotMode = std::string(mode);
  }
  Colorref StairPixel(int i) const {
    const int x = (i % 2 == 0) ? i / 2 : (i + 1) / 2;
    const int y = (i % 2 == 0) ? i / 2 + 1 : (i + 1) / 2;
    return At(x, p.m_height - 1 - y);
  }

  // An orbit that stays at (0, 0): formula 2 with A = B = C = 0.
  void UseFixedPoint(std::int32_t n, std::string_view mode) {
    p = ParameterSet{};
    p.m_formula = "Hopalong Formula 2";
    p.m_a = p.m_b = p.m_c = 0.0;
    p.m_iterations = n;
    p.m_plotMode = std::string(mode);
  }

  // One step lands on (target x, target y): formula 2 with B = C = 0 maps
  // (x0, y0) to (y0, A).
  void UseOneStepTo(double tx, double ty) {
    p.m_formula = "Hopalong Formula 2";
    p.m_b = p.m_c = 0.0;
    p.m_a = ty;
    p.m_initialY = tx;
    p.m_initialX = 0.0;
    p.m_iterations = 1;
    p.m_plotMode = std::string(kPlotOverwriteSimple);
  }

  ParameterSet p;
  RenderView view;
  PixelBuffer pixels;
};

constexpr Colorref kC1 = 0x112233, kC2 = 0x445566, kC3 = 0x778899, kC4 = 0xAABBCC;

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
    view.clientWidth = c.clientWidth;
    view.clientHeight = c.clientHeight;
    view.offsetX = view.offsetY = 77;
    Render();
    EXPECT_EQ(view.offsetX, c.offsetX);
    EXPECT_EQ(view.offsetY, c.offsetY);
  }
}

// The view shows the buffer at the offsets the pass leaves in it (the
// screen itself is the view's: CPlivetViewTest.paintsDuringAPassShowTheScreenImage);
// the buffer holds the plotted pixels and nothing else.
TEST_F(RenderTest, PassLeavesTheOffsetsTheBufferIsShownAt) {
  UseStaircase(8, 8, kPlotOverwriteGradient);
  p.m_color1 = 0x0000FF;
  p.m_color2 = 0x00FF00;
  p.m_color3 = 0xFF0000;
  p.m_color4 = 0xFFFFFF;
  view.clientWidth = 11;  // offset 1
  view.clientHeight = 9;  // offset 0 for an 8-pixel image (9 - 8) / 2
  Render();
  ASSERT_EQ(pixels.size(), 64u);
  EXPECT_EQ(view.offsetX, 1);
  EXPECT_EQ(view.offsetY, 0);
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
  ASSERT_EQ(view.formulaId, 5);
  const PixelBuffer quadrup = pixels;
  ASSERT_GT(NonBlack(), 10);

  for (const char* name : {"quadrup 2", "Quadrup 2 ", "Hopalong"}) {
    SCOPED_TRACE(name);
    p.m_formula = name;
    Render();
    EXPECT_EQ(view.formulaId, 5);
    EXPECT_EQ(pixels, quadrup);
  }
  p.m_formula = "Hopalong Formula 1";
  Render();
  EXPECT_EQ(view.formulaId, 1);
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

TEST(SegmentsTest, BoundariesForSmallAndHugeCounts) {
  struct Case {
    std::int32_t n;
    PlotMode mode;
    std::vector<std::pair<std::int64_t, std::int64_t>> bounds;
  } cases[] = {
      {100, PlotMode::OverwriteSimple, {{0, 25}, {25, 50}, {50, 75}, {75, 100}}},
      {100, PlotMode::BlendSimple, {{0, 25}, {25, 50}, {50, 75}, {75, 100}}},
      {100, PlotMode::OverwriteGradient, {{0, 33}, {33, 66}, {66, 100}}},
      {100, PlotMode::BlendGradient, {{0, 33}, {33, 66}, {66, 100}}},
      {3, PlotMode::OverwriteSimple, {{0, 0}, {0, 1}, {1, 2}, {2, 3}}},
      {2, PlotMode::OverwriteGradient, {{0, 0}, {0, 1}, {1, 2}}},
      // 3 * n no longer fits in 32 bits above 715,827,882.
      {715827883, PlotMode::OverwriteSimple,
       {{0, 178956970}, {178956970, 357913941}, {357913941, 536870912}, {536870912, 715827883}}},
      {2147483647, PlotMode::BlendSimple,
       {{0, 536870911},
        {536870911, 1073741823},
        {1073741823, 1610612735},
        {1610612735, 2147483647}}},
      {2147483647, PlotMode::OverwriteGradient,
       {{0, 715827882}, {715827882, 1431655764}, {1431655764, 2147483647}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("n = " + std::to_string(c.n) + ", mode " + std::to_string(int(c.mode)));
    ParameterSet p;
    p.m_iterations = c.n;
    Segment out[4];
    const int count = SegmentsOf(c.mode, p, out);
    ASSERT_EQ(count, static_cast<int>(c.bounds.size()));
    for (int s = 0; s < count; ++s) {
      EXPECT_EQ(out[s].start, c.bounds[s].first) << "segment " << s;
      EXPECT_EQ(out[s].end, c.bounds[s].second) << "segment " << s;
    }
  }
}

TEST(SegmentsTest, ColoursOfEachSegment) {
  ParameterSet p;
  p.m_color1 = kC1;
  p.m_color2 = kC2;
  p.m_color3 = kC3;
  p.m_color4 = kC4;
  Segment out[4];
  ASSERT_EQ(SegmentsOf(PlotMode::BlendSimple, p, out), 4);
  const Colorref simple[4] = {kC1, kC2, kC3, kC4};
  for (int s = 0; s < 4; ++s) EXPECT_EQ(out[s].from, simple[s]);
  ASSERT_EQ(SegmentsOf(PlotMode::BlendGradient, p, out), 3);
  const Colorref from[3] = {kC1, kC2, kC3}, to[3] = {kC2, kC3, kC4};
  for (int s = 0; s < 3; ++s) {
    EXPECT_EQ(out[s].from, from[s]);
    EXPECT_EQ(out[s].to, to[s]);
  }
}

// A count read from a file far above what the dialog allows: the pass
// starts in colour 1 at iteration 0 and reports the full count.
TEST_F(RenderTest, HugeCountStartsInTheFirstSegment) {
  for (std::string_view mode : {kPlotOverwriteSimple, kPlotOverwriteGradient}) {
    SCOPED_TRACE(mode);
    UseStaircase(8, std::numeric_limits<std::int32_t>::max(), mode);
    p.m_left = p.m_bottom = -1000;
    p.m_right = p.m_top = 1000;
    p.m_width = p.m_height = 2001;
    p.m_color1 = 0x0000FF;
    p.m_color2 = p.m_color3 = p.m_color4 = 0x00FF00;
    std::int64_t total = 0;
    const RenderOutcome outcome = Render([&](std::int64_t, std::int64_t t) {
      total = t;
      return false;
    });
    EXPECT_EQ(total, std::numeric_limits<std::int32_t>::max());
    EXPECT_EQ(outcome.iterations, kProgressInterval);
    // The first point is (0, 1): pixel (1000, 999) with the window's scale.
    EXPECT_EQ(At(1000, 999), 0x0000FFu);
  }
}

// Parameters under which each formula's orbit stays mostly in the window;
// the picture is then compared as a whole with the plain implementation.
struct OrbitCase {
  int id;
  double a, b, c, d, e, rotation;
  double extent;
};
const OrbitCase kOrbits[] = {
    {1, 0.1, 1.8, 0.1, 0.7, -1.5, 0.0, 10.0},
    {2, -0.5, 2.5, -0.9, -2.9, -1.2, 0.0, 5.0},
    {3, 0.3, 0.3, 0.3, 0.3, 0.3, 0.0, 10.0},
    {4, 0.1, -0.1, 0.5, 1.3, 0.5, 0.0, 10.0},
    {5, 1.2, 0.7, 0.1, 0.7, 1.8, 0.0, 10.0},
    {6, 1.9, -0.6, 0.2, -0.9, -1.4, 0.0, 10.0},
    {7, 1.8, 0.4, 0.1, 1.1, -1.0, 0.0, 10.0},
    {8, 0.4, 0.4, -0.1, 0.5, -0.1, 0.0, 2.0},
    {9, 1.4, 0.1, 0.5, -1.8, -0.4, 0.0, 10.0},
    {10, -0.6, -0.2, -0.7, -1.3, -1.0, 0.0, 10.0},
    {11, 1.7, 0.8, -1.0, 0.5, -0.9, 0.0, 10.0},
    {12, 0.1, -0.1, -1.5, 0.7, -0.1, 0.0, 10.0},
    {13, -0.2, 0.3, 0.9, 1.0, -1.0, 0.0, 10.0},
    {14, 1.9, 0.3, 0.1, 1.4, -0.5, 0.0, 10.0},
    {15, -0.7, 0.8, 1.1, -1.6, -0.6, 0.0, 10.0},
    {16, 1.7, 0.1, 0.2, 0.7, -0.9, 0.0, 10.0},
    {17, -1.2, 0.2, 1.2, -1.7, 0.7, 0.0, 10.0},
    {18, -0.3, 0.4, -0.9, -1.8, -0.9, 0.0, 10.0},
};

class WholePictureTest : public ::testing::TestWithParam<OrbitCase> {};

struct Window {
  const char* name;
  double left, right, bottom, top;
};

// The orbit of `o` in `mode` over `w`, in four distinct colours.
ParameterSet OrbitPicture(const OrbitCase& o, std::string_view mode, const Window& w,
                          std::int32_t iterations, int width, int height) {
  ParameterSet p;
  p.m_formula = std::string(FormulaLabel(o.id));
  p.m_plotMode = std::string(mode);
  p.m_a = o.a;
  p.m_b = o.b;
  p.m_c = o.c;
  p.m_d = o.d;
  p.m_e = o.e;
  p.m_rotation = o.rotation;
  p.m_initialX = 0.1;
  p.m_initialY = -0.05;
  p.m_iterations = iterations;
  p.m_width = width;
  p.m_height = height;
  p.m_left = w.left;
  p.m_right = w.right;
  p.m_bottom = w.bottom;
  p.m_top = w.top;
  p.m_color1 = 0x2040FF;
  p.m_color2 = 0xFF8010;
  p.m_color3 = 0x10FF80;
  p.m_color4 = 0x8010FF;
  return p;
}

std::int64_t Lit(const std::vector<std::uint32_t>& pixels) {
  return std::count_if(pixels.begin(), pixels.end(), [](auto v) { return v != 0; });
}

TEST_P(WholePictureTest, EveryModeAndWindowMatchesThePlainRender) {
  const OrbitCase& o = GetParam();
  const double x = o.extent;
  const Window windows[] = {{"centred", -x, x, -x, x},
                            {"mirrored", x, -x, x, -x},
                            {"off-centre", -0.3 * x, 0.8 * x, -0.9 * x, 0.2 * x}};
  for (std::string_view mode : kPlotModes) {
    for (const Window& w : windows) {
      SCOPED_TRACE(std::string(mode) + ", " + w.name);
      const ParameterSet p = OrbitPicture(o, mode, w, 4001, 97, 61);
      PixelBuffer pixels(97 * 61, kDirty);
      RenderView view;
      RenderAttractor(p, pixels, view);
      const std::vector<std::uint32_t> expected = reference::Render(p, o.id);
      EXPECT_GT(Lit(expected), 20);
      EXPECT_EQ(pixels, expected);
    }
  }
}

// The threads of this process, as the kernel counts them.
int ThreadsOfThisProcess() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("Threads:")) return std::stoi(line.substr(8));
  }
  return -1;
}

// A pass long enough for its orbit to run on a second thread: the
// hand-over's chunks, the progress intervals and the segment boundaries
// all fall at different iterations. Kept to one thread, as a batch job is,
// the pass starts no thread and gives the same pixels.
TEST_P(WholePictureTest, LongPassMatchesThePlainRender) {
  const OrbitCase& o = GetParam();
  const Window centred{"centred", -o.extent, o.extent, -o.extent, o.extent};
  const bool twoProcessors = UsableProcessors() >= 2;
  // A sanitizer's runtime starts a thread of its own with the first thread
  // the process makes; made here, it does not count against the pass.
  std::thread([] {}).join();
  for (const PassThreads threads : {PassThreads::Any, PassThreads::One}) {
    for (std::string_view mode : kPlotModes) {
      SCOPED_TRACE(std::string(mode) + (threads == PassThreads::One ? ", one thread" : ""));
      const ParameterSet p = OrbitPicture(o, mode, centred, 300007, 211, 137);
      PixelBuffer pixels(211 * 137, kDirty);
      RenderView view;
      const int before = ThreadsOfThisProcess();
      int during = 0;
      const RenderOutcome outcome = RenderAttractor(
          p, pixels, view,
          [&](std::int64_t, std::int64_t) {
            during = std::max(during, ThreadsOfThisProcess());
            return true;
          },
          threads);
      EXPECT_EQ(outcome.iterations, 300007);
      EXPECT_EQ(during, before + (threads == PassThreads::Any && twoProcessors ? 1 : 0));
      const std::vector<std::uint32_t> expected = reference::Render(p, o.id);
      EXPECT_GT(Lit(expected), 200);
      EXPECT_EQ(pixels, expected);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(AllFormulas, WholePictureTest, ::testing::ValuesIn(kOrbits),
                         [](const auto& info) { return "Formula" + std::to_string(info.param.id); });

// Stopping a long pass in its second segment: the pass reports progress
// where one thread would and keeps exactly the points drawn before the stop.
TEST(LongPassTest, StopInALaterSegmentKeepsThePointsDrawnSoFar) {
  const OrbitCase& o = kOrbits[1];  // formula 2
  const Window centred{"centred", -o.extent, o.extent, -o.extent, o.extent};
  for (std::string_view mode : kPlotModes) {
    SCOPED_TRACE(mode);
    const ParameterSet p = OrbitPicture(o, mode, centred, 400000, 150, 100);
    const bool simple = mode == kPlotOverwriteSimple || mode == kPlotBlendSimple;
    // Segments of 100000 or 133333 iterations, reported every 65536 within each.
    const std::vector<std::int64_t> reports =
        simple ? std::vector<std::int64_t>{65536, 100000, 165536, 200000}
               : std::vector<std::int64_t>{65536, 131072, 133333, 198869};
    std::vector<std::int64_t> seen;
    PixelBuffer pixels(150 * 100, kDirty);
    RenderView view;
    const RenderOutcome outcome =
        RenderAttractor(p, pixels, view, [&](std::int64_t done, std::int64_t) {
          seen.push_back(done);
          return seen.size() < reports.size();
        });
    EXPECT_TRUE(outcome.stopped);
    EXPECT_EQ(seen, reports);
    EXPECT_EQ(outcome.iterations, reports.back());
    EXPECT_EQ(pixels, reference::Render(p, o.id, reports.back()));
  }
}

// A progress hook that throws leaves the pass through the exception, with
// the orbit's thread ended, and the next pass runs as usual.
TEST(LongPassTest, ExceptionFromTheProgressHookEndsThePass) {
  const OrbitCase& o = kOrbits[0];
  const Window centred{"centred", -o.extent, o.extent, -o.extent, o.extent};
  const ParameterSet p = OrbitPicture(o, kPlotBlendGradient, centred, 1000000, 120, 90);
  PixelBuffer pixels(120 * 90, kDirty);
  RenderView view;
  int calls = 0;
  EXPECT_THROW(RenderAttractor(p, pixels, view,
                               [&](std::int64_t, std::int64_t) -> bool {
                                 if (++calls == 2) throw std::runtime_error("hook");
                                 return true;
                               }),
               std::runtime_error);
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(RenderAttractor(p, pixels, view).iterations, 1000000);
  EXPECT_EQ(pixels, reference::Render(p, o.id));
}

}  // namespace
