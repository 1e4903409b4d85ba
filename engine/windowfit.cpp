// The fit runs the orbits of the picture (one for a classic plot mode, the
// orbits of a density picture, started as the density pass starts them)
// once for the range of their finite points, then histograms x and y over
// that range, narrows the range to the bins that hold all but a quarter
// percent of the points at each end (so all four ends leave out at most 1%),
// and histograms again over the narrowed range until its bins are fine. The
// counts are exact, so the 99% holds for every point drawn, not a sample.
//
// An orbit on its way to infinity spreads its last points over hundreds of
// powers of ten, which no histogram of a few passes narrows down. When the
// points are spread so, the fit is made again with each orbit cut at its
// first point beyond the run-off bound: the window shows what the orbits
// did before they ran off.
#include "engine/windowfit.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <mutex>
#include <optional>
#include <vector>

#include "engine/density.h"
#include "engine/formulasteps.h"
#include "engine/parameterset.h"
#include "engine/threadpool.h"
#include "engine/windowplace.h"

namespace {

constexpr int kBins = 4096;
// A range is fine once it spans this many bins of the pass that found it.
constexpr std::int64_t kFineBins = 1024;
constexpr int kMaxPasses = 8;
// The share of the finite points each of the four ends may leave out.
constexpr double kTailShare = 0.0025;
// The orbits run in at most this many groups, each with its own counts,
// added up in group order: the same counts for any number of threads.
constexpr int kGroups = 64;
// Orbits that all end in cycles of at most this period are refused: their
// few points span no area.
constexpr std::int64_t kShortCycle = 256;
// A point this many times farther from the origin than the start points and
// the parameters is running off to infinity.
constexpr double kRunOff = 1048576.0;

using Histogram = std::array<std::int64_t, kBins>;

struct Axis {
  double lo = 0.0;  // the range being histogrammed
  double hi = 0.0;
  std::int64_t below = 0;  // finite points known to lie below lo
  std::int64_t above = 0;  // and above hi
  bool fine = false;

