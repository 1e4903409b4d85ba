// plivet-render --out-dir DIR INPUT...: every input rendered into DIR.
#pragma once

#include <functional>

#include "cli/renderoptions.h"

// Renders every input of `options.batch` into its output folder as
// NAME.png (or NAME.bmp), NAME being the input's name without its
// extension. A failed input does not stop the others; each failure is
// reported on one line at the end. Returns the exit status: 0 when every
// picture was written, 1 otherwise.
int RunBatch(const Options& options, const std::function<bool()>& interrupted);
