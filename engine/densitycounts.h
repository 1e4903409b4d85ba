// Per-thread counts of a density pass: each thread of a pass with several
// threads counts into a compact array of its own, one byte per fine cell
// ("Density (Simple)") or one packed 64-bit word per pixel ("Density
// (Gradient)"), and spills into the one shared grid only when a byte wraps
// or a word fills. The shared grid's lines then move between processors
// about once per 256 hits of a cell instead of on nearly every hit. At the
// end of the pass the arrays are added into the grid on all threads, and
// left zeroed for the next pass.
//
// The arrays are kept between passes while their size does not change:
// made afresh, their pages cost the pass more than the counting saves. A
// thread first writes the array it owns. Not part of the engine's
// interface.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/colourchannels.h"
#include "engine/densitykind.h"
#include "engine/densitypass.h"
#include "engine/memorybudget.h"
#include "engine/tonemap.h"

namespace densitypass {

// How a gradient pixel's hits are packed in one word: the pixel's hits so
// far in the top `countBits` bits, below them the counts of all its cells
// but the last (its count is the rest of the hits), and in the low bits
// the red, green and blue sums, `sumBits` each. The word is spilled into
// the grid once it holds 2^countBits - 1 hits, so no field ever overflows:
// a sum is then at most 255 x that.
//
//   oversample 1: 8-bit total, three 16-bit sums: spills every 255 hits
//   oversample 2: 5-bit counts x 4, three 13-bit sums: every 31 hits
//   oversample 3: 3-bit counts x 9, three 11-bit sums: every 7 hits
//   oversample 4: 2-bit counts x 16, three 10-bit sums: every 3 hits
struct PackedLayout {
  int cells = 1;      // oversample x oversample
  int countBits = 8;  // each count field, the total included
  int sumBits = 16;
  std::uint64_t most = 255;  // hits a word holds before it is spilled
  std::uint64_t full = 0;    // a word at or above this holds `most` hits
  std::uint64_t cellIncrement[16] = {};

  static PackedLayout For(int oversample);

  // A hit's colour as an addition to the sums.
  std::uint64_t Colour(Colorref c) const {
    return static_cast<std::uint64_t>(RedOf(c)) |
           (static_cast<std::uint64_t>(GreenOf(c)) << sumBits) |
           (static_cast<std::uint64_t>(BlueOf(c)) << (2 * sumBits));
  }
  // The counts of the word's `cells` cells and its three sums.
  void Unpack(std::uint64_t word, std::uint64_t* counts, std::uint64_t* sums) const;
};

// Packed words summed many at a time without unpacking each one: the
// fields of a word (but the total) fall into `parts` groups, each group's
// fields so far apart that the sums of `batch` words cannot reach the next
// field of the group; the total is summed on its own. Adding a word is
// then a mask and an add per group, and the sums are unpacked once.
struct PackedSums {
  struct Field {
    int part;
    int shift;
    std::uint64_t mask;  // the field with the room above it
  };
  int parts = 2;          // 2 or 3
  std::size_t batch = 1;  // words that may be summed before Unpack
  int cells = 1;
  int totalShift = 56;
  std::uint64_t partMask[3] = {};
  Field sums[3] = {};
  Field counts[15] = {};  // all cells but the last

  static PackedSums For(const PackedLayout& layout);

