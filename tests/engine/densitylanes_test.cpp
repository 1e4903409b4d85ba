// Density passes with several orbits per thread in vector lanes and with
// per-thread compact counts: the same grid, bit for bit, as the pass that
// runs one orbit after another, on every path the processor has; counts
// that stop at UINT32_MAX through the spill; the arrays kept between
// passes; and the counts a reader sees while the pass runs.
#include "engine/densitylanes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "engine/density.h"
#include "engine/densitycounts.h"
#include "engine/densitypass.h"
#include "engine/explore.h"
#include "engine/formula.h"
#include "engine/formulasteps.h"
#include "engine/screening.h"
#include "engine/threadpool.h"

namespace {

using densitypass::LaneSet;
using densitypass::PassOptions;

// Parameters that keep each formula's orbit finite for a while; the window
// is fitted to the orbit below, so that every formula lights its picture.
struct FormulaCase {
  int id;
  double a, b, c, d, e;
};
const FormulaCase kFormulaCases[] = {
    {1, 0.1, 1.8, 0.1, 0.3, 0.3},  {2, -0.5, 2.5, -0.9, 0.3, 0.3}, {3, 0.3, 0.3, 0.3, 0.3, 0.3},
    {4, 0.3, 0.3, 0.3, 0.3, 0.3},  {5, -0.2, 0.4, 0.1, 0.3, 0.3},  {6, 0.3, 0.3, 0.3, 0.3, 0.3},
    {7, 0.3, 0.3, 0.3, 0.3, 0.3},  {8, 0.3, 0.3, 0.3, 0.3, 0.3},   {9, -1.7, 0.3, 0.0, 0.7, 0.3},
    {10, 0.3, 0.3, 0.3, 0.3, 0.3}, {11, 0.3, 0.3, 0.3, 0.3, 0.3},  {12, 0.3, 0.3, 0.3, 0.3, 0.3},
    {13, 0.3, 0.3, 0.3, 0.3, 0.3}, {14, 0.3, 0.3, 0.3, 0.3, 0.3},  {15, 0.3, 0.3, 0.3, 0.3, 0.3},
    {16, 0.3, 0.3, 0.3, 0.3, 0.3}, {17, 0.3, 0.3, 0.3, 0.3, 0.3},  {18, -0.3, 0.4, -0.9, -1.8, 0.3},
};

const FormulaCase& CaseOf(int id) {
  for (const FormulaCase& f : kFormulaCases) {
    if (f.id == id) return f;
  }
  return kFormulaCases[0];
}

ParameterSet Picture(const FormulaCase& f, std::string_view mode, int oversample, int orbits) {
  ParameterSet p;
  p.m_formula = std::string(FormulaLabel(f.id));
  p.m_plotMode = std::string(mode);
  p.m_a = f.a;
  p.m_b = f.b;
  p.m_c = f.c;
  p.m_d = f.d;
  p.m_e = f.e;
  p.m_rotation = 10.0;
  // The first orbit starts on the axis, where the sign of x is 0.
  p.m_initialX = 0.0;
  p.m_initialY = -0.05;
  p.m_spread = 0.05;
  p.m_width = 53;
  p.m_height = 37;
  p.m_iterations = 3000;
  p.m_oversample = oversample;
  p.m_orbits = orbits;
  // The window over most of the first orbit's finite points, a little off
  // centre, so that its edges cut through the orbit.
  const StepConstants k = MakeStepConstants(p.m_a, p.m_b, p.m_c, p.m_d, p.m_e, p.m_rotation);
  double x = p.m_initialX;
  double y = p.m_initialY;
  double left = 0.0, right = 0.0, bottom = 0.0, top = 0.0;
  bool any = false;
  for (int i = 0; i < p.m_iterations; ++i) {
    StepFormula(f.id, x, y, k.a, k.b, k.c, k.d, k.e, p.m_rotation, SignOf(x));
    if (!std::isfinite(x) || !std::isfinite(y) || std::fabs(x) > 1e6 || std::fabs(y) > 1e6) {
      continue;
    }
    left = any ? std::min(left, x) : x;
    right = any ? std::max(right, x) : x;
    bottom = any ? std::min(bottom, y) : y;
    top = any ? std::max(top, y) : y;
    any = true;
  }
  const double w = std::max(right - left, 1e-3);
  const double h = std::max(top - bottom, 1e-3);
  p.m_left = left + 0.05 * w;
  p.m_right = right - 0.02 * w;
  p.m_bottom = bottom + 0.03 * h;
  p.m_top = top - 0.04 * h;
  return p;
}

// Every count and colour sum of a grid, in a fixed order.
std::vector<std::uint64_t> Contents(const DensityGrid& grid) {
  std::vector<std::uint64_t> out;
  for (int fy = 0; fy < grid.Height() * grid.Oversample(); ++fy) {
    for (int fx = 0; fx < grid.Width() * grid.Oversample(); ++fx) {
      out.push_back(grid.CellHits(fx, fy));
    }
  }
  if (grid.Gradient()) {
    for (int y = 0; y < grid.Height(); ++y) {
      for (int x = 0; x < grid.Width(); ++x) {
        for (int ch = 0; ch < 3; ++ch) out.push_back(grid.ColourSum(x, y, ch));
      }
    }
  }
  return out;
}

std::vector<std::uint64_t> Accumulate(const ParameterSet& p, int threads,
                                      const PassOptions& options, OrbitRange range = {}) {
  DensityGrid grid;
  grid.Reset(p);
  RenderView view;
  const RenderOutcome outcome =
      densitypass::AccumulateDensityWith(p, grid, view, {}, threads, range, options);
  EXPECT_FALSE(outcome.stopped);
  const int orbits = std::min(range.last, p.m_orbits) - range.first;
  EXPECT_EQ(outcome.iterations, std::int64_t{p.m_iterations} * orbits);
  return Contents(grid);
}

std::uint64_t TotalHits(const std::vector<std::uint64_t>& contents, const ParameterSet& p) {
  const std::size_t cells = static_cast<std::size_t>(p.m_width) * p.m_height *
                            static_cast<std::size_t>(p.m_oversample * p.m_oversample);
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < cells; ++i) total += contents[i];
  return total;
}

