#include "engine/screening.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <vector>

#include "engine/densitylanes.h"
#include "engine/formula.h"
#include "engine/formulasteps.h"
#include "engine/parameterset.h"

namespace {

constexpr int kGrid = 64;
// A point this far out counts as escaped: the orbit is on its way to
// infinity, and the picture would be a few dots in a corner.
constexpr double kFar = 1e10;
// The share of the points left out of the box at each end.
constexpr int kTail = kScreenPoints / 100;
// A picture that lights fewer cells than this is a few dots, a thin curve
// or a cluster in a corner.
constexpr int kMinCells = 96;

// Brent's cycle search over the points as they come.
struct CycleSearch {
  double savedX = std::nan("");
  double savedY = std::nan("");
  std::int64_t lambda = 0;
  std::int64_t power = 1;
  std::int64_t period = 0;
  bool Track(double x, double y) {
    if (x == savedX && y == savedY) {
      period = lambda + 1;
      return true;
    }
    if (++lambda == power) {
      savedX = x;
      savedY = y;
      power *= 2;
      lambda = 0;
    }
    return false;
  }
};

// The kTail-th smallest and the kTail-th largest of v[0, n) (counting
// from 0), in one pass: the kTail + 1 smallest and largest so far are kept
// in heaps whose tops are those two.
void Bounds(const double* v, int n, double& lo, double& hi) {
  std::array<double, kTail + 1> low;
  std::array<double, kTail + 1> high;
  std::copy(v, v + kTail + 1, low.begin());
  std::copy(v, v + kTail + 1, high.begin());
  std::make_heap(low.begin(), low.end());
  std::make_heap(high.begin(), high.end(), std::greater<>());
  for (int i = kTail + 1; i < n; ++i) {
    const double d = v[i];
    if (d < low.front()) {
      std::pop_heap(low.begin(), low.end());
      low.back() = d;
      std::push_heap(low.begin(), low.end());
    }
    if (d > high.front()) {
      std::pop_heap(high.begin(), high.end(), std::greater<>());
      high.back() = d;
      std::push_heap(high.begin(), high.end(), std::greater<>());
    }
  }
  lo = low.front();
  hi = high.front();
}

bool Escaped(double x, double y) { return !(std::fabs(x) < kFar && std::fabs(y) < kFar); }

// The measures of a candidate whose kAll points (after its start) are
// xs, ys, all of them finite and within kFar.
Screening Measure(const double* xs, const double* ys) {
  Screening s;
  constexpr int kAll = kScreenWarmup + kScreenPoints;
  // The grid covers the box of the points after the warm-up without their
  // outer 1% on each side, as Fit Window would show them.
  double lx, hx, ly, hy;
  Bounds(xs + kScreenWarmup, kScreenPoints, lx, hx);
  Bounds(ys + kScreenWarmup, kScreenPoints, ly, hy);
  const double cell = std::max(hx - lx, hy - ly) / kGrid;
  if (!(cell > 0.0)) {
    s.reason = "a point";
    return s;
  }
  const int gx = std::min(kGrid, static_cast<int>((hx - lx) / cell) + 1);
  const int gy = std::min(kGrid, static_cast<int>((hy - ly) / cell) + 1);

  std::array<std::uint16_t, kGrid * kGrid> counts{};
  std::int64_t hits = 0;
  for (int i = kScreenWarmup; i < kAll; ++i) {
    const double cx = (xs[i] - lx) / cell;
    const double cy = (ys[i] - ly) / cell;
    if (cx >= 0.0 && cx < gx && cy >= 0.0 && cy < gy) {
      ++counts[static_cast<std::size_t>(static_cast<int>(cy) * kGrid + static_cast<int>(cx))];
      ++hits;
    }
  }

  std::int64_t lit = 0;
  std::int64_t sumSquares = 0;
  std::int64_t blocks = 0;  // occupied boxes of 4 x 4 cells
  for (int by = 0; by < gy; by += 4) {
    for (int bx = 0; bx < gx; bx += 4) {
      bool any = false;
      for (int cy = by; cy < std::min(by + 4, gy); ++cy) {
        for (int cx = bx; cx < std::min(bx + 4, gx); ++cx) {
          const std::int64_t c = counts[static_cast<std::size_t>(cy * kGrid + cx)];
          if (c == 0) continue;
          any = true;
          ++lit;
          sumSquares += c * c;
        }
      }
      if (any) ++blocks;
    }
  }
  const double cells = static_cast<double>(gx) * static_cast<double>(gy);
  s.fill = static_cast<double>(lit) / cells;
  s.spread = sumSquares > 0 ? (static_cast<double>(hits) * static_cast<double>(hits) /
                               static_cast<double>(sumSquares)) /
                                  cells
                            : 0.0;
  s.dimensionFactor =
      blocks > 0 ? std::sqrt(static_cast<double>(lit) / static_cast<double>(blocks)) : 0.0;
  if (lit < kMinCells) {
    s.reason = "empty";
    return s;
  }
  s.passed = true;
  s.score = s.dimensionFactor * std::sqrt(s.spread);
  return s;
}

template <int Id>
Screening ScreenOf(const ParameterSet& p) {
  Screening s;
  const StepConstants k = MakeStepConstants(p.m_a, p.m_b, p.m_c, p.m_d, p.m_e, p.m_rotation);
  double x = p.m_initialX;
  double y = p.m_initialY;
  CycleSearch cycle;
  constexpr int kAll = kScreenWarmup + kScreenPoints;
  std::vector<double> xs(kAll);
  std::vector<double> ys(kAll);
  for (int i = 0; i < kAll; ++i) {
    StepOf<Id>(x, y, k, SignOf(x));
    if (Escaped(x, y)) {
      s.reason = "escapes";
      s.escapedAt = i + 1;
      return s;
    }
    if (cycle.Track(x, y)) {
      s.reason = "cycle";
      s.cyclePeriod = cycle.period;
      return s;
    }
    xs[static_cast<std::size_t>(i)] = x;
    ys[static_cast<std::size_t>(i)] = y;
  }
  return Measure(xs.data(), ys.data());
}

// Whether formula `id`'s candidates are screened faster in lanes: not for
// the formulas whose random candidates nearly all escape within a few
// steps, where keeping the lanes busy costs more than it saves.
bool InLanes(FormulaId id) { return id != 2 && id != 7 && id != 8; }

}  // namespace

