// Fit Window's three promises, checked on the whole orbit with the plain
// step and mapping: 99% of the finite points inside, square pixels, and
// lit pixels across at least 80% of the width or the height.
#include "engine/windowfit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "engine/density.h"
#include "engine/formula.h"
#include "tests/support/reference.h"

namespace {

struct FitCase {
  int id;
  double a, b, c, d, e, rotation;
  double x0, y0;
};

// Each formula with parameters whose orbit fills some shape, the defaults,
// and an orbit far from the origin (as far as the Settings dialog reaches).
const FitCase kCases[] = {
    {1, 0.1, 1.8, 0.1, 0.7, -1.5, 0.0, 0.1, -0.05},
    {1, 0.3, 0.3, 0.3, 0.3, 0.3, 0.0, 0.0, 0.0},  // the defaults of New
    {1, -550.0, -1.0, -420.0, 0, 0, 30.0, -300.0, -300.0},
    {2, -0.5, 2.5, -0.9, -2.9, -1.2, 0.0, 0.1, -0.05},
    {3, 0.3, 0.3, 0.3, 0.3, 0.3, 0.0, 0.1, -0.05},
    {4, 0.1, -0.1, 0.5, 1.3, 0.5, 0.0, 0.1, -0.05},
    {5, 1.2, 0.7, 0.1, 0.7, 1.8, 0.0, 0.1, -0.05},
    {6, 1.9, -0.6, 0.2, -0.9, -1.4, 0.0, 0.1, -0.05},
    {7, 1.8, 0.4, 0.1, 1.1, -1.0, 0.0, 0.1, -0.05},
    {8, 0.4, 0.4, -0.1, 0.5, -0.1, 0.0, 0.1, -0.05},
    {9, 1.4, 0.1, 0.5, -1.8, -0.4, 0.0, 0.1, -0.05},
    {10, -0.6, -0.2, -0.7, -1.3, -1.0, 0.0, 0.1, -0.05},
    {11, 1.7, 0.8, -1.0, 0.5, -0.9, 0.0, 0.1, -0.05},
    {12, 0.1, -0.1, -1.5, 0.7, -0.1, 0.0, 0.1, -0.05},
    {13, -0.2, 0.3, 0.9, 1.0, -1.0, 0.0, 0.1, -0.05},
    {14, 1.9, 0.3, 0.1, 1.4, -0.5, 0.0, 0.1, -0.05},
    {15, -0.7, 0.8, 1.1, -1.6, -0.6, 0.0, 0.1, -0.05},
    {16, 1.7, 0.1, 0.2, 0.7, -0.9, 0.0, 0.1, -0.05},
    {17, -1.2, 0.2, 1.2, -1.7, 0.7, 0.0, 0.1, -0.05},
    {18, -0.3, 0.4, -0.9, -1.8, -0.9, 0.0, 0.1, -0.05},
};

struct Size {
  int width, height;
};
const Size kSizes[] = {{800, 600}, {160, 120}, {600, 800}, {97, 61}};

ParameterSet ParametersOf(const FitCase& c, Size size) {
  ParameterSet p;
  p.m_formula = std::string(FormulaLabel(c.id));
  p.m_a = c.a;
  p.m_b = c.b;
  p.m_c = c.c;
  p.m_d = c.d;
  p.m_e = c.e;
  p.m_rotation = c.rotation;
  p.m_initialX = c.x0;
  p.m_initialY = c.y0;
  p.m_iterations = 30000;
  p.m_width = size.width;
  p.m_height = size.height;
  return p;
}

class FitTest : public ::testing::TestWithParam<FitCase> {};

TEST_P(FitTest, KeepsItsThreePromises) {
  const FitCase& c = GetParam();
  for (const Size size : kSizes) {
    SCOPED_TRACE(std::to_string(size.width) + " x " + std::to_string(size.height));
    ParameterSet p = ParametersOf(c, size);
    ASSERT_TRUE(ApplyFit(p));
    const double w1 = p.m_width - 1;
    const double h1 = p.m_height - 1;
    EXPECT_EQ((p.m_right - p.m_left) / w1, (p.m_top - p.m_bottom) / h1);

    std::int64_t finite = 0;
    std::int64_t inside = 0;
    int minC = p.m_width, maxC = -1, minR = p.m_height, maxR = -1;
    double x = p.m_initialX;
    double y = p.m_initialY;
    for (std::int32_t i = 0; i < p.m_iterations; ++i) {
      reference::Step(c.id, x, y, p.m_a, p.m_b, p.m_c, p.m_d, p.m_e, p.m_rotation,
                      reference::Sign(x));
      if (!std::isfinite(x) || !std::isfinite(y)) continue;
      ++finite;
      int col = 0;
      int row = 0;
      if (!reference::Map(p, x, y, col, row)) continue;
      ++inside;
      minC = std::min(minC, col);
      maxC = std::max(maxC, col);
      minR = std::min(minR, row);
      maxR = std::max(maxR, row);
    }
    ASSERT_GT(finite, 100);
    EXPECT_GE(inside * 100, finite * 99) << inside << " of " << finite;
    const double spanX = static_cast<double>(maxC - minC + 1) / p.m_width;
    const double spanY = static_cast<double>(maxR - minR + 1) / p.m_height;
    EXPECT_GE(std::max(spanX, spanY), 0.8) << spanX << ", " << spanY;
  }
}

INSTANTIATE_TEST_SUITE_P(Formulas, FitTest, ::testing::ValuesIn(kCases));

TEST(FitTest, AnOrbitWithoutFinitePointsKeepsItsWindow) {
  ParameterSet p;
  p.m_initialX = std::numeric_limits<double>::quiet_NaN();
  const WindowFit fit = FitWindow(p);
  EXPECT_FALSE(fit.ok);
  EXPECT_EQ(fit.reason, "the orbit has no finite point");
  EXPECT_FALSE(ApplyFit(p));
  EXPECT_EQ(p.m_top, 5.0);
  EXPECT_EQ(p.m_left, -5.0);
}

// Counts the finite points of the orbits a picture of `p` draws, with the
// plain step and mapping, and those of them inside the picture. `bound`
// cuts each orbit at its first point beyond it (0: no cut).
struct Inside {
  std::int64_t finite = 0;
  std::int64_t inside = 0;
};
Inside CountInside(const ParameterSet& p, int orbits, double bound = 0.0) {
  const int id = static_cast<int>(*FormulaIdFromName(p.m_formula));
  Inside n;
  for (int orbit = 0; orbit < orbits; ++orbit) {
    double x = 0.0;
    double y = 0.0;
    DensityOrbitStart(p, orbit, x, y);
    for (std::int32_t i = 0; i < p.m_iterations; ++i) {
      reference::Step(id, x, y, p.m_a, p.m_b, p.m_c, p.m_d, p.m_e, p.m_rotation,
                      reference::Sign(x));
      if (bound > 0.0 && !(std::fabs(x) <= bound && std::fabs(y) <= bound)) break;
      if (!std::isfinite(x) || !std::isfinite(y)) continue;
      ++n.finite;
      int col = 0;
      int row = 0;
      if (reference::Map(p, x, y, col, row)) ++n.inside;
    }
  }
  return n;
}

// A density picture draws all of its orbits, each started within the
// spread of the initial point: 99% of all their points fall inside, not
// 99% of the first orbit's.
struct DensityCase {
  const char* name;
  const char* mode;
  int orbits;
  double spread;
  double a, b, c;
  std::int32_t iterations;
};
const DensityCase kDensityCases[] = {
    {"16 orbits", "Density (Simple)", 16, 0.5, 0.3, 0.3, 0.3, 20000},
    {"many orbits", "Density (Gradient)", 300, 0.5, 0.1, 1.8, 0.1, 2000},
    {"a wide spread", "Density (Simple)", 40, 20.0, 0.3, 0.3, 0.3, 5000},
};

TEST(FitTest, ADensityPictureFitsAllOfItsOrbits) {
  for (const DensityCase& c : kDensityCases) {
    SCOPED_TRACE(c.name);
    ParameterSet p;
    p.m_plotMode = c.mode;
    p.m_orbits = c.orbits;
    p.m_spread = c.spread;
    p.m_a = c.a;
    p.m_b = c.b;
    p.m_c = c.c;
    p.m_iterations = c.iterations;
    ASSERT_TRUE(ApplyFit(p));
    const Inside n = CountInside(p, c.orbits);
    EXPECT_GE(n.inside * 100, n.finite * 99) << n.inside << " of " << n.finite;
    EXPECT_EQ((p.m_right - p.m_left) / (p.m_width - 1), (p.m_top - p.m_bottom) / (p.m_height - 1));
  }
}

TEST(FitTest, TheWindowIsTheSameForAnyNumberOfThreads) {
  ParameterSet p;
  p.m_plotMode = "Density (Gradient)";
  p.m_orbits = 100;
  p.m_spread = 0.7;
  p.m_iterations = 5000;
  const WindowFit one = FitWindow(p, {}, 1);
  ASSERT_TRUE(one.ok);
  for (const int threads : {2, 3, 0}) {
    SCOPED_TRACE(threads);
    const WindowFit fit = FitWindow(p, {}, threads);
    ASSERT_TRUE(fit.ok);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(fit.left), std::bit_cast<std::uint64_t>(one.left));
    EXPECT_EQ(std::bit_cast<std::uint64_t>(fit.top), std::bit_cast<std::uint64_t>(one.top));
    EXPECT_EQ(std::bit_cast<std::uint64_t>(fit.right), std::bit_cast<std::uint64_t>(one.right));
    EXPECT_EQ(std::bit_cast<std::uint64_t>(fit.bottom), std::bit_cast<std::uint64_t>(one.bottom));
  }
}

