// The render pass: iterate the formula, map each point to a pixel and
// colour it by the plot mode, into the pixel buffer. The view shows that
// buffer as the pass's screen while it fills; there is no second raster.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <string_view>

#include "engine/formula.h"
#include "engine/pixelbuffer.h"
#include "engine/plotmodes.h"
#include "engine/worldtopixel.h"

struct ParameterSet;

// The colour rules.
inline Colorref BlendColour(Colorref old, Colorref colour) {
  // (old + new) / 2 per channel, rounding down, without carries between
  // channels; the top byte is dropped.
  return ((old >> 1) & 0x7F7F7Fu) + ((colour >> 1) & 0x7F7F7Fu) + (old & colour & 0x010101u);
}

// The formula a pass over `p` draws with: the one its name gives. A name
// that gives none keeps `previous`, the formula of the pass before;
// kFirstFormula before any pass, or when `previous` is none either.
inline constexpr FormulaId kFirstFormula = 1;
FormulaId PassFormula(const ParameterSet& p, FormulaId previous);

// Called every kProgressInterval iterations with the iterations run so far
// and the total; returning false stops the pass there.
using RenderProgress = std::function<bool(std::int64_t done, std::int64_t total)>;
inline constexpr std::int64_t kProgressInterval = 1 << 16;

// What a pass drew.
struct RenderOutcome {
  std::int64_t iterations = 0;  // iterations run
  bool stopped = false;         // the progress hook stopped the pass
  // The formula it drew with (PassFormula); a pass that draws nothing (no
  // pixels) leaves the previous one.
  FormulaId formula = kFirstFormula;
};

// How many threads one pass may use. A long pass normally runs its orbit on
// a second thread when two processors are usable; a pass that is one of
// many jobs running side by side stays on the thread that calls it, so that
// N jobs use N processors. The pixels are the same either way.
enum class PassThreads { Any, One };

// One whole pass over `p`, after a pass that drew with `previous`
// (PassFormula). `pixels` must hold m_width x m_height entries;
// the pass writes them with relaxed atomic stores, so that another thread
// may copy them (with relaxed atomic loads) while it runs.
// With `report`, the pass also gathers the orbit report (orbitreport.h)
// into it, pixels unchanged; a pass that draws nothing (no plot mode, no
// pixels) leaves it as it was.
struct OrbitReport;
RenderOutcome RenderAttractor(const ParameterSet& p, FormulaId previous, std::span<Colorref> pixels,
                              const RenderProgress& progress = {},
                              PassThreads threads = PassThreads::Any,
                              OrbitReport* report = nullptr);

// Centring offset of an image of `image` pixels in a client of `client`
// pixels: half the difference, truncated, never negative. The view places
// a pass's picture so; the pass itself knows nothing of a screen.
inline int CentringOffset(int client, int image) {
  const int offset = (client - image) / 2;
  return offset < 0 ? 0 : offset;
}

// The segments of a plot mode for n iterations: [start, end) with the
// colour (or colour pair) it uses. Counts above a third of INT32_MAX are
// split in 64-bit arithmetic, where the 32-bit products would overflow.
struct Segment {
  std::int64_t start;
  std::int64_t end;
  Colorref from;
  Colorref to;  // the gradient's end colour; equals `from` in simple modes
};
int SegmentsOf(PlotSegments segments, const ParameterSet& p, Segment out[4]);
