// Fit Window: a world window that shows the whole orbit. It keeps three
// promises, for an orbit that has at least a few distinct finite points:
//  - at least 99% of the orbit's finite points fall inside the picture;
//  - the pixels are square: (right - left) / (W - 1) equals
//    (top - bottom) / (H - 1) exactly;
//  - the lit pixels span at least 80% of the picture's width or height.
#pragma once

#include <cstdint>
#include <string>

#include "parameterset.h"
#include "render.h"

struct WindowFit {
  bool ok = false;
  std::string reason;  // when not ok: why no window could be fitted
  double top = 0.0;
  double left = 0.0;
  double bottom = 0.0;
  double right = 0.0;
};

// Runs the orbit of `p` (its formula, parameters, start point and
// iteration count) a few times to fit its window to a W x H picture
// (p.m_width x p.m_height). Not ok when the orbit has no finite point, or
// when `progress` stopped it (it is called with the iterations of the pass
// under way).
WindowFit FitWindow(const ParameterSet& p, const RenderProgress& progress = {});

// Fits the window of `p` in place; false (and `p` unchanged) when no window
// could be fitted.
bool ApplyFit(ParameterSet& p, const RenderProgress& progress = {});
