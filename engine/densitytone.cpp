// The tone mapping of a density grid, with the counts a running pass
// still holds in its per-thread arrays added while it runs.
#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <thread>
#include <type_traits>
#include <vector>

#include "engine/density.h"
#include "engine/densitycounts.h"
#include "engine/densitypass.h"
#include "engine/threadpool.h"
#include "engine/tonemap.h"

using namespace densitypass;

namespace {

constexpr int kToneRows = 32;  // rows of pixels per piece of the tone mapping
// While a pass runs, fewer: its threads take the pieces only between their
// steps, and the tone waits for the last piece taken.
constexpr int kLiveToneRows = 4;

// One row of pixels of a grid's counts with the counts a running pass
// still holds in its per-thread arrays added, laid out as in the grid. One
// row at a time, so that what is filled is still in the cache when it is
// toned; the buffers are kept from row to row.
struct LiveRows {
  std::vector<std::uint32_t> counts;  // simple
  std::vector<std::uint32_t> held;    // simple: the arrays' hits
  std::vector<std::uint64_t> blocks;  // gradient
  std::vector<std::uint64_t> packed;  // gradient: the arrays' words, summed
  std::vector<const void*> arrays;
  PackedSums sums;

  explicit LiveRows(const CountSlots& slots) : sums(PackedSums::For(slots.Layout())) {
    for (int i = 0; i < slots.Count(); ++i) {
      if (const void* a = slots.ArrayOrNull(i)) arrays.push_back(a);
    }
  }

  // Fills row y and returns the most hits of a cell in it; adds its cells
  // to `lit`, if given. Without `most`, "Density (Gradient)" leaves both to
  // the caller (and returns 0), which reads every cell anyway.
  std::uint64_t Fill(const DensityGrid& grid, std::size_t y, ToneHistogram* lit = nullptr,
                     bool most = true) {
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
      SumHeldWords(sums, arrays, from, n, false, blocks.data(), words, grid.SumsOffset(), packed);
      if (!most) return 0;
      const std::size_t cells = grid.SumsOffset();
      std::uint64_t rowMost = 0;
      for (std::size_t b = 0; b < blocks.size(); b += words) {
        for (std::size_t k = 0; k < cells; ++k) {
          rowMost = std::max(rowMost, blocks[b + k]);
          if (lit != nullptr) lit->Add(blocks[b + k]);
        }
      }
      return rowMost;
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
    SumHeldBytes(arrays, from, n, false, held.data());
    // The sum stops at UINT32_MAX, as the grid's counts do.
    std::uint32_t rowMost = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint32_t c = counts[i] + held[i];
      counts[i] = c < held[i] ? std::numeric_limits<std::uint32_t>::max() : c;
      rowMost = std::max(rowMost, counts[i]);
    }
    if (lit != nullptr) {
      for (std::size_t i = 0; i < n; ++i) lit->Add(counts[i]);
    }
    return rowMost;
  }
};

// The lit cells of the pieces of a tone, which run on any threads: a
// piece adds to a histogram no other piece is using, so that there are as
// many as threads at once rather than one a piece to sum. Counts are whole
// numbers: the sum is the same however the pieces fall.
class PieceHistograms {
 public:
  explicit PieceHistograms(std::size_t slots) : m_parts(slots), m_busy(slots) {}

  template <class Count>
  void With(const Count& count) {
    for (;;) {
      for (std::size_t i = 0; i < m_parts.size(); ++i) {
        if (m_busy[i].exchange(true, std::memory_order_acquire)) continue;
        count(m_parts[i]);
        m_busy[i].store(false, std::memory_order_release);
        return;
      }
      std::this_thread::yield();
    }
  }
  ToneHistogram Sum() const {
    ToneHistogram all;
    for (const ToneHistogram& part : m_parts) all.Add(part);
    return all;
  }

 private:
  std::vector<ToneHistogram> m_parts;
  std::vector<std::atomic<bool>> m_busy;
};

}  // namespace

double ToneOf(std::uint64_t hits, std::uint64_t most, double gamma) {
  if (hits == 0 || most == 0) return 0.0;
  const double ratio = std::log1p(static_cast<double>(ToneBinHits(ToneBin(hits)))) /
                       std::log1p(static_cast<double>(most));
  return std::pow(std::min(ratio, 1.0), 1.0 / gamma);
}

