// The state of one density pass and the ways its hits reach the grid,
// shared by the pass (density.cpp), the lanes that step several orbits at
// once (densitylanes*.cpp) and the per-thread counts (densitycounts.cpp).
// Not part of the engine's interface.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <vector>

#include "engine/colourchannels.h"
#include "engine/density.h"
#include "engine/densitykind.h"
#include "engine/formulasteps.h"
#include "engine/lanesets.h"
#include "engine/render.h"

namespace densitypass {

// How a pass counts; the defaults are the program's. The others are for
// tests and benchmarks that compare the ways.
struct Shared;
// Runs orbits [first, first + orbits) of a prepared pass on up to
// `threads` threads, in place of the lanes.
using OrbitRunner = void (*)(Shared& s, int first, int orbits, int threads);

struct PassOptions {
  // Another way to run the orbits (the tests' pass before the lanes); null:
  // the lanes.
  OrbitRunner runOrbits = nullptr;
  // The lanes to step with (default: the fastest the processor has).
  std::optional<LaneSet> lanes;
  // Per-thread compact counts when threads share the grid; false: every
  // thread adds to the grid directly.
  bool compact = true;
  // The orbits a group holds at most; 0: as the lanes and the formula's
  // row in the catalogue say (GroupOrbits).
  int groupOrbits = 0;
};

// Threads a call with `threads` will use.
int ThreadsFor(int threads);

RenderOutcome AccumulateDensityWith(const ParameterSet& p, DensityGrid& grid, FormulaId previous,
                                    const RenderProgress& progress, int threads, OrbitRange range,
                                    const PassOptions& options);

template <class T>
inline T Load(const T& v) {
  return std::atomic_ref<T>(const_cast<T&>(v)).load(std::memory_order_relaxed);
}
template <class T>
inline void Put(T& target, T v) {
  std::atomic_ref<T>(target).store(v, std::memory_order_relaxed);
}

// Asks for the line at `p` to be brought in for writing. A plain prefetch
// brings a line that another processor has just written in shared, and
// the add then waits a second time to own it; PREFETCHW asks for it owned
// at once. (x86 processors without it take the instruction as a no-op.)
inline void PrefetchForWrite(const void* p) {
#if defined(__x86_64__) || defined(__i386__)
  asm volatile("prefetchw %0" : : "m"(*static_cast<const char*>(p)));
#else
  __builtin_prefetch(p, 1, 3);
#endif
}

// One more hit; a count that has reached UINT32_MAX stays there, which
// gives the same result in any order.
inline void CountHit(std::uint32_t& cell) {
  const std::uint32_t c = Load(cell);
  Put(cell, c + (c != std::numeric_limits<std::uint32_t>::max() ? 1u : 0u));
}

inline void AddColour(std::uint64_t* sums, Colorref colour) {
  Put(sums[0], Load(sums[0]) + RedOf(colour));
  Put(sums[1], Load(sums[1]) + GreenOf(colour));
  Put(sums[2], Load(sums[2]) + BlueOf(colour));
}

inline Colorref GradientChannel(double a, double b, double t) {
  return static_cast<Colorref>(static_cast<int>((1 - t) * a + b * t));
}

// A hit on its way to the grid: the fine cell, and for "Density (Gradient)"
// the picture pixel and the hit's colour.
template <DensityKind K>
struct Hit;
template <>
struct Hit<DensityKind::Simple> {
  Hit(std::uint32_t c, std::uint32_t, Colorref) : cell(c) {}
  Hit() = default;
  std::uint32_t cell;
};
template <>
struct Hit<DensityKind::Gradient> {
  // The pixel (below 2^28) and its cell (below 16) share one word.
  Hit(std::uint32_t c, std::uint32_t p, Colorref k) : key(p << 4 | c), colour(k) {}
  Hit() = default;
  std::uint32_t Cell() const { return key & 15u; }
  std::uint32_t Pixel() const { return key >> 4; }
  std::uint32_t key;
  Colorref colour;
};

class HelpBoard;

struct Shared {
  StepConstants k;
  FormulaId formulaId;
  PixelMap world;  // the picture's window, mapped as the classic pass maps it
  int W, H, os;
  std::size_t fineWidth;
  std::uint32_t* counts;  // simple
  std::uint64_t* blocks;  // gradient
  std::size_t blockWords;
  std::size_t sumsOffset;
  Segment segments[4];
  int segmentCount;
  DensityKind kind;
  const ParameterSet* params;
  HelpBoard* help = nullptr;  // where the pass's threads lend a hand

