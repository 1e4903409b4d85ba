#include "engine/explore.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "engine/density.h"
#include "engine/formula.h"
#include "engine/orbitreport.h"
#include "engine/picture.h"
#include "engine/seededrandom.h"
#include "engine/threadpool.h"
#include "engine/windowfit.h"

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
        std::vector<ParameterSet> candidates;
        for (int j = begin; j < end; ++j) {
          Candidate& c = round[static_cast<std::size_t>(j)];
          c.index = static_cast<std::uint64_t>(first + j);
          c.parameters =
              mutate ? MutateCandidate(base, seed, c.index) : RandomCandidate(base, seed, c.index);
          candidates.push_back(c.parameters);
        }
        // Screened together, several in the lanes of a register.
        std::vector<Screening> screenings(candidates.size());
        ScreenCandidates(candidates, screenings);
        for (int j = begin; j < end; ++j) {
          round[static_cast<std::size_t>(j)].screening =
              screenings[static_cast<std::size_t>(j - begin)];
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

bool LightsEnough(const ParameterSet& p, const RenderProgress& progress) {
  const OrbitReport r = ReportOrbit(p, progress);
  const std::int64_t pixels = std::int64_t{p.m_width} * std::int64_t{p.m_height};
  const std::int64_t iterations = p.m_iterations > 0 ? p.m_iterations : 0;
  // lit >= min(2% of the pixels, a quarter of the iterations), in integers.
  return r.lit * 50 >= pixels || r.lit * 4 >= iterations;
}

std::optional<ParameterSet> RandomPick(const ParameterSet& document, std::uint64_t seed, int limit,
                                       int threads, const std::function<bool()>& stop) {
  const auto stopped = [&] { return stop && stop(); };
  const RenderProgress progress = [&](std::int64_t, std::int64_t) { return !stopped(); };
  for (int first = 0; first < limit && !stopped();) {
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
      const bool fitted = ApplyFit(c->parameters, progress);
      const bool lights = fitted && LightsEnough(c->parameters, progress);
      if (stopped()) return std::nullopt;
      if (lights) return c->parameters;
    }
    first += count;
  }
  return std::nullopt;
}

namespace {

// The mask of a thumbnail's counts: cell (cx, cy) holds the pixels whose
// column x and row y have x * kMaskColumns / width == cx and
// y * kMaskRows / height == cy. A pixel's tone there is (hits / most)^(1/8),
// three square roots, which like the picture's logarithmic tone shows
// a pixel of few hits as well as a dense one.
VisualMask MaskOf(const DensityGrid& grid, int width, int height) {
  constexpr int kCells = kMaskColumns * kMaskRows;
  std::vector<std::uint64_t> hits(static_cast<std::size_t>(width) *
                                  static_cast<std::size_t>(height));
  std::uint64_t most = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const std::uint64_t h = grid.PixelHits(x, y);
      hits[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
           static_cast<std::size_t>(x)] = h;
      most = std::max(most, h);
    }
  }
  VisualMask mask(2 * kCells, 0.0);
  if (most == 0) return mask;
  std::array<std::int64_t, kCells> lit{};
  std::array<std::int64_t, kCells> pixels{};
  std::array<double, kCells> tone{};
  const double scale = static_cast<double>(most);
  for (int y = 0; y < height; ++y) {
    const int cy = static_cast<int>(std::int64_t{y} * kMaskRows / height);
    const std::uint64_t* row =
        hits.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
    for (int x = 0; x < width; ++x) {
      const int cx = static_cast<int>(std::int64_t{x} * kMaskColumns / width);
      const auto cell = static_cast<std::size_t>(cy * kMaskColumns + cx);
      ++pixels[cell];
      const std::uint64_t h = row[x];
      if (h == 0) continue;
      ++lit[cell];
      tone[cell] += std::sqrt(std::sqrt(std::sqrt(static_cast<double>(h) / scale)));
    }
  }
  for (std::size_t i = 0; i < kCells; ++i) {
    if (pixels[i] == 0) continue;
    mask[i] = static_cast<double>(lit[i]) / static_cast<double>(pixels[i]);
    mask[kCells + i] = tone[i] / static_cast<double>(pixels[i]);
  }
  return mask;
}

}  // namespace

