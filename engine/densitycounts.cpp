#include "engine/densitycounts.h"

#include <sys/mman.h>

#include <algorithm>
#include <bit>
#include <chrono>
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

PackedSums PackedSums::For(const PackedLayout& layout) {
  PackedSums ps;
  ps.cells = layout.cells;
  ps.totalShift = 64 - layout.countBits;
  // The fields below the total, lowest first: the three sums, then the
  // counts of all cells but the last.
  struct Place {
    int shift;
    int bits;
  };
  Place places[18];
  int n = 0;
  for (int ch = 0; ch < 3; ++ch) places[n++] = {ch * layout.sumBits, layout.sumBits};
  for (int c = 0; c + 1 < layout.cells; ++c) {
    places[n++] = {3 * layout.sumBits + c * layout.countBits, layout.countBits};
  }
  // Dealt round the groups; the fewest groups that leave room for 16
  // words (as many threads as most machines have), else three.
  for (int parts = 2; parts <= 3; ++parts) {
    int room = 64;
    for (int i = 0; i < n; ++i) {
      const int end = i + parts < n ? places[i + parts].shift : 64;
      room = std::min(room, end - places[i].shift - places[i].bits);
    }
    ps.parts = parts;
    ps.batch = std::size_t{1} << std::min(room, 20);
    if (ps.batch >= 16) break;
  }
  for (int i = 0; i < n; ++i) {
    const int end = i + ps.parts < n ? places[i + ps.parts].shift : 64;
    const int width = end - places[i].shift;
    Field f{i % ps.parts, places[i].shift,
            width >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << width) - 1};
    ps.partMask[f.part] |= ((std::uint64_t{1} << places[i].bits) - 1) << places[i].shift;
    if (i < 3) {
      ps.sums[i] = f;
    } else {
      ps.counts[i - 3] = f;
    }
  }
  return ps;
}

bool HelpBoard::RunPiece(Work& w) {
  const std::size_t i = w.next.fetch_add(1, std::memory_order_relaxed);
  if (i >= w.count) return false;
  try {
    (*w.piece)(i);
  } catch (...) {
    // A piece of the tone that could not run leaves its pixels as they
    // were; the pass goes on.
  }
  w.done.fetch_add(1, std::memory_order_release);
  return true;
}

void HelpBoard::Run(std::size_t count, const std::function<void(std::size_t)>& piece) {
  const std::lock_guard<std::mutex> lock(m_posting);
  Work w;
  w.piece = &piece;
  w.count = count;
  w.round = m_round.load(std::memory_order_relaxed);
  // With this thread, one more than there are processors would run, and
  // the system would put one aside for a while, often in the middle of a
  // piece that the rest then wait for: one of the pass's threads stands
  // aside instead.
  w.standAside = m_passThreads.load(std::memory_order_relaxed) >= UsableProcessors();
  m_work.store(&w);
  while (RunPiece(w)) {
  }
  while (w.done.load(std::memory_order_acquire) < count) std::this_thread::yield();
  m_round.fetch_add(1, std::memory_order_release);
  m_round.notify_all();
  m_work.store(nullptr);
  // A helper that saw the work may still be about to look at it.
  while (m_helpers.load() != 0) std::this_thread::yield();
}

void HelpBoard::HelpWith() {
  m_helpers.fetch_add(1);
  Work* w = m_work.load();
  if (w != nullptr && w->standAside && !w->stoodAside.exchange(true)) {
    const std::uint32_t round = w->round;
    m_helpers.fetch_sub(1);  // done with the work
    for (std::uint32_t now; (now = m_round.load(std::memory_order_acquire)) == round;) {
      m_round.wait(now);
    }
    return;
  }
  if (w != nullptr) {
    while (RunPiece(*w)) {
    }
  }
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
  const DensityKind kind = grid.Kind();
  const auto os = static_cast<std::size_t>(grid.Oversample());
  const std::size_t pixels =
      static_cast<std::size_t>(grid.Width()) * static_cast<std::size_t>(grid.Height());
  // Simple: a byte per fine cell; gradient: a packed word per pixel.
  const std::size_t elements = kind == DensityKind::Gradient ? pixels : pixels * os * os;
  const std::size_t bytes =
      ArrayBytes(elements * (kind == DensityKind::Gradient ? sizeof(std::uint64_t) : 1));
  std::shared_ptr<CountSlots> slots;
  {
    const std::lock_guard<std::mutex> lock(g_keptMutex);
    slots = std::move(g_kept);
  }
  // Slots still read by a reader of an earlier grid are left to it.
  if (!slots || slots.use_count() > 1 || slots->m_bytesPerSlot != bytes || slots->m_kind != kind) {
    slots = std::make_shared<CountSlots>();
  }
  slots->m_kind = kind;
  slots->m_layout = PackedLayout::For(grid.Oversample());
  slots->SetLastToneStats(nullptr);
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
  const DensityKind kind = m_kind;
  std::uint32_t* const gridCounts = kind == DensityKind::Gradient ? nullptr : grid.Counts();
  std::uint64_t* const gridBlocks = kind == DensityKind::Gradient ? grid.Blocks() : nullptr;
  const PackedSums sums = PackedSums::For(m_layout);
  ThreadPool::Shared().ParallelFor(
      pieces,
      [&](std::size_t piece) {
        const std::size_t from = piece * kPiece;
        const std::size_t to = std::min(m_elements, from + kPiece);
        // In runs that stay in the cache.
        constexpr std::size_t kRun = 4096;
        std::vector<std::uint64_t> room;
        if (kind == DensityKind::Simple) {
          std::uint32_t held[kRun];
          constexpr std::uint32_t kMost = std::numeric_limits<std::uint32_t>::max();
          for (std::size_t run = from; run < to; run += kRun) {
            const std::size_t n = std::min(kRun, to - run);
            std::fill(held, held + n, 0u);
            SumHeldBytes(made, run, n, true, held);
            std::uint32_t* counts = gridCounts + run;
            for (std::size_t i = 0; i < n; ++i) {
              if (held[i] == 0) continue;
              const std::uint32_t c = Load(counts[i]);
              std::atomic_ref<std::uint32_t>(counts[i]).store(
                  c > kMost - held[i] ? kMost : c + held[i], std::memory_order_release);
            }
          }
        } else {
          for (std::size_t run = from; run < to; run += kRun / 8) {
            SumHeldWords(sums, made, run, std::min(kRun / 8, to - run), true,
                         gridBlocks + run * grid.BlockWords(), grid.BlockWords(), grid.SumsOffset(),
                         room);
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