// The lane sets this processor can run; the plain one always.
std::vector<LaneSet> LaneSets() {
  std::vector<LaneSet> sets;
  for (const LaneSet set : {LaneSet::kPlain, LaneSet::kAvx2, LaneSet::kAvx512}) {
    if (densitypass::LaneSetAvailable(set)) sets.push_back(set);
  }
  return sets;
}

PassOptions Before() {
  PassOptions o;
  o.oneOrbitPerThread = true;
  return o;
}

PassOptions Lanes(LaneSet set, bool compact = true) {
  PassOptions o;
  o.lanes = set;
  o.compact = compact;
  return o;
}

TEST(DensityLanesTest, EveryFormulaCountsTheSameOnEveryPath) {
  for (const FormulaCase& f : kFormulaCases) {
    for (const std::string_view mode : {kPlotDensitySimple, kPlotDensityGradient}) {
      SCOPED_TRACE("formula " + std::to_string(f.id) + ", " + std::string(mode));
      const ParameterSet p = Picture(f, mode, 2, 13);
      const std::vector<std::uint64_t> expected = Accumulate(p, 3, Before());
      EXPECT_GT(TotalHits(expected, p), 1000u) << "the orbits should light the picture";
      for (const LaneSet set : LaneSets()) {
        SCOPED_TRACE(densitypass::LaneSetName(set));
        EXPECT_TRUE(Accumulate(p, 3, Lanes(set)) == expected);
        EXPECT_TRUE(Accumulate(p, 1, Lanes(set)) == expected);
      }
    }
  }
}

TEST(DensityLanesTest, OversampleOrbitsAndThreadsDoNotChangeTheCounts) {
  for (const int id : {1, 3, 9}) {
    for (const std::string_view mode : {kPlotDensitySimple, kPlotDensityGradient}) {
      for (const int oversample : {1, 2, 3, 4}) {
        for (const int orbits : {1, 3, 5, 13}) {
          SCOPED_TRACE("formula " + std::to_string(id) + ", " + std::string(mode) +
                       ", oversample " + std::to_string(oversample) + ", orbits " +
                       std::to_string(orbits));
          const ParameterSet p = Picture(CaseOf(id), mode, oversample, orbits);
          const std::vector<std::uint64_t> expected = Accumulate(p, 1, Before());
          for (const LaneSet set : LaneSets()) {
            for (const int threads : {1, 3, 0}) {
              SCOPED_TRACE(std::string(densitypass::LaneSetName(set)) + ", threads " +
                           std::to_string(threads));
              EXPECT_TRUE(Accumulate(p, threads, Lanes(set)) == expected);
            }
          }
        }
      }
    }
  }
}

