#include "formats/pngfile.h"

#include <zlib.h>

#include <QImage>
#include <algorithm>
#include <cstring>
#include <new>
#include <string_view>

#include "engine/colourchannels.h"
#include "formats/inputfile.h"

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

// The text of a zlib stream, at most kMaxParameterFileBytes of it.
std::optional<std::string> Inflated(std::string_view stream, std::string& error) {
  z_stream zs{};
  if (::inflateInit(&zs) != Z_OK) throw std::bad_alloc();
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data()));
  zs.avail_in = static_cast<uInt>(stream.size());
  std::string text;
  int result = Z_OK;
  while (result == Z_OK) {
    const std::size_t had = text.size();
    if (had >= kMaxParameterFileBytes) break;
    text.resize(std::min(kMaxParameterFileBytes, std::max<std::size_t>(4096, 2 * had)));
    zs.next_out = reinterpret_cast<Bytef*>(text.data() + had);
    zs.avail_out = static_cast<uInt>(text.size() - had);
    result = ::inflate(&zs, Z_NO_FLUSH);
    text.resize(text.size() - zs.avail_out);
    if (result == Z_BUF_ERROR && zs.avail_in == 0) break;
    if (result == Z_BUF_ERROR) result = Z_OK;
  }
  ::inflateEnd(&zs);
  if (result == Z_MEM_ERROR) throw std::bad_alloc();
  if (result == Z_STREAM_END) return text;
  if (result == Z_OK) {
    error = "the plivet parameters in it are larger than " +
            std::to_string(kMaxParameterFileBytes >> 20) +
            " MiB, the most a parameter file may hold";
  } else {
    error = "the plivet parameters in it are damaged (their compressed text does not decompress)";
  }
  return std::nullopt;
}

// The text of a "plivet" chunk of type `type`, from the data after its
// keyword and NUL: a tEXt's as it stands, a zTXt's decompressed, an iTXt's
// after its language tag and translated keyword, decompressed if flagged.
std::optional<std::string> TextOfChunk(std::string_view type, std::string_view rest,
                                       std::string& error) {
  if (type == "tEXt") return std::string(rest);
  const std::string damaged = "the plivet parameters in it are damaged (";
  if (type == "zTXt") {
    if (rest.empty() || rest[0] != 0) {
      error = damaged + "an unknown compression method)";
      return std::nullopt;
    }
    return Inflated(rest.substr(1), error);
  }
  // iTXt: compression flag, method, language tag, NUL, translated keyword,
  // NUL, text.
  if (rest.size() < 2) {
    error = damaged + "an iTXt chunk cut short)";
    return std::nullopt;
  }
  const bool compressed = rest[0] != 0;
  if (rest[0] > 1 || (compressed && rest[1] != 0)) {
    error = damaged + "an unknown compression method)";
    return std::nullopt;
  }
  rest.remove_prefix(2);
  for (int field = 0; field < 2; ++field) {
    const std::size_t end = rest.find('\0');
    if (end == std::string_view::npos) {
      error = damaged + "an iTXt chunk cut short)";
      return std::nullopt;
    }
    rest.remove_prefix(end + 1);
  }
  if (!compressed) return std::string(rest);
  return Inflated(rest, error);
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
  const auto be32 = [&](std::size_t at) { return BigEndian32(bytes, at); };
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
    // plivet writes tEXt; tools that save the file again may keep the text
    // as zTXt or iTXt, compressed or not.
    if ((type == "tEXt" || type == "zTXt" || type == "iTXt") && data.size() > kKeyword.size() &&
        data.starts_with(kKeyword) && data[kKeyword.size()] == '\0') {
      const uLong crc =
          ::crc32(::crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(bytes.data() + at + 4),
                  static_cast<uInt>(length + 4));
      if (crc != be32(at + 8 + length)) {
        error = "the plivet parameters in it are damaged (a wrong checksum)";
        return std::nullopt;
      }
      return TextOfChunk(type, data.substr(kKeyword.size() + 1), error);
    }
    at += 12 + length;
  }
  return std::nullopt;
}

bool PngImageSize(std::span<const std::uint8_t> bytes, int& width, int& height) {
  if (!IsPng(bytes) || bytes.size() < 8 + 8 + 13 || BigEndian32(bytes, 8) != 13 ||
      std::memcmp(bytes.data() + 12, "IHDR", 4) != 0) {
    return false;
  }
  const std::uint32_t w = BigEndian32(bytes, 16);
  const std::uint32_t h = BigEndian32(bytes, 20);
  if (w < 1 || h < 1 || w > 0x7FFFFFFF || h > 0x7FFFFFFF) return false;
  width = static_cast<int>(w);
  height = static_cast<int>(h);
  return true;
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
        out[x] = RgbOf(static_cast<unsigned>(qRed(c)), static_cast<unsigned>(qGreen(c)),
                       static_cast<unsigned>(qBlue(c)));
      }
    }
    pixels.swap(picture);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}
