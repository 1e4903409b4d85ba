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
#include "engine/densitypass.h"
#include "engine/formulasteps.h"
#include "engine/orbitthread.h"
#include "engine/parameterset.h"
#include "engine/threadpool.h"
#include "engine/tonemap.h"

using namespace densitypass;

namespace {

// Runs one orbit of the pass from (x, y); false if the pass was stopped.
// The points of an orbit, computed here: one step per point. The formulas
// that call the maths library run one step ahead, as in the classic pass:
// point i is handed out once point i + 1 has been started, so that counting
// it overlaps the next library call instead of waiting between two. The
// points come out in the same order, so the counts are the same.
template <int Id>
class Stepper {
  static constexpr bool kAhead = Id != 1;

 public:
  Stepper(const StepConstants& k, double x, double y) : k_(k), x_(x), y_(y) {
    if constexpr (kAhead) StepOf<Id>(x_, y_, k_, SignOf(x_));
  }
  void Next(double& x, double& y) {
    if constexpr (kAhead) {
      x = x_;
      y = y_;
      StepOf<Id>(x_, y_, k_, SignOf(x_));
    } else {
      StepOf<Id>(x_, y_, k_, SignOf(x_));
      x = x_;
      y = y_;
    }
  }

 private:
  const StepConstants k_;
  double x_, y_;
};

// Counts one orbit's points from `source`; false if the pass was stopped.
template <class Source, bool kGradient, bool kLocked>
bool CountOrbit(Shared& s, Source& source) {
  HitSink<kGradient, kLocked> sink(s);
  const PixelMap map{s.left, s.bottom, s.dx, s.dy, s.w1, s.h1, s.wd, s.hd};
  const int os = s.os;
  const double osd = static_cast<double>(os);
  const int osShift = os == 4 ? 2 : 1;  // log2 of an oversample of 2 or 4
  const std::size_t W = static_cast<std::size_t>(s.W);
  const std::size_t fineWidth = s.fineWidth;
  for (int seg = 0; seg < s.segmentCount; ++seg) {
    const Segment& segment = s.segments[seg];
    const double ar = static_cast<double>(segment.from & 0xFF);
    const double ag = static_cast<double>((segment.from >> 8) & 0xFF);
    const double ab = static_cast<double>((segment.from >> 16) & 0xFF);
    const double br = static_cast<double>(segment.to & 0xFF);
    const double bg = static_cast<double>((segment.to >> 8) & 0xFF);
    const double bb = static_cast<double>((segment.to >> 16) & 0xFF);
    const double span = static_cast<double>(segment.end - segment.start);
    for (std::int64_t chunk = segment.start; chunk < segment.end;) {
      const std::int64_t chunkEnd = std::min(segment.end, chunk + kProgressInterval);
      for (std::int64_t i = chunk; i < chunkEnd; ++i) {
        double px;
        double py;
        source.Next(px, py);
        // The classic pass's mapping, operation for operation.
        double cd, rd;
        PixelOf(map, px, py, cd, rd);
        if (!InPicture(map, cd, rd)) continue;
        const int c = static_cast<int>(cd);
        const int r = static_cast<int>(rd);
        // Simple: the fine cell in the grid. Gradient: the pixel, and the
        // cell within the pixel's block.
        std::size_t cell;
        std::size_t sub = 0;
        if (os == 1) {
          cell = static_cast<std::size_t>(r) * W + static_cast<std::size_t>(c);
        } else if (os != 3) {
          // Times 2 or 4 is exact, so the truncated product lies in the
          // pixel's cells; only the points left of (or above) the first
          // pixel, which the truncation puts in it, need moving in.
          const int fc = std::max(static_cast<int>(cd * osd), 0);
          const int fr = std::max(static_cast<int>(rd * osd), 0);
          if constexpr (kGradient) {
            cell = static_cast<std::size_t>(r) * W + static_cast<std::size_t>(c);
            // fc lies in c * os .. c * os + os - 1, so its low bits are the
            // column within the pixel; likewise fr.
            sub = static_cast<std::size_t>(((fr & (os - 1)) << osShift) | (fc & (os - 1)));
          } else {
            cell = static_cast<std::size_t>(fr) * fineWidth + static_cast<std::size_t>(fc);
          }
        } else {
          // The cell within the pixel; a point left of (or above) the first
          // pixel, which the truncation puts in it, falls in its first cell.
          const int sc = std::clamp(static_cast<int>((cd - c) * osd), 0, os - 1);
          const int sr = std::clamp(static_cast<int>((rd - r) * osd), 0, os - 1);
          if constexpr (kGradient) {
            cell = static_cast<std::size_t>(r) * W + static_cast<std::size_t>(c);
            sub = static_cast<std::size_t>(sr * os + sc);
          } else {
            cell = static_cast<std::size_t>(r * os + sr) * fineWidth +
                   static_cast<std::size_t>(c * os + sc);
          }
        }
        if constexpr (kGradient) {
          const double t = static_cast<double>(i - segment.start) / span;
          // Red and green side by side in one register: each lane is the
          // classic (1 - t) * a + b * t, rounded the same way.
          const Pair tt = {t, t};
          const Pair rg = (Pair{1.0, 1.0} - tt) * Pair{ar, ag} + Pair{br, bg} * tt;
          const Colorref colour = static_cast<Colorref>(static_cast<int>(rg[0])) |
                                  (static_cast<Colorref>(static_cast<int>(rg[1])) << 8) |
                                  (GradientChannel(ab, bb, t) << 16);
          sink.Add(static_cast<std::uint32_t>(sub), static_cast<std::uint32_t>(cell), r, colour);
        } else {
          sink.Add(static_cast<std::uint32_t>(cell), 0, r, 0);
        }
      }
      if (!s.Report(chunkEnd - chunk)) return false;
      chunk = chunkEnd;
    }
  }
  return true;
}

template <bool kGradient, bool kLocked>
void RunOrbitFor(Shared& s, double x, double y) {
  DispatchFormula(s.formulaId, [&](auto formula) {
    constexpr int kId = decltype(formula)::value;
    Stepper<kId> stepper(s.k, x, y);
    CountOrbit<Stepper<kId>, kGradient, kLocked>(s, stepper);
  });
}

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
template <bool kGradient>
bool CountFedOrbit(Shared& s, double x, double y, std::int64_t total) {
  OrbitThread orbit;
  OrbitRing* ring = orbit.Start(s.formulaId, s.k, x, y, total);
  if (ring == nullptr) return false;
  RingReader reader(*ring, total);
  CountOrbit<RingReader, kGradient, false>(s, reader);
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
template <bool kGradient>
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
    HitSink<kGradient, false> sink(s);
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
        CompactSink<kGradient> sink(s, array, layout);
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
  if (s.gradient) {
    RunGroupsIn<true>(s, grid, first, orbits, threads, options);
  } else {
    RunGroupsIn<false>(s, grid, first, orbits, threads, options);
  }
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

  const int os = grid.Oversample();
  const int allOrbits = DensityOrbitCount(p);
  const int first = std::clamp(range.first, 0, allOrbits);
  const int orbits = std::clamp(range.last, first, allOrbits) - first;
  const std::int64_t rangeTotal = std::int64_t{std::max(p.m_iterations, 0)} * orbits;
  if (!grid.Clear([&] { return progress && !progress(0, rangeTotal); }, threads)) {
    outcome.stopped = true;
    return outcome;
  }

  Shared s;
  s.k = MakeStepConstants(p.m_a, p.m_b, p.m_c, p.m_d, p.m_e, p.m_rotation);
  s.formulaId = outcome.formula;
  s.left = p.m_left;
  s.bottom = p.m_bottom;
  s.dx = p.m_right - p.m_left;
  s.dy = p.m_top - p.m_bottom;
  s.w1 = static_cast<double>(W - 1);
  s.h1 = static_cast<double>(H - 1);
  s.wd = static_cast<double>(W);
  s.hd = static_cast<double>(H);
  s.W = W;
  s.H = H;
  s.os = os;
  s.fineWidth = static_cast<std::size_t>(W) * static_cast<std::size_t>(os);
  s.counts = grid.Counts();
  s.blocks = grid.Blocks();
  s.blockWords = grid.BlockWords();
  s.sumsOffset = grid.SumsOffset();
  s.gradient = grid.Gradient();
  s.params = &p;
  ParameterSet segmentSource = p;
  segmentSource.m_iterations = std::max(p.m_iterations, 0);
  // With a palette, the hits' colours stand for their positions along the
  // orbit, for the tone to pick the palette's colour from.
  grid.SetCountsPositions(s.gradient && ::CountsPositions(p));
  Colorref colours[4];
  ClassicColours(p, colours);  // "Classic": Colors 1 to 4, or 4 to 1
  if (grid.CountsPositions()) std::copy(kPositionColours, kPositionColours + 4, colours);
  segmentSource.m_color1 = colours[0];
  segmentSource.m_color2 = colours[1];
  segmentSource.m_color3 = colours[2];
  segmentSource.m_color4 = colours[3];
  if (s.gradient) {
    s.segmentCount = SegmentsOf(PlotSegments::Gradient, segmentSource, s.segments);
  } else {
    s.segments[0] = {0, segmentSource.m_iterations, 0, 0};
    s.segmentCount = 1;
  }
  if (orbits == 0) return outcome;
  const std::int64_t perOrbit = segmentSource.m_iterations;
  s.progress = &progress;
  s.total = perOrbit * orbits;

  int useThreads = std::min(ThreadsFor(threads), orbits);
  s.locked = useThreads > 1 && options.oneOrbitPerThread;
  if (s.locked) {
    s.bandOfRow.resize(static_cast<std::size_t>(H));
    for (int r = 0; r < H; ++r) {
      // Rows dealt round the bands, so that a dense stretch of the picture
      // spreads over many locks.
      s.bandOfRow[static_cast<std::size_t>(r)] = static_cast<std::uint8_t>(r % kBands);
    }
    s.bandLocks = std::make_unique<Shared::BandLock[]>(kBands);
    s.bandEntries = static_cast<int>(
        std::clamp<std::int64_t>(perOrbit / (4 * kBands), kMinBandEntries, kMaxBandEntries));
  }

  // One orbit steps on one thread; it is counted on a second one beside it
  // when a second is allowed and can be had, and the orbit is long enough
  // for that to pay.
  if (orbits == 1 && threads != 1 && perOrbit > kProgressInterval && UsableProcessors() >= 2) {
    double x = 0.0;
    double y = 0.0;
    DensityOrbitStart(p, first, x, y);
    if (s.gradient ? CountFedOrbit<true>(s, x, y, perOrbit)
                   : CountFedOrbit<false>(s, x, y, perOrbit)) {
      outcome.iterations = s.done.load(std::memory_order_relaxed);
      outcome.stopped = s.stop.load(std::memory_order_relaxed);
      return outcome;
    }
  }

  if (!options.oneOrbitPerThread) {
    RunGroups(s, grid, first, orbits, useThreads, options);
    outcome.iterations = s.done.load(std::memory_order_relaxed);
    outcome.stopped = s.stop.load(std::memory_order_relaxed);
    return outcome;
  }

  ThreadPool::Shared().ParallelFor(
      static_cast<std::size_t>(orbits),
      [&s, first](std::size_t orbit) {
        if (s.stop.load(std::memory_order_relaxed)) return;
        double x = 0.0;
        double y = 0.0;
        DensityOrbitStart(*s.params, first + static_cast<int>(orbit), x, y);
        if (s.gradient) {
          s.locked ? RunOrbitFor<true, true>(s, x, y) : RunOrbitFor<true, false>(s, x, y);
        } else {
          s.locked ? RunOrbitFor<false, true>(s, x, y) : RunOrbitFor<false, false>(s, x, y);
        }
      },
      useThreads);

  outcome.iterations = s.done.load(std::memory_order_relaxed);
  outcome.stopped = s.stop.load(std::memory_order_relaxed);
  return outcome;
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
