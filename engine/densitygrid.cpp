// The density grid: its layout, its memory and reading or setting its counts.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <memory>
#include <mutex>
#include <new>

#include "engine/density.h"
#include "engine/densitycounts.h"
#include "engine/densitypass.h"
#include "engine/parameterset.h"
#include "engine/threadpool.h"

using namespace densitypass;

namespace {

// Physical memory in bytes; a grid larger than this would only be swapped
// (or end the program when the pages are first touched), so it is refused
// up front as an allocation that failed.
std::size_t PhysicalMemory() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long size = ::sysconf(_SC_PAGESIZE);
  if (pages <= 0 || size <= 0) return std::numeric_limits<std::size_t>::max();
  return static_cast<std::size_t>(pages) * static_cast<std::size_t>(size);
}

// A grid that is not huge is asked for in huge pages: the hits of a pass
// land all over it, and with small pages nearly every hit misses the
// processor's address cache. A huge grid keeps small pages, so that only
// the pages its hits touch take memory.
constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
bool WorthHugePages(std::size_t bytes) {
  return bytes >= 2 * kHuge && bytes <= (std::size_t{1} << 30);
}

void AdviseHugePages(const void* p, std::size_t bytes) {
  if (!WorthHugePages(bytes)) return;
  const std::uintptr_t begin = (reinterpret_cast<std::uintptr_t>(p) + kHuge - 1) / kHuge * kHuge;
  const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(p) + bytes) / kHuge * kHuge;
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

}  // namespace

constexpr std::size_t kLine = 64;  // bytes in a cache line

std::size_t DensityGrid::BlockWordsFor(int oversample) {
  switch (oversample) {
    case 1:
      return 4;  // 1 count and 3 sums: half a line
    case 2:
      return 8;  // 4 counts and 3 sums: one line
    case 3:
      return 16;  // 9 counts and 3 sums: two lines
    default:
      return 24;  // 16 counts and 3 sums: three lines
  }
}

std::size_t DensityGrid::BytesFor(const ParameterSet& p) {
  const PlotModeRow& mode = PlotModeOf(p);
  if (!mode.density || p.m_width < 1 || p.m_height < 1) return 0;
  const int oversample = std::clamp(p.m_oversample, 1, 4);
  const auto os = static_cast<std::size_t>(oversample);
  const std::size_t pixels =
      static_cast<std::size_t>(p.m_width) * static_cast<std::size_t>(p.m_height);
  if (mode.density == DensityKind::Gradient) {
    return pixels * BlockWordsFor(oversample) * sizeof(std::uint64_t);
  }
  return pixels * os * os * sizeof(std::uint32_t);
}

void* DensityGrid::AllocateZeroed(std::size_t bytes) {
  if (!WorthHugePages(bytes)) {
    void* p = std::calloc(bytes, 1);
    if (p == nullptr && bytes > 0) throw std::bad_alloc();
    return p;
  }
  // Whole huge pages: a mapping one page longer, cut down to the pages
  // that start on a boundary.
  const std::size_t length = (bytes + kHuge - 1) / kHuge * kHuge;
  void* raw =
      ::mmap(nullptr, length + kHuge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) throw std::bad_alloc();
  const auto from = reinterpret_cast<std::uintptr_t>(raw);
  const std::uintptr_t begin = (from + kHuge - 1) / kHuge * kHuge;
  if (begin > from) ::munmap(raw, begin - from);
  if (const std::uintptr_t after = from + length + kHuge - (begin + length); after > 0) {
    ::munmap(reinterpret_cast<void*>(begin + length), after);
  }
  // The last page too, which AdviseHugePages leaves (it ends at the last
  // whole page of what it is given).
  ::madvise(reinterpret_cast<void*>(begin), length, MADV_HUGEPAGE);
  return reinterpret_cast<void*>(begin);
}

void DensityGrid::FreeZeroed(void* p, std::size_t bytes) {
  if (!WorthHugePages(bytes)) {
    std::free(p);
    return;
  }
  ::munmap(p, (bytes + kHuge - 1) / kHuge * kHuge);
}

void DensityGrid::AlignedWords::operator()(std::uint64_t* p) const {
  std::free(reinterpret_cast<char*>(p) - shift);
}

std::shared_ptr<const CountSlots> DensityGrid::Live() const {
  if (!m_live) return nullptr;
  const std::lock_guard<std::mutex> lock(m_live->mutex);
  return m_live->slots;
}

void DensityGrid::SetLive(std::shared_ptr<const CountSlots> slots) {
  if (!m_live) return;
  const std::lock_guard<std::mutex> lock(m_live->mutex);
  m_live->slots = std::move(slots);
}

