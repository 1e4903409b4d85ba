// The 24-bit bottom-up Windows bitmap that "Save BMP" writes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

#include "engine/pixelbuffer.h"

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

// The whole file: writes `pixels`, a picture of width x height entries row
// by row from the top, to `path` through WriteFileAtomically (atomicfile.h),
// so that an existing file is replaced only by a complete one. On failure
// returns false with the reason in `error`; a size without pixels, or a
// buffer of another size, is "the picture has no pixels to write".
bool WriteBmpFile(const std::string& path, std::span<const Colorref> pixels, std::int32_t width,
                  std::int32_t height, std::string& error);