TEST(DensityLanesTest, AnOrbitRangeCountsTheSameOrbitsOnEveryPath) {
  // A shard's orbits are grouped from the range's first orbit; the counts
  // are those of the same orbits one after another.
  for (const std::string_view mode : {kPlotDensitySimple, kPlotDensityGradient}) {
    SCOPED_TRACE(std::string(mode));
    const ParameterSet p = Picture(CaseOf(3), mode, 2, 23);
    for (const OrbitRange range : {OrbitRange{0, 9}, OrbitRange{5, 18}, OrbitRange{17, 23}}) {
      SCOPED_TRACE(testing::Message() << "orbits " << range.first << " to " << range.last);
      const std::vector<std::uint64_t> expected = Accumulate(p, 1, Before(), range);
      EXPECT_GT(TotalHits(expected, p), 100u);
      for (const LaneSet set : LaneSets()) {
        SCOPED_TRACE(densitypass::LaneSetName(set));
        for (const int threads : {1, 3}) {
          EXPECT_TRUE(Accumulate(p, threads, Lanes(set), range) == expected);
        }
      }
    }
  }
}

TEST(DensityLanesTest, DenseCellsSpillTheSameAsTheyCountDirectly) {
  // A tiny picture of a long orbit: cells take thousands of hits, so every
  // byte wraps and every packed word fills many times over; threads
  // without arrays add to the grid directly beside those that have them.
  for (const std::string_view mode : {kPlotDensitySimple, kPlotDensityGradient}) {
    for (const int oversample : {1, 2, 3, 4}) {
      SCOPED_TRACE(std::string(mode) + ", oversample " + std::to_string(oversample));
      ParameterSet p = Picture(CaseOf(1), mode, oversample, 9);
      p.m_width = 5;
      p.m_height = 4;
      p.m_iterations = 40000;
      const std::vector<std::uint64_t> expected = Accumulate(p, 1, Before());
      EXPECT_GT(*std::max_element(expected.begin(), expected.end()), 5000u);
      for (const LaneSet set : LaneSets()) {
        SCOPED_TRACE(densitypass::LaneSetName(set));
        EXPECT_TRUE(Accumulate(p, 4, Lanes(set)) == expected);
        EXPECT_TRUE(Accumulate(p, 4, Lanes(set, false)) == expected);
      }
    }
  }
}

TEST(DensityCountsTest, PackedWordsHoldEveryCountAndSumUntilTheySpill) {
  for (int os = 1; os <= 4; ++os) {
    SCOPED_TRACE("oversample " + std::to_string(os));
    const densitypass::PackedLayout layout = densitypass::PackedLayout::For(os);
    EXPECT_EQ(layout.cells, os * os);
    // The most hits a word holds, all white, spread over the cells: the
    // word stays below `full` until the last, and unpacks exactly.
    std::uint64_t word = 0;
    std::uint64_t counts[16] = {};
    for (std::uint64_t h = 0; h < layout.most; ++h) {
      EXPECT_LT(word, layout.full);
      const int cell = static_cast<int>((h * 7) % static_cast<std::uint64_t>(layout.cells));
      word += layout.cellIncrement[cell] + layout.Colour(0xFFFFFF);
      ++counts[cell];
    }
    EXPECT_GE(word, layout.full);
    std::uint64_t got[16];
    std::uint64_t sums[3];
    layout.Unpack(word, got, sums);
    for (int c = 0; c < layout.cells; ++c) EXPECT_EQ(got[c], counts[c]) << "cell " << c;
    for (int ch = 0; ch < 3; ++ch) EXPECT_EQ(sums[ch], 255 * layout.most);
    // Channels stay apart.
    layout.Unpack(layout.cellIncrement[0] + layout.Colour(0x030201), got, sums);
    EXPECT_EQ(sums[0], 1u);
    EXPECT_EQ(sums[1], 2u);
    EXPECT_EQ(sums[2], 3u);
    EXPECT_EQ(got[0], 1u);
  }
}

