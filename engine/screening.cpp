#include "engine/screening.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "engine/formula.h"
#include "engine/formulasteps.h"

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

bool Escaped(double x, double y) { return !(std::fabs(x) < kFar && std::fabs(y) < kFar); }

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

  // The grid covers the box of the points after the warm-up without their
  // outer 1% on each side, as Fit Window would show them.
  auto bounds = [](std::vector<double> v, double& lo, double& hi) {
    v.erase(v.begin(), v.begin() + kScreenWarmup);
    const auto n = static_cast<std::ptrdiff_t>(v.size());
    std::nth_element(v.begin(), v.begin() + kTail, v.end());
    lo = v[static_cast<std::size_t>(kTail)];
    std::nth_element(v.begin(), v.begin() + (n - 1 - kTail), v.end());
    hi = v[static_cast<std::size_t>(n - 1 - kTail)];
  };
  double lx, hx, ly, hy;
  bounds(xs, lx, hx);
  bounds(ys, ly, hy);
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
    const double cx = (xs[static_cast<std::size_t>(i)] - lx) / cell;
    const double cy = (ys[static_cast<std::size_t>(i)] - ly) / cell;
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
