// The density pass: where its orbits start, stepping them (in lanes of
// several orbits where that is faster) and counting their hits.
#include "engine/density.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <memory>
#include <optional>

#include "engine/densitycounts.h"
#include "engine/densitylanes.h"
#include "engine/densityorbit.h"
#include "engine/densitypass.h"
#include "engine/formulasteps.h"
#include "engine/orbitthread.h"
#include "engine/parameterset.h"
#include "engine/threadpool.h"
#include "engine/tonemap.h"

using namespace densitypass;

namespace {

// The points of an orbit, as an OrbitThread hands them over.
class RingReader {
 public:
  RingReader(OrbitRing& ring, std::int64_t total) : ring_(ring), left_(total) {}
  void Next(double& x, double& y) {
    if (next_ == end_) Advance();
    x = (*next_)[0];
    y = (*next_)[1];
    ++next_;
  }

 private:
  [[gnu::noinline]] void Advance() {
    if (taken_ > 0) ring_.Consumed(taken_);
    const std::span<const Pair> points = ring_.Next(std::min(left_, OrbitRing::kChunk));
    taken_ = static_cast<std::int64_t>(points.size());
    left_ -= taken_;
    next_ = points.data();
    end_ = next_ + points.size();
  }

  OrbitRing& ring_;
  std::int64_t left_;
  std::int64_t taken_ = 0;
  const Pair* next_ = nullptr;
  const Pair* end_ = nullptr;
};

// One orbit that has the grid to itself, on two threads when that can be
// had; false when it could not (the caller then runs it on one).
template <DensityKind K>
bool CountFedOrbit(Shared& s, double x, double y, std::int64_t total) {
  OrbitThread orbit;
  OrbitRing* ring = orbit.Start(s.formulaId, s.k, x, y, total);
  if (ring == nullptr) return false;
  RingReader reader(*ring, total);
  HitSink<K> sink(s);
  CountOrbit<K>(s, reader, sink);
  return true;
}

std::uint64_t SplitMix64(std::uint64_t z) {
  z += 0x9E3779B97F4A7C15u;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
  return z ^ (z >> 31);
}

// A double in [0, 1) from the top 53 bits.
double Unit(std::uint64_t bits) { return static_cast<double>(bits >> 11) * 0x1.0p-53; }

}  // namespace

int densitypass::ThreadsFor(int threads) {
  ThreadPool& pool = ThreadPool::Shared();
  if (threads <= 0) return pool.ThreadCount();
  return std::min(threads, pool.EnsureThreads(threads));
}

namespace {

// The orbits in groups stepped together: group g holds orbits g x size to
// g x size + size - 1. A group is as large as the lanes allow, but small
// enough that every thread gets one.
template <DensityKind K>
void RunGroupsIn(Shared& s, DensityGrid& grid, int firstOrbit, int orbits, int threads,
                 const PassOptions& options) {
  // (AVX2 and AVX-512 take groups of the same size, so the size does not
  // depend on which of them is taken.)
  const int most = options.groupOrbits > 0
                       ? options.groupOrbits
                       : GroupOrbits(options.lanes.value_or(ChosenLaneSet()), s.formulaId);
  const int size = std::clamp((orbits + threads - 1) / threads, 1, most);
  const int groups = (orbits + size - 1) / size;
  threads = std::min(threads, groups);
  const LaneSet set = options.lanes.value_or(PassLaneSet(threads, s.formulaId));
  const auto group = [&](int g, SinkKind kind, void* sink) {
    const int first = g * size;
    return CountGroup(set, s, firstOrbit + first, std::min(size, orbits - first), kind, sink);
  };
  if (threads == 1) {
    // The grid is this thread's alone: straight into it.
    HitSink<K> sink(s);
    for (int g = 0; g < groups && !s.stop.load(std::memory_order_relaxed); ++g) {
      if (!group(g, SinkKind::kDirect, &sink)) break;
    }
    return;
  }
  std::shared_ptr<CountSlots> slots;
  if (options.compact) {
    slots = CountSlots::Acquire(grid, threads);
    s.help = &slots->Board();
    slots->Board().SetPassThreads(threads);
    grid.SetLive(slots);
  }
  std::atomic<int> next{0};
  const PackedLayout layout = PackedLayout::For(s.os);
  ThreadPool::Shared().ParallelFor(
      static_cast<std::size_t>(threads),
      [&](std::size_t slot) {
        void* array = slots ? slots->Array(static_cast<int>(slot)) : nullptr;
        CompactSink<K> sink(s, array, layout);
        for (;;) {
          if (s.stop.load(std::memory_order_relaxed)) return;
          const int g = next.fetch_add(1, std::memory_order_relaxed);
          if (g >= groups || !group(g, SinkKind::kCompact, &sink)) return;
        }
      },
      threads);
  if (slots) {
    slots->Merge(grid, threads);
    grid.SetLive(nullptr);
    CountSlots::Release(std::move(slots));
  }
}

void RunGroups(Shared& s, DensityGrid& grid, int first, int orbits, int threads,
               const PassOptions& options) {
  WithKind(s.kind,
           [&](auto kind) { RunGroupsIn<kind()>(s, grid, first, orbits, threads, options); });
}

}  // namespace

