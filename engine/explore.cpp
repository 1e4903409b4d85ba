#include "explore.h"

#include <algorithm>
#include <cmath>

#include "density.h"
#include "formula.h"
#include "orbitreport.h"
#include "seededrandom.h"
#include "threadpool.h"
#include "windowfit.h"

namespace {

// Candidates are screened in blocks of this many, one block per piece.
constexpr int kBlock = 32;

std::array<bool, 5> ReadsOf(const ParameterSet& p) {
  const auto id = FormulaIdFromName(p.m_formula);
  if (!id) return {true, true, true, true, true};
  return kFormulas[static_cast<std::size_t>(*id - 1)].reads;
}

bool AngleD(const ParameterSet& p) {
  return p.m_formula == FormulaLabel(3) || p.m_formula == FormulaLabel(6);
}

double* Field(ParameterSet& p, int i) {
  double* fields[5] = {&p.m_a, &p.m_b, &p.m_c, &p.m_d, &p.m_e};
  return fields[i];
}

}  // namespace

ParameterSet RandomCandidate(const ParameterSet& base, std::uint64_t seed, std::uint64_t index) {
  SeededRandom random(StreamSeed(seed, index));
  ParameterSet p = base;
  const std::array<bool, 5> reads = ReadsOf(p);
  // The draws are made in a fixed order whatever the formula reads, so that
  // a parameter's value does not depend on which others it has.
  const double a = random.Uniform(-3.0, 3.0);
  const double b = random.Uniform(-3.0, 3.0);
  const double c = random.Uniform(-3.0, 3.0);
  // D is an angle in formulas 3 and 6.
  const double d = AngleD(p) ? random.Uniform(-3.14159265, 3.14159265) : random.Uniform(-3.0, 3.0);
  // E is the exponent of formulas 3 and 6: large ones run off at once.
  const double e = random.Uniform(-2.0, 2.0);
  const double x0 = random.Uniform(-1.0, 1.0);
  const double y0 = random.Uniform(-1.0, 1.0);
  const double values[5] = {a, b, c, d, e};
  for (int i = 0; i < 5; ++i) {
    if (reads[static_cast<std::size_t>(i)]) *Field(p, i) = values[i];
  }
  p.m_initialX = x0;
  p.m_initialY = y0;
  return p;
}

ParameterSet MutateCandidate(const ParameterSet& base, std::uint64_t seed, std::uint64_t index,
                             double amount) {
  SeededRandom random(StreamSeed(seed, index));
  ParameterSet p = base;
  const std::array<bool, 5> reads = ReadsOf(p);
  auto nudge = [&](double v) {
    const double step = amount * (std::fabs(v) + 0.1);
    return v + random.Uniform(-step, step);
  };
  for (int i = 0; i < 5; ++i) {
    const double moved = nudge(*Field(p, i));
    if (reads[static_cast<std::size_t>(i)]) *Field(p, i) = moved;
  }
  const double x0 = nudge(p.m_initialX);
  const double y0 = nudge(p.m_initialY);
  p.m_initialX = x0;
  p.m_initialY = y0;
  return p;
}

namespace {

// Candidates first .. first + count - 1 of `seed`, drawn (or mutated from
// `base`) and screened on the pool in blocks of kBlock: each depends only on
// its index, so the round is the same for any thread count.
std::vector<Candidate> ScreenRound(const ParameterSet& base, std::uint64_t seed, bool mutate,
                                   int first, int count, int threads) {
  std::vector<Candidate> round(static_cast<std::size_t>(count));
  const auto blocks = static_cast<std::size_t>((count + kBlock - 1) / kBlock);
  ThreadPool::Shared().ParallelFor(
      blocks,
      [&](std::size_t block) {
        const int begin = static_cast<int>(block) * kBlock;
        const int end = std::min(count, begin + kBlock);
        for (int j = begin; j < end; ++j) {
          Candidate& c = round[static_cast<std::size_t>(j)];
          c.index = static_cast<std::uint64_t>(first + j);
          c.parameters =
              mutate ? MutateCandidate(base, seed, c.index) : RandomCandidate(base, seed, c.index);
          c.screening = ScreenCandidate(c.parameters);
        }
      },
      threads);
  return round;
}

}  // namespace