void DensityGrid::Reset(const ParameterSet& p) {
  if (!m_live) m_live = std::make_shared<LiveLink>();
  decltype(m_counts)().swap(m_counts);  // its memory too: a kept one is not zeroed
  m_blocks.reset();
  m_blockCount = 0;
  m_zeroed = true;
  m_width = std::max(p.m_width, 0);
  m_height = std::max(p.m_height, 0);
  m_oversample = std::clamp(p.m_oversample, 1, 4);
  m_kind = PlotModeOf(p).density == DensityKind::Gradient ? DensityKind::Gradient
                                                           : DensityKind::Simple;
  m_positions = ::CountsPositions(p);  // as a pass over `p` counts (or shards of it did)
  m_blockWords = BlockWordsFor(m_oversample);
  const std::size_t pixels = static_cast<std::size_t>(m_width) * static_cast<std::size_t>(m_height);
  const std::size_t cells =
      pixels * static_cast<std::size_t>(m_oversample) * static_cast<std::size_t>(m_oversample);
  // Cell indices are 32-bit; 16384 x 4 on each side is exactly 2^32 cells.
  if (cells - (cells > 0 ? 1 : 0) > std::numeric_limits<std::uint32_t>::max() ||
      BytesFor(p) > PhysicalMemory()) {
    m_width = m_height = 0;
    throw std::bad_alloc();
  }
  try {
    if (m_kind == DensityKind::Gradient) {
      const std::size_t words = pixels * m_blockWords;
      char* raw = static_cast<char*>(std::calloc(words * sizeof(std::uint64_t) + kLine, 1));
      if (raw == nullptr) throw std::bad_alloc();
      const std::size_t shift = (kLine - reinterpret_cast<std::uintptr_t>(raw) % kLine) % kLine;
      m_blocks = std::unique_ptr<std::uint64_t[], AlignedWords>(
          reinterpret_cast<std::uint64_t*>(raw + shift), AlignedWords{shift});
      m_blockCount = pixels;
      AdviseHugePages(m_blocks.get(), words * sizeof(std::uint64_t));
    } else {
      m_counts.resize(cells);
      AdviseHugePages(m_counts.data(), cells * sizeof(std::uint32_t));
    }
  } catch (const std::bad_alloc&) {
    decltype(m_counts)().swap(m_counts);  // its memory too: a kept one is not zeroed
    m_blocks.reset();
    m_blockCount = 0;
    m_width = m_height = 0;
    throw;
  }
}

bool DensityGrid::Clear(const std::function<bool()>& stop, int threads) {
  if (m_zeroed) return true;
  constexpr std::size_t kChunkBytes = std::size_t{16} << 20;
  ThreadPool& pool = ThreadPool::Shared();
  const auto round = static_cast<std::size_t>(threads <= 0 ? pool.ThreadCount()
                                                           : std::min(threads, pool.ThreadCount()));
  // A round of chunks at a time, a chunk to a thread; between rounds, on
  // this thread: a grid of one round or less is cleared without a word.
  const auto clear = [&](auto* data, std::size_t count) {
    const std::size_t chunk = kChunkBytes / sizeof(*data);
    const std::size_t chunks = (count + chunk - 1) / chunk;
    for (std::size_t first = 0; first < chunks; first += round) {
      if (first > 0 && stop && stop()) return false;
      const std::size_t n = std::min(round, chunks - first);
      const auto one = [&](std::size_t i) {
        const std::size_t from = (first + i) * chunk;
        std::fill(data + from, data + std::min(count, from + chunk), 0u);
      };
      if (n == 1) {
        one(0);
      } else {
        pool.ParallelFor(n, one, threads);
      }
    }
    return true;
  };
  if (!clear(m_counts.data(), m_counts.size())) return false;
  if (m_blocks && !clear(m_blocks.get(), m_blockCount * m_blockWords)) return false;
  m_zeroed = true;
  return true;
}

std::uint64_t DensityGrid::CellHits(int fx, int fy) const {
  const auto os = static_cast<std::size_t>(m_oversample);
  const auto x = static_cast<std::size_t>(fx);
  const auto y = static_cast<std::size_t>(fy);
  const std::shared_ptr<const CountSlots> live = Live();
  if (m_kind == DensityKind::Gradient) {
    const std::size_t pixel = (y / os) * static_cast<std::size_t>(m_width) + x / os;
    const std::size_t sub = (y % os) * os + x % os;
    std::uint64_t held[16] = {};
    std::uint64_t sums[3] = {};
    if (live) live->AddHeldPixel(pixel, held, sums);
    return Load(m_blocks[pixel * m_blockWords + sub]) + held[sub];
  }
  const std::size_t cell = y * static_cast<std::size_t>(m_width) * os + x;
  const std::uint64_t n = Load(m_counts[cell]) + (live ? live->HeldCellHits(cell) : 0);
  return std::min<std::uint64_t>(n, std::numeric_limits<std::uint32_t>::max());
}

std::uint64_t DensityGrid::PixelHits(int x, int y) const {
  std::uint64_t sum = 0;
  for (int sy = 0; sy < m_oversample; ++sy) {
    for (int sx = 0; sx < m_oversample; ++sx) {
      sum += CellHits(x * m_oversample + sx, y * m_oversample + sy);
    }
  }
  return sum;
}
