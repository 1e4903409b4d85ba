#include "engine/densitycounts.h"

#include <sys/mman.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <new>
#include <thread>

#include "engine/threadpool.h"

namespace densitypass {

namespace {

// What one thread's array may take at 1920 x 1080, oversample 2, in
// either mode (bytes 8 MB, words 17 MB), with room to spare; all slots
// together may take this many times the usable processors.
constexpr std::size_t kSlotAllowance = std::size_t{20} << 20;

std::mutex g_keptMutex;
std::shared_ptr<CountSlots> g_kept;        // the slots of the last pass, idle
std::atomic<std::size_t> g_arrayBytes{0};  // in all slots' arrays

constexpr std::size_t kPage = 4096;
// Large arrays are whole huge pages: a thread's hits land all over its
// array, and with small pages nearly every one would miss the address
// cache.
constexpr std::size_t kHugePage = std::size_t{2} << 20;

std::size_t ArrayBytes(std::size_t bytes) {
  const std::size_t page = bytes >= 2 * kHugePage ? kHugePage : kPage;
  return (bytes + page - 1) / page * page;
}

}  // namespace

PackedLayout PackedLayout::For(int oversample) {
  PackedLayout l;
  const int os = std::clamp(oversample, 1, 4);
  l.cells = os * os;
  // The widest count fields that leave room for the sums of that many hits.
  for (int bits = 8; bits >= 1; --bits) {
    const std::uint64_t most = (std::uint64_t{1} << bits) - 1;
    const int sumBits = std::bit_width(255 * most);
    if (bits * l.cells + 3 * sumBits <= 64) {
      l.countBits = bits;
      l.sumBits = sumBits;
      l.most = most;
      break;
    }
  }
  const int totalShift = 64 - l.countBits;
  l.full = l.most << totalShift;
  for (int c = 0; c < l.cells; ++c) {
    l.cellIncrement[c] = std::uint64_t{1} << totalShift;
    if (c + 1 < l.cells)
      l.cellIncrement[c] += std::uint64_t{1} << (3 * l.sumBits + c * l.countBits);
  }
  return l;
}

void PackedLayout::Unpack(std::uint64_t word, std::uint64_t* counts, std::uint64_t* sums) const {
  const std::uint64_t countMask = (std::uint64_t{1} << countBits) - 1;
  const std::uint64_t sumMask = (std::uint64_t{1} << sumBits) - 1;
  std::uint64_t rest = word >> (64 - countBits);
  for (int c = 0; c + 1 < cells; ++c) {
    counts[c] = (word >> (3 * sumBits + c * countBits)) & countMask;
    rest -= counts[c];
  }
  counts[cells - 1] = rest;
  for (int ch = 0; ch < 3; ++ch) sums[ch] = (word >> (ch * sumBits)) & sumMask;
}

void HelpBoard::RunPieces(Work& w) {
  for (;;) {
    const std::size_t i = w.next.fetch_add(1, std::memory_order_relaxed);
    if (i >= w.count) return;
    try {
      (*w.piece)(i);
    } catch (...) {
      // A piece of the tone that could not run leaves its pixels as they
      // were; the pass goes on.
    }
    w.done.fetch_add(1, std::memory_order_release);
  }
}

void HelpBoard::Run(std::size_t count, const std::function<void(std::size_t)>& piece) {
  const std::lock_guard<std::mutex> lock(m_posting);
  Work w;
  w.piece = &piece;
  w.count = count;
  m_work.store(&w);
  RunPieces(w);
  while (w.done.load(std::memory_order_acquire) < count) std::this_thread::yield();
  m_work.store(nullptr);
  // A helper that saw the work may still be about to look at it.
  while (m_helpers.load() != 0) std::this_thread::yield();
}

void HelpBoard::HelpWith() {
  m_helpers.fetch_add(1);
  if (Work* w = m_work.load()) RunPieces(*w);
  m_helpers.fetch_sub(1);
}

CountSlots::~CountSlots() {
  for (int s = 0; s < m_count; ++s) {
    void* a = m_arrays[static_cast<std::size_t>(s)].load(std::memory_order_relaxed);
    if (a == nullptr) continue;
    std::free(a);
    g_arrayBytes.fetch_sub(m_bytesPerSlot, std::memory_order_relaxed);
  }
}

std::size_t CountSlots::Allowance() {
  return kSlotAllowance * static_cast<std::size_t>(UsableProcessors());
}

std::shared_ptr<CountSlots> CountSlots::Acquire(const DensityGrid& grid, int threads) {
  const bool gradient = grid.Gradient();
  const auto os = static_cast<std::size_t>(grid.Oversample());
  const std::size_t pixels =
      static_cast<std::size_t>(grid.Width()) * static_cast<std::size_t>(grid.Height());
  const std::size_t elements = gradient ? pixels : pixels * os * os;
  const std::size_t bytes = ArrayBytes(elements * (gradient ? sizeof(std::uint64_t) : 1));
  std::shared_ptr<CountSlots> slots;
  {
    const std::lock_guard<std::mutex> lock(g_keptMutex);
    slots = std::move(g_kept);
  }
  // Slots still read by a reader of an earlier grid are left to it.
  if (!slots || slots.use_count() > 1 || slots->m_bytesPerSlot != bytes ||
      slots->m_gradient != gradient) {
    slots = std::make_shared<CountSlots>();
  }
  slots->m_gradient = gradient;
  slots->m_layout = PackedLayout::For(grid.Oversample());
  slots->m_toneMost.store(0, std::memory_order_relaxed);
  slots->m_elements = elements;
  slots->m_bytesPerSlot = bytes;
  if (slots->m_count < threads) {
    const auto n = static_cast<std::size_t>(threads);
    auto arrays = std::make_unique<std::atomic<void*>[]>(n);
    for (int s = 0; s < threads; ++s) {
      arrays[static_cast<std::size_t>(s)].store(
          s < slots->m_count ? slots->m_arrays[static_cast<std::size_t>(s)].load() : nullptr);
    }
    slots->m_arrays = std::move(arrays);
    slots->m_reserved = std::make_unique<MemoryReservation[]>(n);
    slots->m_count = threads;
  }
  // The arrays this pass may use, as far as the budget has room for them;
  // one that is kept but does not fit any more is freed, before any reader
  // can see the slots.
  for (int s = 0; s < slots->m_count; ++s) {
    const auto i = static_cast<std::size_t>(s);
    if (s < threads && MemoryBudget::Shared().TryReserve(bytes, slots->m_reserved[i])) continue;
    if (void* a = slots->m_arrays[i].exchange(nullptr)) {
      std::free(a);
      g_arrayBytes.fetch_sub(bytes, std::memory_order_relaxed);
    }
  }
  return slots;
}

void CountSlots::Release(std::shared_ptr<CountSlots> slots) {
  if (!slots) return;
  for (int s = 0; s < slots->m_count; ++s) slots->m_reserved[static_cast<std::size_t>(s)].Release();
  std::shared_ptr<CountSlots> old;
  const std::lock_guard<std::mutex> lock(g_keptMutex);
  old = std::move(g_kept);
  g_kept = std::move(slots);
}

void CountSlots::FreeKept() {
  std::shared_ptr<CountSlots> old;
  const std::lock_guard<std::mutex> lock(g_keptMutex);
  old = std::move(g_kept);
}

void* CountSlots::Array(int slot) {
  std::atomic<void*>& array = m_arrays[static_cast<std::size_t>(slot)];
  if (void* a = array.load(std::memory_order_relaxed)) return a;
  if (m_reserved[static_cast<std::size_t>(slot)].Bytes() == 0) return nullptr;  // no room
  // Within the allowance, counted before the memory is asked for.
  std::size_t used = g_arrayBytes.load(std::memory_order_relaxed);
  do {
    if (used + m_bytesPerSlot > Allowance()) return nullptr;
  } while (
      !g_arrayBytes.compare_exchange_weak(used, used + m_bytesPerSlot, std::memory_order_relaxed));
  const bool huge = m_bytesPerSlot % kHugePage == 0;
  void* p = std::aligned_alloc(huge ? kHugePage : kPage, m_bytesPerSlot);
  if (p == nullptr) {
    g_arrayBytes.fetch_sub(m_bytesPerSlot, std::memory_order_relaxed);
    return nullptr;
  }
  // A hint only: where the system has no huge pages to give, small ones do.
  if (huge) ::madvise(p, m_bytesPerSlot, MADV_HUGEPAGE);
  // Written first here, by the thread that counts into it, so that its
  // pages are this thread's from the start.
  std::memset(p, 0, m_bytesPerSlot);
  array.store(p, std::memory_order_release);
  return p;
}

void CountSlots::Merge(DensityGrid& grid, int threads) {
  std::vector<const void*> made;
  for (int s = 0; s < m_count; ++s) {
    if (const void* a = ArrayOrNull(s)) made.push_back(a);
  }
  if (made.empty()) return;
  constexpr std::size_t kPiece = 1 << 16;  // elements per piece
  const std::size_t pieces = (m_elements + kPiece - 1) / kPiece;
  // Taken here, once: asking the grid for its storage marks it written.
  std::uint32_t* const gridCounts = m_gradient ? nullptr : grid.Counts();
  std::uint64_t* const gridBlocks = m_gradient ? grid.Blocks() : nullptr;
  ThreadPool::Shared().ParallelFor(
      pieces,
      [&](std::size_t piece) {
        const std::size_t from = piece * kPiece;
        const std::size_t to = std::min(m_elements, from + kPiece);
        if (!m_gradient) {
          constexpr std::size_t kRun = 1024;
          std::uint32_t sum[kRun];
          std::uint32_t* counts = gridCounts;
          for (std::size_t run = from; run < to; run += kRun) {
            const std::size_t n = std::min(kRun, to - run);
            std::fill(sum, sum + n, 0u);
            for (const void* a : made) {
              auto* bytes = static_cast<std::uint8_t*>(const_cast<void*>(a)) + run;
              for (std::size_t i = 0; i < n; ++i) sum[i] += Load(bytes[i]);
              // Emptied before the grid gets the counts, so that a reader
              // never counts them twice.
              for (std::size_t i = 0; i < n; ++i) Put(bytes[i], std::uint8_t{0});
            }
            constexpr std::uint32_t kMost = std::numeric_limits<std::uint32_t>::max();
            for (std::size_t i = 0; i < n; ++i) {
              if (sum[i] == 0) continue;
              const std::uint32_t c = Load(counts[run + i]);
              std::atomic_ref<std::uint32_t>(counts[run + i])
                  .store(c > kMost - sum[i] ? kMost : c + sum[i], std::memory_order_release);
            }
          }
        } else {
          std::uint64_t* blocks = gridBlocks;
          const std::size_t blockWords = grid.BlockWords();
          const std::size_t sumsOffset = grid.SumsOffset();
          for (std::size_t pixel = from; pixel < to; ++pixel) {
            std::uint64_t counts[16] = {};
            std::uint64_t sums[3] = {};
            bool any = false;
            for (const void* a : made) {
              std::uint64_t& word = static_cast<std::uint64_t*>(const_cast<void*>(a))[pixel];
              const std::uint64_t w = Load(word);
              if (w == 0) continue;
              Put(word, std::uint64_t{0});
              std::uint64_t c[16];
              std::uint64_t s[3];
              m_layout.Unpack(w, c, s);
              for (int k = 0; k < m_layout.cells; ++k) counts[k] += c[k];
              for (int ch = 0; ch < 3; ++ch) sums[ch] += s[ch];
              any = true;
            }
            if (!any) continue;
            std::uint64_t* block = blocks + pixel * blockWords;
            for (int k = 0; k < m_layout.cells; ++k) {
              if (counts[k] != 0) {
                std::atomic_ref<std::uint64_t>(block[k]).store(Load(block[k]) + counts[k],
                                                               std::memory_order_release);
              }
            }
            for (std::size_t ch = 0; ch < 3; ++ch) {
              std::atomic_ref<std::uint64_t>(block[sumsOffset + ch])
                  .store(Load(block[sumsOffset + ch]) + sums[ch], std::memory_order_release);
            }
          }
        }
      },
      threads);
}

std::uint64_t CountSlots::HeldCellHits(std::size_t cell) const {
  std::uint64_t n = 0;
  for (int s = 0; s < Count(); ++s) {
    const void* a = ArrayOrNull(s);
    if (a != nullptr) n += Load(static_cast<const std::uint8_t*>(a)[cell]);
  }
  return n;
}

void CountSlots::AddHeldPixel(std::size_t pixel, std::uint64_t* counts, std::uint64_t* sums) const {
  const PackedLayout& layout = m_layout;
  for (int s = 0; s < Count(); ++s) {
    const void* a = ArrayOrNull(s);
    if (a == nullptr) continue;
    const std::uint64_t w = Load(static_cast<const std::uint64_t*>(a)[pixel]);
    if (w == 0) continue;
    std::uint64_t c[16];
    std::uint64_t sum[3];
    layout.Unpack(w, c, sum);
    for (int k = 0; k < layout.cells; ++k) counts[k] += c[k];
    for (int ch = 0; ch < 3; ++ch) sums[ch] += sum[ch];
  }
}

}  // namespace densitypass
