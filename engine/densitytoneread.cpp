// A density grid's counts read for the tone: a row at a time with the
// counts a running pass still holds added, and for the smoothed tone every
// count into a picture of floats with its level for the adaptive filter,
// then spread by it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <type_traits>
#include <vector>

#include "engine/densitypass.h"
#include "engine/densitytone.h"
#include "engine/threadpool.h"

namespace densitypass {

LiveRows::LiveRows(const CountSlots& slots) : sums(PackedSums::For(slots.Layout())) {
  for (int i = 0; i < slots.Count(); ++i) {
    if (const void* a = slots.ArrayOrNull(i)) arrays.push_back(a);
  }
}

std::uint64_t LiveRows::Fill(const DensityGrid& grid, std::size_t y, ToneHistogram* lit,
                             bool most) {
  if (grid.Kind() == DensityKind::Gradient) return FillBlocks(grid, y, lit, most);
  return FillCounts(grid, y, lit);
}

std::uint64_t LiveRows::FillBlocks(const DensityGrid& grid, std::size_t y, ToneHistogram* lit,
                                   bool most) {
  const auto W = static_cast<std::size_t>(grid.Width());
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

std::uint64_t LiveRows::FillCounts(const DensityGrid& grid, std::size_t y, ToneHistogram* lit) {
  const auto os = static_cast<std::size_t>(grid.Oversample());
  const auto W = static_cast<std::size_t>(grid.Width());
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

namespace {

// Room for the values the read writes, every one of them, so it is not
// cleared first: its pages are first touched by the threads that fill it.
template <class T>
std::span<T> Fresh(std::unique_ptr<T[]>& holder, std::size_t n) {
  holder.reset(new T[n]);
  return std::span<T>(holder.get(), n);
}

void Allocate(SmoothedCounts& out, std::size_t fineCells, std::size_t pixelCount,
              DensityKind kind) {
  out.cells = Fresh(out.cellsHeld, fineCells);
  out.cellLevels = Fresh(out.cellLevelsHeld, out.cells.size());
  if (kind == DensityKind::Gradient) {
    out.pixelHits = Fresh(out.hitsHeld, pixelCount);
    out.red = Fresh(out.redHeld, pixelCount);
    out.green = Fresh(out.greenHeld, pixelCount);
    out.blue = Fresh(out.blueHeld, pixelCount);
    out.pixelLevels = Fresh(out.pixelLevelsHeld, pixelCount);
  }
}

// The counts of one piece of rows [y0, y1) into `out`: their most and
// their lit cells into `most` and `histogram`.
void ReadPiece(const DensityGrid& grid, const std::shared_ptr<const CountSlots>& live,
               const DensitySmoothing& cellFilter, const DensitySmoothing& pixelFilter,
               std::size_t y0, std::size_t y1, SmoothedCounts& out, std::uint64_t& most,
               ToneHistogram& histogram) {
  const int W = grid.Width();
  const auto os = static_cast<std::size_t>(grid.Oversample());
  const std::size_t cellsPerPixel = os * os;
  const std::size_t fineWidth = static_cast<std::size_t>(W) * os;
  const std::size_t blockWords = grid.BlockWords();
  const std::size_t sumsOffset = grid.SumsOffset();
  // Held here, where no store of a level can change them.
  const std::span<float> cells = out.cells, pixelHits = out.pixelHits, red = out.red,
                         green = out.green, blue = out.blue;
  const std::span<std::uint8_t> cellLevels = out.cellLevels, pixelLevels = out.pixelLevels;
  std::optional<LiveRows> rows;
  if (live) rows.emplace(*live);
  const auto cell = [&](std::size_t fx, std::size_t fy, std::uint64_t n) {
    const std::size_t i = fy * fineWidth + fx;
    cells[i] = static_cast<float>(n);
    cellLevels[i] = cellFilter.LevelOf(static_cast<double>(n));
    most = std::max(most, n);
    histogram.Add(n);
  };
  for (std::size_t y = y0; y < y1; ++y) {
    if (rows) rows->Fill(grid, y);
    if (grid.Kind() == DensityKind::Gradient) {
      const std::uint64_t* rowBlocks =
          rows ? rows->blocks.data() : grid.Blocks() + y * static_cast<std::size_t>(W) * blockWords;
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
}

}  // namespace

void SmoothCounts(const DensityGrid& grid, const ToneOptions& options, int threads,
                  SmoothedCounts& out) {
  const int W = grid.Width();
  const int H = grid.Height();
  const auto os = static_cast<std::size_t>(grid.Oversample());
  const std::size_t fineWidth = static_cast<std::size_t>(W) * os;
  const std::size_t fineHeight = static_cast<std::size_t>(H) * os;
  const auto pixelCount = static_cast<std::size_t>(W) * static_cast<std::size_t>(H);
  const int useThreads = threads <= 0 ? 0 : ThreadsFor(threads);
  const std::shared_ptr<const CountSlots> live = grid.Live();
  const std::size_t pieces = static_cast<std::size_t>((H + kToneRows - 1) / kToneRows);

  const DensitySmoothing cellFilter(options.smoothing * static_cast<double>(os));
  // The colours spread at least a pixel, so that a pixel the cells spread
  // into has the colour of the hits around it.
  const DensitySmoothing pixelFilter(std::max(options.smoothing, 1.0));
  Allocate(out, fineWidth * fineHeight, pixelCount, grid.Kind());
  std::vector<std::uint64_t> pieceMost(pieces, 0);
  std::vector<ToneHistogram> pieceCells(pieces);
  const std::function<void(std::size_t)> piece = [&](std::size_t i) {
    const std::size_t y0 = i * static_cast<std::size_t>(kToneRows);
    const std::size_t y1 =
        std::min(static_cast<std::size_t>(H), y0 + static_cast<std::size_t>(kToneRows));
    ReadPiece(grid, live, cellFilter, pixelFilter, y0, y1, out, pieceMost[i], pieceCells[i]);
  };
  // While a pass runs, its threads lend a hand between their orbits' steps.
  if (live && threads != 1) {
    live->Board().Run(pieces, piece);
  } else {
    ThreadPool::Shared().ParallelFor(pieces, piece, useThreads);
  }
  const std::uint64_t most = *std::max_element(pieceMost.begin(), pieceMost.end());
  ToneHistogram histogram;
  for (const ToneHistogram& part : pieceCells) histogram.Add(part);
  out.scale.emplace(options, most, histogram);

  const std::span<float> cellChannels[] = {out.cells};
  cellFilter.Spread(static_cast<int>(fineWidth), static_cast<int>(fineHeight), out.cellLevels,
                    cellChannels, threads);
  if (grid.Kind() == DensityKind::Gradient) {
    const std::span<float> pixelChannels[] = {out.pixelHits, out.red, out.green, out.blue};
    pixelFilter.Spread(W, H, out.pixelLevels, pixelChannels, threads);
  }
}

}  // namespace densitypass
