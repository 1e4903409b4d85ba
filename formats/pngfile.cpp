#include "formats/pngfile.h"

#include <zlib.h>

#include <QImage>
#include <cstring>
#include <new>

namespace {

constexpr unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

std::uint32_t BigEndian32(std::span<const std::uint8_t> bytes, std::size_t at) {
  return (std::uint32_t{bytes[at]} << 24) | (std::uint32_t{bytes[at + 1]} << 16) |
         (std::uint32_t{bytes[at + 2]} << 8) | std::uint32_t{bytes[at + 3]};
}

// Whether a PNG's chunks are all there, whole and with their checksums
// right, from an IHDR first to an IEND last.
bool WholeChunks(std::span<const std::uint8_t> bytes) {
  std::size_t at = sizeof kSignature;
  bool first = true;
  while (bytes.size() - at >= 12) {
    const std::size_t length = BigEndian32(bytes, at);
    if (length > bytes.size() - at - 12) return false;
    const std::string_view type(reinterpret_cast<const char*>(bytes.data() + at + 4), 4);
    if (first && type != "IHDR") return false;
    first = false;
    const uLong crc =
        ::crc32(::crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(bytes.data() + at + 4),
                static_cast<uInt>(length + 4));
    if (crc != BigEndian32(bytes, at + 8 + length)) return false;
    at += 12 + length;
    if (type == "IEND") return true;
  }
  return false;
}

}  // namespace

bool IsPng(std::span<const std::uint8_t> bytes) {
  return bytes.size() >= sizeof kSignature && std::memcmp(bytes.data(), kSignature, 8) == 0;
}

std::optional<std::string> ReadPngParameterText(std::span<const std::uint8_t> bytes,
                                                std::string& error) {
  error.clear();
  if (!IsPng(bytes)) return std::nullopt;
  // The chunks are walked here rather than through QImageReader::text(),
  // which turns the line breaks of a text into spaces.
  const auto be32 = [&](std::size_t at) {
    return (std::uint32_t{bytes[at]} << 24) | (std::uint32_t{bytes[at + 1]} << 16) |
           (std::uint32_t{bytes[at + 2]} << 8) | std::uint32_t{bytes[at + 3]};
  };
  constexpr std::string_view kKeyword = kPngParameterKeyword;
  std::size_t at = sizeof kSignature;
  for (;;) {
    // A file that ends part-way through a chunk, or without an IEND chunk,
    // is damaged: the listing may have been in the part that is missing.
    if (bytes.size() - at < 12 || be32(at) > bytes.size() - at - 12) {
      error = "the PNG is cut off (damaged), and no plivet parameters come before the cut";
      return std::nullopt;
    }
    const std::size_t length = be32(at);
    const std::string_view type(reinterpret_cast<const char*>(bytes.data() + at + 4), 4);
    const std::string_view data(reinterpret_cast<const char*>(bytes.data() + at + 8), length);
    if (type == "IEND") break;
    if (type == "tEXt" && data.size() > kKeyword.size() && data.starts_with(kKeyword) &&
        data[kKeyword.size()] == '\0') {
      const uLong crc =
          ::crc32(::crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(bytes.data() + at + 4),
                  static_cast<uInt>(length + 4));
      if (crc != be32(at + 8 + length)) {
        error = "the plivet parameters in it are damaged (a wrong checksum)";
        return std::nullopt;
      }
      return std::string(data.substr(kKeyword.size() + 1));
    }
    at += 12 + length;
  }
  return std::nullopt;
}

bool ReadPngPicture(std::span<const std::uint8_t> bytes, int width, int height,
                    PixelBuffer& pixels) {
  if (width < 1 || height < 1 || !IsPng(bytes)) return false;
  // A damaged file is turned away before libpng sees it: libpng's default
  // error handler, which Qt keeps, would print "libpng error: ..." to
  // stderr for it.
  if (!WholeChunks(bytes)) return false;
  QImage image;
  const QByteArrayView data(reinterpret_cast<const char*>(bytes.data()),
                            static_cast<qsizetype>(bytes.size()));
  if (!image.loadFromData(data, "PNG")) return false;
  if (image.width() != width || image.height() != height) return false;
  image = image.convertToFormat(QImage::Format_RGB32);
  if (image.isNull()) return false;
  try {
    PixelBuffer picture(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y) {
      const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
      Colorref* out =
          picture.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
      for (int x = 0; x < width; ++x) {
        const QRgb c = row[x];
        out[x] = static_cast<Colorref>(qRed(c)) | (static_cast<Colorref>(qGreen(c)) << 8) |
                 (static_cast<Colorref>(qBlue(c)) << 16);
      }
    }
    pixels.swap(picture);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}