TEST(DensityCountsTest, ManyArraysSumToWhatTheirWordsAndBytesHold) {
  // The arrays summed several cells to a word give what unpacking each
  // word or byte gives: full words and bytes, more arrays than one batch
  // of sums holds, and a stretch that starts and ends off a word.
  std::uint64_t seed = 99;
  const auto next = [&seed](std::uint64_t n) {
    seed = seed * 6364136223846793005u + 1442695040888963407u;
    return (seed >> 33) % n;
  };
  for (int os = 1; os <= 4; ++os) {
    SCOPED_TRACE("oversample " + std::to_string(os));
    const densitypass::PackedLayout layout = densitypass::PackedLayout::For(os);
    const densitypass::PackedSums sums = densitypass::PackedSums::For(layout);
    EXPECT_GE(sums.batch, 16u);
    constexpr std::size_t kPixels = 11;
    const std::size_t arrayCount = 2 * sums.batch + 3;
    std::vector<std::vector<std::uint64_t>> arrays(arrayCount,
                                                   std::vector<std::uint64_t>(kPixels + 2));
    // 19 words to a pixel: the counts, then the sums at 16.
    std::vector<std::uint64_t> expected(kPixels * 19, 0);
    for (auto& a : arrays) {
      for (std::size_t i = 0; i < a.size(); ++i) {
        // Now and then a full word, else anything below a spill.
        std::uint64_t hits = next(5) == 0 ? layout.most : next(layout.most + 1);
        if (i == 0 || i > kPixels) hits = std::max<std::uint64_t>(hits, 1);
        std::uint64_t w = 0;
        for (std::uint64_t h = 0; h < hits; ++h) {
          const auto cell = static_cast<int>(next(static_cast<std::uint64_t>(layout.cells)));
          const Colorref c = next(3) == 0 ? 0xFFFFFF : static_cast<Colorref>(next(0x1000000));
          w += layout.cellIncrement[cell] + layout.Colour(c);
        }
        a[i] = w;
        if (i == 0 || i > kPixels) continue;  // outside the stretch
        std::uint64_t counts[16];
        std::uint64_t colour[3];
        layout.Unpack(w, counts, colour);
        for (int k = 0; k < layout.cells; ++k) expected[(i - 1) * 19 + k] += counts[k];
        for (int ch = 0; ch < 3; ++ch) expected[(i - 1) * 19 + 16 + ch] += colour[ch];
      }
    }
    std::vector<const void*> pointers;
    for (const auto& a : arrays) pointers.push_back(a.data());
    std::vector<std::uint64_t> blocks(kPixels * 19, 0);
    std::vector<std::uint64_t> room;
    densitypass::SumHeldWords(sums, pointers, 1, kPixels, true, blocks.data(), 19, 16, room);
    EXPECT_EQ(blocks, expected);
    for (const auto& a : arrays) {
      EXPECT_NE(a[0], 0u);
      EXPECT_EQ(std::count(a.begin() + 1, a.begin() + 1 + kPixels, 0u),
                static_cast<std::ptrdiff_t>(kPixels));
    }
  }
  // Bytes: more arrays than 16-bit lanes hold the sum of, all at 255.
  constexpr std::size_t kCells = 45;
  std::vector<std::vector<std::uint8_t>> bytes(300, std::vector<std::uint8_t>(64));
  std::vector<std::uint32_t> expected(kCells, 0);
  for (std::size_t a = 0; a < bytes.size(); ++a) {
    for (std::size_t i = 0; i < 64; ++i) {
      bytes[a][i] = static_cast<std::uint8_t>(a < 280 ? 255 : next(256));
      if (i >= 3 && i < 3 + kCells) expected[i - 3] += bytes[a][i];
    }
  }
  std::vector<const void*> pointers;
  for (const auto& a : bytes) pointers.push_back(a.data());
  std::vector<std::uint32_t> held(kCells, 0);
  std::vector<std::uint64_t> room;
  densitypass::SumHeldBytes(pointers, 3, kCells, false, held.data(), room);
  EXPECT_EQ(held, expected);
}