namespace {

// The tone of `grid` into W x H pixels, each handed to `put(index, colour)`
// once (a null colour: unlit).
template <class Put>
void ToneInto(const DensityGrid& grid, const ToneOptions& options, const PixelTone& pixelTone,
              int threads, const Put& put);

template <class Put>
void ToneSmoothed(const DensityGrid& grid, const ToneOptions& options, const PixelTone& pixelTone,
                  int threads, const Put& put);

// Smoothing of less than a cell spreads nothing.
bool Smooths(const DensityGrid& grid, const ToneOptions& options) {
  return options.smoothing * static_cast<double>(grid.Oversample()) >= 1.0;
}

// What the phases of a tone share: the grid's layout, the pieces of rows
// the work is cut into, and the threads that take them.
struct ToneLayout {
  const DensityGrid& grid;
  int W;
  int H;
  std::size_t os;
  std::size_t cellsPerPixel;
  std::size_t fineWidth;
  bool gradient;
  const std::uint32_t* counts;
  const std::uint64_t* blocks;
  std::size_t blockWords;
  // While a pass counts into per-thread arrays, their counts are added.
  std::shared_ptr<const CountSlots> live;
  int pieceRows;
  std::size_t pieces;
  int threads;
  int useThreads;
  ThreadPool& pool;

  ToneLayout(const DensityGrid& g, int threadsAsked)
      : grid(g),
        W(g.Width()),
        H(g.Height()),
        os(static_cast<std::size_t>(g.Oversample())),
        cellsPerPixel(os * os),
        fineWidth(static_cast<std::size_t>(W) * os),
        gradient(g.Gradient()),
        counts(g.Counts()),
        blocks(g.Blocks()),
        blockWords(g.BlockWords()),
        live(g.Live()),
        pieceRows(live ? kLiveToneRows : kToneRows),
        pieces(static_cast<std::size_t>((H + pieceRows - 1) / pieceRows)),
        threads(threadsAsked),
        useThreads(threadsAsked <= 0 ? 0 : ThreadsFor(threadsAsked)),
        pool(ThreadPool::Shared()) {}

