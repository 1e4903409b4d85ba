#include "engine/densitycounts.h"

#include <sys/mman.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

namespace {

constexpr std::uint64_t kEvenBytes = 0x00FF00FF00FF00FFu;

std::uint64_t LoadWord(const std::uint64_t* w) { return __atomic_load_n(w, __ATOMIC_RELAXED); }

// Adds the even and odd bytes of `eight` to two words of four 16-bit lanes.
void AddToLanes(std::uint64_t eight, std::uint64_t* lanes) {
  lanes[0] += eight & kEvenBytes;
  lanes[1] += (eight >> 8) & kEvenBytes;
}

// Adds two words of lanes (as AddToLanes fills them) to 8 cells.
void AddLanes(const std::uint64_t* lanes, std::uint32_t* cell) {
  for (int j = 0; j < 4; ++j) {
    cell[2 * j] += static_cast<std::uint32_t>((lanes[0] >> (16 * j)) & 0xFFFF);
    cell[2 * j + 1] += static_cast<std::uint32_t>((lanes[1] >> (16 * j)) & 0xFFFF);
  }
}

// The bytes of 8 x kTileWords cells at word `k` of every array, lane by
// lane: `arrays` at most 256 at a time, so that no 16-bit lane overflows.
constexpr std::size_t kTileWords = 8;

// Adds `words` (at most kTileWords) words of bytes at `byteOffset` of
// every array to 8 x `words` cells, in lanes of 16 bits.
void SumWords(const std::vector<const void*>& arrays, std::size_t byteOffset, std::size_t words,
              bool empty, std::uint32_t* cell) {
  for (std::size_t first = 0; first < arrays.size(); first += 256) {
    const std::size_t last = std::min(arrays.size(), first + 256);
    std::uint64_t lanes[2 * kTileWords] = {};
    for (std::size_t a = first; a < last; ++a) {
      auto* eights = reinterpret_cast<std::uint64_t*>(
          static_cast<std::uint8_t*>(const_cast<void*>(arrays[a])) + byteOffset);
      for (std::size_t k = 0; k < words; ++k) {
        const std::uint64_t eight = LoadWord(eights + k);
        if (eight == 0) continue;
        if (empty) __atomic_store_n(eights + k, std::uint64_t{0}, __ATOMIC_RELAXED);
        AddToLanes(eight, lanes + 2 * k);
      }
    }
    for (std::size_t k = 0; k < words; ++k) AddLanes(lanes + 2 * k, cell + 8 * k);
  }
}

#if defined(__SSE2__)
void SumTile(const std::vector<const void*>& arrays, std::size_t byteOffset, bool empty,
             std::uint32_t* cell) {
  const __m128i zero = _mm_setzero_si128();
  for (std::size_t first = 0; first < arrays.size(); first += 256) {
    const std::size_t last = std::min(arrays.size(), first + 256);
    __m128i acc[kTileWords];
    for (__m128i& a : acc) a = zero;
    for (std::size_t a = first; a < last; ++a) {
      auto* words = reinterpret_cast<std::uint64_t*>(
          static_cast<std::uint8_t*>(const_cast<void*>(arrays[a])) + byteOffset);
      // A few lines on, which the processor's own prefetching does not see
      // coming over this many arrays.
      __builtin_prefetch(words + 64, 0, 0);
      for (std::size_t j = 0; j < kTileWords; ++j) {
        const std::uint64_t eight = LoadWord(words + j);
        if (empty && eight != 0) __atomic_store_n(words + j, std::uint64_t{0}, __ATOMIC_RELAXED);
        const __m128i v = _mm_cvtsi64_si128(static_cast<long long>(eight));
        acc[j] = _mm_add_epi16(acc[j], _mm_unpacklo_epi8(v, zero));
      }
    }
    for (std::size_t j = 0; j < kTileWords; ++j) {
      __m128i* out = reinterpret_cast<__m128i*>(cell + 8 * j);
      _mm_storeu_si128(out, _mm_add_epi32(_mm_loadu_si128(out), _mm_unpacklo_epi16(acc[j], zero)));
      _mm_storeu_si128(out + 1,
                       _mm_add_epi32(_mm_loadu_si128(out + 1), _mm_unpackhi_epi16(acc[j], zero)));
    }
  }
}
#else
void SumTile(const std::vector<const void*>& arrays, std::size_t byteOffset, bool empty,
             std::uint32_t* cell) {
  SumWords(arrays, byteOffset, kTileWords, empty, cell);
}
#endif

}  // namespace

