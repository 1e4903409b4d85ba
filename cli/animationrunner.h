// plivet-render --animate: frames between keys, and a video of them.
#pragma once

#include <functional>

#include "cli/renderoptions.h"

// Renders the frames of `options.batch` (all of them, or --frame K alone)
// into DIR/frame-NNNNN.png (or .bmp), then encodes the video when --video
// asks for one. Returns the exit status: 0 when everything was written, 1
// when a key could not be read or a frame or the video failed, 2 when the
// keys do not agree in a field that must be the same in all of them.
int RunAnimation(const Options& options, const std::function<bool()>& interrupted);
