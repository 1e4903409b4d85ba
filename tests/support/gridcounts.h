// Counts of a density grid set and read by hand, for the tests and
// benchmarks that make or check them cell by cell; the tone curve of one
// cell; the names of the lane sets; and the per-thread arrays a pass keeps
// for the next one freed, for a test that wants a fresh program.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>

#include "engine/density.h"
#include "engine/densitycounts.h"
#include "engine/densitylanes.h"
#include "engine/densitypass.h"
#include "engine/tonemap.h"

namespace gridcounts {

inline std::size_t PixelOf(const DensityGrid& grid, int x, int y) {
  return static_cast<std::size_t>(y) * static_cast<std::size_t>(grid.Width()) +
         static_cast<std::size_t>(x);
}

}  // namespace gridcounts

// Sets the hits of fine cell (fx, fy); "Density (Simple)" stops at
// UINT32_MAX.
inline void SetCellHits(DensityGrid& grid, int fx, int fy, std::uint64_t hits) {
  const auto os = static_cast<std::size_t>(grid.Oversample());
  const auto x = static_cast<std::size_t>(fx);
  const auto y = static_cast<std::size_t>(fy);
  if (grid.Kind() == DensityKind::Gradient) {
    const std::size_t pixel = (y / os) * static_cast<std::size_t>(grid.Width()) + x / os;
    grid.Blocks()[pixel * grid.BlockWords() + (y % os) * os + x % os] = hits;
  } else {
    grid.Counts()[y * static_cast<std::size_t>(grid.Width()) * os + x] = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(hits, std::numeric_limits<std::uint32_t>::max()));
  }
}

// "Density (Gradient)": sets the colour sums of pixel (x, y).
inline void SetColourSums(DensityGrid& grid, int x, int y, std::uint64_t red, std::uint64_t green,
                          std::uint64_t blue) {
  if (grid.Kind() != DensityKind::Gradient) return;
  std::uint64_t* sums =
      grid.Blocks() + gridcounts::PixelOf(grid, x, y) * grid.BlockWords() + grid.SumsOffset();
  sums[0] = red;
  sums[1] = green;
  sums[2] = blue;
}

// "Density (Gradient)": the sum of one channel (0 red, 1 green, 2 blue) of
// the colours of the hits in pixel (x, y), with those a running pass still
// holds; 0 for "Density (Simple)".
inline std::uint64_t ColourSum(const DensityGrid& grid, int x, int y, int channel) {
  if (grid.Kind() != DensityKind::Gradient) return 0;
  const std::size_t pixel = gridcounts::PixelOf(grid, x, y);
  std::uint64_t held[16] = {};
  std::uint64_t sums[3] = {};
  if (const std::shared_ptr<const densitypass::CountSlots> live = grid.Live()) {
    live->AddHeldPixel(pixel, held, sums);
  }
  return densitypass::Load(grid.Blocks()[pixel * grid.BlockWords() + grid.SumsOffset() +
                                         static_cast<std::size_t>(channel)]) +
         sums[channel];
}

// The tone curve of a cell with `hits` hits when the most-hit cell has
// `most`: (log(1 + hits) / log(1 + most)) ^ (1 / gamma), in [0, 1]; 0 for
// no hits. Counts beyond 4096 are taken at 12 significant bits, as the
// tone's table takes them.
inline double ToneOf(std::uint64_t hits, std::uint64_t most, double gamma) {
  if (hits == 0 || most == 0) return 0.0;
  const double ratio = std::log1p(static_cast<double>(ToneBinHits(ToneBin(hits)))) /
                       std::log1p(static_cast<double>(most));
  return std::pow(std::min(ratio, 1.0), 1.0 / gamma);
}

inline const char* LaneSetName(densitypass::LaneSet set) {
  switch (set) {
    case densitypass::LaneSet::kPlain:
      return "plain";
    case densitypass::LaneSet::kAvx2:
      return "AVX2";
    case densitypass::LaneSet::kAvx512:
      return "AVX-512";
  }
  return "?";
}

// Frees the arrays the last pass kept for the next (an empty set of slots
// is kept in their place).
inline void FreeKeptCountSlots() {
  densitypass::CountSlots::Release(std::make_shared<densitypass::CountSlots>());
}
