// The orbit report against a plain count of the classic pass: the pixels
// hit, the points outside, the first point that is not finite and the first
// repeated point, counted with no cleverness at all.
#include "engine/orbitreport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "engine/density.h"
#include "engine/formula.h"
#include "engine/render.h"
#include "tests/support/reference.h"

namespace {

struct ReportCase {
  const char* name;
  int id;
  double a, b, c, d, e, rotation;
  double x0, y0;
  double extent;  // the window is -extent to extent on both axes
  std::int32_t iterations;
};

// Found by running the formulas over a grid of parameters and keeping those
// that show each behaviour.
const ReportCase kCases[] = {
    {"formula 1 mostly inside", 1, 0.1, 1.8, 0.1, 0.7, -1.5, 0.0, 0.1, -0.05, 10.0, 20000},
    {"formula 1 mostly outside", 1, 0.1, 1.8, 0.1, 0.7, -1.5, 0.0, 0.1, -0.05, 0.5, 20000},
    {"formula 3 rotated", 3, 0.3, 0.3, 0.3, 0.3, 0.3, 17.0, 0.1, -0.05, 10.0, 20000},
    {"formula 9", 9, 1.4, 0.1, 0.5, -1.8, -0.4, 0.0, 0.1, -0.05, 10.0, 20000},
    {"formula 18", 18, -0.3, 0.4, -0.9, -1.8, -0.9, 0.0, 0.1, -0.05, 10.0, 20000},
    {"escapes at 1448", 2, 0.50940261030336842, -1.4089948273613118, 2.6726077349158004, 0, 0, 0.0,
     0.0, 0.0, 5.0, 20000},
    {"cycle of 8 after 2207 points", 2, -1.2037970934979967, 2.8778054688009433,
     0.95940803110715933, 0, 0, 0.0, 0.0, 0.0, 5.0, 20000},
    {"a quarter turn: cycle of 4 from the start", 1, 0.0, 0.0, 0.0, 0, 0, 0.0, 1.0, 0.0, 2.0, 1000},
    {"fixed point", 1, 0.0, 0.0, 0.0, 0, 0, 0.0, 0.0, 0.0, 2.0, 1000},
    {"long pass on two threads", 1, 0.1, 1.8, 0.1, 0.7, -1.5, 0.0, 0.1, -0.05, 10.0, 300007},
};

ParameterSet ParametersOf(const ReportCase& c, std::string_view mode) {
  ParameterSet p;
  p.m_formula = std::string(FormulaLabel(c.id));
  p.m_plotMode = std::string(mode);
  p.m_a = c.a;
  p.m_b = c.b;
  p.m_c = c.c;
  p.m_d = c.d;
  p.m_e = c.e;
  p.m_rotation = c.rotation;
  p.m_initialX = c.x0;
  p.m_initialY = c.y0;
  p.m_iterations = c.iterations;
  p.m_left = -c.extent;
  p.m_right = c.extent;
  p.m_bottom = -c.extent;
  p.m_top = c.extent;
  p.m_width = 97;
  p.m_height = 61;
  return p;
}

// Every point of the orbit, counted one by one; the first repeat of a point
// found by remembering them all.
OrbitReport PlainCount(const ParameterSet& p, int id) {
  OrbitReport r;
  r.iterations = p.m_iterations;
  r.pixels = std::int64_t{p.m_width} * p.m_height;
  std::vector<bool> hit(static_cast<std::size_t>(r.pixels), false);
  std::map<std::pair<double, double>, std::int64_t> seen;
  double x = p.m_initialX;
  double y = p.m_initialY;
  for (std::int64_t i = 1; i <= p.m_iterations; ++i) {
    reference::Step(id, x, y, p.m_a, p.m_b, p.m_c, p.m_d, p.m_e, p.m_rotation, reference::Sign(x));
    int c = 0;
    int row = 0;
    if (reference::Map(p, x, y, c, row)) {
      hit[static_cast<std::size_t>(row) * p.m_width + c] = true;
    } else {
      ++r.outside;
    }
    if (r.escapedAt == 0 && !(std::isfinite(x) && std::isfinite(y))) r.escapedAt = i;
    if (r.cyclePeriod == 0 && !std::isnan(x) && !std::isnan(y)) {
      const auto [at, fresh] = seen.emplace(std::make_pair(x, y), i);
      if (!fresh) {
        r.cyclePeriod = i - at->second;
        r.cycleStart = at->second;
      }
    }
  }
  for (bool h : hit) r.lit += h ? 1 : 0;
  return r;
}

class OrbitReportTest : public ::testing::TestWithParam<ReportCase> {};

TEST_P(OrbitReportTest, MatchesAPlainCountAndLeavesThePixelsAlone) {
  const ReportCase& c = GetParam();
  const OrbitReport expected = PlainCount(ParametersOf(c, kPlotOverwriteSimple), c.id);
  EXPECT_EQ(ReportOrbit(ParametersOf(c, kPlotOverwriteSimple)), expected);
  for (std::string_view mode : kPlotModes) {
    SCOPED_TRACE(mode);
    const ParameterSet p = ParametersOf(c, mode);
    PixelBuffer plain(97 * 61, 0);
    PixelBuffer reported(97 * 61, 0);
    RenderAttractor(p, kFirstFormula, plain);
    OrbitReport report;
    const RenderOutcome outcome =
        RenderAttractor(p, kFirstFormula, reported, {}, PassThreads::Any, &report);
    EXPECT_EQ(outcome.iterations, c.iterations);
    EXPECT_EQ(report, expected);
    EXPECT_EQ(reported, plain);
  }
}

INSTANTIATE_TEST_SUITE_P(Orbits, OrbitReportTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) {
                           std::string name;
                           for (const char* s = info.param.name; *s != '\0'; ++s) {
                             if (std::isalnum(static_cast<unsigned char>(*s))) name += *s;
                           }
                           return name;
                         });