TEST(DensityCountsTest, SimpleCountsStopAtTheLargestThroughTheSpill) {
  constexpr std::uint32_t kMost = std::numeric_limits<std::uint32_t>::max();
  struct Case {
    std::uint32_t start;
    int hits;
    bool withArray;
    std::uint32_t expected;
  };
  const Case cases[] = {
      {kMost - 1000, 700, true, kMost - 300},  // below the top: exact
      {kMost - 300, 1000, true, kMost},        // a spill passes the top
      {kMost - 10, 5, true, kMost - 5},        // only the merge adds
      {kMost - 3, 100, true, kMost},           // the merge passes the top
      {kMost, 600, true, kMost},
      {kMost - 300, 1000, false, kMost},  // straight into the grid
      {0x7FFFFF00u, 1000, true, 0x7FFFFF00u + 1000},
  };
  ParameterSet p;
  p.m_plotMode = std::string(kPlotDensitySimple);
  p.m_width = 3;
  p.m_height = 2;
  p.m_oversample = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.start << " + " << c.hits << (c.withArray ? "" : " direct"));
    DensityGrid grid;
    grid.Reset(p);
    grid.SetCellHits(1, 1, c.start);
    densitypass::Shared s;
    s.counts = grid.Counts();
    s.gradient = false;
    const std::shared_ptr<densitypass::CountSlots> slots =
        densitypass::CountSlots::Acquire(grid, 1);
    void* array = c.withArray ? slots->Array(0) : nullptr;
    ASSERT_TRUE(array != nullptr || !c.withArray);
    const densitypass::PackedLayout layout = densitypass::PackedLayout::For(1);
    {
      densitypass::CompactSink<false> sink(s, array, layout);
      for (int i = 0; i < c.hits; ++i) sink.Add(4, 0, 1, 0);
    }
    slots->Merge(grid, 1);
    EXPECT_EQ(grid.CellHits(1, 1), c.expected);
    EXPECT_EQ(grid.CellHits(0, 0), 0u);
    densitypass::CountSlots::Release(slots);
  }
}

TEST(DensityCountsTest, KeptArraysGiveTheBytesOfAFreshProgram) {
  // Another size between two passes of one size, and the same size twice:
  // each the same as with no arrays kept from before.
  for (const std::string_view mode : {kPlotDensitySimple, kPlotDensityGradient}) {
    SCOPED_TRACE(std::string(mode));
    ParameterSet small = Picture(CaseOf(1), mode, 2, 12);
    ParameterSet large = small;
    large.m_width = 71;
    large.m_height = 29;
    const PassOptions options = Lanes(densitypass::ChosenLaneSet());
    densitypass::CountSlots::FreeKept();
    const std::vector<std::uint64_t> freshSmall = Accumulate(small, 3, options);
    densitypass::CountSlots::FreeKept();
    const std::vector<std::uint64_t> freshLarge = Accumulate(large, 3, options);
    densitypass::CountSlots::FreeKept();
    EXPECT_TRUE(Accumulate(small, 3, options) == freshSmall);
    EXPECT_TRUE(Accumulate(small, 3, options) == freshSmall);
    EXPECT_TRUE(Accumulate(large, 3, options) == freshLarge);
    EXPECT_TRUE(Accumulate(small, 3, options) == freshSmall);
    EXPECT_TRUE(Accumulate(large, 3, options) == freshLarge);
    // A stopped pass leaves its arrays zeroed too.
    DensityGrid grid;
    grid.Reset(small);
    RenderView view;
    int calls = 0;
    densitypass::AccumulateDensityWith(
        small, grid, view, [&](std::int64_t, std::int64_t) { return ++calls < 2; }, 3, {}, options);
    EXPECT_TRUE(Accumulate(small, 3, options) == freshSmall);
  }
}

