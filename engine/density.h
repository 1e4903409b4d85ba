// Density pictures: how often the orbits hit each cell of a grid that is
// `oversample` times finer than the picture, and the tone mapping that turns
// those counts into pixels.
//
// The pass (AccumulateDensity) runs `orbits` orbits of `iterations` steps on
// the program's thread pool. Orbit 0 starts at the initial point, as the
// classic pass does; orbit k > 0 starts at a fixed offset within `spread` of
// it in each axis. A hit is a point the classic pass would plot: the same
// mapping to a pixel, the same points refused. Counts are integers summed
// without regard to order, so the result is the same for any number of
// threads and any order in which they finish.
//
// The tone mapping (ToneDensity) reads the counts and writes a picture; it
// can run again with another gamma or brightness without a new pass, and
// while a pass runs (it reads the counts with relaxed atomic loads).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>
#include <new>
#include <span>
#include <vector>

#include "engine/densitykind.h"
#include "engine/palette.h"
#include "engine/pixelbuffer.h"
#include "engine/render.h"
#include "engine/tonemap.h"

struct ParameterSet;

namespace densitypass {
class CountSlots;
struct LiveLink;
}  // namespace densitypass

// The counts of one density pass.
//
// "Density (Simple)" keeps one 32-bit count per fine cell, row by row over
// the (W x oversample) x (H x oversample) grid; a count stops at UINT32_MAX.
// "Density (Gradient)" keeps one block of 64-bit words per picture pixel:
// the counts of its oversample x oversample cells, row by row, then the red,
// green and blue sums of its hits' colours, padded to whole cache lines where
// that costs little, so that a hit touches one line.
class DensityGrid {
 public:
  DensityGrid() = default;

  // Bytes the grid takes for `p`; 0 when `p` is not a density picture or has
  // no pixels.
  static std::size_t BytesFor(const ParameterSet& p);

  // Zeroed counts for the size, oversample and mode of `p`. Throws
  // std::bad_alloc when they cannot be allocated (or would not fit in the
  // machine's memory); the grid is then empty. The memory comes zeroed
  // from the system: a page of it is touched only when a count on it is.
  void Reset(const ParameterSet& p);
  // Every count and sum back to 0, nothing to do when none has been written
  // since. A large grid is cleared in chunks of 16 MiB, a round of them at
  // a time on up to `threads` threads of the pool (0: all of it); `stop`
  // (may be empty) is asked on this thread between rounds, and true leaves
  // the grid part-cleared and returns false.
  bool Clear(const std::function<bool()>& stop = {}, int threads = 1);

  int Width() const { return m_width; }
  int Height() const { return m_height; }
  int Oversample() const { return m_oversample; }
  // Hits alone or with their colours, as Reset set it for the plot mode.
  DensityKind Kind() const { return m_kind; }
  // "Density (Gradient)": the colour sums are of the greys that stand for
  // the hits' positions along the orbit (CountsPositions in tonemap.h), as
  // Reset and the pass that counts them set it.
  bool CountsPositions() const { return m_positions; }
  void SetCountsPositions(bool positions) { m_positions = positions; }
  bool Empty() const { return m_counts.empty() && m_blockCount == 0; }

  // Hits in fine cell (fx, fy), 0 <= fx < Width() x Oversample().
  std::uint64_t CellHits(int fx, int fy) const;
  // Hits in picture pixel (x, y), over its cells.
  std::uint64_t PixelHits(int x, int y) const;

  // The raw storage, for the pass and the tone mapping.
  std::uint32_t* Counts() {
    m_zeroed = false;
    return m_counts.data();
  }
  const std::uint32_t* Counts() const { return m_counts.data(); }
  std::uint64_t* Blocks() {
    m_zeroed = false;
    return m_blocks.get();
  }
  const std::uint64_t* Blocks() const { return m_blocks.get(); }
  // Words per pixel block, and where its colour sums start.
  std::size_t BlockWords() const { return m_blockWords; }
  std::size_t SumsOffset() const {
    return static_cast<std::size_t>(m_oversample) * static_cast<std::size_t>(m_oversample);
  }
  static std::size_t BlockWordsFor(int oversample);

  // While a pass counts into per-thread arrays, the counts they hold that
  // the grid does not have yet; CellHits, PixelHits and
  // ToneDensity add them. Null outside such a pass. For the pass.
  std::shared_ptr<const densitypass::CountSlots> Live() const;
  void SetLive(std::shared_ptr<const densitypass::CountSlots> slots);

