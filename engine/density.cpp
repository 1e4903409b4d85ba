#include "engine/density.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>

#include "engine/densitycounts.h"
#include "engine/densitylanes.h"
#include "engine/densitypass.h"
#include "engine/formulasteps.h"
#include "engine/orbitthread.h"
#include "engine/threadpool.h"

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
  const double left = s.left, bottom = s.bottom, dx = s.dx, dy = s.dy, w1 = s.w1, h1 = s.h1,
               wd = s.wd, hd = s.hd;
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
        const Pair q = Pair{(px - left) * w1, (py - bottom) * h1} / Pair{dx, dy};
        const double cd = q[0];
        const double rd = h1 - q[1];
        if (!(cd > -1.0 && cd < wd) || !(rd > -1.0 && rd < hd)) continue;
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

// Threads a call with `threads` will use.
int ThreadsFor(int threads) {
  ThreadPool& pool = ThreadPool::Shared();
  if (threads <= 0) return pool.ThreadCount();
  return std::min(threads, pool.EnsureThreads(threads));
}

// The tone table: counts below kExact one entry each; above, one entry per
// 2^(e) wide bucket of 2048 counts, so 12 significant bits.
constexpr std::uint64_t kExact = 4096;
constexpr std::uint64_t kBucketsPerOctave = 2048;

std::size_t ToneIndex(std::uint64_t hits) {
  if (hits < kExact) return static_cast<std::size_t>(hits);
  const int e = std::bit_width(hits) - 12;  // >= 1
  return static_cast<std::size_t>(kExact + static_cast<std::uint64_t>(e - 1) * kBucketsPerOctave +
                                  ((hits >> e) - kBucketsPerOctave));
}

std::uint64_t ToneRepresentative(std::size_t index) {
  if (index < kExact) return index;
  const std::uint64_t rest = index - kExact;
  const int e = static_cast<int>(rest / kBucketsPerOctave) + 1;
  return (kBucketsPerOctave + rest % kBucketsPerOctave) << e;
}

double ToneFromTable(std::uint64_t representative, double logMost, double inverseGamma) {
  if (representative == 0) return 0.0;
  const double ratio = std::log1p(static_cast<double>(representative)) / logMost;
  return std::pow(std::min(ratio, 1.0), inverseGamma);
}

// Physical memory in bytes; a grid larger than this would only be swapped
// (or end the program when the pages are first touched), so it is refused
// up front as an allocation that failed.
std::size_t PhysicalMemory() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long size = ::sysconf(_SC_PAGESIZE);
  if (pages <= 0 || size <= 0) return std::numeric_limits<std::size_t>::max();
  return static_cast<std::size_t>(pages) * static_cast<std::size_t>(size);
}

constexpr int kToneRows = 32;  // rows of pixels per piece of the tone mapping
// While a pass runs, fewer: its threads take the pieces only between their
// steps, and the tone waits for the last piece taken.
constexpr int kLiveToneRows = 4;

// A grid that is not huge is asked for in huge pages: the hits of a pass
// land all over it, and with small pages nearly every hit misses the
// processor's address cache. A huge grid keeps small pages, so that only
// the pages its hits touch take memory.
void AdviseHugePages(const void* p, std::size_t bytes) {
  constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
  if (bytes < 2 * kHuge || bytes > (std::size_t{1} << 30)) return;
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
  if (!IsDensityPlotMode(p.m_plotMode) || p.m_width < 1 || p.m_height < 1) return 0;
  const int oversample = std::clamp(p.m_oversample, 1, 4);
  const auto os = static_cast<std::size_t>(oversample);
  const std::size_t pixels =
      static_cast<std::size_t>(p.m_width) * static_cast<std::size_t>(p.m_height);
  if (p.m_plotMode == kPlotDensityGradient) {
    return pixels * BlockWordsFor(oversample) * sizeof(std::uint64_t);
  }
  return pixels * os * os * sizeof(std::uint32_t);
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
  m_counts = {};
  m_blocks.reset();
  m_blockCount = 0;
  m_zeroed = true;
  m_width = std::max(p.m_width, 0);
  m_height = std::max(p.m_height, 0);
  m_oversample = std::clamp(p.m_oversample, 1, 4);
  m_gradient = p.m_plotMode == kPlotDensityGradient;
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
    if (m_gradient) {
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
    m_counts = {};
    m_blocks.reset();
    m_blockCount = 0;
    m_width = m_height = 0;
    throw;
  }
}