// A classic plot mode draws one orbit, whatever the density fields say.
TEST(FitTest, AClassicPictureFitsItsOneOrbit) {
  ParameterSet p;
  p.m_iterations = 20000;
  const WindowFit one = FitWindow(p);
  p.m_orbits = 64;
  p.m_spread = 5.0;
  const WindowFit same = FitWindow(p);
  ASSERT_TRUE(one.ok && same.ok);
  EXPECT_EQ(same.left, one.left);
  EXPECT_EQ(same.top, one.top);
  EXPECT_EQ(same.right, one.right);
  EXPECT_EQ(same.bottom, one.bottom);
}

// An orbit that runs off to infinity spends hundreds of steps on its way
// there, over hundreds of powers of ten: no window shows 99% of that. The
// fit shows the orbit up to its first point beyond the run-off bound, as
// far as the Settings dialog reaches.
TEST(FitTest, AnEscapingOrbitGetsTheWindowOfItsPointsBeforeTheRunOff) {
  ParameterSet p;
  p.m_formula = "Hopalong Formula 2";
  p.m_a = 0.50940261030336842;
  p.m_b = -1.4089948273613118;
  p.m_c = 2.6726077349158004;
  p.m_initialX = 0.0;
  const WindowFit fit = FitWindow(p);
  ASSERT_TRUE(fit.ok) << fit.reason;
  ASSERT_TRUE(ApplyFit(p));
  EXPECT_TRUE(fit.clipped);
  EXPECT_GE(p.m_left, -1000.0);
  EXPECT_LE(p.m_right, 1000.0);
  EXPECT_GE(p.m_bottom, -1000.0);
  EXPECT_LE(p.m_top, 1000.0);
  EXPECT_EQ((p.m_right - p.m_left) / (p.m_width - 1), (p.m_top - p.m_bottom) / (p.m_height - 1));
}

