// Fit Window: a world window that shows everything the picture draws: its
// orbit, or in a density plot mode all of its orbits (`m_orbits`, started
// within `m_spread` of the initial point as the density pass starts them),
// each of `m_iterations` steps. It keeps three promises, for orbits that
// have at least a few distinct finite points:
//  - at least 99% of their finite points fall inside the picture;
//  - the pixels are square: (right - left) / (W - 1) equals
//    (top - bottom) / (H - 1) exactly;
//  - the lit pixels span at least 80% of the picture's width or height;
// and every edge lies within -1000 to 1000, the reach of the Settings
// dialog (points beyond it are left out, `clipped`). Orbits that all fall
// into a fixed point or a short cycle are refused (`cyclePeriod`): their few
// points span no area.
#pragma once

#include <cstdint>
#include <string>

#include "engine/render.h"

struct ParameterSet;

struct WindowFit {
  bool ok = false;
  std::string reason;  // when not ok: why no window could be fitted
  // Not ok: the period of the cycle (1: a fixed point) that every orbit
  // falls into, when that is why; 0 otherwise.
  std::int64_t cyclePeriod = 0;
  // Ok: the points reach beyond the Settings dialog's -1000 to 1000, and
  // the window is the largest within it (the 99% is not kept).
  bool clipped = false;
  double top = 0.0;
  double left = 0.0;
  double bottom = 0.0;
  double right = 0.0;
};

// Orbits that run off to infinity are the exception to the 99%: their last
// points spread over hundreds of powers of ten, and the window shows what
// each orbit did before its first point beyond the run-off bound (a
// million times the largest of 1, the start points and the parameters).
//
// Runs the orbits of `p` (its formula, parameters, start points and
// iteration count) a few times to fit its window to a W x H picture
// (p.m_width x p.m_height). The orbits of a density picture run on the
// program's thread pool, on at most `threads` threads (0: all of it), in
// fixed groups: the window is the same for any number of threads. Not ok
// when no orbit has a finite point, or when `progress` stopped it (it is
// called with the iterations of the pass under way and their total, from
// one thread at a time, not always the caller's).
WindowFit FitWindow(const ParameterSet& p, const RenderProgress& progress = {}, int threads = 0);

// Fits the window of `p` in place; false (and `p` unchanged) when no window
// could be fitted.
bool ApplyFit(ParameterSet& p, const RenderProgress& progress = {}, int threads = 0);
