// Writing a pixel buffer as a PNG file.
#pragma once

#include <span>
#include <string>

#include "parameterset.h"

// Writes `pixels` (width x height, 0x00BBGGRR) as an 8-bit RGB PNG. An
// existing file is replaced only by a complete one. On failure returns false
// with a reason in `error`.
bool WritePng(std::span<const Colorref> pixels, int width, int height, const std::string& path,
              std::string& error);