bool DensityGrid::Clear(const std::function<bool()>& stop) {
  if (m_zeroed) return true;
  constexpr std::size_t kChunkBytes = std::size_t{16} << 20;
  // Between chunks: a grid of one chunk or less is cleared without a word.
  const auto clear = [&stop](auto* data, std::size_t count) {
    const std::size_t chunk = kChunkBytes / sizeof(*data);
    for (std::size_t i = 0; i < count; i += chunk) {
      if (i > 0 && stop && stop()) return false;
      std::fill(data + i, data + std::min(count, i + chunk), 0u);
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
  if (m_gradient) {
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

void DensityGrid::SetCellHits(int fx, int fy, std::uint64_t hits) {
  m_zeroed = false;
  const auto os = static_cast<std::size_t>(m_oversample);
  const auto x = static_cast<std::size_t>(fx);
  const auto y = static_cast<std::size_t>(fy);
  if (m_gradient) {
    const std::size_t pixel = (y / os) * static_cast<std::size_t>(m_width) + x / os;
    m_blocks[pixel * m_blockWords + (y % os) * os + x % os] = hits;
  } else {
    m_counts[y * static_cast<std::size_t>(m_width) * os + x] = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(hits, std::numeric_limits<std::uint32_t>::max()));
  }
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

std::uint64_t DensityGrid::ColourSum(int x, int y, int channel) const {
  if (!m_gradient) return 0;
  const std::size_t pixel =
      static_cast<std::size_t>(y) * static_cast<std::size_t>(m_width) + static_cast<std::size_t>(x);
  std::uint64_t held[16] = {};
  std::uint64_t sums[3] = {};
  if (const std::shared_ptr<const CountSlots> live = Live()) live->AddHeldPixel(pixel, held, sums);
  return Load(m_blocks[pixel * m_blockWords + SumsOffset() + static_cast<std::size_t>(channel)]) +
         sums[channel];
}

void DensityGrid::SetColourSums(int x, int y, std::uint64_t red, std::uint64_t green,
                                std::uint64_t blue) {
  if (!m_gradient) return;
  m_zeroed = false;
  const std::size_t pixel =
      static_cast<std::size_t>(y) * static_cast<std::size_t>(m_width) + static_cast<std::size_t>(x);
  std::uint64_t* sums = m_blocks.get() + pixel * m_blockWords + SumsOffset();
  sums[0] = red;
  sums[1] = green;
  sums[2] = blue;
}

namespace {

// The orbits in groups stepped together: group g holds orbits g x size to
// g x size + size - 1. A group is as large as the lanes allow, but small
// enough that every thread gets one.
template <bool kGradient>
void RunGroupsIn(Shared& s, DensityGrid& grid, int firstOrbit, int orbits, int threads,
                 const PassOptions& options) {
  const LaneSet set = options.lanes.value_or(ChosenLaneSet());
  const int size = std::clamp((orbits + threads - 1) / threads, 1, GroupOrbits(set, s.formulaId));
  const int groups = (orbits + size - 1) / size;
  threads = std::min(threads, groups);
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

RenderOutcome AccumulateDensity(const ParameterSet& p, DensityGrid& grid, RenderView& view,
                                const RenderProgress& progress, int threads, OrbitRange range) {
  return AccumulateDensityWith(p, grid, view, progress, threads, range, {});
}

RenderOutcome densitypass::AccumulateDensityWith(const ParameterSet& p, DensityGrid& grid,
                                                 RenderView& view, const RenderProgress& progress,
                                                 int threads, OrbitRange range,
                                                 const PassOptions& options) {
  RenderOutcome outcome;
  const int W = p.m_width;
  const int H = p.m_height;
  if (W < 1 || H < 1 || grid.Empty() || grid.Width() != W || grid.Height() != H) return outcome;

  if (const auto id = FormulaIdFromName(p.m_formula)) view.formulaId = *id;
  if (view.formulaId < 1 || view.formulaId > kFormulaCount) view.formulaId = 1;
  view.offsetX = CentringOffset(view.clientWidth, W);
  view.offsetY = CentringOffset(view.clientHeight, H);

  const int os = grid.Oversample();
  const int allOrbits = DensityOrbitCount(p);
  const int first = std::clamp(range.first, 0, allOrbits);
  const int orbits = std::clamp(range.last, first, allOrbits) - first;
  const std::int64_t rangeTotal = std::int64_t{std::max(p.m_iterations, 0)} * orbits;
  if (!grid.Clear([&] { return progress && !progress(0, rangeTotal); })) {
    outcome.stopped = true;
    return outcome;
  }

  Shared s;
  s.k = MakeStepConstants(p.m_a, p.m_b, p.m_c, p.m_d, p.m_e, p.m_rotation);
  s.formulaId = view.formulaId;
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
  if (s.gradient) {
    s.segmentCount = SegmentsOf(PlotMode::OverwriteGradient, segmentSource, s.segments);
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

namespace {

// Adds `n` packed words of a thread's array into the blocks laid out as in
// the grid: PackedLayout::Unpack with the cells known, inline.
template <int kCells>
void AddWords(const PackedLayout& layout, const std::uint64_t* held, std::size_t n,
              std::uint64_t* blocks, std::size_t words, std::size_t sumsOffset) {
  const int countBits = layout.countBits;
  const int sumBits = layout.sumBits;
  const std::uint64_t countMask = (std::uint64_t{1} << countBits) - 1;
  const std::uint64_t sumMask = (std::uint64_t{1} << sumBits) - 1;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t w = Load(held[i]);
    if (w == 0) continue;
    std::uint64_t* block = blocks + i * words;
    std::uint64_t rest = w >> (64 - countBits);
    for (int c = 0; c + 1 < kCells; ++c) {
      const std::uint64_t count = (w >> (3 * sumBits + c * countBits)) & countMask;
      block[c] += count;
      rest -= count;
    }
    block[kCells - 1] += rest;
    block[sumsOffset] += w & sumMask;
    block[sumsOffset + 1] += (w >> sumBits) & sumMask;
    block[sumsOffset + 2] += (w >> (2 * sumBits)) & sumMask;
  }
}

// One row of pixels of a grid's counts with the counts a running pass
// still holds in its per-thread arrays added, laid out as in the grid. One
// row at a time, so that what is filled is still in the cache when it is
// toned; the buffers are kept from row to row.
struct LiveRows {
  std::vector<std::uint32_t> counts;  // simple
  std::vector<std::uint32_t> held;    // simple: the arrays' hits
  std::vector<std::uint64_t> blocks;  // gradient
  std::vector<const void*> arrays;

  explicit LiveRows(const CountSlots& slots) {
    for (int i = 0; i < slots.Count(); ++i) {
      if (const void* a = slots.ArrayOrNull(i)) arrays.push_back(a);
    }
  }

  // Fills row y and returns the most hits of a cell in it.
  std::uint64_t Fill(const DensityGrid& grid, const CountSlots& slots, std::size_t y) {
    const auto os = static_cast<std::size_t>(grid.Oversample());
    const auto W = static_cast<std::size_t>(grid.Width());
    if (grid.Gradient()) {
      const std::size_t words = grid.BlockWords();
      const std::size_t from = y * W;
      const std::size_t n = W;
      blocks.resize(n * words);
      const std::uint64_t* source = grid.Blocks() + from * words;
      // The grid's first (acquire: a merge empties an array before it adds
      // to the grid), then the arrays.
      for (std::size_t i = 0; i < n * words; ++i) {
        blocks[i] = std::atomic_ref<std::uint64_t>(const_cast<std::uint64_t&>(source[i]))
                        .load(std::memory_order_acquire);
      }
      const PackedLayout& layout = slots.Layout();
      const std::size_t sumsOffset = grid.SumsOffset();
      for (const void* a : arrays) {
        const std::uint64_t* held = static_cast<const std::uint64_t*>(a) + from;
        switch (layout.cells) {
          case 1:
            AddWords<1>(layout, held, n, blocks.data(), words, sumsOffset);
            break;
          case 4:
            AddWords<4>(layout, held, n, blocks.data(), words, sumsOffset);
            break;
          case 9:
            AddWords<9>(layout, held, n, blocks.data(), words, sumsOffset);
            break;
          default:
            AddWords<16>(layout, held, n, blocks.data(), words, sumsOffset);
            break;
        }
      }
      const std::size_t cells = grid.SumsOffset();
      std::uint64_t most = 0;
      for (std::size_t b = 0; b < blocks.size(); b += words) {
        for (std::size_t k = 0; k < cells; ++k) most = std::max(most, blocks[b + k]);
      }
      return most;
    }
    const std::size_t from = y * os * W * os;
    const std::size_t n = os * W * os;
    counts.resize(n);
    held.assign(n, 0);
    const std::uint32_t* source = grid.Counts() + from;
    for (std::size_t i = 0; i < n; ++i) {
      counts[i] = std::atomic_ref<std::uint32_t>(const_cast<std::uint32_t&>(source[i]))
                      .load(std::memory_order_acquire);
    }
    for (const void* a : arrays) {
      const std::uint8_t* bytes = static_cast<const std::uint8_t*>(a) + from;
      // Eight bytes at a time where they line up (an array starts on a
      // page), and none of them where all eight are zero.
      std::size_t i = 0;
      for (; i < n && reinterpret_cast<std::uintptr_t>(bytes + i) % 8 != 0; ++i) {
        held[i] += Load(bytes[i]);
      }
      for (; i + 8 <= n; i += 8) {
        const std::uint64_t eight =
            __atomic_load_n(reinterpret_cast<const std::uint64_t*>(bytes + i), __ATOMIC_RELAXED);
        if (eight == 0) continue;
        for (std::size_t k = 0; k < 8; ++k) {
          held[i + k] += static_cast<std::uint8_t>(eight >> (8 * k));
        }
      }
      for (; i < n; ++i) held[i] += Load(bytes[i]);
    }
    // The sum stops at UINT32_MAX, as the grid's counts do.
    std::uint32_t most = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint32_t c = counts[i] + held[i];
      counts[i] = c < held[i] ? std::numeric_limits<std::uint32_t>::max() : c;
      most = std::max(most, counts[i]);
    }
    return most;
  }
};

}  // namespace

double ToneOf(std::uint64_t hits, std::uint64_t most, double gamma) {
  if (hits == 0 || most == 0) return 0.0;
  return ToneFromTable(ToneRepresentative(ToneIndex(hits)), std::log1p(static_cast<double>(most)),
                       1.0 / gamma);
}

void ToneDensity(const DensityGrid& grid, const ParameterSet& p, std::span<Colorref> pixels,
                 int threads) {
  const int W = grid.Width();
  const int H = grid.Height();
  if (grid.Empty() || pixels.size() != static_cast<std::size_t>(W) * static_cast<std::size_t>(H)) {
    return;
  }
  const auto os = static_cast<std::size_t>(grid.Oversample());
  const std::size_t cellsPerPixel = os * os;
  const std::size_t fineWidth = static_cast<std::size_t>(W) * os;
  const bool gradient = grid.Gradient();
  const std::uint32_t* counts = grid.Counts();
  const std::uint64_t* blocks = grid.Blocks();
  const std::size_t blockWords = grid.BlockWords();
  ThreadPool& pool = ThreadPool::Shared();
  const int useThreads = threads <= 0 ? 0 : ThreadsFor(threads);
  // While a pass counts into per-thread arrays, their counts are added.
  const std::shared_ptr<const CountSlots> live = grid.Live();
  const int pieceRows = live ? kLiveToneRows : kToneRows;
  const std::size_t pieces = static_cast<std::size_t>((H + pieceRows - 1) / pieceRows);

  // While a pass runs, its threads lend a hand between their orbits' steps
  // (the pool's are all busy with them).
  const auto spread = [&](const std::function<void(std::size_t)>& piece) {
    if (live && threads != 1) {
      live->Board().Run(pieces, piece);
    } else {
      pool.ParallelFor(pieces, piece, useThreads);
    }
  };

  // The most-hit cell. While a pass runs, the one the last tone found will
  // do, if it found one (this tone finds the next), so that the counts are
  // read once.
  std::vector<std::uint64_t> pieceMost(pieces, 0);
  const std::uint64_t mostBefore = live ? live->ToneMost() : 0;
  if (mostBefore == 0) {
    spread([&](std::size_t piece) {
      const std::size_t y0 = piece * static_cast<std::size_t>(pieceRows);
      const std::size_t y1 =
          std::min(static_cast<std::size_t>(H), y0 + static_cast<std::size_t>(pieceRows));
      std::uint64_t most = 0;
      if (live) {
        LiveRows rows(*live);
        for (std::size_t y = y0; y < y1; ++y) most = std::max(most, rows.Fill(grid, *live, y));
      } else if (gradient) {
        const std::uint64_t* rowBlocks = blocks + y0 * static_cast<std::size_t>(W) * blockWords;
        for (std::size_t pixel = 0; pixel < (y1 - y0) * static_cast<std::size_t>(W); ++pixel) {
          const std::uint64_t* block = rowBlocks + pixel * blockWords;
          for (std::size_t k = 0; k < cellsPerPixel; ++k) most = std::max(most, Load(block[k]));
        }
      } else {
        const std::uint32_t* rowCounts = counts + y0 * os * fineWidth;
        std::uint32_t m = 0;
        for (std::size_t i = 0; i < (y1 - y0) * os * fineWidth; ++i) {
          m = std::max(m, Load(rowCounts[i]));
        }
        most = m;
      }
      pieceMost[piece] = most;
    });
  }
  const std::uint64_t most =
      mostBefore != 0 ? mostBefore : *std::max_element(pieceMost.begin(), pieceMost.end());

  // The tone of every count up to the most, by table. While a pass runs,
  // a count may pass the most found above; it is toned as the most.
  const double logMost = std::log1p(static_cast<double>(most));
  const double inverseGamma = 1.0 / p.m_gamma;
  std::vector<double> table(most == 0 ? 1 : ToneIndex(most) + 1);
  for (std::size_t i = 0; i < table.size(); ++i) {
    table[i] = most == 0 ? 0.0 : ToneFromTable(ToneRepresentative(i), logMost, inverseGamma);
  }

  struct Channels {
    double r, g, b;
  };
  const auto channels = [](Colorref c) {
    return Channels{static_cast<double>(c & 0xFF), static_cast<double>((c >> 8) & 0xFF),
                    static_cast<double>((c >> 16) & 0xFF)};
  };
  const Channels ramp[4] = {channels(p.m_color1), channels(p.m_color2), channels(p.m_color3),
                            channels(p.m_color4)};
  const double cellShare = 1.0 / static_cast<double>(cellsPerPixel);
  const double brightness = p.m_brightness;
  const std::size_t sumsOffset = grid.SumsOffset();
  const auto channel = [](double v) -> Colorref {
    if (!(v > 0.0)) return 0;
    if (v >= 255.0) return 255;
    return static_cast<Colorref>(std::ceil(v));
  };

  spread(
      [&](std::size_t piece) {
        const int y0 = static_cast<int>(piece) * pieceRows;
        const int y1 = std::min(H, y0 + pieceRows);
        std::optional<LiveRows> rows;
        if (live) rows.emplace(*live);
        std::uint64_t rowsMost = 0;
        for (int y = y0; y < y1; ++y) {
          const std::size_t rowPixel = static_cast<std::size_t>(y) * static_cast<std::size_t>(W);
          const std::uint64_t* rowBlocks = blocks ? blocks + rowPixel * blockWords : nullptr;
          const std::uint32_t* rowCounts =
              gradient ? nullptr : counts + static_cast<std::size_t>(y) * os * fineWidth;
          if (rows) {
            rowsMost = std::max(rowsMost, rows->Fill(grid, *live, static_cast<std::size_t>(y)));
            rowBlocks = rows->blocks.data();
            rowCounts = rows->counts.data();
          }
          for (int x = 0; x < W; ++x) {
            const std::size_t index = rowPixel + static_cast<std::size_t>(x);
            double sum = 0.0;
            std::uint64_t hits = 0;
            const std::uint64_t* block = nullptr;
            if (gradient) {
              block = rowBlocks + static_cast<std::size_t>(x) * blockWords;
              for (std::size_t k = 0; k < cellsPerPixel; ++k) {
                const std::uint64_t n = Load(block[k]);
                hits += n;
                sum += table[ToneIndex(std::min(n, most))];
              }
            } else {
              const std::uint32_t* cell = rowCounts + static_cast<std::size_t>(x) * os;
              for (std::size_t sy = 0; sy < os; ++sy, cell += fineWidth) {
                for (std::size_t sx = 0; sx < os; ++sx) {
                  sum += table[ToneIndex(std::min<std::uint64_t>(Load(cell[sx]), most))];
                }
              }
            }
            Colorref out = 0;
            if (sum > 0.0) {
              const double tone = sum * cellShare;
              const double scale = tone * brightness;
              Channels c;
              if (gradient) {
                // The mean colour of the hits.
                const double n = static_cast<double>(hits);
                c = {static_cast<double>(Load(block[sumsOffset])) / n,
                     static_cast<double>(Load(block[sumsOffset + 1])) / n,
                     static_cast<double>(Load(block[sumsOffset + 2])) / n};
              } else {
                // Along the ramp: colour 1 to 2, 2 to 3, 3 to 4 over the thirds.
                const double u = std::min(tone, 1.0) * 3.0;
                const int k = std::min(static_cast<int>(u), 2);
                const double f = u - k;
                const Channels& a = ramp[k];
                const Channels& b = ramp[k + 1];
                c = {(1 - f) * a.r + f * b.r, (1 - f) * a.g + f * b.g, (1 - f) * a.b + f * b.b};
              }
              out =
                  channel(c.r * scale) | (channel(c.g * scale) << 8) | (channel(c.b * scale) << 16);
            }
            Put(pixels[index], out);
          }
        }
        if (live) pieceMost[piece] = rowsMost;
      });
  if (live) live->SetToneMost(*std::max_element(pieceMost.begin(), pieceMost.end()));
}

RenderOutcome RenderDensity(const ParameterSet& p, std::span<Colorref> pixels, RenderView& view,
                            const RenderProgress& progress, int threads) {
  if (p.m_width < 1 || p.m_height < 1 ||
      pixels.size() != static_cast<std::size_t>(p.m_width) * static_cast<std::size_t>(p.m_height)) {
    return {};
  }
  DensityGrid grid;
  grid.Reset(p);
  const RenderOutcome outcome = AccumulateDensity(p, grid, view, progress, threads);
  if (!outcome.stopped) ToneDensity(grid, p, pixels, threads);
  return outcome;
}

int DensityOrbitCount(const ParameterSet& p) {
  return std::clamp(p.m_orbits, 1, static_cast<int>(kOrbitsRange.maximum));
}

std::int64_t PassIterations(const ParameterSet& p) {
  const std::int64_t n = std::max<std::int64_t>(p.m_iterations, 0);
  if (!IsDensityPlotMode(p.m_plotMode)) return n;
  return n *
         std::clamp<std::int64_t>(p.m_orbits, 1, static_cast<std::int64_t>(kOrbitsRange.maximum));
}

RenderOutcome RenderPicture(const ParameterSet& p, std::span<Colorref> pixels, RenderView& view,
                            const RenderProgress& progress, int threads) {
  if (IsDensityPlotMode(p.m_plotMode)) return RenderDensity(p, pixels, view, progress, threads);
  return RenderAttractor(p, pixels, nullptr, view, progress);
}