double MaskLikeness(const VisualMask& a, const VisualMask& b) {
  if (a.size() != b.size() || a.empty()) return 0.0;
  double common = 0.0;
  double either = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    common += std::min(a[i], b[i]);
    either += std::max(a[i], b[i]);
  }
  return either > 0.0 ? common / either : 1.0;
}

std::vector<std::size_t> PickForVariety(const std::vector<double>& scores,
                                        const std::vector<VisualMask>& masks, int count) {
  std::vector<std::size_t> picks;
  const std::size_t n = std::min(scores.size(), masks.size());
  if (n == 0 || count <= 0) return picks;
  const double best = scores[0] > 0.0 ? scores[0] : 1.0;
  std::vector<bool> taken(n, false);
  // The likeness of each candidate to the nearest pick so far.
  std::vector<double> nearest(n, 0.0);
  std::size_t pick = 0;
  while (true) {
    picks.push_back(pick);
    taken[pick] = true;
    if (static_cast<int>(picks.size()) == count || picks.size() == n) break;
    const std::size_t last = pick;
    bool found = false;
    double value = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
      if (taken[i]) continue;
      nearest[i] = std::max(nearest[i], MaskLikeness(masks[i], masks[last]));
      // A near copy of a pick comes only after every other candidate.
      const double v =
          scores[i] / best - kVarietyWeight * nearest[i] - (nearest[i] >= kNearCopy ? 1000.0 : 0.0);
      if (!found || v > value) {
        found = true;
        value = v;
        pick = i;
      }
    }
  }
  return picks;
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
    // With the counts kept to judge the picture. One thread per thumbnail:
    // the thumbnails themselves share the pool.
    DensityGrid grid;
    OrbitReport report;
    PictureRender how;
    how.densityThreads = 1;
    how.counts = &grid;
    how.report = &report;
    const RenderOutcome outcome = RenderPicture(t, kFirstFormula, thumb.pixels, how);
    thumb.lit = report.lit;
    thumb.iterations = outcome.iterations;
    thumb.mask = MaskOf(grid, width, height);
  } catch (const std::bad_alloc&) {
    std::fill(thumb.pixels.begin(), thumb.pixels.end(), Colorref{0});
    thumb.lit = 0;
    thumb.mask.clear();
  }
  return thumb;
}

PixelBuffer RenderShownThumbnail(const ParameterSet& shown, int width, int height) {
  ParameterSet t = shown;
  t.m_width = width;
  t.m_height = height;
  t.m_iterations = std::clamp(shown.m_iterations, 20000, 200000);
  t.m_orbits = std::clamp(shown.m_orbits, 1, kShownThumbnailOrbits);
  ApplyFit(t, {}, 1);
  PixelBuffer pixels;
  try {
    pixels.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0);
    PictureRender how;
    how.densityThreads = 1;  // the thumbnails themselves share the pool
    how.classicThreads = PassThreads::One;
    RenderPicture(t, kFirstFormula, pixels, how);
  } catch (const std::bad_alloc&) {
    std::fill(pixels.begin(), pixels.end(), Colorref{0});
  }
  return pixels;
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
  // The pool: the thumbnails that light enough, in the search's order.
  std::vector<std::size_t> pool;
  std::vector<double> scores;
  std::vector<VisualMask> masks;
  for (std::size_t i = 0; i < found.size(); ++i) {
    const Thumbnail& t = thumbs[i];
    // lit >= min(5% of the pixels, a quarter of the iterations), in integers.
    if (t.lit * 20 < pixels && t.lit * 4 < t.iterations) continue;
    pool.push_back(i);
    scores.push_back(found[i].screening.score);
    masks.push_back(t.mask);
  }
  Gallery g;
  for (const std::size_t k : PickForVariety(scores, masks, count)) {
    g.candidates.push_back(found[pool[k]]);
    g.thumbnails.push_back(std::move(thumbs[pool[k]].pixels));
  }
  return g;
}