void SumHeldBytes(const std::vector<const void*>& arrays, std::size_t from, std::size_t n,
                  bool empty, std::uint32_t* held) {
  const std::size_t head = std::min(n, (8 - from % 8) % 8);
  const std::size_t words = (n - head) / 8;
  const std::size_t tiles = words / kTileWords;
  // Cells off a word, one at a time.
  const auto oneByOne = [&](std::size_t begin, std::size_t end) {
    for (const void* array : arrays) {
      auto* bytes = static_cast<std::uint8_t*>(const_cast<void*>(array)) + from;
      for (std::size_t i = begin; i < end; ++i) {
        held[i] += Load(bytes[i]);
        if (empty) Put(bytes[i], std::uint8_t{0});
      }
    }
  };
  oneByOne(0, head);
  // Whole tiles, every array's words in registers.
  for (std::size_t t = 0; t < tiles; ++t) {
    const std::size_t cell = head + 8 * kTileWords * t;
    SumTile(arrays, from + cell, empty, held + cell);
  }
  // The words after the last tile.
  const std::size_t restCell = head + 8 * kTileWords * tiles;
  SumWords(arrays, from + restCell, words - tiles * kTileWords, empty, held + restCell);
  oneByOne(head + 8 * words, n);
}

namespace {

// Adds one pixel's summed words (as PackedSums::Add leaves them) to its
// block, as PackedSums::Unpack reads them, with the pixel's cells known.
template <int kParts, int kCells>
void AddSummedPixel(const PackedSums& sums, const std::uint64_t* acc, std::uint64_t* block,
                    std::size_t sumsOffset) {
  if (acc[kParts] == 0) return;
  // Stored one by one (release: the words were emptied first), as a reader
  // may be toning the grid. Every field, none or not: a branch a cell
  // costs more than the add.
  const auto add = [](std::uint64_t& to, std::uint64_t v) {
    std::atomic_ref<std::uint64_t>(to).store(Load(to) + v, std::memory_order_release);
  };
  std::uint64_t rest = acc[kParts];
  for (int c = 0; c + 1 < kCells; ++c) {
    const PackedSums::Field& f = sums.counts[c];
    const std::uint64_t n = (acc[f.part] >> f.shift) & f.mask;
    add(block[c], n);
    rest -= n;
  }
  add(block[kCells - 1], rest);
  for (int ch = 0; ch < 3; ++ch) {
    const PackedSums::Field& f = sums.sums[ch];
    add(block[sumsOffset + static_cast<std::size_t>(ch)], (acc[f.part] >> f.shift) & f.mask);
  }
}

template <int kParts, int kCells>
void SumHeldWordsIn(const PackedSums& sums, const std::vector<const void*>& arrays,
                    std::size_t from, std::size_t n, bool empty, std::uint64_t* blocks,
                    std::size_t words, std::size_t sumsOffset, std::vector<std::uint64_t>& packed) {
  constexpr std::size_t kStride = kParts + 1;
  std::size_t done = 0;
#if defined(__SSE2__)
  // Four pixels at a time, two to a register, every array's words summed
  // in registers.
  constexpr std::size_t kTile = 4;
  const std::size_t tiled = n / kTile * kTile;
  __m128i mask[kParts];
  for (int part = 0; part < kParts; ++part) {
    mask[part] = _mm_set1_epi64x(static_cast<long long>(sums.partMask[part]));
  }
  const __m128i shift = _mm_cvtsi32_si128(sums.totalShift);
  const __m128i zero = _mm_setzero_si128();
  for (std::size_t t = 0; t < tiled; t += kTile) {
    for (std::size_t first = 0; first < arrays.size(); first += sums.batch) {
      const std::size_t last = std::min(arrays.size(), first + sums.batch);
      // Parts 0 to 2 and the total, for pixels 0 and 1 (a) and 2 and 3 (b).
      __m128i p0a = zero, p0b = zero, p1a = zero, p1b = zero, p2a = zero, p2b = zero;
      __m128i ta = zero, tb = zero;
      for (std::size_t a = first; a < last; ++a) {
        auto* held = static_cast<std::uint64_t*>(const_cast<void*>(arrays[a])) + from + t;
        // The lines a few tiles on, which the processor's own prefetching
        // does not see coming over this many arrays.
        __builtin_prefetch(held + 64, 0, 0);
        const std::uint64_t w0 = LoadWord(held);
        const std::uint64_t w1 = LoadWord(held + 1);
        const std::uint64_t w2 = LoadWord(held + 2);
        const std::uint64_t w3 = LoadWord(held + 3);
        if (empty && (w0 | w1 | w2 | w3) != 0) {
          for (int i = 0; i < 4; ++i)
            __atomic_store_n(held + i, std::uint64_t{0}, __ATOMIC_RELAXED);
        }
        const __m128i va = _mm_set_epi64x(static_cast<long long>(w1), static_cast<long long>(w0));
        const __m128i vb = _mm_set_epi64x(static_cast<long long>(w3), static_cast<long long>(w2));
        p0a = _mm_add_epi64(p0a, _mm_and_si128(va, mask[0]));
        p0b = _mm_add_epi64(p0b, _mm_and_si128(vb, mask[0]));
        p1a = _mm_add_epi64(p1a, _mm_and_si128(va, mask[1]));
        p1b = _mm_add_epi64(p1b, _mm_and_si128(vb, mask[1]));
        if constexpr (kParts == 3) {
          p2a = _mm_add_epi64(p2a, _mm_and_si128(va, mask[2]));
          p2b = _mm_add_epi64(p2b, _mm_and_si128(vb, mask[2]));
        }
        ta = _mm_add_epi64(ta, _mm_srl_epi64(va, shift));
        tb = _mm_add_epi64(tb, _mm_srl_epi64(vb, shift));
      }
      alignas(16) std::uint64_t out[4][kTile];
      const __m128i* const parts[4][2] = {{&p0a, &p0b}, {&p1a, &p1b}, {&p2a, &p2b}, {&ta, &tb}};
      for (std::size_t k = 0; k < kStride; ++k) {
        const std::size_t from = k == kParts ? 3 : k;
        _mm_store_si128(reinterpret_cast<__m128i*>(out[k]), *parts[from][0]);
        _mm_store_si128(reinterpret_cast<__m128i*>(out[k] + 2), *parts[from][1]);
      }
      for (std::size_t i = 0; i < kTile; ++i) {
        std::uint64_t one[kStride];
        for (std::size_t k = 0; k < kStride; ++k) one[k] = out[k][i];
        AddSummedPixel<kParts, kCells>(sums, one, blocks + (t + i) * words, sumsOffset);
      }
    }
  }
  done = tiled;
#endif
  // The pixels after the last tile.
  const std::size_t rest = n - done;
  packed.assign(rest * kStride, 0);
  for (std::size_t first = 0; rest != 0 && first < arrays.size(); first += sums.batch) {
    const std::size_t last = std::min(arrays.size(), first + sums.batch);
    std::fill(packed.begin(), packed.end(), 0);
    for (std::size_t a = first; a < last; ++a) {
      auto* held = static_cast<std::uint64_t*>(const_cast<void*>(arrays[a])) + from + done;
      for (std::size_t i = 0; i < rest; ++i) {
        const std::uint64_t w = Load(held[i]);
        if (w == 0) continue;
        if (empty) Put(held[i], std::uint64_t{0});
        sums.Add<kParts>(w, packed.data() + i * kStride);
      }
    }
    for (std::size_t i = 0; i < rest; ++i) {
      AddSummedPixel<kParts, kCells>(sums, packed.data() + i * kStride, blocks + (done + i) * words,
                                     sumsOffset);
    }
  }
}

}  // namespace