  // While a pass runs, its threads lend a hand between their orbits' steps
  // (the pool's are all busy with them).
  void Spread(const std::function<void(std::size_t)>& piece) const {
    if (live && threads != 1) {
      live->Board().Run(pieces, piece);
    } else {
      pool.ParallelFor(pieces, piece, useThreads);
    }
  }
};

// The most-hit cell of each piece into `pieceMost`, and with
// `needHistogram` the lit cells by their counts into `pieceCells`.
void FindMostAndCells(const ToneLayout& layout, bool needHistogram,
                      std::vector<std::uint64_t>& pieceMost,
                      std::optional<PieceHistograms>& pieceCells) {
  const DensityGrid& grid = layout.grid;
  const int W = layout.W;
  const int H = layout.H;
  const std::size_t os = layout.os;
  const std::size_t cellsPerPixel = layout.cellsPerPixel;
  const std::size_t fineWidth = layout.fineWidth;
  const bool gradient = layout.gradient;
  const std::uint32_t* counts = layout.counts;
  const std::uint64_t* blocks = layout.blocks;
  const std::size_t blockWords = layout.blockWords;
  const std::shared_ptr<const CountSlots>& live = layout.live;
  const int pieceRows = layout.pieceRows;
  layout.Spread([&](std::size_t piece) {
    const std::size_t y0 = piece * static_cast<std::size_t>(pieceRows);
    const std::size_t y1 =
        std::min(static_cast<std::size_t>(H), y0 + static_cast<std::size_t>(pieceRows));
    std::uint64_t most = 0;
    ToneHistogram cells;
    if (live) {
      LiveRows rows(*live);
      for (std::size_t y = y0; y < y1; ++y) {
        most = std::max(most, rows.Fill(grid, y, needHistogram ? &cells : nullptr));
      }
    } else if (gradient) {
      const std::uint64_t* rowBlocks = blocks + y0 * static_cast<std::size_t>(W) * blockWords;
      for (std::size_t pixel = 0; pixel < (y1 - y0) * static_cast<std::size_t>(W); ++pixel) {
        const std::uint64_t* block = rowBlocks + pixel * blockWords;
        for (std::size_t k = 0; k < cellsPerPixel; ++k) {
          const std::uint64_t n = Load(block[k]);
          most = std::max(most, n);
          if (needHistogram) cells.Add(n);
        }
      }
    } else {
      const std::uint32_t* rowCounts = counts + y0 * os * fineWidth;
      const std::size_t n = (y1 - y0) * os * fineWidth;
      std::uint32_t m = 0;
      if (needHistogram) {
        for (std::size_t i = 0; i < n; ++i) {
          const std::uint32_t c = Load(rowCounts[i]);
          m = std::max(m, c);
          cells.Add(c);
        }
      } else {
        for (std::size_t i = 0; i < n; ++i) m = std::max(m, Load(rowCounts[i]));
      }
      most = m;
    }
    pieceMost[piece] = most;
    if (needHistogram) pieceCells->With([&](ToneHistogram& part) { part.Add(cells); });
  });
}

// Every pixel toned by `scale` and handed to `put`. With `countForNext`,
// the most and the lit cells of each piece are found for the next tone as
// the cells are read.
template <class Put>
void TonePixels(const ToneLayout& layout, const ToneScale& scale, std::uint64_t most,
                bool positions, bool countForNext, bool needHistogram, const PixelTone& pixelTone,
                std::vector<std::uint64_t>& pieceMost, std::optional<PieceHistograms>& pieceCells,
                const Put& put) {
  const DensityGrid& grid = layout.grid;
  const int W = layout.W;
  const int H = layout.H;
  const std::size_t os = layout.os;
  const std::size_t cellsPerPixel = layout.cellsPerPixel;
  const std::size_t fineWidth = layout.fineWidth;
  const bool gradient = layout.gradient;
  const std::uint32_t* counts = layout.counts;
  const std::uint64_t* blocks = layout.blocks;
  const std::size_t blockWords = layout.blockWords;
  const std::shared_ptr<const CountSlots>& live = layout.live;
  const int pieceRows = layout.pieceRows;
  const std::vector<double>& table = scale.Cells();
  const std::size_t mostBin = ToneBin(most);
  const double cellShare = 1.0 / static_cast<double>(cellsPerPixel);
  const std::size_t sumsOffset = grid.SumsOffset();

  layout.Spread([&](std::size_t piece) {
    const int y0 = static_cast<int>(piece) * pieceRows;
    const int y1 = std::min(H, y0 + pieceRows);
    std::optional<LiveRows> rows;
    if (live) rows.emplace(*live);
    std::uint64_t rowsMost = 0;
    ToneHistogram rowsLit;
    ToneHistogram* const lit = countForNext && needHistogram ? &rowsLit : nullptr;
    for (int y = y0; y < y1; ++y) {
      const std::size_t rowPixel = static_cast<std::size_t>(y) * static_cast<std::size_t>(W);
      const std::uint64_t* rowBlocks = blocks ? blocks + rowPixel * blockWords : nullptr;
      const std::uint32_t* rowCounts =
          gradient ? nullptr : counts + static_cast<std::size_t>(y) * os * fineWidth;
      if (rows) {
        // "Density (Gradient)" finds the next tone's most and lit cells
        // below, as it tones the cells.
        rowsMost = std::max(rowsMost, rows->Fill(grid, static_cast<std::size_t>(y),
                                                 gradient ? nullptr : lit, !gradient));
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
            // The bin of min(n, most) is the lesser bin: bins rise with
            // the counts.
            const std::size_t bin = ToneBin(n);
            sum += table[std::min(bin, mostBin)];
            if (countForNext) {
              rowsMost = std::max(rowsMost, n);
              if (lit != nullptr && n != 0) lit->AddBin(bin);
            }
          }
        } else {
          const std::uint32_t* cell = rowCounts + static_cast<std::size_t>(x) * os;
          for (std::size_t sy = 0; sy < os; ++sy, cell += fineWidth) {
            for (std::size_t sx = 0; sx < os; ++sx) {
              sum += table[ToneBin(std::min<std::uint64_t>(Load(cell[sx]), most))];
            }
          }
        }
        if (!(sum > 0.0)) {
          put(index, nullptr);
          continue;
        }
        const double tone = scale.PixelOf(sum * cellShare);
        if (!gradient) {
          const ToneColour colour = pixelTone.Simple(tone);
          put(index, &colour);
          continue;
        }
        // The mean colour of the hits, or the palette's at their mean
        // position.
        const double n = static_cast<double>(hits);
        const ToneColour c =
            positions ? pixelTone.PositionColour(static_cast<double>(Load(block[sumsOffset])) / n)
                      : ToneColour{static_cast<double>(Load(block[sumsOffset])) / n,
                                   static_cast<double>(Load(block[sumsOffset + 1])) / n,
                                   static_cast<double>(Load(block[sumsOffset + 2])) / n};
        const ToneColour colour = pixelTone.Toned(tone, c);
        put(index, &colour);
      }
    }
    if (countForNext) {
      pieceMost[piece] = rowsMost;
      if (lit != nullptr) pieceCells->With([&](ToneHistogram& part) { part.Add(rowsLit); });
    }
  });
}