  void Add(Histogram& bins, double v) const {
    if (v < lo || v > hi) return;  // counted in below or above already
    if (hi > lo) {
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
  void Narrow(const Histogram& bins, std::int64_t allowed) {
    if (hi <= lo) {
      fine = true;
      return;
    }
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

// What one group of orbits found in one pass.
struct GroupTally {
  std::int64_t finite = 0;
  // Brent's search on each orbit's exact doubles, as the orbit report runs
  // it: whether every orbit of the group fell into a cycle, and the longest
  // period among them.
  bool allCycle = true;
  std::int64_t longestPeriod = 0;
  double minX = INFINITY, maxX = -INFINITY, minY = INFINITY, maxY = -INFINITY;
  Histogram binsX{};
  Histogram binsY{};
};

// The orbits of one fit, spread over the pool in fixed groups.
class OrbitRunner {
 public:
  OrbitRunner(const ParameterSet& p, const RenderProgress& progress, int threads, double bound)
      : m_p(p),
        m_k(MakeStepConstants(p.m_a, p.m_b, p.m_c, p.m_d, p.m_e, p.m_rotation)),
        m_progress(progress),
        m_threads(threads),
        m_bound(bound) {
    m_orbits = PlotModeOf(p).density
                   ? std::clamp(p.m_orbits, 1, static_cast<int>(kOrbitsRange.maximum))
                   : 1;
    m_iterations = p.m_iterations > 0 ? p.m_iterations : 0;
    m_groups = std::min(m_orbits, kGroups);
  }

  int Orbits() const { return m_orbits; }

  // Runs every orbit, visit(tally, x, y) for each point that counts, into
  // one tally per group; false when the progress hook stopped it.
  // The first pass also looks for the cycle each orbit falls into.
  void TrackCycles(bool track) { m_trackCycles = track; }

  template <int Id, class Visit>
  bool Run(std::vector<GroupTally>& tallies, Visit visit) {
    tallies.assign(static_cast<std::size_t>(m_groups), GroupTally{});
    m_done.store(0, std::memory_order_relaxed);
    m_stopped.store(false, std::memory_order_relaxed);
    const auto group = [&](std::size_t g) {
      const int first = static_cast<int>(static_cast<std::int64_t>(m_orbits) *
                                         static_cast<std::int64_t>(g) / m_groups);
      const int end = static_cast<int>(static_cast<std::int64_t>(m_orbits) *
                                       static_cast<std::int64_t>(g + 1) / m_groups);
      for (int orbit = first; orbit < end; ++orbit) {
        if (!RunOrbit<Id>(orbit, tallies[g], visit)) return;
      }
    };
    if (m_groups == 1) {
      group(0);  // a lone orbit stays on the caller's thread
    } else {
      ThreadPool::Shared().ParallelFor(static_cast<std::size_t>(m_groups), group, m_threads);
    }
    return !m_stopped.load(std::memory_order_relaxed);
  }

 private:
  template <int Id, class Visit>
  bool RunOrbit(int orbit, GroupTally& tally, Visit& visit) {
    double x = 0.0;
    double y = 0.0;
    DensityOrbitStart(m_p, orbit, x, y);
    const std::int64_t total = m_iterations * m_orbits;
    // Brent's search: a point equal to the one saved `lambda` steps before
    // closes a cycle of period lambda + 1; the saved point moves on at every
    // power of two.
    std::int64_t period = 0;
    std::int64_t lambda = 0;
    std::int64_t power = 1;
    double savedX = x;
    double savedY = y;
    const auto track = [&](double px, double py) {
      if (period != 0) return;
      if (px == savedX && py == savedY) {
        period = lambda + 1;
        return;
      }
      if (++lambda == power) {
        savedX = px;
        savedY = py;
        power *= 2;
        lambda = 0;
      }
    };
    const auto endOrbit = [&] {
      if (!m_trackCycles) return;
      if (period == 0) {
        tally.allCycle = false;
      } else {
        tally.longestPeriod = std::max(tally.longestPeriod, period);
      }
    };
    for (std::int64_t done = 0; done < m_iterations;) {
      if (m_stopped.load(std::memory_order_relaxed)) return false;
      const std::int64_t end = std::min(m_iterations, done + kProgressInterval);
      bool ranOff = false;
      for (std::int64_t i = done; i < end; ++i) {
        StepOf<Id>(x, y, m_k, SignOf(x));
        if (m_bound > 0.0) {
          // Cut at the first point beyond the bound, or not finite.
          if (!(std::fabs(x) <= m_bound && std::fabs(y) <= m_bound)) {
            ranOff = true;
            break;
          }
          visit(tally, x, y);
        } else if (std::isfinite(x) && std::isfinite(y)) {
          visit(tally, x, y);
        }
        if (m_trackCycles) track(x, y);
      }
      const std::int64_t ran = end - done;
      done = end;
      const std::int64_t all = m_done.fetch_add(ran, std::memory_order_relaxed) + ran;
      if (m_progress) {
        const std::lock_guard lock(m_progressMutex);
        if (!m_progress(all, total)) m_stopped.store(true, std::memory_order_relaxed);
      }
      if (m_stopped.load(std::memory_order_relaxed)) return false;
      if (ranOff) {
        // The rest of the orbit counts as run, for the progress.
        m_done.fetch_add(m_iterations - done, std::memory_order_relaxed);
        if (m_trackCycles) tally.allCycle = false;
        return true;
      }
    }
    endOrbit();
    return true;
  }

  const ParameterSet& m_p;
  StepConstants m_k;
  const RenderProgress& m_progress;
  int m_threads;
  double m_bound;
  int m_orbits = 1;
  int m_groups = 1;
  std::int64_t m_iterations = 0;
  std::atomic<std::int64_t> m_done{0};
  std::atomic<bool> m_stopped{false};
  std::mutex m_progressMutex;
  bool m_trackCycles = false;
};

constexpr const char* kStopped = "stopped";
constexpr const char* kTooFarApart = "the orbit's points are too far apart";

// The first run of the fit: the box of the finite points in `ax` and `ay`,
// their count in `finite`. False, with the reason in `fit`, when the run
// was stopped or its points span no area.
template <int Id>
bool MeasureRange(OrbitRunner& runner, std::vector<GroupTally>& tallies, Axis& ax, Axis& ay,
                  std::int64_t& finite, WindowFit& fit) {
  runner.TrackCycles(true);
  if (!runner.Run<Id>(tallies, [](GroupTally& t, double x, double y) {
        ++t.finite;
        t.minX = std::min(t.minX, x);
        t.maxX = std::max(t.maxX, x);
        t.minY = std::min(t.minY, y);
        t.maxY = std::max(t.maxY, y);
      })) {
    fit.reason = kStopped;
    return false;
  }
  runner.TrackCycles(false);
  finite = 0;
  bool allCycle = true;
  std::int64_t longestPeriod = 0;
  double minX = INFINITY, maxX = -INFINITY, minY = INFINITY, maxY = -INFINITY;
  for (const GroupTally& t : tallies) {
    finite += t.finite;
    allCycle = allCycle && t.allCycle;
    longestPeriod = std::max(longestPeriod, t.longestPeriod);
    minX = std::min(minX, t.minX);
    maxX = std::max(maxX, t.maxX);
    minY = std::min(minY, t.minY);
    maxY = std::max(maxY, t.maxY);
  }
  if (finite == 0) {
    fit.reason = "the orbit has no finite point";
    return false;
  }
  if (allCycle && longestPeriod > 0 && longestPeriod <= kShortCycle) {
    // A few points over and over: no area for a window to show.
    fit.cyclePeriod = longestPeriod;
    const bool many = runner.Orbits() > 1;
    const std::string orbits = many ? "every orbit falls" : "the orbit falls";
    fit.reason = longestPeriod == 1 ? orbits + " into a fixed point"
                                    : orbits + " into a cycle of period " +
                                          std::to_string(longestPeriod) + (many ? " or less" : "");
    fit.reason += ", whose points span no area to fit";
    return false;
  }
  ax.lo = minX;
  ax.hi = maxX;
  ay.lo = minY;
  ay.hi = maxY;
  return true;
}

// Histograms the points over the ranges and narrows them, pass after pass,
// until both are fine or the passes are used up. False when stopped.
template <int Id>
bool NarrowRanges(OrbitRunner& runner, std::vector<GroupTally>& tallies, Axis& ax, Axis& ay,
                  std::int64_t finite) {
  const auto allowed =
      static_cast<std::int64_t>(std::floor(kTailShare * static_cast<double>(finite)));
  Histogram binsX;
  Histogram binsY;
  for (int pass = 0; pass < kMaxPasses && !(ax.fine && ay.fine); ++pass) {
    if (!runner.Run<Id>(tallies, [&ax, &ay](GroupTally& t, double x, double y) {
          ax.Add(t.binsX, x);
          ay.Add(t.binsY, y);
        })) {
      return false;
    }
    binsX.fill(0);
    binsY.fill(0);
    for (const GroupTally& t : tallies) {
      for (std::size_t i = 0; i < kBins; ++i) {
        binsX[i] += t.binsX[i];
        binsY[i] += t.binsY[i];
      }
    }
    if (!ax.fine) ax.Narrow(binsX, allowed);
    if (!ay.fine) ay.Narrow(binsY, allowed);
  }
  return true;
}

// A window clipped to the Settings dialog's reach must still hold some of
// the points, else it shows nothing: one more run counts them. The failure
// when it holds none or the run was stopped.
template <int Id>
std::optional<WindowFit> FailureOfClippedWindow(OrbitRunner& runner,
                                                std::vector<GroupTally>& tallies,
                                                const WindowFit& window) {
  if (!runner.Run<Id>(tallies, [&window](GroupTally& t, double x, double y) {
        if (x >= window.left && x <= window.right && y >= window.bottom && y <= window.top) {
          ++t.finite;
        }
      })) {
    WindowFit stopped;
    stopped.reason = kStopped;
    return stopped;
  }
  std::int64_t inside = 0;
  for (const GroupTally& t : tallies) inside += t.finite;
  if (inside == 0) {
    WindowFit beyond;
    beyond.reason = "the orbit's points lie beyond -1000 to 1000, the reach of the Settings dialog";
    return beyond;
  }
  return std::nullopt;
}

// The fit over the points that count: every finite point (bound 0), or each
// orbit's points up to its first one beyond `bound`. `spread` tells whether
// the ranges were still coarse after the last pass.
template <int Id>
WindowFit FitOf(const ParameterSet& p, const RenderProgress& progress, int threads, double bound,
                bool& spread) {
  WindowFit fit;
  spread = false;
  OrbitRunner runner(p, progress, threads, bound);
  std::vector<GroupTally> tallies;
  Axis ax;
  Axis ay;
  std::int64_t finite = 0;
  if (!MeasureRange<Id>(runner, tallies, ax, ay, finite, fit)) return fit;
  if (!NarrowRanges<Id>(runner, tallies, ax, ay, finite)) {
    fit.reason = kStopped;
    return fit;
  }
  spread = !(ax.fine && ay.fine);

  double pixel = 0.0;
  if (!PlaceWindow(p, ax.lo, ax.hi, ay.lo, ay.hi, fit, pixel)) {
    fit.reason = kTooFarApart;
    return fit;
  }
  if (fit.clipped && std::isfinite(fit.right) && std::isfinite(fit.top)) {
    if (std::optional<WindowFit> failure = FailureOfClippedWindow<Id>(runner, tallies, fit)) {
      return *failure;
    }
  }
  // The render maps a point with (x - left) * (W - 1) / (right - left): a
  // window so wide that the product overflows shows nothing.
  const double w1 = static_cast<double>(std::max(p.m_width, 2) - 1);
  const double h1 = static_cast<double>(std::max(p.m_height, 2) - 1);
  const double mapped = pixel * std::max(w1, h1) * std::max(w1, h1) * 4.0;
  if (!std::isfinite(fit.left) || !std::isfinite(fit.right) || !std::isfinite(fit.bottom) ||
      !std::isfinite(fit.top) || !(fit.right > fit.left) || !(fit.top > fit.bottom) ||
      !std::isfinite(mapped)) {
    fit.reason = kTooFarApart;
    return fit;
  }
  fit.ok = true;
  return fit;
}

// Beyond this distance from the origin a point is running off: kRunOff times
// the largest of 1, the start points' reach and the parameters.
double RunOffBound(const ParameterSet& p) {
  const double spread =
      PlotModeOf(p).density && std::isfinite(p.m_spread) ? std::fabs(p.m_spread) : 0.0;
  double scale = 1.0;
  for (const double v :
       {std::fabs(p.m_initialX) + spread, std::fabs(p.m_initialY) + spread, std::fabs(p.m_a),
        std::fabs(p.m_b), std::fabs(p.m_c), std::fabs(p.m_d), std::fabs(p.m_e)}) {
    if (std::isfinite(v)) scale = std::max(scale, v);
  }
  const double bound = scale * kRunOff;
  return std::isfinite(bound) ? bound : 0.0;
}

template <int Id>
WindowFit FitOrbits(const ParameterSet& p, const RenderProgress& progress, int threads) {
  bool spread = false;
  WindowFit fit = FitOf<Id>(p, progress, threads, 0.0, spread);
  if ((fit.ok && !spread) || (!fit.ok && fit.reason != kTooFarApart)) return fit;
  // Spread over too many powers of ten: the points before the run-off.
  const double bound = RunOffBound(p);
  if (bound == 0.0) return fit;
  bool cutSpread = false;
  WindowFit cut = FitOf<Id>(p, progress, threads, bound, cutSpread);
  if (cut.ok || cut.reason == kStopped) return cut;
  return fit;
}

}  // namespace

WindowFit FitWindow(const ParameterSet& p, const RenderProgress& progress, int threads) {
  const auto id = FormulaIdFromName(p.m_formula);
  WindowFit fit;
  fit.reason = "the formula is unknown";
  if (!id) return fit;
  DispatchFormula(
      *id, [&](auto formula) { fit = FitOrbits<decltype(formula)::value>(p, progress, threads); });
  return fit;
}

bool ApplyFit(ParameterSet& p, const RenderProgress& progress, int threads) {
  const WindowFit fit = FitWindow(p, progress, threads);
  if (!fit.ok) return false;
  p.m_top = fit.top;
  p.m_left = fit.left;
  p.m_bottom = fit.bottom;
  p.m_right = fit.right;
  return true;
}
