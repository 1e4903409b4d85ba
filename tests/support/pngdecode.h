// A PNG as libpng decodes it, for the tests of the writer: the header's
// fields and every sample as stored (16-bit samples as read, big-endian
// order undone).
#pragma once

#include <png.h>

#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

struct DecodedPng {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int bitDepth = 0;
  int colourType = 0;
  std::vector<std::uint16_t> samples;  // row by row, R G B of each pixel
};

namespace pngdecode {
struct Source {
  const std::vector<std::uint8_t>* bytes;
  std::size_t at;
};
inline void Read(png_structp png, png_bytep out, png_size_t n) {
  auto* source = static_cast<Source*>(png_get_io_ptr(png));
  if (source->bytes->size() - source->at < n) png_error(png, "cut off");
  std::memcpy(out, source->bytes->data() + source->at, n);
  source->at += n;
}
inline void Quiet(png_structp png, png_const_charp) { png_longjmp(png, 1); }
inline void NoWarning(png_structp, png_const_charp) {}
}  // namespace pngdecode

// Nothing when libpng refuses the file (a bad checksum, a broken stream).
inline std::optional<DecodedPng> DecodeWithLibpng(const std::vector<std::uint8_t>& bytes) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, pngdecode::Quiet,
                                           pngdecode::NoWarning);
  if (png == nullptr) return std::nullopt;
  png_infop info = png_create_info_struct(png);
  pngdecode::Source source{&bytes, 0};
  DecodedPng decoded;
  std::vector<std::uint8_t> row;
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return std::nullopt;
  }
  png_set_read_fn(png, &source, pngdecode::Read);
  png_read_info(png, info);
  decoded.width = png_get_image_width(png, info);
  decoded.height = png_get_image_height(png, info);
  decoded.bitDepth = png_get_bit_depth(png, info);
  decoded.colourType = png_get_color_type(png, info);
  row.resize(png_get_rowbytes(png, info));
  const std::size_t channels = png_get_channels(png, info);
  for (std::uint32_t y = 0; y < decoded.height; ++y) {
    png_read_row(png, row.data(), nullptr);
    for (std::size_t i = 0; i < decoded.width * channels; ++i) {
      decoded.samples.push_back(decoded.bitDepth == 16
                                    ? static_cast<std::uint16_t>((row[2 * i] << 8) | row[2 * i + 1])
                                    : row[i]);
    }
  }
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return decoded;
}
