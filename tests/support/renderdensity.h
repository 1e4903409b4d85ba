// A whole density picture in one call, for the tests and benchmarks that
// make one: RenderPicture with the progress hook and the threads of the
// pass, a grid of its own, toned into `pixels` unless the pass was
// stopped. `p` has a density plot mode.
#pragma once

#include <span>

#include "engine/picture.h"

inline RenderOutcome RenderDensity(const ParameterSet& p, FormulaId previous,
                                   std::span<Colorref> pixels, const RenderProgress& progress = {},
                                   int threads = 0) {
  PictureRender how;
  how.progress = progress;
  how.densityThreads = threads;
  return RenderPicture(p, previous, pixels, how);
}
