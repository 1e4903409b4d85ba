// The fit runs the orbit once for the range of its finite points, then
// histograms x and y over that range, narrows the range to the bins that
// hold all but a quarter percent of the points at each end (so all four
// ends leave out at most 1%), and histograms again over the narrowed range
// until its bins are fine. The counts are exact, so the 99% holds for the
// whole orbit, not a sample of it.
#include "windowfit.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "formulasteps.h"

namespace {

constexpr int kBins = 4096;
// A range is fine once it spans this many bins of the pass that found it.
constexpr std::int64_t kFineBins = 1024;
constexpr int kMaxPasses = 8;
// The share of the finite points each of the four ends may leave out.
constexpr double kTailShare = 0.0025;
// The box of the points takes this share of the limiting side.
constexpr double kFill = 0.95;

struct Axis {
  double lo = 0.0;  // the range being histogrammed
  double hi = 0.0;
  std::int64_t below = 0;  // finite points known to lie below lo
  std::int64_t above = 0;  // and above hi
  bool fine = false;
  std::array<std::int64_t, kBins> bins{};
  std::int64_t under = 0;  // points of this pass below or above the range
  std::int64_t over = 0;

  void Clear() {
    bins.fill(0);
    under = 0;
    over = 0;
  }
  void Add(double v) {
    if (v < lo) {
      ++under;
    } else if (v > hi) {
      ++over;
    } else if (hi > lo) {
      // The bin of v; rounding may put a point next to the edge one bin
      // over, which the final widening of the box covers.
      const double t = (v - lo) / (hi - lo) * kBins;
      bins[static_cast<std::size_t>(std::clamp(static_cast<int>(t), 0, kBins - 1))] += 1;
    } else {
      bins[0] += 1;
    }
  }
  // Narrows the range to the bins that leave at most `allowed` points out
  // at each end.
  void Narrow(std::int64_t allowed) {
    if (hi <= lo) {
      fine = true;
      return;
    }
    // under and over are the points the earlier passes put outside; they
    // are already counted in below and above.
    int first = 0;
    std::int64_t cut = below;
    while (first < kBins - 1 && cut + bins[static_cast<std::size_t>(first)] <= allowed) {
      cut += bins[static_cast<std::size_t>(first)];
      ++first;
    }
    int last = kBins - 1;
    std::int64_t cutTop = above;
    while (last > first && cutTop + bins[static_cast<std::size_t>(last)] <= allowed) {
      cutTop += bins[static_cast<std::size_t>(last)];
      --last;
    }
    const double width = (hi - lo) / kBins;
    const double newLo = first == 0 ? lo : lo + first * width;
    const double newHi = last == kBins - 1 ? hi : lo + (last + 1) * width;
    fine = last - first + 1 >= kFineBins;
    below = cut;
    above = cutTop;
    lo = newLo;
    hi = newHi;
  }
};

template <int Id, class Visit>
bool RunOrbit(const ParameterSet& p, const RenderProgress& progress, Visit visit) {
  const StepConstants k = MakeStepConstants(p.m_a, p.m_b, p.m_c, p.m_d, p.m_e, p.m_rotation);
  const std::int64_t total = p.m_iterations > 0 ? p.m_iterations : 0;
  double x = p.m_initialX;
  double y = p.m_initialY;
  for (std::int64_t done = 0; done < total;) {
    const std::int64_t end = std::min(total, done + kProgressInterval);
    for (std::int64_t i = done; i < end; ++i) {
      StepOf<Id>(x, y, k, SignOf(x));
      if (std::isfinite(x) && std::isfinite(y)) visit(x, y);
    }
    done = end;
    if (progress && !progress(done, total)) return false;
  }
  return true;
}

// A value with at most `bits` significant bits below 2^k: a whole multiple
// of 2^k, so that sums and differences of such values are exact.
double RoundDownTo(double v, int k) { return std::ldexp(std::floor(std::ldexp(v, -k)), k); }
double RoundUpTo(double v, int k) { return std::ldexp(std::ceil(std::ldexp(v, -k)), k); }

template <int Id>
WindowFit FitOf(const ParameterSet& p, const RenderProgress& progress) {
  WindowFit fit;
  Axis ax;
  Axis ay;
  std::int64_t finite = 0;
  double minX = INFINITY, maxX = -INFINITY, minY = INFINITY, maxY = -INFINITY;
  if (!RunOrbit<Id>(p, progress, [&](double x, double y) {
        ++finite;
        minX = std::min(minX, x);
        maxX = std::max(maxX, x);
        minY = std::min(minY, y);
        maxY = std::max(maxY, y);
      })) {
    fit.reason = "stopped";
    return fit;
  }
  if (finite == 0) {
    fit.reason = "the orbit has no finite point";
    return fit;
  }
  ax.lo = minX;
  ax.hi = maxX;
  ay.lo = minY;
  ay.hi = maxY;
  const auto allowed =
      static_cast<std::int64_t>(std::floor(kTailShare * static_cast<double>(finite)));
  for (int pass = 0; pass < kMaxPasses && !(ax.fine && ay.fine); ++pass) {
    ax.Clear();
    ay.Clear();
    if (!RunOrbit<Id>(p, progress, [&](double x, double y) {
          ax.Add(x);
          ay.Add(y);
        })) {
      fit.reason = "stopped";
      return fit;
    }
    if (!ax.fine) ax.Narrow(allowed);
    if (!ay.fine) ay.Narrow(allowed);
  }

  const int W = std::max(p.m_width, 2);
  const int H = std::max(p.m_height, 2);
  const double w1 = static_cast<double>(W - 1);
  const double h1 = static_cast<double>(H - 1);
  // The box, a hair wider than its bins for the rounding of the bins.
  const double spanX = ax.hi - ax.lo;
  const double spanY = ay.hi - ay.lo;
  const double cx = ax.lo / 2 + ax.hi / 2;
  const double cy = ay.lo / 2 + ay.hi / 2;
  double size = std::max(spanX / w1, spanY / h1) / kFill;
  if (!(size > 0.0)) {
    // One point (a fixed point): a small window around it.
    size = std::max({std::fabs(cx), std::fabs(cy), 1.0}) * 1e-6 / w1;
  }
  if (!std::isfinite(size) || !std::isfinite(cx) || !std::isfinite(cy)) {
    fit.reason = "the orbit's points are too far apart";
    return fit;
  }
  // The pixel size rounded up to 21 significant bits, and the edges to whole
  // multiples of its lowest bit: then every edge difference below is exact
  // and the pixels are exactly square.
  const double reach = std::max(std::fabs(cx), std::fabs(cy)) + size * std::max(w1, h1);
  const int k = std::max(std::ilogb(size) - 20, std::ilogb(reach) - 50);
  const double pixel = RoundUpTo(size, k);
  fit.left = RoundDownTo(cx - pixel * w1 / 2, k);
  fit.right = fit.left + pixel * w1;
  fit.bottom = RoundDownTo(cy - pixel * h1 / 2, k);
  fit.top = fit.bottom + pixel * h1;
  // The render maps a point with (x - left) * (W - 1) / (right - left): a
  // window so wide that the product overflows shows nothing.
  const double mapped = pixel * std::max(w1, h1) * std::max(w1, h1) * 4.0;
  if (!std::isfinite(fit.left) || !std::isfinite(fit.right) || !std::isfinite(fit.bottom) ||
      !std::isfinite(fit.top) || !(fit.right > fit.left) || !(fit.top > fit.bottom) ||
      !std::isfinite(mapped)) {
    fit.reason = "the orbit's points are too far apart";
    return fit;
  }
  fit.ok = true;
  return fit;
}

}  // namespace

WindowFit FitWindow(const ParameterSet& p, const RenderProgress& progress) {
  const auto id = FormulaIdFromName(p.m_formula);
  WindowFit fit;
  fit.reason = "the formula is unknown";
  if (!id) return fit;
  DispatchFormula(*id, [&](auto formula) { fit = FitOf<decltype(formula)::value>(p, progress); });
  return fit;
}

bool ApplyFit(ParameterSet& p, const RenderProgress& progress) {
  const WindowFit fit = FitWindow(p, progress);
  if (!fit.ok) return false;
  p.m_top = fit.top;
  p.m_left = fit.left;
  p.m_bottom = fit.bottom;
  p.m_right = fit.right;
  return true;
}