  // Adds `word` to the sums acc[0 .. parts] (the last is the total).
  template <int kParts>
  void Add(std::uint64_t word, std::uint64_t* acc) const {
    for (int p = 0; p < kParts; ++p) acc[p] += word & partMask[p];
    acc[kParts] += word >> totalShift;
  }
  // Adds what acc holds to a pixel's cell counts and colour sums.
  void Unpack(const std::uint64_t* acc, std::uint64_t* blockCounts,
              std::uint64_t* blockSums) const {
    std::uint64_t rest = acc[parts];
    for (int c = 0; c + 1 < cells; ++c) {
      const Field& f = counts[c];
      const std::uint64_t n = (acc[f.part] >> f.shift) & f.mask;
      blockCounts[c] += n;
      rest -= n;
    }
    blockCounts[cells - 1] += rest;
    for (int ch = 0; ch < 3; ++ch) {
      const Field& f = sums[ch];
      blockSums[ch] += (acc[f.part] >> f.shift) & f.mask;
    }
  }
};

// Adds the arrays' bytes of cells [from, from + n) to held[0, n); with
// `empty`, leaves them zero (before held gets them, so that a reader never
// counts a hit twice). Eight bytes at a time where they line up (an array
// starts on a page), 64 cells at a time in 16-bit lanes that hold the sum
// of 256 arrays.
void SumHeldBytes(const std::vector<const void*>& arrays, std::size_t from, std::size_t n,
                  bool empty, std::uint32_t* held);

// Adds the arrays' words of pixels [from, from + n) to the cell counts and
// colour sums of blocks laid out as in the grid (`words` to a pixel, the
// sums at `sumsOffset`); with `empty`, leaves the words zero. `packed` is
// room kept between calls.
void SumHeldWords(const PackedSums& sums, const std::vector<const void*>& arrays, std::size_t from,
                  std::size_t n, bool empty, std::uint64_t* blocks, std::size_t words,
                  std::size_t sumsOffset, std::vector<std::uint64_t>& packed);

// Work that the threads of a running pass help with: the window's tone
// reads the grid and every thread's array, which one thread alone does too
// slowly while the pass keeps all the others busy. The pass's threads look
// in between chunks of their orbits.
class HelpBoard {
 public:
  // Runs piece(i) for every i in [0, count) on the calling thread and on
  // the pass's threads that look in, and returns when all have run. One
  // call at a time.
  void Run(std::size_t count, const std::function<void(std::size_t)>& piece);
  // The threads of the pass that look in.
  void SetPassThreads(int threads) { m_passThreads.store(threads, std::memory_order_relaxed); }
  // A pass's thread: runs pieces of the posted work, if there is any.
  void Help() {
    if (m_work.load(std::memory_order_relaxed) != nullptr) HelpWith();
  }

 private:
  struct Work {
    const std::function<void(std::size_t)>* piece;
    std::size_t count;
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> done{0};
    std::uint32_t round = 0;  // m_round while it runs
    bool standAside = false;  // one of the pass's threads waits it out
    std::atomic<bool> stoodAside{false};
  };
  void HelpWith();
  // Runs the next piece of `w`; false when none is left.
  static bool RunPiece(Work& w);

  std::mutex m_posting;
  std::atomic<Work*> m_work{nullptr};
  std::atomic<int> m_helpers{0};  // threads that may be reading m_work's work
  std::atomic<int> m_passThreads{0};
  std::atomic<std::uint32_t> m_round{0};  // works run so far
};

// The per-thread arrays of one pass: one slot per thread of the pass, each
// holding `bytesPerSlot` bytes or nothing (when the memory allowed to them
// was used up, or could not be had: that thread then adds to the grid
// directly, with the same result).
class CountSlots {
 public:
  CountSlots() = default;
  ~CountSlots();
  CountSlots(const CountSlots&) = delete;
  CountSlots& operator=(const CountSlots&) = delete;

  // Slots for a pass over `grid` with `threads` threads: the ones kept from
  // the last pass of the same size when no other pass holds them, else new
  // ones without arrays yet. Each slot's array is reserved from the
  // program's memory budget for the pass; a slot whose array does not fit
  // has none (a kept one is freed).
  static std::shared_ptr<CountSlots> Acquire(const DensityGrid& grid, int threads);
  // Hands the slots back to be kept for the next pass (their arrays must
  // be zero again, as Merge leaves them), and their memory to the budget.
  static void Release(std::shared_ptr<CountSlots> slots);
  // The bytes that all slots' arrays may take together.
  static std::size_t Allowance();

  // Thread `slot`'s array, made and zeroed on first use by the thread that
  // calls this; null when it cannot be had.
  void* Array(int slot);
  int Count() const { return m_count; }
  // The arrays made so far (null where none); may be read while the pass
  // makes them.
  const void* ArrayOrNull(int slot) const {
    return m_arrays[static_cast<std::size_t>(slot)].load(std::memory_order_acquire);
  }

  DensityKind Kind() const { return m_kind; }
  const PackedLayout& Layout() const { return m_layout; }
  std::size_t Elements() const { return m_elements; }