Screening ScreenCandidate(const ParameterSet& p) {
  Screening s;
  s.reason = "the formula is unknown";
  const auto id = FormulaIdFromName(p.m_formula);
  if (!id) return s;
  DispatchFormula(*id, [&](auto formula) { s = ScreenOf<decltype(formula)::value>(p); });
  return s;
}

double DimensionOf(const Screening& s) {
  return s.dimensionFactor > 0.0 ? std::log2(s.dimensionFactor) : 0.0;
}

void ScreenCandidates(std::span<const ParameterSet> candidates, std::span<Screening> out) {
  using namespace densitypass;
  const LaneSet set = ChosenLaneSet();
  constexpr int kAll = kScreenWarmup + kScreenPoints;
  std::vector<double> xs(static_cast<std::size_t>(ScreenLaneCount(set)) * kAll);
  std::vector<double> ys(xs.size());
  for (std::size_t first = 0; first < candidates.size();) {
    // A run of candidates of the same formula.
    const auto id = FormulaIdFromName(candidates[first].m_formula);
    std::size_t end = first + 1;
    while (id && end < candidates.size() &&
           candidates[end].m_formula == candidates[first].m_formula) {
      ++end;
    }
    if (!id || end - first == 1 || !InLanes(*id)) {
      for (; first < end; ++first) out[first] = ScreenCandidate(candidates[first]);
      continue;
    }
    const std::size_t count = end - first;
    std::vector<StepConstants> constants(count);
    std::vector<double> x0(count);
    std::vector<double> y0(count);
    std::vector<std::int64_t> escapedAt(count);
    std::vector<std::int64_t> cyclePeriod(count);
    for (std::size_t j = 0; j < count; ++j) {
      const ParameterSet& p = candidates[first + j];
      constants[j] = MakeStepConstants(p.m_a, p.m_b, p.m_c, p.m_d, p.m_e, p.m_rotation);
      x0[j] = p.m_initialX;
      y0[j] = p.m_initialY;
    }
    Screening* const screenings = out.data() + first;
    const auto measured = [](void* context, int c, const double* px, const double* py) {
      static_cast<Screening*>(context)[c] = Measure(px, py);
    };
    ScreenLanes(set, *id,
                {constants.data(), x0.data(), y0.data(), static_cast<int>(count), kAll, kFar,
                 xs.data(), ys.data(), escapedAt.data(), cyclePeriod.data(), measured, screenings});
    for (std::size_t j = 0; j < count; ++j) {
      Screening& s = screenings[j];
      if (escapedAt[j] != 0) {
        s = {};
        s.reason = "escapes";
        s.escapedAt = escapedAt[j];
      } else if (cyclePeriod[j] != 0) {
        s = {};
        s.reason = "cycle";
        s.cyclePeriod = cyclePeriod[j];
      }
    }
    first = end;
  }
}
