#include "tests/support/bandlockedpass.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/densitykind.h"
#include "engine/densityorbit.h"
#include "engine/formulasteps.h"
#include "engine/threadpool.h"

using namespace densitypass;

namespace {

// The rows of the picture fall into bands, each with a lock. Large buffers
// let one flush add many hits to the same lines of the grid, which then
// cross between processors less often; a short orbit gets small ones,
// which cost it little to set up.
constexpr int kBands = 64;
constexpr int kMinBandEntries = 256;
constexpr int kMaxBandEntries = 1024;

// What the orbits of a pass share: the band of each row and the bands'
// locks, each on a cache line of its own, so that taking one does not
// disturb a processor that holds its neighbour.
struct Bands {
  struct alignas(64) Lock {
    std::mutex mutex;
  };
  std::vector<std::uint8_t> ofRow;
  std::unique_ptr<Lock[]> locks;
  int entries;

  Bands(int rows, std::int64_t perOrbit)
      : ofRow(static_cast<std::size_t>(rows)),
        locks(std::make_unique<Lock[]>(kBands)),
        entries(static_cast<int>(
            std::clamp<std::int64_t>(perOrbit / (4 * kBands), kMinBandEntries, kMaxBandEntries))) {
    // Rows dealt round the bands, so that a dense stretch of the picture
    // spreads over many locks.
    for (int r = 0; r < rows; ++r) {
      ofRow[static_cast<std::size_t>(r)] = static_cast<std::uint8_t>(r % kBands);
    }
  }
};

// An orbit's hits through its per-band buffers into the grid.
template <DensityKind K>
class BandSink {
 public:
  BandSink(Shared& s, Bands& bands)
      : s_(s),
        bands_(bands),
        entries_(bands.entries),
        buffers_(std::make_unique_for_overwrite<Entry[]>(static_cast<std::size_t>(kBands) *
                                                         static_cast<std::size_t>(entries_))) {
    std::fill(std::begin(fill_), std::end(fill_), 0);
  }
  BandSink(const BandSink&) = delete;
  BandSink& operator=(const BandSink&) = delete;
  ~BandSink() {
    for (int b = 0; b < kBands; ++b) Flush(b);
  }

  void Add(std::uint32_t cell, std::uint32_t pixel, int row, Colorref colour) {
    const int b = bands_.ofRow[static_cast<std::size_t>(row)];
    buffers_[static_cast<std::size_t>(b * entries_ + fill_[b])] = Entry(cell, pixel, colour);
    if (++fill_[b] == entries_) Flush(b);
  }

 private:
  using Entry = Hit<K>;
  using Direct = HitSink<K>;

  void Flush(int b) {
    if (fill_[b] == 0) return;
    const Entry* hits = buffers_.get() + static_cast<std::size_t>(b * entries_);
    const std::lock_guard<std::mutex> lock(bands_.locks[static_cast<std::size_t>(b)].mutex);
    // The lines a flush adds to are often in another processor's cache;
    // asking for them a few hits ahead lets those fetches overlap.
    constexpr int kAhead = 16;
    const int n = fill_[b];
    for (int i = 0; i < n; ++i) {
      if (i + kAhead < n) PrefetchForWrite(Direct::Target(s_, hits[i + kAhead]));
      Direct::Apply(s_, hits[i]);
    }
    fill_[b] = 0;
  }

  Shared& s_;
  Bands& bands_;
  const int entries_;  // per band
  std::unique_ptr<Entry[]> buffers_;
  int fill_[kBands];
};

// One orbit from (x, y), alone in the grid or through the bands.
template <DensityKind K>
void RunOrbit(Shared& s, Bands* bands, double x, double y) {
  DispatchFormula(s.formulaId, [&](auto formula) {
    constexpr int kId = decltype(formula)::value;
    Stepper<kId> stepper(s.k, x, y);
    if (bands != nullptr) {
      BandSink<K> sink(s, *bands);
      CountOrbit<K>(s, stepper, sink);
    } else {
      HitSink<K> sink(s);
      CountOrbit<K>(s, stepper, sink);
    }
  });
}

}  // namespace

void RunBandLockedOrbits(Shared& s, int first, int orbits, int threads) {
  // Orbits that run at the same time share the grid.
  std::unique_ptr<Bands> bands;
  if (threads > 1) bands = std::make_unique<Bands>(s.H, s.total / orbits);
  ThreadPool::Shared().ParallelFor(
      static_cast<std::size_t>(orbits),
      [&](std::size_t orbit) {
        if (s.stop.load(std::memory_order_relaxed)) return;
        double x = 0.0;
        double y = 0.0;
        DensityOrbitStart(*s.params, first + static_cast<int>(orbit), x, y);
        WithKind(s.kind, [&](auto kind) { RunOrbit<kind()>(s, bands.get(), x, y); });
      },
      threads);
}

PassOptions BandLockedPass() {
  PassOptions options;
  options.runOrbits = RunBandLockedOrbits;
  return options;
}
