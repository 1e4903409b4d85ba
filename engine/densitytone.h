// What the tone of a density grid (densitytone.cpp) and its smoothed form
// (densitytoneread.cpp) share: the pieces of rows the work is cut into,
// and the rows of a grid with the counts a running pass still holds in its
// per-thread arrays added. Not part of the engine's interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "engine/density.h"
#include "engine/densitycounts.h"
#include "engine/tonemap.h"

namespace densitypass {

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

  explicit LiveRows(const CountSlots& slots);

  // Fills row y and returns the most hits of a cell in it; adds its cells
  // to `lit`, if given. Without `most`, "Density (Gradient)" leaves both to
  // the caller (and returns 0), which reads every cell anyway.
  std::uint64_t Fill(const DensityGrid& grid, std::size_t y, ToneHistogram* lit = nullptr,
                     bool most = true);

 private:
  std::uint64_t FillBlocks(const DensityGrid& grid, std::size_t y, ToneHistogram* lit, bool most);
  std::uint64_t FillCounts(const DensityGrid& grid, std::size_t y, ToneHistogram* lit);
};

// A grid's counts read once into pictures of floats and spread by the
// adaptive filter of the tone's smoothing: every fine cell's count, and in
// "Density (Gradient)" each pixel's hits and colour sums; with the scale
// of the counts as read.
struct SmoothedCounts {
  std::unique_ptr<float[]> cellsHeld, hitsHeld, redHeld, greenHeld, blueHeld;
  std::unique_ptr<std::uint8_t[]> cellLevelsHeld, pixelLevelsHeld;
  std::span<float> cells;
  std::span<std::uint8_t> cellLevels;
  std::span<float> pixelHits, red, green, blue;  // gradient
  std::span<std::uint8_t> pixelLevels;           // gradient
  std::optional<ToneScale> scale;
};

// Reads and spreads the counts of `grid` (those a running pass holds
// added) by `options`, on up to `threads` threads as in ToneDensity.
void SmoothCounts(const DensityGrid& grid, const ToneOptions& options, int threads,
                  SmoothedCounts& out);

}  // namespace densitypass