  // Where the pass's threads lend the tone a hand.
  HelpBoard& Board() const { return m_board; }
  // What the last tone during the pass found of the counts, for the next
  // one to tone by, so that it reads the counts once: the most hits of a
  // cell and, if it looked, the lit cells by their counts. Null before the
  // first.
  struct ToneStats {
    std::uint64_t most = 0;
    bool counted = false;  // `cells` holds the lit cells
    ToneHistogram cells;
  };
  std::shared_ptr<const ToneStats> LastToneStats() const {
    const std::lock_guard<std::mutex> lock(m_toneMutex);
    return m_toneStats;
  }
  void SetLastToneStats(std::shared_ptr<const ToneStats> stats) const {
    const std::lock_guard<std::mutex> lock(m_toneMutex);
    m_toneStats = std::move(stats);
  }

  // Adds every array into `grid` and zeroes it, on up to `threads` threads.
  void Merge(DensityGrid& grid, int threads);

  // The hits of fine cell `cell` (simple) held in the arrays.
  std::uint64_t HeldCellHits(std::size_t cell) const;
  // Gradient: adds pixel `pixel`'s held counts to `counts` (its cells) and
  // `sums` (its three sums).
  void AddHeldPixel(std::size_t pixel, std::uint64_t* counts, std::uint64_t* sums) const;

 private:
  DensityKind m_kind = DensityKind::Simple;
  PackedLayout m_layout;
  std::size_t m_elements = 0;  // cells (simple) or pixels (gradient)
  std::size_t m_bytesPerSlot = 0;
  int m_count = 0;
  std::unique_ptr<std::atomic<void*>[]> m_arrays;   // owned; freed with the slots
  std::unique_ptr<MemoryReservation[]> m_reserved;  // per slot, during a pass
  mutable HelpBoard m_board;
  mutable std::mutex m_toneMutex;
  mutable std::shared_ptr<const ToneStats> m_toneStats;
};

// How a grid reaches the arrays of the pass that counts into it.
struct LiveLink {
  std::mutex mutex;
  std::shared_ptr<const CountSlots> slots;
};

// A spill of `amount` hits into a simple grid cell; the count stops at
// UINT32_MAX, whatever the order of the spills.
inline void SpillCount(std::uint32_t& cell, std::uint32_t amount) {
  std::atomic_ref<std::uint32_t> shared(cell);
  std::uint32_t old = shared.load(std::memory_order_relaxed);
  // Far below the top, an addition cannot pass it even if every thread adds
  // at once.
  if (old < 0x80000000u) {
    shared.fetch_add(amount, std::memory_order_release);
    return;
  }
  constexpr std::uint32_t kMost = std::numeric_limits<std::uint32_t>::max();
  while (!shared.compare_exchange_weak(old, old > kMost - amount ? kMost : old + amount,
                                       std::memory_order_release, std::memory_order_relaxed)) {
  }
}

// Adds a packed word's counts and sums into a gradient pixel's block.
inline void SpillWord(const PackedLayout& layout, std::uint64_t* block, std::size_t sumsOffset,
                      std::uint64_t word) {
  std::uint64_t counts[16];
  std::uint64_t sums[3];
  layout.Unpack(word, counts, sums);
  for (int c = 0; c < layout.cells; ++c) {
    if (counts[c] != 0) {
      std::atomic_ref<std::uint64_t>(block[c]).fetch_add(counts[c], std::memory_order_release);
    }
  }
  for (int ch = 0; ch < 3; ++ch) {
    if (sums[ch] != 0) {
      std::atomic_ref<std::uint64_t>(block[sumsOffset + static_cast<std::size_t>(ch)])
          .fetch_add(sums[ch], std::memory_order_release);
    }
  }
}

// Where a thread's hits go when other threads share the grid: its own
// array, spilling into the grid, or, when it has none, the grid itself by
// atomic additions. The lanes (densitylaneskernel.inc) hand it their hits
// as keys (simple: the fine cell; gradient: the pixel << 4 | its cell),
// each line asked for (Touch) well before the hit is counted (Count).
template <DensityKind K>
class CompactSink {
 public:
  CompactSink(Shared& s, void* array, const PackedLayout& layout)
      : s_(s), layout_(layout), array_(array) {}
  CompactSink(const CompactSink&) = delete;
  CompactSink& operator=(const CompactSink&) = delete;
  ~CompactSink() { Drain(); }