 private:
  int m_width = 0;
  int m_height = 0;
  int m_oversample = 1;
  DensityKind m_kind = DensityKind::Simple;
  bool m_positions = false;
  std::size_t m_blockWords = 0;
  // Zeroed words on a cache-line boundary, so that a block of 64 bytes is
  // one line: `shift` bytes into what calloc gave.
  struct AlignedWords {
    std::size_t shift;  // 0 when value-initialised
    void operator()(std::uint64_t* p) const;
  };
  // Memory the system gives zeroed, left as it comes rather than written
  // again (AllocateZeroed).
  template <class T>
  struct ZeroedAllocator {
    using value_type = T;
    ZeroedAllocator() = default;
    template <class U>
    ZeroedAllocator(const ZeroedAllocator<U>&) {}
    T* allocate(std::size_t n) {
      if (n > std::numeric_limits<std::size_t>::max() / sizeof(T)) throw std::bad_alloc();
      return static_cast<T*>(AllocateZeroed(n * sizeof(T)));
    }
    void deallocate(T* p, std::size_t n) { FreeZeroed(p, n * sizeof(T)); }
    template <class U>
    void construct(U* p) {
      ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
      ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
    friend bool operator==(const ZeroedAllocator&, const ZeroedAllocator&) { return true; }
  };
  // `bytes` of zeroed memory; a size that AdviseHugePages would advise
  // starts on a huge page and fills whole ones, so that no hit lands on a
  // small page at either end. Freed by FreeZeroed with the same size.
  static void* AllocateZeroed(std::size_t bytes);
  static void FreeZeroed(void* p, std::size_t bytes);
  // simple: (W * os) x (H * os), row-major
  std::vector<std::uint32_t, ZeroedAllocator<std::uint32_t>> m_counts;
  std::unique_ptr<std::uint64_t[], AlignedWords> m_blocks;  // gradient: W x H blocks
  std::size_t m_blockCount = 0;
  bool m_zeroed = true;                           // nothing written since the last Reset or Clear
  std::shared_ptr<densitypass::LiveLink> m_live;  // made by Reset
};

// Where orbit `orbit` starts: the initial point for orbit 0, else a fixed
// offset in [-spread, spread] on each axis that depends only on the orbit's
// number.
void DensityOrbitStart(const ParameterSet& p, int orbit, double& x, double& y);

// The orbits a density pass over `p` runs: `orbits`, clamped to 1 .. 4096.
int DensityOrbitCount(const ParameterSet& p);

// Orbits `first` to `last` - 1 of a pass, clamped to the orbits of the
// document; the default is all of them.
struct OrbitRange {
  int first = 0;
  int last = std::numeric_limits<int>::max();
};

// Runs the orbits of `p` in `range` into `grid`, which must have been Reset
// for `p` (and is cleared here). An orbit's start and hits depend only on
// its number, and counts are sums, so the grids of ranges that split the
// orbits add up to the grid of the whole pass (simple counts adding with
// the same stop at UINT32_MAX). `threads` caps the threads used (0: all of
// the pool). The progress hook gets the iterations of the orbits run so far
// and their total (those of the range), every kProgressInterval iterations
// of an orbit, from one thread at a time (not always the caller's);
// returning false stops every orbit. The formula is the classic pass's
// (PassFormula, after a pass that drew with `previous`).
RenderOutcome AccumulateDensity(const ParameterSet& p, DensityGrid& grid, FormulaId previous,
                                const RenderProgress& progress = {}, int threads = 0,
                                OrbitRange range = {});

// Writes the toned picture of `grid` into `pixels` (W x H entries, stored
// with relaxed atomic stores). A pixel's tone is the mean tone of its cells;
// "Density (Simple)" colours it along the ramp Color 1 -> 2 -> 3 -> 4 by
// that tone, "Density (Gradient)" with the mean colour of its hits; either
// is scaled by tone x brightness, rounded up and clamped to 255. A pixel
// without hits is black; a pixel with hits of a colour that is not black
// never is. `threads` as in AccumulateDensity.
void ToneDensity(const DensityGrid& grid, const ParameterSet& p, std::span<Colorref> pixels,
                 int threads = 0);
// The same tone at 16 bits a channel (W x H entries, plain stores), for a
// 16-bit picture: toned from the same doubles, each channel rounded up on
// the scale to 0xFFFF.
void ToneDensity16(const DensityGrid& grid, const ParameterSet& p, std::span<Rgb16> pixels,
                   int threads = 0);
// Both with the tone options given rather than those of a document.
void ToneDensity(const DensityGrid& grid, const ToneOptions& options, std::span<Colorref> pixels,
                 int threads = 0);
void ToneDensity16(const DensityGrid& grid, const ToneOptions& options, std::span<Rgb16> pixels,
                   int threads = 0);

// The iterations a pass over `p` runs in all: `iterations` for a classic
// plot mode, `iterations` x `orbits` for a density mode; never negative.
std::int64_t PassIterations(const ParameterSet& p);