TEST(FitTest, AStoppedDensityFitChangesNothing) {
  ParameterSet p;
  p.m_plotMode = "Density (Simple)";
  p.m_orbits = 64;
  p.m_iterations = 1'000'000;
  const ParameterSet before = p;
  std::atomic<int> calls{0};
  EXPECT_FALSE(ApplyFit(p, [&](std::int64_t, std::int64_t) { return ++calls < 3; }));
  EXPECT_EQ(p, before);
  // Each group of orbits stops at its next look at the flag.
  EXPECT_LE(calls.load(), 3 + 64);
}

// What a viewer sees: a table of pictures, each fitted and then drawn with
// the plain step and mapping. Orbits that fall into a fixed point or a short
// cycle light a handful of pixels: they are refused, with the period.
struct SeenCase {
  const char* name;
  ParameterSet p;
  std::int64_t period;  // refused for this period; 0: fitted
  double litShare;      // fitted: at least this share of the pixels lit
};

ParameterSet CrossWith32Orbits() {
  ParameterSet p;  // the Cross example
  p.m_formula = "Tarnwell Seven";
  p.m_plotMode = "Density (Gradient)";
  p.m_initialX = -0.7481469304049175;
  p.m_initialY = 0.6434844231225125;
  p.m_a = 2.5440296172130266;
  p.m_b = 1.107115717464164;
  p.m_c = 1.3960079860564125;
  p.m_d = 1.2508778066797763;
  p.m_iterations = 125000;
  p.m_orbits = 32;
  p.m_width = 640;
  p.m_height = 480;
  return p;
}

ParameterSet Formula2FromNew() {
  ParameterSet p;
  p.m_formula = "Hopalong Formula 2";
  return p;
}

ParameterSet FixedPoint() {
  ParameterSet p;
  p.m_a = p.m_b = p.m_c = 0.0;  // (0, 0) maps to itself
  return p;
}