TEST(DensityCountsTest, AReaderDuringThePassSeesTheHitsHeldInTheArrays) {
  // At the pass's last progress call every step has been counted, in the
  // grid or in a thread's array; only the few hits each thread still holds
  // back (while it waits for their lines) are not yet in either.
  for (const std::string_view mode : {kPlotDensitySimple, kPlotDensityGradient}) {
    SCOPED_TRACE(std::string(mode));
    ParameterSet p = Picture(CaseOf(1), mode, 2, 12);
    p.m_iterations = 70000;  // two progress intervals
    const std::vector<std::uint64_t> final = Accumulate(p, 3, PassOptions{});
    const std::uint64_t total = TotalHits(final, p);
    ASSERT_GT(total, 100000u);
    DensityGrid grid;
    grid.Reset(p);
    RenderView view;
    std::uint64_t seen = 0;
    std::vector<Colorref> pixels(static_cast<std::size_t>(p.m_width) * p.m_height);
    std::size_t litSeen = 0;
    std::size_t litShared = 0;
    int calls = 0;
    const auto litOf = [](const std::vector<Colorref>& px) {
      return static_cast<std::size_t>(
          std::count_if(px.begin(), px.end(), [](Colorref c) { return c != 0; }));
    };
    densitypass::AccumulateDensityWith(
        p, grid, view,
        [&](std::int64_t done, std::int64_t all) {
          // Now and then a tone on all threads, which the pass's threads
          // help with between their steps.
          if (++calls % 4 == 0 || done == all) ToneDensity(grid, p, pixels);
          if (done == all) {
            litShared = litOf(pixels);
            seen = TotalHits(Contents(grid), p);
            ToneDensity(grid, p, pixels, 1);
            litSeen = litOf(pixels);
          }
          return true;
        },
        3, {}, PassOptions{});
    EXPECT_LE(seen, total);
    EXPECT_GE(seen + 3 * 16, total);
    ToneDensity(grid, p, pixels, 1);
    const auto lit = static_cast<std::size_t>(
        std::count_if(pixels.begin(), pixels.end(), [](Colorref c) { return c != 0; }));
    EXPECT_GE(litSeen + 3 * 16, lit);
    EXPECT_GE(litShared + 3 * 16, lit);
  }
}

