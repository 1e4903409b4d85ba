// Density pictures: the hits against a plain count of the orbit, the lit
// pixels against the classic pass, the tone curve, and the independence from
// the number of threads.
#include "engine/density.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "engine/formula.h"
#include "engine/parameterset.h"
#include "engine/render.h"
#include "tests/engine/densitycases.h"
#include "tests/support/gridcounts.h"
#include "tests/support/reference.h"
#include "tests/support/renderdensity.h"

namespace {

// What CountByHand tallies for one picture, pixels in row order: the hits, and the colour of those
// hits added up at index * 3 + ch. Points that map outside the picture are left out, so total
// equals the sum of hits.
struct ReferenceCounts {
  std::vector<std::uint64_t> hits;
  std::vector<std::uint64_t> sums;  // r, g, b per pixel
  std::uint64_t total = 0;
};
// Replays the orbits one after another on the calling thread, with the reference functions for
// step, mapping and colour, so the grid is checked against an independent count. The id must be
// the formula that p was built for. The oversample setting plays no part, because counts are kept
// per whole pixel.
ReferenceCounts CountByHand(const ParameterSet& p, int id) {
  ReferenceCounts out;
  const std::size_t pixels = static_cast<std::size_t>(p.m_width) * p.m_height;
  out.hits.assign(pixels, 0);
  out.sums.assign(pixels * 3, 0);
  const std::int64_t n = p.m_iterations;
  // The iterations are split into three colour segments by integer division, and the last one
  // takes the remainder: 10 iterations give 0, 3, 6, 10. The 64-bit n keeps 2 * n from
  // overflowing. Below 3 iterations the first segment is empty, and its span of 0 is not divided
  // by because the loop body does not run.
  const std::int64_t ends[4] = {0, n / 3, (2 * n) / 3, n};
  const Colorref colours[4] = {p.m_color1, p.m_color2, p.m_color3, p.m_color4};
  for (int orbit = 0; orbit < p.m_orbits; ++orbit) {
    double x = 0.0;
    double y = 0.0;
    DensityOrbitStart(p, orbit, x, y);
    for (int seg = 0; seg < 3; ++seg) {
      const double span = static_cast<double>(ends[seg + 1] - ends[seg]);
      for (std::int64_t i = ends[seg]; i < ends[seg + 1]; ++i) {
        // The step comes before the mapping, so the start point itself is not counted. The sign is
        // taken from x as it was before the step.
        reference::Step(id, x, y, p.m_a, p.m_b, p.m_c, p.m_d, p.m_e, p.m_rotation,
                        reference::Sign(x));
        int c = 0;
        int r = 0;
        // A point outside the picture is skipped, but the orbit goes on from it and i still
        // advances, so later points keep their place in the gradient.
        if (!reference::Map(p, x, y, c, r)) continue;
        const std::size_t index = static_cast<std::size_t>(r) * p.m_width + c;
        ++out.hits[index];
        ++out.total;
        // The fraction starts at 0 and stays below 1. With 10 iterations the last segment covers
        // steps 6 to 9, at 0, 0.25, 0.5 and 0.75 of the way from colour 3 to colour 4.
        const Colorref k = reference::Gradient(colours[seg], colours[seg + 1],
                                               static_cast<double>(i - ends[seg]) / span);
        for (int ch = 0; ch < 3; ++ch) out.sums[index * 3 + ch] += reference::Channel(k, ch);
      }
    }
  }
  return out;
}

// Checks the grid two ways: exact hits and colour sums against CountByHand, and which pixels have
// hits at all against the classic pass. The expected numbers do not change with the oversample
// factor, so splitting pixels into finer cells must not gain or lose a point.
TEST(DensityTest, HitsAreThePointsTheClassicPassPlots) {
  for (const OrbitCase& o : kOrbitCases) {
    for (const int oversample : {1, 2, 3, 4}) {
      SCOPED_TRACE("formula " + std::to_string(o.id) + ", oversample " +
                   std::to_string(oversample));
      const ParameterSet p = Picture(o, kPlotDensityGradient, oversample, 1);
      const DensityGrid grid = Accumulate(p);
      const ReferenceCounts expected = CountByHand(p, o.id);
      // Without enough points inside, nearly empty grids would agree and the comparison would
      // prove little.
      ASSERT_GT(expected.total, 1000u) << "the orbit should be mostly inside";

      // The classic pass in flat white lights exactly the pixels with hits.
      ParameterSet classic = p;
      classic.m_plotMode = std::string(kPlotOverwriteSimple);
      // With all four colours equal, a plotted pixel is white wherever it falls in the gradient,
      // so nonzero in lit means plotted and 0 means untouched.
      classic.m_color1 = classic.m_color2 = classic.m_color3 = classic.m_color4 = 0xFFFFFF;
      std::vector<Colorref> lit(static_cast<std::size_t>(p.m_width) * p.m_height, 0);
      RenderAttractor(classic, kFirstFormula, lit);

      std::uint64_t total = 0;
      int mismatches = 0;
      for (int y = 0; y < p.m_height; ++y) {
        for (int x = 0; x < p.m_width; ++x) {
          const std::size_t index = static_cast<std::size_t>(y) * p.m_width + x;
          const std::uint64_t hits = grid.PixelHits(x, y);
          total += hits;
          // Mismatches are added up and checked once, so a broken case gives one failure with a
          // count instead of one for each pixel.
          mismatches += hits != expected.hits[index];
          mismatches += (hits > 0) != (lit[index] != 0);
          for (int ch = 0; ch < 3; ++ch) {
            mismatches += ColourSum(grid, x, y, ch) != expected.sums[index * 3 + ch];
          }
        }
      }
      EXPECT_EQ(mismatches, 0);
      EXPECT_EQ(total, expected.total);
    }
  }
}

// The spread has to be above 0 here: at 0 the orbits would all start at the same point, and five
// orbits would only be one orbit counted five times.
TEST(DensityTest, ManyOrbitsAddUpOrbitByOrbit) {
  const OrbitCase& o = kOrbitCases[0];
  ParameterSet p = Picture(o, kPlotDensitySimple, 1, 5);
  p.m_spread = 0.5;
  const DensityGrid grid = Accumulate(p);
  const ReferenceCounts expected = CountByHand(p, o.id);
  for (int y = 0; y < p.m_height; ++y) {
    for (int x = 0; x < p.m_width; ++x) {
      ASSERT_EQ(grid.PixelHits(x, y), expected.hits[static_cast<std::size_t>(y) * p.m_width + x])
          << x << ", " << y;
    }
  }
}

// Orbit 0 starts exactly at the initial point, and later orbits are moved by at most the spread on
// each axis. CountByHand and the engine's passes rely on a start being the same each time it is
// asked for.
TEST(DensityTest, OrbitStartsAreFixedAndWithinTheSpread) {
  ParameterSet p;
  p.m_initialX = 1.5;
  p.m_initialY = -2.0;
  p.m_spread = 0.25;
  double x = 0.0;
  double y = 0.0;
  DensityOrbitStart(p, 0, x, y);
  EXPECT_EQ(x, 1.5);
  EXPECT_EQ(y, -2.0);
  std::set<std::pair<double, double>> starts;
  // Steps of 37 from 1 give 1, 38, ... 4071, which is 111 orbits. The set drops duplicates, so its
  // size shows that no two of them share a start.
  for (int orbit = 1; orbit < 4096; orbit += 37) {
    DensityOrbitStart(p, orbit, x, y);
    EXPECT_LE(std::fabs(x - 1.5), 0.25);
    EXPECT_LE(std::fabs(y + 2.0), 0.25);
    starts.insert({x, y});
    // Asked again with fresh outputs, the start must come out the same, so it depends on the
    // parameters and the orbit number and not on what x and y held before.
    double again_x = 0.0;
    double again_y = 0.0;
    DensityOrbitStart(p, orbit, again_x, again_y);
    EXPECT_EQ(again_x, x);
    EXPECT_EQ(again_y, y);
  }
  EXPECT_EQ(starts.size(), 111u) << "every orbit starts somewhere else";
  p.m_spread = 0.0;
  DensityOrbitStart(p, 9, x, y);
  EXPECT_EQ(x, 1.5);
  EXPECT_EQ(y, -2.0);
}

TEST(DensityTest, PictureIsTheSameForAnyNumberOfThreads) {
  // Many orbits share the grid; one long orbit is counted beside its steps.
  struct Case {
    std::string_view mode;
    int orbits;
  };
  for (const Case c : {Case{kPlotDensitySimple, 24}, Case{kPlotDensityGradient, 24},
                       Case{kPlotDensitySimple, 1}, Case{kPlotDensityGradient, 1}}) {
    const std::string_view mode = c.mode;
    SCOPED_TRACE(std::string(mode) + ", orbits " + std::to_string(c.orbits));
    ParameterSet p = Picture(kOrbitCases[1], mode, 2, c.orbits);
    p.m_iterations = c.orbits == 1 ? 300000 : 100000;  // more than one progress interval
    p.m_spread = 0.3;
    std::vector<Colorref> first;
    for (const int threads : {1, 2, 3, 8, 0}) {
      SCOPED_TRACE("threads " + std::to_string(threads));
      // Each run begins from the same nonzero fill, so a pixel that one thread count writes and
      // another leaves alone shows up as a difference.
      std::vector<Colorref> pixels(static_cast<std::size_t>(p.m_width) * p.m_height, 0xDEAD);
      RenderDensity(p, kFirstFormula, pixels, {}, threads);
      if (first.empty()) {
        // The run on one thread comes first and is what the others are compared with. It must have
        // more than 100 lit pixels, since blank pictures would match as well.
        first = pixels;
        EXPECT_GT(std::count_if(first.begin(), first.end(), [](Colorref c) { return c != 0; }),
                  100);
      } else {
        EXPECT_EQ(pixels, first);
      }
    }
  }
}

TEST(DensityTest, OneLongOrbitCountsTheSamePointsOnTwoThreads) {
  const OrbitCase& o = kOrbitCases[3];
  ParameterSet p = Picture(o, kPlotDensityGradient, 3, 1);
  // The extra 123 steps leave a short last interval, so the end of the orbit is not on an interval
  // boundary.
  p.m_iterations = 5 * static_cast<std::int32_t>(kProgressInterval) + 123;
  const DensityGrid grid = Accumulate(p, 2);
  const ReferenceCounts expected = CountByHand(p, o.id);
  int mismatches = 0;
  for (int y = 0; y < p.m_height; ++y) {
    for (int x = 0; x < p.m_width; ++x) {
      const std::size_t index = static_cast<std::size_t>(y) * p.m_width + x;
      mismatches += grid.PixelHits(x, y) != expected.hits[index];
      for (int ch = 0; ch < 3; ++ch) {
        mismatches += ColourSum(grid, x, y, ch) != expected.sums[index * 3 + ch];
      }
    }
  }
  EXPECT_EQ(mismatches, 0);

  // Stopped part-way, the helper thread ends with the pass.
  DensityGrid stopped;
  stopped.Reset(p);
  int calls = 0;
  std::int64_t last = 0;
  const RenderOutcome outcome = AccumulateDensity(
      p, stopped, kFirstFormula,
      [&](std::int64_t done, std::int64_t) {
        last = done;
        // The first call returns true and the second false, so the pass is stopped there. The
        // outcome must then report the same number of steps as that last call.
        return ++calls < 2;
      },
      0);
  EXPECT_TRUE(outcome.stopped);
  EXPECT_EQ(outcome.iterations, last);
  EXPECT_LT(outcome.iterations, p.m_iterations);
}

// A full pass must report progress up to the last step of the last orbit, and a callback that
// returns false must end the pass at that point.
TEST(DensityTest, ProgressCoversEveryOrbitAndCanStopThePass) {
  ParameterSet p = Picture(kOrbitCases[0], kPlotDensitySimple, 1, 6);
  p.m_iterations = 3 * static_cast<std::int32_t>(kProgressInterval) + 5;
  DensityGrid grid;
  grid.Reset(p);
  std::int64_t calls = 0;
  std::int64_t last = 0;
  std::int64_t seenTotal = 0;
  RenderOutcome outcome = AccumulateDensity(
      p, grid, kFirstFormula,
      [&](std::int64_t done, std::int64_t total) {
        ++calls;
        // Four threads work on the pass, yet the reported number may not go backwards. The
        // counters here are plain variables, so the test needs the progress calls not to overlap.
        EXPECT_GE(done, last);
        last = done;
        seenTotal = total;
        return true;
      },
      4);
  // Each orbit has three full intervals and a rest of 5 steps, so it reports four times, and six
  // orbits make 24 calls.
  EXPECT_EQ(calls, 6 * 4);
  EXPECT_EQ(last, std::int64_t{p.m_iterations} * 6);
  EXPECT_EQ(seenTotal, last);
  EXPECT_EQ(outcome.iterations, last);

  calls = 0;
  outcome = AccumulateDensity(
      p, grid, kFirstFormula, [&](std::int64_t, std::int64_t) { return ++calls < 3; }, 1);
  EXPECT_TRUE(outcome.stopped);
  EXPECT_EQ(calls, 3);
  // On one thread the first three calls fall on the three full intervals of the first orbit, and
  // the stop comes before its last 5 steps.
  EXPECT_EQ(outcome.iterations, 3 * kProgressInterval);
}

TEST(DensityTest, OrbitRangesAddUpToTheWholePass) {
  // Each range's grid holds exactly its own orbits, on one thread or many,
  // a single orbit of the range included; their sums are the whole pass.
  struct Split {
    std::vector<int> bounds;  // 0, ..., orbits
    int threads;
  };
  // Neighbouring bounds form half-open ranges: {0, 1, 3, 7} gives orbits 0, then 1 and 2, then 3
  // to 6. No orbit is run twice or left out.
  const Split splits[] = {{{0, 1, 3, 7}, 0}, {{0, 6, 7}, 1}, {{0, 2, 4, 5, 7}, 3}};
  for (const std::string_view mode : {kPlotDensitySimple, kPlotDensityGradient}) {
    ParameterSet p = Picture(kOrbitCases[2], mode, 2, 7);
    p.m_iterations = 40000;
    p.m_spread = 0.4;
    const DensityGrid whole = Accumulate(p);
    const std::vector<std::uint64_t> wholeCells = AllCells(whole);
    ASSERT_GT(std::count_if(wholeCells.begin(), wholeCells.end(), [](auto n) { return n > 0; }),
              200);
    for (const Split& split : splits) {
      SCOPED_TRACE(std::string(mode) + ", threads " + std::to_string(split.threads) + ", " +
                   std::to_string(split.bounds.size() - 1) + " ranges");
      std::vector<std::uint64_t> cells(wholeCells.size(), 0);
      std::vector<std::uint64_t> sums(static_cast<std::size_t>(p.m_width) * p.m_height * 3, 0);
      for (std::size_t r = 0; r + 1 < split.bounds.size(); ++r) {
        DensityGrid grid;
        grid.Reset(p);
        const OrbitRange range{split.bounds[r], split.bounds[r + 1]};
        const RenderOutcome outcome =
            AccumulateDensity(p, grid, kFirstFormula, {}, split.threads, range);
        // The outcome counts the range's own steps: orbits 1 and 2 make 2 * 40000 = 80000.
        EXPECT_EQ(outcome.iterations, std::int64_t{p.m_iterations} * (range.last - range.first));
        const std::vector<std::uint64_t> part = AllCells(grid);
        for (std::size_t i = 0; i < part.size(); ++i) cells[i] += part[i];
        for (int y = 0; y < p.m_height; ++y) {
          for (int x = 0; x < p.m_width; ++x) {
            for (int ch = 0; ch < 3; ++ch) {
              sums[(static_cast<std::size_t>(y) * p.m_width + x) * 3 + ch] +=
                  ColourSum(grid, x, y, ch);
            }
          }
        }
      }
      EXPECT_EQ(cells, wholeCells);
      int mismatches = 0;
      for (int y = 0; y < p.m_height; ++y) {
        for (int x = 0; x < p.m_width; ++x) {
          for (int ch = 0; ch < 3; ++ch) {
            mismatches += sums[(static_cast<std::size_t>(y) * p.m_width + x) * 3 + ch] !=
                          ColourSum(whole, x, y, ch);
          }
        }
      }
      EXPECT_EQ(mismatches, 0);
    }
  }

  // An empty range, or one past the last orbit, runs nothing and leaves the
  // grid cleared.
  ParameterSet p = Picture(kOrbitCases[0], kPlotDensitySimple, 1, 3);
  // The grid is filled by a whole pass first, so the zeros below show that an empty range clears
  // old counts. The orbits are 0 to 2, which puts a range from 3 on past the end.
  DensityGrid grid = Accumulate(p);
  for (const OrbitRange range : {OrbitRange{2, 2}, OrbitRange{3, 9}}) {
    EXPECT_EQ(AccumulateDensity(p, grid, kFirstFormula, {}, 0, range).iterations, 0);
    const std::vector<std::uint64_t> cells = AllCells(grid);
    EXPECT_TRUE(std::all_of(cells.begin(), cells.end(), [](auto n) { return n == 0; }));
  }
}

TEST(DensityTest, CountsReadDuringAPassAreNeverMoreThanTheStepsTaken) {
  // A reader in the middle of the pass (the window's live tone) sees plain
  // counts while orbits on several threads add to them. A small picture
  // makes the orbits meet often.
  ParameterSet p = Picture(kOrbitCases[0], kPlotDensityGradient, 2, 32);
  p.m_iterations = 2 * static_cast<std::int32_t>(kProgressInterval);
  p.m_spread = 0.3;
  DensityGrid grid;
  grid.Reset(p);
  // A step adds at most one hit to one cell, so the steps of all 32 orbits together are a bound
  // for any single cell, whatever the order of the threads.
  const std::uint64_t steps = std::uint64_t{static_cast<std::uint32_t>(p.m_iterations)} * 32;
  int reads = 0;
  std::uint64_t largest = 0;
  std::vector<Colorref> pixels(static_cast<std::size_t>(p.m_width) * p.m_height);
  AccumulateDensity(
      p, grid, kFirstFormula,
      [&](std::int64_t, std::int64_t) {
        ++reads;
        for (const std::uint64_t n : AllCells(grid)) largest = std::max(largest, n);
        // The toned pixels are not compared with anything, as they depend on how far the threads
        // have got. The call is here to run the tone curve on a grid that is still being counted.
        ToneDensity(grid, p, pixels, 1);
        return true;
      },
      8);
  EXPECT_GT(reads, 0);
  EXPECT_LE(largest, steps);
  for (const std::uint64_t n : AllCells(grid)) EXPECT_LE(n, steps);
}

TEST(DensityTest, GridsOfManyHugePagesHoldEveryCellAndComeBackZeroed) {
  // Grids from 4 MB up start on a huge page and fill whole ones; their
  // ends, not on a page boundary, are cells like any other, and a grid made
  // again after one is freed is zero throughout.
  ParameterSet p;
  p.m_plotMode = kPlotDensitySimple;
  // The first size comes again as the third, after the earlier grids were freed at the end of
  // their loop pass, so memory handed out again with old counts in it would be noticed.
  for (const auto& [w, h, os] : {std::tuple{1100, 1000, 1}, std::tuple{1025, 511, 2},
                                 std::tuple{1100, 1000, 1}, std::tuple{701, 433, 3}}) {
    p.m_width = w;
    p.m_height = h;
    p.m_oversample = os;
    DensityGrid grid;
    grid.Reset(p);
    const std::vector<std::uint64_t> cells = AllCells(grid);
    ASSERT_EQ(cells.size(), static_cast<std::size_t>(w * os) * static_cast<std::size_t>(h * os));
    EXPECT_TRUE(std::all_of(cells.begin(), cells.end(), [](auto n) { return n == 0; }));
    // The first and the last cell get different values, so a write that lands on the wrong one is
    // seen. The second Reset, at an unchanged size, must clear them again.
    SetCellHits(grid, 0, 0, 7);
    SetCellHits(grid, w * os - 1, h * os - 1, 9);
    EXPECT_EQ(grid.CellHits(0, 0), 7u);
    EXPECT_EQ(grid.CellHits(w * os - 1, h * os - 1), 9u);
    grid.Reset(p);
    EXPECT_EQ(grid.CellHits(w * os - 1, h * os - 1), 0u);
  }
}

}  // namespace
