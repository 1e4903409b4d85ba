// The one way to make a picture: for every plot mode the bytes of the pass
// it stands for, the hooks a window needs (live counts, its own tone), and
// a stopped density pass that is never toned.
#include "engine/picture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "engine/density.h"
#include "engine/orbitreport.h"
#include "engine/parameterset.h"
#include "engine/render.h"
#include "tests/support/gridcounts.h"

namespace {

ParameterSet Picture(std::string_view mode) {
  ParameterSet p;
  p.m_plotMode = std::string(mode);
  p.m_width = 61;
  p.m_height = 43;
  p.m_iterations = 90000;
  p.m_orbits = 3;
  p.m_oversample = 2;
  return p;
}

PixelBuffer Blank(const ParameterSet& p) {
  return PixelBuffer(static_cast<std::size_t>(p.m_width) * static_cast<std::size_t>(p.m_height),
                     Colorref{0x00123456});
}

}  // namespace

// Every plot mode: the picture and the report of the pass it stands for,
// whatever the threads asked for.
TEST(Picture, EveryPlotModeGivesTheBytesOfItsPass) {
  for (const std::string_view mode : kAllPlotModes) {
    SCOPED_TRACE(std::string(mode));
    const ParameterSet p = Picture(mode);
    PixelBuffer expected = Blank(p);
    OrbitReport expectedReport;
    if (PlotModeOf(p).density) {
      DensityGrid grid;
      grid.Reset(p);
      const RenderOutcome pass = AccumulateDensity(p, grid, kFirstFormula);
      ToneDensity(grid, p, expected);
      expectedReport = DensityReport(grid, pass.iterations);
    } else {
      RenderAttractor(p, kFirstFormula, expected, {}, PassThreads::Any, &expectedReport);
    }
    EXPECT_EQ(PlotModeOf(p).keepsCounts, PlotModeOf(p).density.has_value());
    for (const int threads : {0, 1}) {
      SCOPED_TRACE(threads);
      PixelBuffer pixels = Blank(p);
      OrbitReport report;
      PictureRender how;
      how.densityThreads = threads;
      how.classicThreads = threads == 1 ? PassThreads::One : PassThreads::Any;
      how.report = &report;
      const RenderOutcome outcome = RenderPicture(p, kFirstFormula, pixels, how);
      EXPECT_FALSE(outcome.stopped);
      EXPECT_EQ(outcome.iterations, PassIterations(p));
      EXPECT_TRUE(pixels == expected);
      EXPECT_TRUE(report == expectedReport);
      // Without a report, the same pixels.
      PixelBuffer plain = Blank(p);
      RenderPicture(p, kFirstFormula, plain);
      EXPECT_TRUE(plain == expected);
    }
  }
}

// The window's way: the counts kept in its grid, the pixels left to it,
// and word that the counts may be toned before the first progress report.
TEST(Picture, ADensityPassCanLeaveItsToneToTheCaller) {
  const ParameterSet p = Picture(kPlotDensityGradient);
  DensityGrid grid;
  int liveCalls = 0;
  bool liveBeforeProgress = false;
  int progressCalls = 0;
  PictureRender how;
  how.counts = &grid;
  how.tone = false;
  how.countsLive = [&] {
    ++liveCalls;
    liveBeforeProgress = progressCalls == 0;
  };
  how.progress = [&](std::int64_t, std::int64_t) {
    ++progressCalls;
    return true;
  };
  PixelBuffer pixels = Blank(p);
  RenderPicture(p, kFirstFormula, pixels, how);
  EXPECT_EQ(liveCalls, 1);
  EXPECT_TRUE(liveBeforeProgress);
  EXPECT_GT(progressCalls, 0);
  EXPECT_TRUE(pixels == Blank(p));  // untouched
  // Toned by the caller, the counts give the picture of a whole render.
  ToneDensity(grid, p, pixels);
  PixelBuffer whole = Blank(p);
  RenderPicture(p, kFirstFormula, whole);
  EXPECT_TRUE(pixels == whole);

  // A classic pass has no counts to tell of.
  liveCalls = 0;
  const ParameterSet classic = Picture(kPlotBlendGradient);
  PixelBuffer classicPixels = Blank(classic);
  RenderPicture(classic, kFirstFormula, classicPixels, how);
  EXPECT_EQ(liveCalls, 0);
}

// A stopped density pass is not toned, but its report is made.
TEST(Picture, AStoppedDensityPassIsNotTonedAndStillReports) {
  const ParameterSet p = Picture(kPlotDensitySimple);
  OrbitReport report;
  report.lit = -1;
  PictureRender how;
  how.report = &report;
  how.progress = [](std::int64_t done, std::int64_t) { return done < kProgressInterval; };
  PixelBuffer pixels = Blank(p);
  const RenderOutcome outcome = RenderPicture(p, kFirstFormula, pixels, how);
  EXPECT_TRUE(outcome.stopped);
  EXPECT_LT(outcome.iterations, PassIterations(p));
  EXPECT_TRUE(pixels == Blank(p));
  EXPECT_GE(report.lit, 1);
}

namespace {

// Whether two grids of `p` hold the same counts, and for the gradient
// mode the same colour sums.
bool SameCounts(const DensityGrid& a, const DensityGrid& b, const ParameterSet& p) {
  for (int fy = 0; fy < p.m_height * p.m_oversample; ++fy) {
    for (int fx = 0; fx < p.m_width * p.m_oversample; ++fx) {
      if (a.CellHits(fx, fy) != b.CellHits(fx, fy)) return false;
    }
  }
  if (a.Kind() != DensityKind::Gradient) return true;
  for (int y = 0; y < p.m_height; ++y) {
    for (int x = 0; x < p.m_width; ++x) {
      for (int channel = 0; channel < 3; ++channel) {
        if (ColourSum(a, x, y, channel) != ColourSum(b, x, y, channel)) return false;
      }
    }
  }
  return true;
}

}  // namespace

// plivet-render's counts and shards: some of the orbits only, counted into
// the caller's grid with no pixels at all, the counts of the pass over
// that range; the default range is every orbit.
TEST(Picture, ADensityPassRunsTheOrbitsOfItsRange) {
  for (const std::string_view mode : {kPlotDensitySimple, kPlotDensityGradient}) {
    SCOPED_TRACE(std::string(mode));
    const ParameterSet p = Picture(mode);
    for (const OrbitRange range : {OrbitRange{0, 1}, OrbitRange{1, 3}, OrbitRange{}}) {
      SCOPED_TRACE(range.first);
      DensityGrid expected;
      expected.Reset(p);
      const RenderOutcome pass = AccumulateDensity(p, expected, kFirstFormula, {}, 0, range);
      DensityGrid grid;
      PictureRender how;
      how.counts = &grid;
      how.orbits = range;
      how.tone = false;
      const RenderOutcome outcome = RenderPicture(p, kFirstFormula, {}, how);
      EXPECT_EQ(outcome.iterations, pass.iterations);
      EXPECT_TRUE(SameCounts(grid, expected, p));
    }
    // A range of some orbits counts fewer hits than the whole pass.
    DensityGrid some;
    DensityGrid all;
    PictureRender how;
    how.tone = false;
    how.counts = &some;
    how.orbits = {0, 1};
    EXPECT_EQ(RenderPicture(p, kFirstFormula, {}, how).iterations, p.m_iterations);
    how.counts = &all;
    how.orbits = {};
    EXPECT_EQ(RenderPicture(p, kFirstFormula, {}, how).iterations, PassIterations(p));
    EXPECT_FALSE(SameCounts(some, all, p));
  }
}