TEST(DensityCountsTest, ALiveToneShowsTheGridWithTheArraysAdded) {
  // The tone while a pass runs adds each thread's array to the grid; it
  // must give the picture of a grid that holds the sums. More rows than one
  // piece of the tone, an odd width, and a simple count near the top that
  // the arrays take past it.
  constexpr std::uint32_t kMost = std::numeric_limits<std::uint32_t>::max();
  for (const std::string_view mode : {kPlotDensitySimple, kPlotDensityGradient}) {
    for (int os = 1; os <= 4; ++os) {
      SCOPED_TRACE(std::string(mode) + ", oversample " + std::to_string(os));
      ParameterSet p;
      p.m_plotMode = std::string(mode);
      p.m_width = 37;
      p.m_height = 70;
      p.m_oversample = os;
      p.m_gamma = 2.2;
      p.m_color1 = 0x102030;
      p.m_color4 = 0xF0E0D0;
      const bool gradient = mode == kPlotDensityGradient;
      const int fw = p.m_width * os;
      const int fh = p.m_height * os;
      DensityGrid live;
      live.Reset(p);
      DensityGrid sums;
      sums.Reset(p);
      constexpr int kThreads = 3;
      const std::shared_ptr<densitypass::CountSlots> slots =
          densitypass::CountSlots::Acquire(live, kThreads);
      std::vector<void*> arrays;
      for (int t = 0; t < kThreads; ++t) {
        arrays.push_back(slots->Array(t));
        ASSERT_NE(arrays.back(), nullptr);
      }
      std::uint64_t seed = 12345;
      const auto next = [&seed](std::uint64_t n) {
        seed = seed * 6364136223846793005u + 1442695040888963407u;
        return (seed >> 33) % n;
      };
      std::vector<std::uint64_t> cells(static_cast<std::size_t>(fw) * fh);
      for (std::size_t i = 0; i < cells.size(); ++i) {
        cells[i] = next(3) == 0 ? 0 : next(2000);
      }
      if (!gradient) cells[static_cast<std::size_t>(fw) * (fh - 1) + 5] = kMost - 100;
      for (int fy = 0; fy < fh; ++fy) {
        for (int fx = 0; fx < fw; ++fx) {
          live.SetCellHits(fx, fy, cells[static_cast<std::size_t>(fy) * fw + fx]);
        }
      }
      const densitypass::PackedLayout& layout = slots->Layout();
      std::vector<std::uint64_t> colour(3 * static_cast<std::size_t>(p.m_width) * p.m_height);
      for (int y = 0; y < p.m_height; ++y) {
        for (int x = 0; x < p.m_width; ++x) {
          const std::size_t pixel = static_cast<std::size_t>(y) * p.m_width + x;
          const std::uint64_t n = live.PixelHits(x, y);
          for (int ch = 0; ch < 3; ++ch) colour[3 * pixel + ch] = n * (0x30 + 0x40 * ch);
          live.SetColourSums(x, y, colour[3 * pixel], colour[3 * pixel + 1], colour[3 * pixel + 2]);
        }
      }
      // What the threads still hold.
      for (int t = 0; t < kThreads; ++t) {
        if (!gradient) {
          auto* bytes = static_cast<std::uint8_t*>(arrays[static_cast<std::size_t>(t)]);
          for (std::size_t i = 0; i < cells.size(); ++i) {
            const auto b = static_cast<std::uint8_t>(next(4) == 0 ? 255 : next(256));
            bytes[i] = b;
            cells[i] = std::min<std::uint64_t>(cells[i] + b, kMost);
          }
          continue;
        }
        auto* words = static_cast<std::uint64_t*>(arrays[static_cast<std::size_t>(t)]);
        for (int y = 0; y < p.m_height; ++y) {
          for (int x = 0; x < p.m_width; ++x) {
            const std::size_t pixel = static_cast<std::size_t>(y) * p.m_width + x;
            const std::uint64_t hits = next(layout.most);  // below a spill
            for (std::uint64_t h = 0; h < hits; ++h) {
              const auto cell = static_cast<int>(next(static_cast<std::uint64_t>(os * os)));
              const auto c = static_cast<Colorref>(next(0x1000000));
              words[pixel] += layout.cellIncrement[cell] + layout.Colour(c);
              ++cells[static_cast<std::size_t>(y * os + cell / os) * fw + x * os + cell % os];
              for (int ch = 0; ch < 3; ++ch) colour[3 * pixel + ch] += (c >> (8 * ch)) & 0xFF;
            }
          }
        }
      }
      for (int fy = 0; fy < fh; ++fy) {
        for (int fx = 0; fx < fw; ++fx) {
          sums.SetCellHits(fx, fy, cells[static_cast<std::size_t>(fy) * fw + fx]);
        }
      }
      for (int y = 0; y < p.m_height; ++y) {
        for (int x = 0; x < p.m_width; ++x) {
          const std::size_t pixel = static_cast<std::size_t>(y) * p.m_width + x;
          sums.SetColourSums(x, y, colour[3 * pixel], colour[3 * pixel + 1], colour[3 * pixel + 2]);
        }
      }
      const std::size_t n = static_cast<std::size_t>(p.m_width) * p.m_height;
      // The tone as it was first, the defaults, and one that smooths.
      ParameterSet first = p;
      first.m_exposure = "max";
      first.m_vibrancy = 0.0;
      ParameterSet smooth = p;
      smooth.m_exposure = "equalize";
      smooth.m_smoothing = 2.5;
      for (const ParameterSet& tone : {first, p, smooth}) {
        SCOPED_TRACE("exposure " + tone.m_exposure + ", smoothing " +
                     std::to_string(tone.m_smoothing));
        std::vector<Colorref> expected(n);
        ToneDensity(sums, tone, expected, 1);
        live.SetLive(slots);
        // On this thread alone and spread over the (idle) pass's threads;
        // the second tone uses the most the first found.
        for (const int threads : {1, 0, 0}) {
          std::vector<Colorref> pixels(n, 0xDEAD);
          ToneDensity(live, tone, pixels, threads);
          EXPECT_EQ(pixels, expected) << "threads " << threads;
        }
        live.SetLive(nullptr);
      }
    }
  }
}

TEST(DensityLanesTest, ThePlainPathIsTakenWhenTheEnvironmentAsksForIt) {
  const char* plain = std::getenv("PLIVET_DENSITY_PLAIN");
  if (plain != nullptr && std::strcmp(plain, "1") == 0) {
    EXPECT_EQ(densitypass::ChosenLaneSet(), LaneSet::kPlain);
  } else if (densitypass::LaneSetAvailable(LaneSet::kAvx2)) {
    EXPECT_NE(densitypass::ChosenLaneSet(), LaneSet::kPlain);
  }
}

}  // namespace

