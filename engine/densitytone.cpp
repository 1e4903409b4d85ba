// The tone mapping of a density grid, with the counts a running pass
// still holds in its per-thread arrays added while it runs.
#include "engine/densitytone.h"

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
#include <vector>

#include "engine/density.h"
#include "engine/densitycounts.h"
#include "engine/densitypass.h"
#include "engine/threadpool.h"
#include "engine/tonemap.h"

using namespace densitypass;

namespace {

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

namespace {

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
  DensityKind kind;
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
        kind(g.Kind()),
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
  const DensityKind kind = layout.kind;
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
    } else if (kind == DensityKind::Gradient) {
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

// What toning a pixel reads, the same for every pixel of a tone.
struct PixelToning {
  const ToneLayout& layout;
  const ToneScale& scale;
  const PixelTone& pixelTone;
  std::uint64_t most;
  bool positions;
  bool countForNext;
};

// Row y's pixels toned by `t` and handed to `put`, from the row's blocks
// (gradient) or counts (simple). With `countForNext`, the most and (with
// `lit`) the lit cells of the gradient's cells are found as they are read.
template <class Put>
void ToneRow(const PixelToning& t, int y, const std::uint64_t* rowBlocks,
             const std::uint32_t* rowCounts, std::uint64_t& rowsMost, ToneHistogram* lit,
             const Put& put) {
  const ToneLayout& layout = t.layout;
  const int W = layout.W;
  const std::size_t os = layout.os;
  const std::size_t cellsPerPixel = layout.cellsPerPixel;
  const std::size_t fineWidth = layout.fineWidth;
  const DensityKind kind = layout.kind;
  const std::size_t blockWords = layout.blockWords;
  const std::vector<double>& table = t.scale.Cells();
  const std::uint64_t most = t.most;
  const std::size_t mostBin = ToneBin(most);
  const double cellShare = 1.0 / static_cast<double>(cellsPerPixel);
  const std::size_t sumsOffset = layout.grid.SumsOffset();
  const bool countForNext = t.countForNext;
  std::uint64_t found = rowsMost;
  const std::size_t rowPixel = static_cast<std::size_t>(y) * static_cast<std::size_t>(W);
  for (int x = 0; x < W; ++x) {
    const std::size_t index = rowPixel + static_cast<std::size_t>(x);
    double sum = 0.0;
    std::uint64_t hits = 0;
    const std::uint64_t* block = nullptr;
    if (kind == DensityKind::Gradient) {
      block = rowBlocks + static_cast<std::size_t>(x) * blockWords;
      for (std::size_t k = 0; k < cellsPerPixel; ++k) {
        const std::uint64_t n = Load(block[k]);
        hits += n;
        // The bin of min(n, most) is the lesser bin: bins rise with
        // the counts.
        const std::size_t bin = ToneBin(n);
        sum += table[std::min(bin, mostBin)];
        if (countForNext) {
          found = std::max(found, n);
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
    const double tone = t.scale.PixelOf(sum * cellShare);
    if (kind != DensityKind::Gradient) {
      const ToneColour colour = t.pixelTone.Simple(tone);
      put(index, &colour);
      continue;
    }
    // The mean colour of the hits, or the palette's at their mean
    // position.
    const double n = static_cast<double>(hits);
    const ToneColour c =
        t.positions ? t.pixelTone.PositionColour(static_cast<double>(Load(block[sumsOffset])) / n)
                    : ToneColour{static_cast<double>(Load(block[sumsOffset])) / n,
                                 static_cast<double>(Load(block[sumsOffset + 1])) / n,
                                 static_cast<double>(Load(block[sumsOffset + 2])) / n};
    const ToneColour colour = t.pixelTone.Toned(tone, c);
    put(index, &colour);
  }
  rowsMost = found;
}

// Every pixel toned by `scale` and handed to `put`. With `countForNext`,
// the most and the lit cells of each piece are found for the next tone as
// the cells are read.
template <class Put>
void TonePixels(const ToneLayout& layout, const ToneScale& scale, std::uint64_t most,
                bool positions, bool countForNext, bool needHistogram, const PixelTone& pixelTone,
                std::vector<std::uint64_t>& pieceMost, std::optional<PieceHistograms>& pieceCells,
                const Put& put) {
  const PixelToning toning{layout, scale, pixelTone, most, positions, countForNext};
  const DensityKind kind = layout.kind;
  layout.Spread([&](std::size_t piece) {
    const int y0 = static_cast<int>(piece) * layout.pieceRows;
    const int y1 = std::min(layout.H, y0 + layout.pieceRows);
    std::optional<LiveRows> rows;
    if (layout.live) rows.emplace(*layout.live);
    std::uint64_t rowsMost = 0;
    ToneHistogram rowsLit;
    ToneHistogram* const lit = countForNext && needHistogram ? &rowsLit : nullptr;
    for (int y = y0; y < y1; ++y) {
      const std::size_t rowPixel = static_cast<std::size_t>(y) * static_cast<std::size_t>(layout.W);
      const std::uint64_t* rowBlocks =
          layout.blocks ? layout.blocks + rowPixel * layout.blockWords : nullptr;
      const std::uint32_t* rowCounts =
          kind == DensityKind::Gradient
              ? nullptr
              : layout.counts + static_cast<std::size_t>(y) * layout.os * layout.fineWidth;
      if (rows) {
        // "Density (Gradient)" finds the next tone's most and lit cells
        // below, as it tones the cells.
        const bool cells = kind == DensityKind::Simple;
        rowsMost = std::max(rowsMost, rows->Fill(layout.grid, static_cast<std::size_t>(y),
                                                 cells ? lit : nullptr, cells));
        rowBlocks = rows->blocks.data();
        rowCounts = rows->counts.data();
      }
      ToneRow(toning, y, rowBlocks, rowCounts, rowsMost, lit, put);
    }
    if (countForNext) {
      pieceMost[piece] = rowsMost;
      if (lit != nullptr) pieceCells->With([&](ToneHistogram& part) { part.Add(rowsLit); });
    }
  });
}

// The tone of `grid` with smoothing: the counts read once and spread
// (SmoothCounts), and toned from there.
template <class Put>
void ToneSmoothed(const DensityGrid& grid, const ToneOptions& options, const PixelTone& pixelTone,
                  int threads, const Put& put) {
  SmoothedCounts smoothed;
  SmoothCounts(grid, options, threads, smoothed);
  const int W = grid.Width();
  const int H = grid.Height();
  const auto os = static_cast<std::size_t>(grid.Oversample());
  const std::size_t fineWidth = static_cast<std::size_t>(W) * os;
  const DensityKind kind = grid.Kind();
  // Positions are read as such only with a palette to read them by; with
  // "Classic" they show as greys until a new pass counts colours.
  const bool positions =
      kind == DensityKind::Gradient && grid.CountsPositions() && options.palette != nullptr;
  const int useThreads = threads <= 0 ? 0 : ThreadsFor(threads);
  const std::size_t pieces = static_cast<std::size_t>((H + kToneRows - 1) / kToneRows);
  const ToneScale& scale = *smoothed.scale;
  const std::span<const float> cells = smoothed.cells, pixelHits = smoothed.pixelHits,
                               red = smoothed.red, green = smoothed.green, blue = smoothed.blue;
  const double cellShare = 1.0 / static_cast<double>(os * os);
  ThreadPool::Shared().ParallelFor(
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
            if (kind != DensityKind::Gradient) {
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

template <class Put>
void ToneInto(const DensityGrid& grid, const ToneOptions& options, const PixelTone& pixelTone,
              int threads, const Put& put) {
  if (Smooths(grid, options)) return ToneSmoothed(grid, options, pixelTone, threads, put);
  const ToneLayout layout(grid, threads);
  const std::shared_ptr<const CountSlots>& live = layout.live;
  // Positions are read as such only with a palette to read them by; with
  // "Classic" they show as greys until a new pass counts colours.
  const bool positions =
      layout.kind == DensityKind::Gradient && grid.CountsPositions() && options.palette != nullptr;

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