TEST(OrbitReportTest, TheCasesShowWhatTheyAreNamedFor) {
  // Guards the table: a change in the formulas would otherwise let the
  // escape and cycle rows test nothing.
  const OrbitReport escape = PlainCount(ParametersOf(kCases[5], kPlotOverwriteSimple), 2);
  EXPECT_EQ(escape.escapedAt, 1448);
  const OrbitReport cycle = PlainCount(ParametersOf(kCases[6], kPlotOverwriteSimple), 2);
  EXPECT_EQ(cycle.cyclePeriod, 8);
  EXPECT_EQ(cycle.cycleStart, 2208);
  const OrbitReport turn = PlainCount(ParametersOf(kCases[7], kPlotOverwriteSimple), 1);
  EXPECT_EQ(turn.cyclePeriod, 4);
  EXPECT_EQ(turn.cycleStart, 1);
  EXPECT_EQ(turn.lit, 4);
}

// One orbit at oversample 1 hits exactly the pixels the classic pass draws,
// so the density report's counts are the classic report's.
TEST(OrbitReportTest, DensityReportCountsTheClassicHits) {
  for (const ReportCase& c : {kCases[0], kCases[1], kCases[3]}) {
    SCOPED_TRACE(c.name);
    ParameterSet p = ParametersOf(c, kPlotDensitySimple);
    p.m_oversample = 1;
    p.m_orbits = 1;
    DensityGrid grid;
    grid.Reset(p);
    const RenderOutcome outcome = AccumulateDensity(p, grid, kFirstFormula);
    const OrbitReport density = DensityReport(grid, outcome.iterations);
    const OrbitReport classic = ReportOrbit(p);
    EXPECT_EQ(density.lit, classic.lit);
    EXPECT_EQ(density.outside, classic.outside);
    EXPECT_EQ(density.pixels, classic.pixels);
    EXPECT_EQ(density.iterations, classic.iterations);
  }
}

TEST(OrbitReportTest, StoppedPassReportsThePointsItRan) {
  ParameterSet p = ParametersOf(kCases[0], kPlotOverwriteSimple);
  p.m_iterations = 1'000'000;
  PixelBuffer pixels(97 * 61, 0);
  OrbitReport report;
  const RenderOutcome outcome = RenderAttractor(
      p, kFirstFormula, pixels, [](std::int64_t done, std::int64_t) { return done < 200'000; },
      PassThreads::Any, &report);
  ASSERT_TRUE(outcome.stopped);
  EXPECT_EQ(report.iterations, outcome.iterations);
  p.m_iterations = static_cast<std::int32_t>(outcome.iterations);
  EXPECT_EQ(report, PlainCount(p, 1));
}

TEST(OrbitReportTest, TheFourLines) {
  struct Case {
    OrbitReport report;
    const char* lines;
  } cases[] = {
      {{10000, 480000, 1234, 56, 0, 0, 0},
       "lit = 1234 pixels (0.26%)\noutside = 56 points (0.56%)\nescaped = none\ncycle = none\n"},
      {{3, 6, 6, 3, 2, 0, 0},
       "lit = 6 pixels (100.00%)\noutside = 3 points (100.00%)\nescaped = at iteration 2\n"
       "cycle = none\n"},
      {{20000, 5917, 225, 0, 0, 8, 2208},
       "lit = 225 pixels (3.80%)\noutside = 0 points (0.00%)\nescaped = none\n"
       "cycle = period 8 from iteration 2208\n"},
      {{0, 0, 0, 0, 0, 0, 0},
       "lit = 0 pixels (0.00%)\noutside = 0 points (0.00%)\nescaped = none\ncycle = none\n"},
      // Rounded half up at the second decimal: 1/8 = 12.5%, 1/800 = 0.125%.
      {{800, 8, 1, 1, 0, 0, 0},
       "lit = 1 pixels (12.50%)\noutside = 1 points (0.13%)\nescaped = none\ncycle = none\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    EXPECT_EQ(ReportLines(c.report), c.lines);
  }
  EXPECT_EQ(GroupDigits(1234567), "1,234,567");
  EXPECT_EQ(GroupDigits(999), "999");
  EXPECT_EQ(GroupDigits(1000), "1,000");
}

}  // namespace

// Looking for the start of a cycle may run as many steps as the orbit had;
// a stop request ends it at the next interval. Here the orbit has no cycle
// of period 1 and the limit is beyond any run, so only the stop ends it.
TEST(OrbitReportTest, TheCycleSearchStopsWhenAsked) {
  const ParameterSet p = ParametersOf(kCases[0], kPlotOverwriteSimple);
  int asked = 0;
  EXPECT_EQ(CycleStart(p, 1, std::int64_t{1} << 50, [&] { return ++asked == 3; }), 0);
  EXPECT_EQ(asked, 3);
  // A stop that never comes changes nothing.
  const ParameterSet cycle = ParametersOf(kCases[6], kPlotOverwriteSimple);
  EXPECT_EQ(CycleStart(cycle, 8, 1'000'000, [] { return false; }), 2208);
}