  const RenderProgress* progress;
  std::int64_t total;
  std::atomic<std::int64_t> done{0};
  std::atomic<bool> stop{false};
  std::mutex progressMutex;

  // Called after `count` more iterations of some orbit; false once the
  // pass is to stop.
  bool Report(std::int64_t count) {
    done.fetch_add(count, std::memory_order_relaxed);
    if (stop.load(std::memory_order_relaxed)) return false;
    if (*progress) {
      // Read under the lock, so that the hook sees the count never go back.
      const std::lock_guard<std::mutex> lock(progressMutex);
      const std::int64_t now = done.load(std::memory_order_relaxed);
      if (!stop.load(std::memory_order_relaxed) && !(*progress)(now, total)) {
        stop.store(true, std::memory_order_relaxed);
      }
    }
    return !stop.load(std::memory_order_relaxed);
  }
};

// Runs f with the kind as a constant (std::integral_constant), so that a
// pass's loops are made once for each kind and the kind is decided once.
template <class F>
decltype(auto) WithKind(DensityKind kind, F&& f) {
  if (kind == DensityKind::Gradient) {
    return f(std::integral_constant<DensityKind, DensityKind::Gradient>{});
  }
  return f(std::integral_constant<DensityKind, DensityKind::Simple>{});
}

// Where the hits of an orbit that has the grid to itself go: straight into
// the grid, each line asked for well before the hit is counted.
template <DensityKind K>
class HitSink {
 public:
  explicit HitSink(Shared& s) : s_(s) {}
  HitSink(const HitSink&) = delete;
  HitSink& operator=(const HitSink&) = delete;
  ~HitSink() {
    const std::uint32_t held = std::min(added_, kDelay);
    for (std::uint32_t i = added_ - held; i != added_; ++i) Apply(delayed_[i % kDelay]);
  }

  // The lanes' way in (densitylaneskernel.inc): a hit as a key (simple:
  // the fine cell; gradient: the pixel << 4 | its cell) and the word of
  // its colour (ColourWord), its line asked for (Touch) well before it is
  // counted (Count).
  void Touch(std::uint32_t key) const {
    if constexpr (K == DensityKind::Gradient) {
      __builtin_prefetch(s_.blocks + s_.blockWords * static_cast<std::size_t>(key >> 4), 1, 3);
    } else {
      __builtin_prefetch(s_.counts + key, 1, 3);
    }
  }
  static std::uint64_t ColourWord(Colorref colour) { return colour; }
  static void Drain() {}
  void Count(std::uint32_t key, std::uint64_t colour) {
    if constexpr (K == DensityKind::Gradient) {
      Apply(Entry(key & 15u, key >> 4, static_cast<Colorref>(colour)));
    } else {
      CountHit(s_.counts[key]);
    }
  }

  // One orbit's way in (CountOrbit): the cell, the pixel (gradient), the
  // row and the colour of a hit. A hit is added kDelay hits after its line
  // was asked for, so that the fetch from memory overlaps the steps in
  // between instead of stalling the one that needs it. Sums do not depend
  // on the order.
  void Add(std::uint32_t cell, std::uint32_t pixel, int, Colorref colour) {
    const Entry hit(cell, pixel, colour);
    __builtin_prefetch(Target(s_, hit), 1, 3);
    Entry& slot = delayed_[added_ % kDelay];
    if (added_ >= kDelay) Apply(slot);
    slot = hit;
    ++added_;
  }