template <class Put>
void ToneInto(const DensityGrid& grid, const ToneOptions& options, const PixelTone& pixelTone,
              int threads, const Put& put) {
  if (Smooths(grid, options)) return ToneSmoothed(grid, options, pixelTone, threads, put);
  const ToneLayout layout(grid, threads);
  const std::shared_ptr<const CountSlots>& live = layout.live;
  // Positions are read as such only with a palette to read them by; with
  // "Classic" they show as greys until a new pass counts colours.
  const bool positions = layout.gradient && grid.CountsPositions() && options.palette != nullptr;

  // The most-hit cell, and for "auto" and "equalize" the lit cells by their
  // counts. While a pass runs, what the last tone found of them will do (a
  // count may have passed the most since: it is toned as the most), and
  // this tone finds them for the next, so that the counts are read once.
  const bool needHistogram = options.exposure != Exposure::Max;
  using Stats = CountSlots::ToneStats;
  std::shared_ptr<const Stats> before = live ? live->LastToneStats() : nullptr;
  if (before && (before->most == 0 || (needHistogram && !before->counted))) before.reset();
  // Read for the next tone only where this one does not count them now.
  const bool countForNext = before != nullptr;
  const auto keep = [&](std::uint64_t most, ToneHistogram cells) {
    auto found = std::make_shared<Stats>();
    found->most = most;
    found->counted = needHistogram;
    found->cells = std::move(cells);
    live->SetLastToneStats(std::move(found));
  };
  std::vector<std::uint64_t> pieceMost(layout.pieces, 0);
  const std::size_t histogramSlots = static_cast<std::size_t>(layout.pool.ThreadCount()) + 2;
  std::optional<PieceHistograms> pieceCells;
  if (needHistogram) pieceCells.emplace(histogramSlots);
  if (!before) FindMostAndCells(layout, needHistogram, pieceMost, pieceCells);
  std::uint64_t most = 0;
  ToneHistogram histogram;
  if (before) {
    most = before->most;
    if (needHistogram) histogram = before->cells;
  } else {
    most = *std::max_element(pieceMost.begin(), pieceMost.end());
    if (needHistogram) histogram = pieceCells->Sum();
    if (live) keep(most, histogram);
  }

  // The tone of every count up to the most, by table. While a pass runs,
  // a count may pass the most found above; it is toned as the most.
  const ToneScale scale(options, most, histogram);
  TonePixels(layout, scale, most, positions, countForNext, needHistogram, pixelTone, pieceMost,
             pieceCells, put);
  if (countForNext) {
    keep(*std::max_element(pieceMost.begin(), pieceMost.end()),
         needHistogram ? pieceCells->Sum() : ToneHistogram{});
  }
}