void SumHeldWords(const PackedSums& sums, const std::vector<const void*>& arrays, std::size_t from,
                  std::size_t n, bool empty, std::uint64_t* blocks, std::size_t words,
                  std::size_t sumsOffset, std::vector<std::uint64_t>& packed) {
  const auto in = [&]<int kParts, int kCells>() {
    SumHeldWordsIn<kParts, kCells>(sums, arrays, from, n, empty, blocks, words, sumsOffset, packed);
  };
  // Each oversample's cells, with two or three parts.
  const auto parts = [&]<int kCells>() {
    if (sums.parts == 2) {
      in.template operator()<2, kCells>();
    } else {
      in.template operator()<3, kCells>();
    }
  };
  switch (sums.cells) {
    case 1:
      parts.template operator()<1>();
      break;
    case 4:
      parts.template operator()<4>();
      break;
    case 9:
      parts.template operator()<9>();
      break;
    default:
      parts.template operator()<16>();
      break;
  }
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
  const PackedSums sums = PackedSums::For(m_layout);
  ThreadPool::Shared().ParallelFor(
      pieces,
      [&](std::size_t piece) {
        const std::size_t from = piece * kPiece;
        const std::size_t to = std::min(m_elements, from + kPiece);
        // In runs that stay in the cache.
        constexpr std::size_t kRun = 4096;
        std::vector<std::uint64_t> room;
        if (!m_gradient) {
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
