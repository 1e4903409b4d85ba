/*
 * Turns an array of colours, stored from the top row down, into a 24-bit BMP stream. WriteBmpFile
 * checks the size against the buffer, then gives WriteFileAtomically a callback that writes the
 * header and, if that worked, the pixels; a false from either step makes the callback fail. The
 * header and pixel writers take the height before the width, the reverse of WriteBmpFile.
 */
#include "formats/bmpwriter.h"

#include <algorithm>
#include <vector>

#include "engine/colourchannels.h"
#include "formats/atomicfile.h"
#include "formats/interruption.h"

namespace {
// Stores the low `bytes` bytes of `value`, lowest first, and moves the caller's pointer past them:
// 54 in 4 bytes becomes 54, 0, 0, 0.
void Put(std::uint8_t*& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) *out++ = static_cast<std::uint8_t>(value >> (8 * i));
}
}  // namespace

bool WriteBmpHeader(std::FILE* file, std::uint32_t height, std::uint32_t width) {
  const auto imageSize = static_cast<std::uint32_t>(BmpRowSize(width) * height);
  std::uint8_t header[54];
  std::uint8_t* out = header;
  *out++ = 'B';
  *out++ = 'M';
  Put(out, 54 + imageSize, 4);
  Put(out, 0, 2);
  Put(out, 0, 2);
  Put(out, 54, 4);
  Put(out, 40, 4);
  Put(out, width, 4);
  Put(out, height, 4);
  Put(out, 1, 2);
  Put(out, 24, 2);
  Put(out, 0, 4);
  Put(out, imageSize, 4);
  Put(out, 0, 4);
  Put(out, 0, 4);
  Put(out, 0, 4);
  Put(out, 0, 4);
  return std::fwrite(header, 1, sizeof header, file) == sizeof header;
}

bool WriteBmpPixels(const Colorref* pixels, std::uint32_t height, std::uint32_t width,
                    std::FILE* file) {
  const auto rowSize = static_cast<std::size_t>(BmpRowSize(width));
  // Rows are converted into a buffer of up to 4 MiB and written in one call
  // per buffer: a call per row costs two system calls for every wide row.
  // The padding bytes stay zero from here on.
  constexpr std::size_t kChunkBytes = std::size_t{1} << 22;
  // A row longer than the buffer still gets a chunk of its own. `width` must be at least 1, or
  // this divides by zero; a width of 1000 gives rows of 3000 bytes and 1398 rows a chunk.
  const std::size_t rowsPerChunk = std::max<std::size_t>(1, kChunkBytes / rowSize);
  std::vector<std::uint8_t> chunk(rowSize * std::min<std::size_t>(rowsPerChunk, height), 0);
  for (std::uint32_t y = height; y > 0;) {
    std::size_t rows = 0;
    for (; rows < rowsPerChunk && y > 0; ++rows) {
      --y;
      const Colorref* source = pixels + static_cast<std::size_t>(y) * width;
      std::uint8_t* out = chunk.data() + rows * rowSize;
      for (std::uint32_t x = 0; x < width; ++x) {
        const Colorref c = source[x];
        out[0] = static_cast<std::uint8_t>(BlueOf(c));
        out[1] = static_cast<std::uint8_t>(GreenOf(c));
        out[2] = static_cast<std::uint8_t>(RedOf(c));
        out += 3;
      }
    }
    const std::size_t bytes = rows * rowSize;
    if (InterruptionRequested()) return false;
    if (std::fwrite(chunk.data(), 1, bytes, file) != bytes) return false;
  }
  return true;
}

bool WriteBmpFile(const std::string& path, std::span<const Colorref> pixels, std::int32_t width,
                  std::int32_t height, std::string& error) {
  // The signs are tested before the product, since the casts would turn -1 by -1 into a size of 1.
  if (width < 1 || height < 1 ||
      pixels.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height)) {
    error = "the picture has no pixels to write";
    return false;
  }
  const auto w = static_cast<std::uint32_t>(width);
  const auto h = static_cast<std::uint32_t>(height);
  return WriteFileAtomically(
      path,
      [&](std::FILE* file) {
        return WriteBmpHeader(file, h, w) && WriteBmpPixels(pixels.data(), h, w, file);
      },
      error);
}