// The tone of `grid` with smoothing: the counts (and in "Density
// (Gradient)" each pixel's hits and colour sums) read once into pictures of
// floats, spread by the adaptive filter, and toned from there.
template <class Put>
void ToneSmoothed(const DensityGrid& grid, const ToneOptions& options, const PixelTone& pixelTone,
                  int threads, const Put& put) {
  const int W = grid.Width();
  const int H = grid.Height();
  const auto os = static_cast<std::size_t>(grid.Oversample());
  const std::size_t cellsPerPixel = os * os;
  const std::size_t fineWidth = static_cast<std::size_t>(W) * os;
  const std::size_t fineHeight = static_cast<std::size_t>(H) * os;
  const auto pixelCount = static_cast<std::size_t>(W) * static_cast<std::size_t>(H);
  const bool gradient = grid.Gradient();
  // Positions are read as such only with a palette to read them by; with
  // "Classic" they show as greys until a new pass counts colours.
  const bool positions = gradient && grid.CountsPositions() && options.palette != nullptr;
  const std::size_t blockWords = grid.BlockWords();
  const std::size_t sumsOffset = grid.SumsOffset();
  ThreadPool& pool = ThreadPool::Shared();
  const int useThreads = threads <= 0 ? 0 : ThreadsFor(threads);
  const std::shared_ptr<const CountSlots> live = grid.Live();
  const std::size_t pieces = static_cast<std::size_t>((H + kToneRows - 1) / kToneRows);
  const auto spread = [&](const std::function<void(std::size_t)>& piece) {
    if (live && threads != 1) {
      live->Board().Run(pieces, piece);
    } else {
      pool.ParallelFor(pieces, piece, useThreads);
    }
  };

  const DensitySmoothing cellFilter(options.smoothing * static_cast<double>(os));
  // The colours spread at least a pixel, so that a pixel the cells spread
  // into has the colour of the hits around it.
  const DensitySmoothing pixelFilter(std::max(options.smoothing, 1.0));
  // The read below writes every value of these, so they are not cleared
  // first: their pages are first touched by the threads that fill them.
  const auto fresh = [](auto& holder, std::size_t n) {
    using T = typename std::remove_reference_t<decltype(holder)>::element_type;
    holder.reset(new T[n]);
    return std::span<T>(holder.get(), n);
  };
  std::unique_ptr<float[]> cellsHeld, hitsHeld, redHeld, greenHeld, blueHeld;
  std::unique_ptr<std::uint8_t[]> cellLevelsHeld, pixelLevelsHeld;
  const std::span<float> cells = fresh(cellsHeld, fineWidth * fineHeight);
  const std::span<std::uint8_t> cellLevels = fresh(cellLevelsHeld, cells.size());
  std::span<float> pixelHits, red, green, blue;
  std::span<std::uint8_t> pixelLevels;
  if (gradient) {
    pixelHits = fresh(hitsHeld, pixelCount);
    red = fresh(redHeld, pixelCount);
    green = fresh(greenHeld, pixelCount);
    blue = fresh(blueHeld, pixelCount);
    pixelLevels = fresh(pixelLevelsHeld, pixelCount);
  }
  std::vector<std::uint64_t> pieceMost(pieces, 0);
  std::vector<ToneHistogram> pieceCells(pieces);
  spread([&](std::size_t piece) {
    const std::size_t y0 = piece * static_cast<std::size_t>(kToneRows);
    const std::size_t y1 =
        std::min(static_cast<std::size_t>(H), y0 + static_cast<std::size_t>(kToneRows));
    std::optional<LiveRows> rows;
    if (live) rows.emplace(*live);
    std::uint64_t most = 0;
    ToneHistogram& histogram = pieceCells[piece];
    const auto cell = [&](std::size_t fx, std::size_t fy, std::uint64_t n) {
      const std::size_t i = fy * fineWidth + fx;
      cells[i] = static_cast<float>(n);
      cellLevels[i] = cellFilter.LevelOf(static_cast<double>(n));
      most = std::max(most, n);
      histogram.Add(n);
    };
    for (std::size_t y = y0; y < y1; ++y) {
      if (rows) rows->Fill(grid, y);
      if (gradient) {
        const std::uint64_t* rowBlocks =
            rows ? rows->blocks.data()
                 : grid.Blocks() + y * static_cast<std::size_t>(W) * blockWords;
        for (std::size_t x = 0; x < static_cast<std::size_t>(W); ++x) {
          const std::uint64_t* block = rowBlocks + x * blockWords;
          std::uint64_t hits = 0;
          for (std::size_t k = 0; k < cellsPerPixel; ++k) {
            const std::uint64_t n = Load(block[k]);
            hits += n;
            cell(x * os + k % os, y * os + k / os, n);
          }
          const std::size_t i = y * static_cast<std::size_t>(W) + x;
          pixelHits[i] = static_cast<float>(hits);
          red[i] = static_cast<float>(Load(block[sumsOffset]));
          green[i] = static_cast<float>(Load(block[sumsOffset + 1]));
          blue[i] = static_cast<float>(Load(block[sumsOffset + 2]));
          pixelLevels[i] = pixelFilter.LevelOf(static_cast<double>(hits));
        }
      } else {
        const std::uint32_t* rowCounts =
            rows ? rows->counts.data() : grid.Counts() + y * os * fineWidth;
        for (std::size_t sy = 0; sy < os; ++sy) {
          for (std::size_t fx = 0; fx < fineWidth; ++fx) {
            cell(fx, y * os + sy, Load(rowCounts[sy * fineWidth + fx]));
          }
        }
      }
    }
    pieceMost[piece] = most;
  });
  const std::uint64_t most = *std::max_element(pieceMost.begin(), pieceMost.end());
  ToneHistogram histogram;
  for (const ToneHistogram& part : pieceCells) histogram.Add(part);
  const ToneScale scale(options, most, histogram);

  const std::span<float> cellChannels[] = {cells};
  cellFilter.Spread(static_cast<int>(fineWidth), static_cast<int>(fineHeight), cellLevels,
                    cellChannels, threads);
  if (gradient) {
    const std::span<float> pixelChannels[] = {pixelHits, red, green, blue};
    pixelFilter.Spread(W, H, pixelLevels, pixelChannels, threads);
  }

  const double cellShare = 1.0 / static_cast<double>(cellsPerPixel);
  pool.ParallelFor(
      pieces,
      [&](std::size_t piece) {
        const std::size_t y0 = piece * static_cast<std::size_t>(kToneRows);
        const std::size_t y1 =
            std::min(static_cast<std::size_t>(H), y0 + static_cast<std::size_t>(kToneRows));
        for (std::size_t y = y0; y < y1; ++y) {
          for (std::size_t x = 0; x < static_cast<std::size_t>(W); ++x) {
            const std::size_t index = y * static_cast<std::size_t>(W) + x;
            double sum = 0.0;
            for (std::size_t sy = 0; sy < os; ++sy) {
              const float* row = cells.data() + (y * os + sy) * fineWidth + x * os;
              for (std::size_t sx = 0; sx < os; ++sx) sum += scale.CellOf(row[sx]);
            }
            if (!(sum > 0.0)) {
              put(index, nullptr);
              continue;
            }
            const double tone = scale.PixelOf(sum * cellShare);
            if (!gradient) {
              const ToneColour colour = pixelTone.Simple(tone);
              put(index, &colour);
              continue;
            }
            ToneColour c{0.0, 0.0, 0.0};
            const double n = pixelHits[index];
            if (n > 0.0) {
              c = positions ? pixelTone.PositionColour(red[index] / n)
                            : ToneColour{red[index] / n, green[index] / n, blue[index] / n};
            }
            const ToneColour colour = pixelTone.Toned(tone, c);
            put(index, &colour);
          }
        }
      },
      useThreads);
}

