// Density passes with several orbits per thread in vector lanes and with
// per-thread compact counts: the same grid, bit for bit, as the pass that
// runs one orbit after another, on every path the processor has; and the
// screenings of a search in lanes.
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

#include "engine/densitypass.h"
#include "engine/explore.h"
#include "engine/formula.h"
#include "engine/formulasteps.h"
#include "engine/screening.h"
#include "engine/threadpool.h"
#include "tests/engine/densitylanescases.h"
#include "tests/support/bandlockedpass.h"
#include "tests/support/gridcounts.h"

namespace {

using densitypass::LaneSet;
using densitypass::PassOptions;

// The lane sets this processor can run; the plain one always.
std::vector<LaneSet> LaneSets() {
  std::vector<LaneSet> sets;
  for (const LaneSet set : {LaneSet::kPlain, LaneSet::kAvx2, LaneSet::kAvx512}) {
    if (densitypass::LaneSetAvailable(set)) sets.push_back(set);
  }
  return sets;
}

PassOptions Before() { return BandLockedPass(); }

TEST(DensityLanesTest, EveryFormulaCountsTheSameOnEveryPath) {
  for (const FormulaCase& f : kFormulaCases) {
    for (const std::string_view mode : {kPlotDensitySimple, kPlotDensityGradient}) {
      SCOPED_TRACE("formula " + std::to_string(f.id) + ", " + std::string(mode));
      const ParameterSet p = Picture(f, mode, 2, 13);
      const std::vector<std::uint64_t> expected = Accumulate(p, 3, Before());
      EXPECT_GT(TotalHits(expected, p), 1000u) << "the orbits should light the picture";
      for (const LaneSet set : LaneSets()) {
        SCOPED_TRACE(LaneSetName(set));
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
              SCOPED_TRACE(std::string(LaneSetName(set)) + ", threads " + std::to_string(threads));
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
        SCOPED_TRACE(LaneSetName(set));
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
        SCOPED_TRACE(LaneSetName(set));
        EXPECT_TRUE(Accumulate(p, 4, Lanes(set)) == expected);
        EXPECT_TRUE(Accumulate(p, 4, Lanes(set, false)) == expected);
      }
    }
  }
}

// The picture of `p` with its window scaled by `scale` about the point
// (fx, fy) of it (0 to 1 across, 0 to 1 down from the top).
ParameterSet Window(ParameterSet p, double fx, double fy, double scale) {
  const double cx = p.m_left + fx * (p.m_right - p.m_left);
  const double cy = p.m_top - fy * (p.m_top - p.m_bottom);
  p.m_left = cx + (p.m_left - cx) * scale;
  p.m_right = cx + (p.m_right - cx) * scale;
  p.m_top = cy + (p.m_top - cy) * scale;
  p.m_bottom = cy + (p.m_bottom - cy) * scale;
  return p;
}

TEST(DensityLanesTest, LanesOutsideThePictureAreNeverCounted) {
  // A small window in the middle of the orbit puts about half of the points
  // outside, so that the lanes of a step fall in and out in every pattern;
  // a window off the orbit gets no hit at all.
  for (const std::string_view mode : {kPlotDensitySimple, kPlotDensityGradient}) {
    for (const int oversample : {1, 2, 3, 4}) {
      SCOPED_TRACE(std::string(mode) + ", oversample " + std::to_string(oversample));
      const ParameterSet whole = Picture(CaseOf(1), mode, oversample, 13);
      const ParameterSet middle = Window(whole, 0.5, 0.45, 0.3);
      const ParameterSet away = Window(whole, 1e4, 0.5, 0.01);
      const std::vector<std::uint64_t> expected = Accumulate(middle, 1, Before());
      const std::uint64_t hits = TotalHits(expected, middle);
      EXPECT_GT(hits, 13u * 3000u / 10u);
      EXPECT_LT(hits, 13u * 3000u * 9u / 10u);
      for (const LaneSet set : LaneSets()) {
        SCOPED_TRACE(LaneSetName(set));
        for (const int threads : {1, 3}) {
          EXPECT_TRUE(Accumulate(middle, threads, Lanes(set)) == expected);
          EXPECT_EQ(TotalHits(Accumulate(away, threads, Lanes(set)), away), 0u);
        }
      }
    }
  }
}

TEST(DensityLanesTest, BurstsOfEveryLengthCountEveryHit) {
  // With the window around the whole orbit every step hits once per orbit,
  // so these lengths end the groups' hits just before, on and after the
  // lengths at which they are counted in bursts and at the last step of a
  // progress interval.
  for (const std::string_view mode : {kPlotDensitySimple, kPlotDensityGradient}) {
    for (const int orbits : {5, 8, 12, 16}) {
      for (const int iterations : {1, 7, 8, 9, 15, 16, 17, 24, 33, 100, 65537}) {
        SCOPED_TRACE(std::string(mode) + ", orbits " + std::to_string(orbits) + ", iterations " +
                     std::to_string(iterations));
        ParameterSet p = Window(Picture(CaseOf(1), mode, 2, orbits), 0.5, 0.5, 3.0);
        p.m_iterations = iterations;
        const std::vector<std::uint64_t> expected = Accumulate(p, 1, Before());
        // (The longest runs on beyond the points the window was fitted to.)
        if (iterations <= 100) {
          ASSERT_EQ(TotalHits(expected, p), std::uint64_t(orbits) * std::uint64_t(iterations));
        }
        for (const LaneSet set : LaneSets()) {
          SCOPED_TRACE(LaneSetName(set));
          for (const int threads : {1, 2}) {
            EXPECT_TRUE(Accumulate(p, threads, Lanes(set)) == expected);
          }
        }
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