ParameterSet Lace() {
  ParameterSet p;  // the Lace example
  p.m_plotMode = "Blend (Gradient)";
  p.m_initialX = 0.5438713770417809;
  p.m_initialY = 0.9407100475010919;
  p.m_a = 2.2451747375477344;
  p.m_b = -1.2368637855303566;
  p.m_c = -0.5259756409468332;
  p.m_iterations = 200000;
  p.m_width = 640;
  p.m_height = 480;
  return p;
}

// The share of the picture's pixels that its orbits light.
double LitShare(const ParameterSet& p) {
  const int id = static_cast<int>(*FormulaIdFromName(p.m_formula));
  const int orbits = PlotModeOf(p).density ? p.m_orbits : 1;
  std::vector<bool> lit(static_cast<std::size_t>(p.m_width) * p.m_height);
  std::int64_t count = 0;
  for (int orbit = 0; orbit < orbits; ++orbit) {
    double x = 0.0;
    double y = 0.0;
    DensityOrbitStart(p, orbit, x, y);
    for (std::int32_t i = 0; i < p.m_iterations; ++i) {
      reference::Step(id, x, y, p.m_a, p.m_b, p.m_c, p.m_d, p.m_e, p.m_rotation,
                      reference::Sign(x));
      int col = 0;
      int row = 0;
      if (!std::isfinite(x) || !std::isfinite(y) || !reference::Map(p, x, y, col, row)) continue;
      const std::size_t at = static_cast<std::size_t>(row) * p.m_width + col;
      if (!lit[at]) ++count;
      lit[at] = true;
    }
  }
  return static_cast<double>(count) / static_cast<double>(lit.size());
}

TEST(FitTest, FitsWhatAViewerSees) {
  const SeenCase cases[] = {
      // Most of its 32 orbits are rings hundreds to thousands wide: 99% of
      // the points reach past +-7000, and the window is the Settings
      // dialog's largest.
      {"Cross with 32 orbits", CrossWith32Orbits(), 0, 0.002},
      {"Hopalong Formula 2 from File New", Formula2FromNew(), 2, 0.0},
      {"a fixed point", FixedPoint(), 1, 0.0},
      {"Lace", Lace(), 0, 0.2},
  };
  for (const SeenCase& c : cases) {
    SCOPED_TRACE(c.name);
    ParameterSet p = c.p;
    const ParameterSet before = p;
    const WindowFit fit = FitWindow(p);
    if (c.period != 0) {
      EXPECT_FALSE(fit.ok);
      EXPECT_EQ(fit.cyclePeriod, c.period);
      EXPECT_NE(fit.reason.find(c.period == 1 ? std::string("fixed point")
                                              : "period " + std::to_string(c.period)),
                std::string::npos)
          << fit.reason;
      EXPECT_FALSE(ApplyFit(p));
      EXPECT_EQ(p, before);
      continue;
    }
    ASSERT_TRUE(fit.ok) << fit.reason;
    ASSERT_TRUE(ApplyFit(p));
    for (const double edge : {p.m_top, p.m_left, p.m_bottom, p.m_right}) {
      EXPECT_GE(edge, -1000.0);
      EXPECT_LE(edge, 1000.0);
    }
    EXPECT_GE(LitShare(p), c.litShare);
  }
}

// An orbit whose points all lie beyond -1000 to 1000 has no window the
// Settings dialog takes: refused, the window as it was.
TEST(FitTest, AnOrbitBeyondTheSettingsReachIsRefused) {
  ParameterSet p;
  p.m_a = -55.0;
  p.m_b = -1.0;
  p.m_c = -42.0;
  p.m_rotation = 30.0;
  p.m_initialX = 5000.0;
  p.m_initialY = 5000.0;
  p.m_iterations = 30000;
  const ParameterSet before = p;
  const WindowFit fit = FitWindow(p);
  EXPECT_FALSE(fit.ok);
  EXPECT_EQ(fit.reason,
            "the orbit's points lie beyond -1000 to 1000, the reach of the Settings dialog");
  EXPECT_FALSE(ApplyFit(p));
  EXPECT_EQ(p, before);
}

TEST(FitTest, AStoppedFitChangesNothing) {
  ParameterSet p;
  p.m_iterations = 1'000'000;
  int calls = 0;
  const WindowFit fit = FitWindow(p, [&](std::int64_t, std::int64_t) { return ++calls < 3; });
  EXPECT_FALSE(fit.ok);
  EXPECT_EQ(calls, 3);
}

}  // namespace