bool Fits(const DensityGrid& grid, std::size_t pixels) {
  return !grid.Empty() &&
         pixels == static_cast<std::size_t>(grid.Width()) * static_cast<std::size_t>(grid.Height());
}

}  // namespace

void ToneDensity(const DensityGrid& grid, const ToneOptions& options, std::span<Colorref> pixels,
                 int threads) {
  if (!Fits(grid, pixels.size())) return;
  const PixelTone tone(options);
  const Colorref unlit = tone.Unlit();
  ToneInto(grid, options, tone, threads, [&](std::size_t index, const ToneColour* c) {
    Put(pixels[index], c ? PixelTone::To8(*c) : unlit);
  });
}

void ToneDensity16(const DensityGrid& grid, const ToneOptions& options, std::span<Rgb16> pixels,
                   int threads) {
  if (!Fits(grid, pixels.size())) return;
  const PixelTone tone(options, true);
  const Rgb16 unlit = tone.Unlit16();
  ToneInto(grid, options, tone, threads, [&](std::size_t index, const ToneColour* c) {
    pixels[index] = c ? PixelTone::To16(*c) : unlit;
  });
}

void ToneDensity(const DensityGrid& grid, const ParameterSet& p, std::span<Colorref> pixels,
                 int threads) {
  ToneDensity(grid, ToneOptionsOf(p), pixels, threads);
}

void ToneDensity16(const DensityGrid& grid, const ParameterSet& p, std::span<Rgb16> pixels,
                   int threads) {
  ToneDensity16(grid, ToneOptionsOf(p), pixels, threads);
}
