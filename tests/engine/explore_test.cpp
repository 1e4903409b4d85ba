// Seeds, screening and the searches built on them: the same seed gives the
// same candidates bit for bit whatever the thread count, and what passes
// the screening is neither an escape nor a cycle.
#include "engine/explore.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <set>
#include <string>

#include "engine/formula.h"
#include "engine/orbitreport.h"
#include "engine/seededrandom.h"
#include "engine/threadpool.h"
#include "engine/windowfit.h"

namespace {

// Doubles are compared by bit pattern, which tells 0.0 from -0.0 and lets a NaN match itself. With
// == it would be the other way round in both cases.
std::uint64_t Bits(double v) { return std::bit_cast<std::uint64_t>(v); }

// Compares the five parameters, the starting point, the window and the formula name. Rotation,
// iteration count and the other settings are not looked at, so a test that cares about those has
// to check them itself.
bool SameBits(const ParameterSet& a, const ParameterSet& b) {
  // Both arrays must list the fields in the same order, because the loop pairs them by position.
  const double av[] = {a.m_a,        a.m_b,   a.m_c,    a.m_d,      a.m_e,    a.m_initialX,
                       a.m_initialY, a.m_top, a.m_left, a.m_bottom, a.m_right};
  const double bv[] = {b.m_a,        b.m_b,   b.m_c,    b.m_d,      b.m_e,    b.m_initialX,
                       b.m_initialY, b.m_top, b.m_left, b.m_bottom, b.m_right};
  for (std::size_t i = 0; i < std::size(av); ++i) {
    if (Bits(av[i]) != Bits(bv[i])) return false;
  }
  return a.m_formula == b.m_formula;
}

TEST(SeededRandomTest, MatchesThePublishedGenerators) {
  // splitmix64 from 1234567, and xoshiro256** from the state {1, 2, 3, 4}.
  std::uint64_t state = 1234567;
  const std::uint64_t split[] = {6457827717110365317u, 3203168211198807973u, 9817491932198370423u,
                                 4593380528125082431u, 16408922859458223821u};
  // SplitMix64 moves the state on through its reference, so each pass of the loop checks the next
  // value of one sequence.
  for (std::uint64_t v : split) EXPECT_EQ(SplitMix64(state), v);
  SeededRandom x = SeededRandom::FromState(1, 2, 3, 4);
  // The first output is rotl(2 * 5, 7) * 9 = 1280 * 9 = 11520. The step after it turns the second
  // word into 2 ^ (3 ^ 1) = 0, and so the second output is 0.
  const std::uint64_t xoshiro[] = {11520u, 0u, 1509978240u, 1215971899390074240u};
  for (std::uint64_t v : xoshiro) EXPECT_EQ(x.Next(), v);
}

TEST(SeededRandomTest, DoublesAreTheTopBitsExactly) {
  // Two generators with one seed run side by side, one read raw and one as doubles. They stay
  // level only while Uniform uses up exactly one raw value per call.
  SeededRandom a(99);
  SeededRandom b(99);
  for (int i = 0; i < 1000; ++i) {
    const std::uint64_t raw = b.Next();
    const double u = a.Uniform();
    // The shift keeps the top 53 bits, as many as a double holds exactly, and the divisor is 2^53.
    // The largest result is (2^53 - 1) / 2^53, still below 1, so the comparison can be exact.
    EXPECT_EQ(u, static_cast<double>(raw >> 11) / 9007199254740992.0);
    EXPECT_GE(u, 0.0);
    EXPECT_LT(u, 1.0);
  }
  // Different streams of one seed, and one stream of different seeds, differ.
  EXPECT_NE(StreamSeed(1, 0), StreamSeed(1, 1));
  EXPECT_NE(StreamSeed(1, 0), StreamSeed(2, 0));
}

TEST(ExploreTest, CandidatesChangeOnlyWhatTheFormulaReads) {
  for (int id : {1, 3, 4}) {
    SCOPED_TRACE(id);
    ParameterSet base;
    base.m_formula = std::string(FormulaLabel(id));
    base.m_rotation = 12.0;
    base.m_iterations = 777;
    const ParameterSet p = RandomCandidate(base, 5, 3);
    const auto& reads = kFormulas[static_cast<std::size_t>(id - 1)].reads;
    const double got[] = {p.m_a, p.m_b, p.m_c, p.m_d, p.m_e};
    // The base leaves A to E at their default of 0.3. A parameter the formula reads must have
    // moved away from it, and one it does not read must still be exactly 0.3. The table starts at
    // id 1, hence the id - 1 above.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(got[i] != 0.3, reads[static_cast<std::size_t>(i)]);
    EXPECT_EQ(p.m_rotation, 12.0);
    EXPECT_EQ(p.m_iterations, 777);
    EXPECT_EQ(p.m_top, 5.0);
    EXPECT_NE(p.m_initialX, 0.0);
    EXPECT_TRUE(SameBits(p, RandomCandidate(base, 5, 3)));
    EXPECT_FALSE(SameBits(p, RandomCandidate(base, 5, 4)));
    const ParameterSet m = MutateCandidate(p, 8, 0);
    EXPECT_FALSE(SameBits(m, p));
    // A mutation stays close to its parent: for A = 0.3 it may move by at most 0.05 * 0.4 = 0.02.
    // The added 0.1 leaves some room even where A is 0.
    EXPECT_NEAR(m.m_a, p.m_a, 0.05 * (std::fabs(p.m_a) + 0.1));
  }
}

TEST(ExploreTest, ScreeningRefusesEscapesCyclesAndPoints) {
  // With A = B = C = 0 and no rotation, formula 1 takes (x, y) to (y, -x). The origin therefore
  // stays put, and (1, 0) goes through (0, -1), (-1, 0) and (0, 1) back to itself, a cycle of 4.
  // The long decimals have 17 significant digits, which name one double exactly; shortening them
  // could give another orbit.
  struct Case {
    const char* name;
    int id;
    double a, b, c, x0, y0;
    const char* reason;  // "" when it passes
  } cases[] = {
      {"escapes", 2, 0.50940261030336842, -1.4089948273613118, 2.6726077349158004, 0, 0, "escapes"},
      {"cycle of 8", 2, -1.2037970934979967, 2.8778054688009433, 0.95940803110715933, 0, 0,
       "cycle"},
      {"fixed point", 1, 0, 0, 0, 0, 0, "cycle"},
      {"a quarter turn", 1, 0, 0, 0, 1, 0, "cycle"},
      {"the defaults", 1, 0.3, 0.3, 0.3, 0, 0, ""},
      {"a filled shape", 1, 0.1, 1.8, 0.1, 0.1, -0.05, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ParameterSet p;
    p.m_formula = std::string(FormulaLabel(c.id));
    p.m_a = c.a;
    p.m_b = c.b;
    p.m_c = c.c;
    p.m_initialX = c.x0;
    p.m_initialY = c.y0;
    const Screening s = ScreenCandidate(p);
    // The reason in the table is a const char*, so a std::string is built first to compare the
    // text and not two addresses.
    EXPECT_EQ(std::string(s.reason), c.reason);
    EXPECT_EQ(s.passed, std::string(c.reason).empty());
  }
}

TEST(ExploreTest, ASearchIsTheSameForAnyThreadCount) {
  // Asks the shared pool for four threads first, so that the runs with 4 below do not hang on the
  // number of cores of the machine.
  ThreadPool::Shared().EnsureThreads(4);
  for (bool mutate : {false, true}) {
    SCOPED_TRACE(mutate ? "mutations" : "random");
    ParameterSet base;
    base.m_formula = "Tarnwell Three";
    base.m_a = 1.4;
    base.m_b = 0.1;
    base.m_c = 0.5;
    base.m_d = -1.8;
    const std::vector<Candidate> one = SearchCandidates(base, 2024, 12, mutate, 4096, 1);
    const std::vector<Candidate> four = SearchCandidates(base, 2024, 12, mutate, 4096, 4);
    ASSERT_EQ(one.size(), 12u);
    // Sizes are asserted before the loop, which indexes both lists with the same i. Comparing by
    // position means that the order must agree as well, not just the set of candidates.
    ASSERT_EQ(four.size(), one.size());
    std::set<std::uint64_t> seen;
    for (std::size_t i = 0; i < one.size(); ++i) {
      EXPECT_EQ(one[i].index, four[i].index);
      EXPECT_TRUE(SameBits(one[i].parameters, four[i].parameters));
      EXPECT_TRUE(one[i].screening.passed);
      EXPECT_EQ(one[i].screening.escapedAt, 0);
      EXPECT_EQ(one[i].screening.cyclePeriod, 0);
      if (i > 0) {
        // Best score first; equal scores are allowed.
        EXPECT_GE(one[i - 1].screening.score, one[i].screening.score);
      }
      // insert reports false for an index already in the set, so a candidate listed twice fails
      // here.
      EXPECT_TRUE(seen.insert(one[i].index).second);
    }
    // Another seed, other candidates.
    const std::vector<Candidate> other = SearchCandidates(base, 2025, 12, mutate, 4096, 1);
    ASSERT_FALSE(other.empty());
    EXPECT_FALSE(SameBits(other[0].parameters, one[0].parameters));
  }
}

TEST(ExploreTest, ThePickLightsEnoughAndIsTheSameForAnyThreadCount) {
  ThreadPool::Shared().EnsureThreads(4);
  for (int id : {1, 5, 9, 18}) {
    SCOPED_TRACE(id);
    ParameterSet doc;
    doc.m_formula = std::string(FormulaLabel(id));
    const std::optional<ParameterSet> one = RandomPick(doc, 42, 20000, 1);
    const std::optional<ParameterSet> four = RandomPick(doc, 42, 20000, 4);
    ASSERT_TRUE(one.has_value());
    ASSERT_TRUE(four.has_value());
    EXPECT_TRUE(SameBits(*one, *four));
    const OrbitReport r = ReportOrbit(*one);
    // For a count of 0 or more the factor 4 * 48 = 192 gives the larger product, so the least that
    // passes is 2500 lit: 2500 * 192 = 480000 = 800 * 600.
    EXPECT_GE(std::max(r.lit * 50, r.lit * 4 * 48), std::int64_t{800} * 600);
    EXPECT_TRUE(LightsEnough(*one));
    EXPECT_EQ(r.escapedAt, 0);
    EXPECT_EQ(r.cyclePeriod, 0);
    // 800 columns have 799 gaps between them and 600 rows have 599. Equal gaps both ways mean the
    // window does not stretch the picture, and the fit must reach this to the last bit.
    EXPECT_EQ((one->m_right - one->m_left) / 799, (one->m_top - one->m_bottom) / 599);
  }
}

// Tarnwell Seven's best-screened candidates of this seed mostly grow long
// arms later and end as thin crosses in a fitted window: the gallery shows
// none of those, and is the same for any thread count.
TEST(ExploreTest, AGalleryShowsNoNearEmptyThumbnail) {
  ThreadPool::Shared().EnsureThreads(4);
  {
    ParameterSet base;
    base.m_formula = "Tarnwell Seven";
    base.m_iterations = 100000;
    const Gallery all = MakeGallery(base, 2024, false, 12, 160, 120);
    // The same gallery on one thread; the call above leaves the thread count at its default.
    const Gallery one = MakeGallery(base, 2024, false, 12, 160, 120, 1);
    ASSERT_EQ(all.candidates.size(), 12u);
    ASSERT_EQ(one.candidates.size(), all.candidates.size());
    for (std::size_t i = 0; i < all.candidates.size(); ++i) {
      EXPECT_EQ(all.candidates[i].index, one.candidates[i].index);
      EXPECT_EQ(all.thumbnails[i], one.thumbnails[i]);
      // Rendering a candidate again on its own must give the gallery's pixels, and it also gives
      // the lit count, which has to reach a twentieth of the picture: 19200 / 20 = 960.
      const Thumbnail t = RenderThumbnail(all.candidates[i].parameters, 160, 120);
      EXPECT_EQ(t.pixels, all.thumbnails[i]);
      EXPECT_GE(t.lit * 20, 160 * 120) << "candidate " << all.candidates[i].index;
    }
  }
}

// A mask that lights the cells in [first, last) of both halves with `value`.
VisualMask Cells(int first, int last, double value = 1.0) {
  // A mask is two halves of kCells values, one after the other. The range passed in must lie
  // within 0 to kCells, as nothing here checks it.
  constexpr int kCells = kMaskColumns * kMaskRows;
  VisualMask m(2 * kCells, 0.0);
  for (int i = first; i < last; ++i) {
    m[static_cast<std::size_t>(i)] = value;
    m[static_cast<std::size_t>(kCells + i)] = value;
  }
  return m;
}

TEST(ExploreTest, MaskLikenessIsTheSharedPartOfTheWhole) {
  EXPECT_EQ(MaskLikeness(Cells(0, 40), Cells(0, 40)), 1.0);
  EXPECT_EQ(MaskLikeness(Cells(0, 40), Cells(40, 80)), 0.0);
  // Per half, cells 20 to 39 are shared and cells 0 to 59 are lit in either, so 20 / 60. Both
  // halves are alike and leave the ratio unchanged. At half brightness, below, the smaller values
  // sum to 20 and the larger to 40, giving 0.5.
  EXPECT_EQ(MaskLikeness(Cells(0, 40), Cells(20, 60)), 20.0 / 60.0);
  EXPECT_EQ(MaskLikeness(Cells(0, 40), Cells(0, 40, 0.5)), 0.5);
  EXPECT_EQ(MaskLikeness(Cells(0, 40), VisualMask{}), 0.0);  // a thumbnail without memory
}

TEST(ExploreTest, PicksForVarietyTakeTheBestThenTheMostDifferent) {
  // scores[i] and masks[i] belong to the same candidate, and picks holds indices in the order
  // taken. After the best score, a candidate counts as its score less 1.5 times its likeness to
  // the nearest pick. In the first case the copy drops to 1.98 - 1.5 = 0.48 and loses to 1.0. In
  // the nearest-pick case index 2 shares 39 of 40 cells with pick 1 and falls to 0.8 - 1.4625,
  // below the untouched 0.7 of index 3.
  const struct {
    const char* what;
    std::vector<double> scores;
    std::vector<VisualMask> masks;
    int count;
    std::vector<std::size_t> picks;
  } cases[] = {
      {"a near copy waits behind a worse picture",
       {2.0, 1.98, 1.0},
       {Cells(0, 40), Cells(0, 40), Cells(100, 140)},
       2,
       {0, 2}},
      {"and comes last when the pool runs out",
       {2.0, 1.98, 1.0},
       {Cells(0, 40), Cells(0, 40), Cells(100, 140)},
       3,
       {0, 2, 1}},
      {"score against likeness: 0.9 - 1.5 x 1/3 beats 1.0 - 1.5 x 1/2",
       {1.0, 1.0, 0.9},
       {Cells(0, 60), Cells(20, 80), Cells(30, 90)},
       2,
       {0, 2}},
      {"equal values: the earlier",
       {1.0, 0.5, 0.5},
       {Cells(0, 10), Cells(50, 60), Cells(80, 90)},
       2,
       {0, 1}},
      {"the likeness is to the nearest pick",
       {1.0, 0.9, 0.8, 0.7},
       {Cells(0, 40), Cells(100, 140), Cells(100, 139), Cells(50, 90)},
       3,
       {0, 1, 3}},
      {"an empty pool", {}, {}, 12, {}},
      {"no picks wanted", {1.0}, {Cells(0, 10)}, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(PickForVariety(c.scores, c.masks, c.count), c.picks);
  }
}

// The twelve pictures of a gallery differ visibly: no two are near copies.
// These formulas draw diamonds and rings that the score alone would show
// many times over.
TEST(ExploreTest, AGalleryHasNoNearCopies) {
  ThreadPool::Shared().EnsureThreads(4);
  for (const char* formula : {"Hopalong Formula 1", "Tarnwell Six"}) {
    SCOPED_TRACE(formula);
    ParameterSet base;
    base.m_formula = formula;
    const Gallery g = MakeGallery(base, 2024, false, 12, 160, 120);
    ASSERT_EQ(g.candidates.size(), 12u);
    std::vector<VisualMask> masks;
    for (const Candidate& c : g.candidates) {
      // The gallery's thumbnails are pixels only, so each picture is rendered once more to get its
      // mask.
      masks.push_back(RenderThumbnail(c.parameters, 160, 120).mask);
    }
    for (std::size_t i = 0; i < masks.size(); ++i) {
      // Stopping at j < i compares each pair once, 66 pairs for twelve pictures, and never a
      // picture with itself.
      for (std::size_t j = 0; j < i; ++j) {
        EXPECT_LT(MaskLikeness(masks[i], masks[j]), kNearCopy) << "pictures " << j << " and " << i;
      }
    }
    // The best-screened candidate leads.
    const std::vector<Candidate> best = SearchCandidates(base, 2024, 1, false);
    ASSERT_EQ(best.size(), 1u);
    EXPECT_EQ(g.candidates[0].index, best[0].index);
  }
}

}  // namespace

// The pick fits and counts each candidate's whole orbit at the document's
// iteration count: with the most iterations a document can have, only the
// stop request ends it early. It is asked again and again, and once it says
// stop the pick is nothing, at once.
TEST(ExploreTest, ThePickStopsWhenAsked) {
  ParameterSet doc;
  doc.m_iterations = 2'147'483'647;
  int asked = 0;
  // The request turns true at the 40th call and stays true. The counter is a plain int, so this
  // relies on the calls coming from one thread at a time.
  EXPECT_FALSE(RandomPick(doc, 42, 20000, 0, [&] { return ++asked >= 40; }).has_value());
  EXPECT_GE(asked, 40);
  // Up to three more calls are tolerated while the nested work unwinds.
  EXPECT_LE(asked, 43) << "asked on after it said stop";
  ParameterSet small;
  const std::optional<ParameterSet> plain = RandomPick(small, 42, 20000, 0);
  const std::optional<ParameterSet> asking = RandomPick(small, 42, 20000, 0, [] { return false; });
  ASSERT_TRUE(plain && asking);
  // A stop request that never fires must not change the pick.
  EXPECT_TRUE(SameBits(*plain, *asking));
}