  using Entry = Hit<K>;
  // The line a hit adds to, and the addition.
  static const void* Target(const Shared& s, const Entry& h) {
    if constexpr (K == DensityKind::Gradient) {
      return s.blocks + s.blockWords * static_cast<std::size_t>(h.Pixel());
    } else {
      return s.counts + h.cell;
    }
  }
  static void Apply(const Shared& s, const Entry& h) {
    if constexpr (K == DensityKind::Gradient) {
      std::uint64_t* block = s.blocks + s.blockWords * static_cast<std::size_t>(h.Pixel());
      Put(block[h.Cell()], Load(block[h.Cell()]) + 1);
      AddColour(block + s.sumsOffset, h.colour);
    } else {
      CountHit(s.counts[h.cell]);
    }
  }

 private:
  // How far ahead a line is asked for: far enough to cover memory that
  // other programs keep busy (a lone orbit's grid is mostly read from
  // memory).
  static constexpr std::uint32_t kDelay = 64;

  void Apply(const Entry& h) { Apply(s_, h); }

  Shared& s_;
  Entry delayed_[kDelay];
  std::uint32_t added_ = 0;
};

// What the mapping of a point to its cell reads of a pass, held where the
// loop that maps keeps it.
struct CellMap {
  int os;
  double osd;
  int osShift;  // log2 of an oversample of 2 or 4
  std::size_t W;
  std::size_t fineWidth;

  static CellMap Of(const Shared& s) {
    return {s.os, static_cast<double>(s.os), s.os == 4 ? 2 : 1, static_cast<std::size_t>(s.W),
            s.fineWidth};
  }
};

// The cell of a point the classic mapping put at column cd, row rd inside
// the picture. Simple: the fine cell in the grid; gradient: the pixel, and
// the cell within the pixel's block.
template <DensityKind K>
[[gnu::always_inline]] inline void CellOf(const CellMap& m, double cd, double rd, std::size_t& cell,
                                          std::size_t& sub) {
  constexpr bool kPixel = K == DensityKind::Gradient;
  const int os = m.os;
  const int c = static_cast<int>(cd);
  const int r = static_cast<int>(rd);
  sub = 0;
  if (os == 1) {
    cell = static_cast<std::size_t>(r) * m.W + static_cast<std::size_t>(c);
  } else if (os != 3) {
    // Times 2 or 4 is exact, so the truncated product lies in the pixel's
    // cells; only the points left of (or above) the first pixel, which the
    // truncation puts in it, need moving in.
    const int fc = std::max(static_cast<int>(cd * m.osd), 0);
    const int fr = std::max(static_cast<int>(rd * m.osd), 0);
    if constexpr (kPixel) {
      cell = static_cast<std::size_t>(r) * m.W + static_cast<std::size_t>(c);
      // fc lies in c * os .. c * os + os - 1, so its low bits are the
      // column within the pixel; likewise fr.
      sub = static_cast<std::size_t>(((fr & (os - 1)) << m.osShift) | (fc & (os - 1)));
    } else {
      cell = static_cast<std::size_t>(fr) * m.fineWidth + static_cast<std::size_t>(fc);
    }
  } else {
    // The cell within the pixel; a point left of (or above) the first
    // pixel, which the truncation puts in it, falls in its first cell.
    const int sc = std::clamp(static_cast<int>((cd - c) * m.osd), 0, os - 1);
    const int sr = std::clamp(static_cast<int>((rd - r) * m.osd), 0, os - 1);
    if constexpr (kPixel) {
      cell = static_cast<std::size_t>(r) * m.W + static_cast<std::size_t>(c);
      sub = static_cast<std::size_t>(sr * os + sc);
    } else {
      cell = static_cast<std::size_t>(r * os + sr) * m.fineWidth +
             static_cast<std::size_t>(c * os + sc);
    }
  }
}

}  // namespace densitypass
