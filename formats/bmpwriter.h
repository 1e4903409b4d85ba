// The 24-bit bottom-up Windows bitmap that "Save BMP" writes.
#pragma once

#include <cstdint>
#include <cstdio>

#include "engine/parameterset.h"

// Bytes in one row of pixel data: three per pixel, padded to a multiple of 4.
inline std::uint64_t BmpRowSize(std::uint32_t width) {
  return (3 * static_cast<std::uint64_t>(width) + 3) & ~std::uint64_t{3};
}

// The 54 bytes of the file and information headers. Returns false if the
// stream reported an error.
bool WriteBmpHeader(std::FILE* file, std::uint32_t height, std::uint32_t width);
// The pixel rows, bottom row first, blue, green, red per pixel. Returns false
// if the stream reported an error.
bool WriteBmpPixels(const Colorref* pixels, std::uint32_t height, std::uint32_t width,
                    std::FILE* file);