void DensityOrbitStart(const ParameterSet& p, int orbit, double& x, double& y) {
  x = p.m_initialX;
  y = p.m_initialY;
  if (orbit <= 0) return;
  const std::uint64_t seed = static_cast<std::uint64_t>(orbit) * 2;
  x = p.m_initialX + (2.0 * Unit(SplitMix64(seed)) - 1.0) * p.m_spread;
  y = p.m_initialY + (2.0 * Unit(SplitMix64(seed + 1)) - 1.0) * p.m_spread;
}

RenderOutcome AccumulateDensity(const ParameterSet& p, DensityGrid& grid, FormulaId previous,
                                const RenderProgress& progress, int threads, OrbitRange range) {
  return AccumulateDensityWith(p, grid, previous, progress, threads, range, {});
}

namespace {

// The picture's window and the grid's storage, as the pass reads them.
void SetWindow(Shared& s, const ParameterSet& p, DensityGrid& grid) {
  const int W = p.m_width;
  const int H = p.m_height;
  const int os = grid.Oversample();
  s.k = MakeStepConstants(p.m_a, p.m_b, p.m_c, p.m_d, p.m_e, p.m_rotation);
  s.world = MakePixelMap({p.m_left, p.m_top, p.m_right, p.m_bottom}, W, H);
  s.W = W;
  s.H = H;
  s.os = os;
  s.fineWidth = static_cast<std::size_t>(W) * static_cast<std::size_t>(os);
  s.counts = grid.Counts();
  s.blocks = grid.Blocks();
  s.blockWords = grid.BlockWords();
  s.sumsOffset = grid.SumsOffset();
  s.kind = grid.Kind();
  s.params = &p;
}

// The segments of every orbit with their colours; returns the iterations
// of an orbit.
std::int64_t SetSegments(Shared& s, const ParameterSet& p, DensityGrid& grid) {
  // With a palette, the hits' colours stand for their positions along the
  // orbit, for the tone to pick the palette's colour from.
  grid.SetCountsPositions(s.kind == DensityKind::Gradient && ::CountsPositions(p));
  Colorref colours[4];
  ClassicColours(p, colours);  // "Classic": Colors 1 to 4, or 4 to 1
  if (grid.CountsPositions()) std::copy(kPositionColours, kPositionColours + 4, colours);
  ParameterSet segmentSource = WithColours(p, colours);
  segmentSource.m_iterations = std::max(p.m_iterations, 0);
  if (s.kind == DensityKind::Gradient) {
    s.segmentCount = SegmentsOf(PlotSegments::Gradient, segmentSource, s.segments);
  } else {
    s.segments[0] = {0, segmentSource.m_iterations, 0, 0};
    s.segmentCount = 1;
  }
  return segmentSource.m_iterations;
}

RenderOutcome OutcomeOf(const Shared& s) {
  RenderOutcome outcome;
  outcome.formula = s.formulaId;
  outcome.iterations = s.done.load(std::memory_order_relaxed);
  outcome.stopped = s.stop.load(std::memory_order_relaxed);
  return outcome;
}

}  // namespace

RenderOutcome densitypass::AccumulateDensityWith(const ParameterSet& p, DensityGrid& grid,
                                                 FormulaId previous, const RenderProgress& progress,
                                                 int threads, OrbitRange range,
                                                 const PassOptions& options) {
  RenderOutcome outcome;
  outcome.formula = previous;
  const int W = p.m_width;
  const int H = p.m_height;
  if (W < 1 || H < 1 || grid.Empty() || grid.Width() != W || grid.Height() != H) return outcome;
  outcome.formula = PassFormula(p, previous);

  const int allOrbits = DensityOrbitCount(p);
  const int first = std::clamp(range.first, 0, allOrbits);
  const int orbits = std::clamp(range.last, first, allOrbits) - first;
  const std::int64_t rangeTotal = std::int64_t{std::max(p.m_iterations, 0)} * orbits;
  if (!grid.Clear([&] { return progress && !progress(0, rangeTotal); }, threads)) {
    outcome.stopped = true;
    return outcome;
  }

  Shared s;
  s.formulaId = outcome.formula;
  SetWindow(s, p, grid);
  const std::int64_t perOrbit = SetSegments(s, p, grid);
  if (orbits == 0) return outcome;
  s.progress = &progress;
  s.total = perOrbit * orbits;
  const int useThreads = std::min(ThreadsFor(threads), orbits);

  // One orbit steps on one thread; it is counted on a second one beside it
  // when a second is allowed and can be had, and the orbit is long enough
  // for that to pay.
  if (orbits == 1 && threads != 1 && perOrbit > kProgressInterval && UsableProcessors() >= 2) {
    double x = 0.0;
    double y = 0.0;
    DensityOrbitStart(p, first, x, y);
    if (WithKind(s.kind, [&](auto kind) { return CountFedOrbit<kind()>(s, x, y, perOrbit); })) {
      return OutcomeOf(s);
    }
  }
  if (options.runOrbits != nullptr) {
    options.runOrbits(s, first, orbits, useThreads);
  } else {
    RunGroups(s, grid, first, orbits, useThreads, options);
  }
  return OutcomeOf(s);
}

int DensityOrbitCount(const ParameterSet& p) {
  return std::clamp(p.m_orbits, 1, static_cast<int>(kOrbitsRange.maximum));
}

std::int64_t PassIterations(const ParameterSet& p) {
  const std::int64_t n = std::max<std::int64_t>(p.m_iterations, 0);
  if (!PlotModeOf(p).density) return n;
  return n *
         std::clamp<std::int64_t>(p.m_orbits, 1, static_cast<std::int64_t>(kOrbitsRange.maximum));
}