namespace {

TEST(DensityLanesTest, ScreeningInLanesGivesEachCandidateItsOwnScreening) {
  // Every formula's random and mutated candidates, in runs of one formula
  // broken by others and by an unknown one: each screening bit for bit as
  // the candidate screened alone gives it. The set holds candidates that
  // pass, escape, cycle and stand still, so that each way a lane stops is
  // seen.
  std::vector<ParameterSet> candidates;
  for (int f = 1; f <= kFormulaCount; ++f) {
    ParameterSet base;
    base.m_formula = std::string(FormulaLabel(f));
    for (std::uint64_t i = 0; i < 45; ++i) {
      candidates.push_back(i % 3 == 2 ? MutateCandidate(base, 5, i) : RandomCandidate(base, 99, i));
    }
    if (f % 5 == 0) {
      candidates.push_back(RandomCandidate(base, 3, 1));
      candidates.back().m_formula = "no such formula";
    }
    // Standing still at once: a fixed point of formula 1 (x = y = a / 2
    // with b = 0, c = 0).
    ParameterSet still = base;
    still.m_formula = std::string(FormulaLabel(1));
    still.m_a = 1.0;
    still.m_b = still.m_c = 0.0;
    still.m_initialX = still.m_initialY = 0.5;
    candidates.push_back(still);
  }
  std::vector<Screening> lanes(candidates.size());
  ScreenCandidates(candidates, lanes);
  int passed = 0;
  int escapes = 0;
  int cycles = 0;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    SCOPED_TRACE(candidates[i].m_formula + ", candidate " + std::to_string(i));
    const Screening alone = ScreenCandidate(candidates[i]);
    const Screening& got = lanes[i];
    EXPECT_EQ(got.passed, alone.passed);
    EXPECT_STREQ(got.reason, alone.reason);
    EXPECT_EQ(got.escapedAt, alone.escapedAt);
    EXPECT_EQ(got.cyclePeriod, alone.cyclePeriod);
    for (const auto field :
         {&Screening::fill, &Screening::spread, &Screening::dimensionFactor, &Screening::score}) {
      EXPECT_EQ(std::memcmp(&(got.*field), &(alone.*field), sizeof(double)), 0);
    }
    passed += alone.passed ? 1 : 0;
    escapes += std::string_view(alone.reason) == "escapes" ? 1 : 0;
    cycles += std::string_view(alone.reason) == "cycle" ? 1 : 0;
  }
  EXPECT_GT(passed, 100);
  EXPECT_GT(escapes, 100);
  EXPECT_GT(cycles, 0);
}

TEST(DensityLanesTest, ASearchPicksTheCandidatesItPickedBefore) {
  // The picks of fixed seeds, as the program made them when it screened
  // one candidate at a time.
  struct Case {
    int formula;
    std::uint64_t seed;
    bool mutate;
    std::vector<std::uint64_t> picks;
  };
  const Case cases[] = {
      {1, 7, false, {101, 155, 288, 183, 156, 194, 458, 404, 62, 314, 212, 87}},
      {1, 12345, true, {150, 207, 301, 95, 226, 1, 426, 275, 115, 220, 257, 56}},
      {3, 1, true, {329, 322, 465, 305, 189, 28, 204, 234, 472, 150, 288, 467}},
      {5, 12345, false, {470, 466, 314, 116, 46, 302, 498, 223, 428, 478, 441, 274}},
      {18, 7, false, {157, 207, 341, 509, 297, 218, 288, 229, 201, 362, 412, 352}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("formula " + std::to_string(c.formula) + ", seed " + std::to_string(c.seed));
    ParameterSet base;
    base.m_formula = std::string(FormulaLabel(c.formula));
    std::vector<std::uint64_t> picks;
    for (const Candidate& candidate : SearchCandidates(base, c.seed, 12, c.mutate, 2048, 0)) {
      picks.push_back(candidate.index);
    }
    EXPECT_EQ(picks, c.picks);
  }
}

}  // namespace