  // Adds the spills still waiting for their lines to the grid.
  void Drain() {
    const std::uint32_t held = std::min(spilled_, kSpillDelay);
    for (std::uint32_t i = spilled_ - held; i != spilled_; ++i) Spill(spills_[i % kSpillDelay]);
    spilled_ = 0;
  }

  void Touch(std::uint32_t key) const {
    if (array_ != nullptr) {
      if constexpr (K == DensityKind::Gradient) {
        __builtin_prefetch(static_cast<std::uint64_t*>(array_) + (key >> 4), 1, 3);
      } else {
        __builtin_prefetch(static_cast<std::uint8_t*>(array_) + key, 1, 3);
      }
    } else if constexpr (K == DensityKind::Gradient) {
      PrefetchForWrite(BlockOf(key >> 4));
    } else {
      PrefetchForWrite(s_.counts + key);
    }
  }
  // The word a hit's colour is carried in: with an array, the colour as an
  // addition to a packed word; else the colour itself.
  std::uint64_t ColourWord(Colorref colour) const {
    return array_ != nullptr ? layout_.Colour(colour) : colour;
  }
  void Count(std::uint32_t key, std::uint64_t colour) {
    if constexpr (K == DensityKind::Gradient) {
      if (array_ == nullptr) {
        std::uint64_t* block = BlockOf(key >> 4);
        std::atomic_ref<std::uint64_t>(block[key & 15u]).fetch_add(1, std::memory_order_relaxed);
        std::uint64_t* sums = block + s_.sumsOffset;
        std::atomic_ref<std::uint64_t>(sums[0]).fetch_add(RedOf(colour), std::memory_order_relaxed);
        std::atomic_ref<std::uint64_t>(sums[1]).fetch_add(GreenOf(colour),
                                                          std::memory_order_relaxed);
        std::atomic_ref<std::uint64_t>(sums[2]).fetch_add(BlueOf(colour),
                                                          std::memory_order_relaxed);
        return;
      }
      std::uint64_t& word = static_cast<std::uint64_t*>(array_)[key >> 4];
      const std::uint64_t next = Load(word) + layout_.cellIncrement[key & 15u] + colour;
      if (next >= layout_.full) {
        // Emptied before the grid gets its hits, so that a reader never
        // counts them twice.
        Put(word, std::uint64_t{0});
        Spilled({key >> 4, next});
      } else {
        Put(word, next);
      }
    } else {
      if (array_ == nullptr) {
        SpillCount(s_.counts[key], 1);
        return;
      }
      std::uint8_t& byte = static_cast<std::uint8_t*>(array_)[key];
      const auto next = static_cast<std::uint8_t>(Load(byte) + 1);
      Put(byte, next);
      if (next == 0) Spilled({key, 256});
    }
  }

 private:
  // A spill of the lanes' counts on its way to the grid: a wrapped byte's
  // 256 hits into a cell, or a full word into a pixel's block. The grid's
  // line is asked for when the spill is made and added kSpillDelay spills
  // later: a locked add waits for its line, and the grid's lines are
  // mostly in memory or another processor's cache.
  struct PendingSpill {
    std::uint32_t target;  // the cell (simple) or the pixel (gradient)
    std::uint64_t amount;  // the hits (simple) or the packed word (gradient)
  };
  static constexpr std::uint32_t kSpillDelay = 8;

  std::uint64_t* BlockOf(std::uint32_t pixel) const {
    return s_.blocks + s_.blockWords * static_cast<std::size_t>(pixel);
  }
  void Spill(const PendingSpill& p) {
    if constexpr (K == DensityKind::Gradient) {
      SpillWord(layout_, BlockOf(p.target), s_.sumsOffset, p.amount);
    } else {
      SpillCount(s_.counts[p.target], static_cast<std::uint32_t>(p.amount));
    }
  }
  void Spilled(const PendingSpill& p) {
    if constexpr (K == DensityKind::Gradient) {
      PrefetchForWrite(BlockOf(p.target));
    } else {
      PrefetchForWrite(s_.counts + p.target);
    }
    PendingSpill& slot = spills_[spilled_ % kSpillDelay];
    if (spilled_ >= kSpillDelay) Spill(slot);
    slot = p;
    ++spilled_;
  }

  Shared& s_;
  const PackedLayout& layout_;
  void* const array_;
  PendingSpill spills_[kSpillDelay];
  std::uint32_t spilled_ = 0;
};

}  // namespace densitypass
