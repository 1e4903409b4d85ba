// The spread of the adaptive smoothing (DensitySmoothing, tonemap.h), a
// piece of rows at a time, in float lanes of the widest vector registers
// the processor has: 4 floats to a plain SSE register (or plain floats
// elsewhere), 8 to an AVX2 one, 16 to an AVX-512 one. A lane does the
// multiplies and adds of one value in the order the plain filter does them,
// never fused, so the values are the same bits on every path. Not part of
// the engine's interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "engine/lanesets.h"

class DensitySmoothing;

namespace smoothing {

// The density pass's lane sets (lanesets.h).
using Lanes = densitypass::LaneSet;

inline bool LanesAvailable(Lanes set) { return densitypass::LaneSetAvailable(set); }
// The widest set this processor has; the plain one when the environment
// sets PLIVET_DENSITY_PLAIN=1, as for the density pass.
Lanes ChosenLanes();
const char* LanesName(Lanes set);

// The zeros on either side of a kernel's taps: a run of lanes may read
// past the first and the last.
inline constexpr std::size_t kKernelPad = 160;

// A kernel as a piece reads it: 2 taps + 1 weights (-taps .. taps), with
// kKernelPad zeros before and after.
struct Kernel {
  const float* weights;
  std::size_t taps;
};

// Rows [y0, y1) x columns [x0, x1) of the spread of each channel into
// out[c] (y1 - y0 rows of x1 - x0), from the whole picture's channels and
// levels, which are only read. A piece reads at most the first kernel's
// taps rows and columns around its own.
struct PieceJob {
  std::size_t width = 0, height = 0;
  const std::uint8_t* levels = nullptr;
  const float* const* channels = nullptr;
  float* const* out = nullptr;
  std::size_t channelCount = 0;
  const Kernel* kernels = nullptr;
  std::size_t levelCount = 0;
  std::size_t y0 = 0, y1 = 0;
  std::size_t x0 = 0, x1 = 0;
};

void SpreadPiecePlain(const PieceJob& job);
void SpreadPieceAvx2(const PieceJob& job);
void SpreadPieceAvx512(const PieceJob& job);

// DensitySmoothing::Spread on the lanes of `set` (the plain ones where the
// processor lacks it).
void SpreadWith(Lanes set, const DensitySmoothing& filter, int width, int height,
                std::span<const std::uint8_t> levels, std::span<const std::span<float>> channels,
                int threads);

}  // namespace smoothing