std::vector<Candidate> SearchCandidates(const ParameterSet& base, std::uint64_t seed, int wanted,
                                        bool mutate, int limit, int threads) {
  std::vector<Candidate> passed;
  const int blocksPerRound = 16;  // 512 candidates, then more while too few passed
  for (int first = 0; first < limit && static_cast<int>(passed.size()) < wanted;) {
    const int count = std::min(blocksPerRound * kBlock, limit - first);
    std::vector<Candidate> round = ScreenRound(base, seed, mutate, first, count, threads);
    for (Candidate& c : round) {
      if (c.screening.passed) passed.push_back(std::move(c));
    }
    first += count;
  }
  std::stable_sort(passed.begin(), passed.end(), [](const Candidate& a, const Candidate& b) {
    return a.screening.score > b.screening.score;
  });
  if (static_cast<int>(passed.size()) > wanted) passed.resize(static_cast<std::size_t>(wanted));
  return passed;
}

bool LightsEnough(const ParameterSet& p) {
  const OrbitReport r = ReportOrbit(p);
  const std::int64_t pixels = std::int64_t{p.m_width} * std::int64_t{p.m_height};
  const std::int64_t iterations = p.m_iterations > 0 ? p.m_iterations : 0;
  // lit >= min(2% of the pixels, a quarter of the iterations), in integers.
  return r.lit * 50 >= pixels || r.lit * 4 >= iterations;
}

std::optional<ParameterSet> RandomPick(const ParameterSet& document, std::uint64_t seed, int limit,
                                       int threads) {
  for (int first = 0; first < limit;) {
    const int count = std::min(8 * kBlock, limit - first);
    std::vector<Candidate> round = ScreenRound(document, seed, false, first, count, threads);
    // The best of the round that lights enough is the pick: by score, ties
    // by index.
    std::vector<Candidate*> passed;
    for (Candidate& c : round) {
      if (c.screening.passed) passed.push_back(&c);
    }
    std::stable_sort(passed.begin(), passed.end(), [](const Candidate* a, const Candidate* b) {
      return a->screening.score > b->screening.score;
    });
    for (Candidate* c : passed) {
      if (!ApplyFit(c->parameters)) continue;
      if (LightsEnough(c->parameters)) return c->parameters;
    }
    first += count;
  }
  return std::nullopt;
}

Thumbnail RenderThumbnail(const ParameterSet& candidate, int width, int height) {
  ParameterSet t = candidate;
  t.m_width = width;
  t.m_height = height;
  t.m_iterations = std::clamp(candidate.m_iterations, 20000, 200000);
  t.m_plotMode = std::string(kPlotDensitySimple);
  t.m_orbits = 1;
  t.m_oversample = 2;
  ApplyFit(t);
  Thumbnail thumb;
  thumb.pixels.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0);
  try {
    // RenderDensity's steps, with the counts kept to judge the picture. One
    // thread per thumbnail: the thumbnails themselves share the pool.
    DensityGrid grid;
    grid.Reset(t);
    RenderView view;
    const RenderOutcome outcome = AccumulateDensity(t, grid, view, {}, 1);
    ToneDensity(grid, t, thumb.pixels, 1);
    thumb.lit = DensityReport(grid, outcome.iterations).lit;
    thumb.iterations = outcome.iterations;
  } catch (const std::bad_alloc&) {
    std::fill(thumb.pixels.begin(), thumb.pixels.end(), Colorref{0});
  }
  return thumb;
}

Gallery MakeGallery(const ParameterSet& base, std::uint64_t seed, bool mutate, int count, int width,
                    int height, int threads) {
  const std::vector<Candidate> found =
      SearchCandidates(base, seed, 6 * count, mutate, 4096, threads);
  std::vector<Thumbnail> thumbs(found.size());
  ThreadPool::Shared().ParallelFor(
      found.size(),
      [&](std::size_t i) { thumbs[i] = RenderThumbnail(found[i].parameters, width, height); },
      threads);
  const std::int64_t pixels = std::int64_t{width} * std::int64_t{height};
  Gallery g;
  for (std::size_t i = 0; i < found.size() && static_cast<int>(g.candidates.size()) < count; ++i) {
    const Thumbnail& t = thumbs[i];
    // lit >= min(5% of the pixels, a quarter of the iterations), in integers.
    if (t.lit * 20 < pixels && t.lit * 4 < t.iterations) continue;
    g.candidates.push_back(found[i]);
    g.thumbnails.push_back(std::move(thumbs[i].pixels));
  }
  return g;
}
