#include "formats/pngfile.h"

#include <zlib.h>

#include <QIODevice>
#include <QImage>
#include <QImageWriter>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "formats/atomicfile.h"
#include "formats/interruption.h"
#include "formats/parametertext.h"
#include "plivetversion.h"

namespace {

constexpr int kPngDotsPerMeter = 3937;

// Pictures up to this many pixels (2048 x 2048) encode in about a tenth of
// a second, so a stop lets their write finish.
constexpr qint64 kStopCutsShortAbovePixels = qint64{2048} * 2048;

constexpr unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// Hands the encoder's bytes to a C stream, with `insert` put in right after
// the signature and the IHDR chunk.
//
// A write the stream refuses (a full disk, a file-size limit) is not passed
// on to the encoder: libpng's default error handler, which Qt keeps, would
// print "libpng error: ..." to stderr before Qt sees the failure, which is
// reported once, by the caller. The device takes the rest of the bytes and
// drops them, and the failure comes back through failedErrno(). On a large
// picture a stop request fails the write, so that the encoding ends at once
// (libpng then prints its one line); a small one is finished, which takes
// less time than the stop would save.
class StreamDevice : public QIODevice {
 public:
  StreamDevice(std::FILE* stream, std::string_view insert, bool stopCutsShort)
      : m_stream(stream), m_insert(insert), m_stopCutsShort(stopCutsShort) {}
  bool isSequential() const override { return true; }
  int failedErrno() const { return m_errno; }
  bool insertedTexts() const { return m_offset >= kAfterHeader; }

 protected:
  qint64 readData(char*, qint64) override { return -1; }
  qint64 writeData(const char* data, qint64 size) override {
    if (m_stopCutsShort && InterruptionRequested()) return -1;
    if (m_errno != 0) return size;
    const std::size_t n = static_cast<std::size_t>(size);
    std::size_t head = 0;
    if (m_offset < kAfterHeader) head = std::min<std::size_t>(n, kAfterHeader - m_offset);
    if (!Put(data, head)) return size;
    m_offset += head;
    if (head > 0 && m_offset == kAfterHeader && !Put(m_insert.data(), m_insert.size())) return size;
    if (!Put(data + head, n - head)) return size;
    m_offset += n - head;
    return size;
  }

 private:
  // Signature (8) and IHDR (4 + 4 + 13 + 4) come first in every PNG.
  static constexpr std::size_t kAfterHeader = 33;

  bool Put(const char* data, std::size_t n) {
    if (n == 0) return true;
    errno = 0;
    if (std::fwrite(data, 1, n, m_stream) == n) return true;
    m_errno = errno != 0 ? errno : EIO;
    return false;
  }

  std::FILE* m_stream;
  std::string_view m_insert;
  bool m_stopCutsShort;
  std::size_t m_offset = 0;
  int m_errno = 0;
};

void AppendBigEndian(std::string& out, std::uint32_t value) {
  out += static_cast<char>(value >> 24);
  out += static_cast<char>(value >> 16);
  out += static_cast<char>(value >> 8);
  out += static_cast<char>(value);
}

// A tEXt chunk: length, type, keyword, NUL, text, CRC of type and data.
std::string TextChunk(std::string_view keyword, std::string_view text) {
  std::string chunk;
  AppendBigEndian(chunk, static_cast<std::uint32_t>(keyword.size() + 1 + text.size()));
  chunk += "tEXt";
  chunk += keyword;
  chunk += '\0';
  chunk += text;
  const auto* data = reinterpret_cast<const Bytef*>(chunk.data() + 4);
  const uLong crc = ::crc32(::crc32(0L, Z_NULL, 0), data, static_cast<uInt>(chunk.size() - 4));
  AppendBigEndian(chunk, static_cast<std::uint32_t>(crc));
  return chunk;
}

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

std::string NoMemoryMessage(int width, int height) {
  return "not enough memory for a picture of " + std::to_string(width) + " x " +
         std::to_string(height) + " pixels";
}

// Writes `image` as a PNG that carries `parameters`: WritePng and
// WritePng16 once each has its picture in an image.
bool EncodePng(QImage& image, const ParameterSet& parameters, const std::string& path,
               std::string& error) {
  // The pHYs chunk: a QImage takes its resolution from the screen when there
  // is one, which would make the window's PNGs differ from plivet-render's
  // (and from one desktop to the next). 3937 dots a metre, 100 dpi, is what
  // Qt gives without a screen.
  image.setDotsPerMeterX(kPngDotsPerMeter);
  image.setDotsPerMeterY(kPngDotsPerMeter);
  // QImageWriter::setText turns a text longer than a few dozen bytes into a
  // compressed zTXt chunk; the listing goes in as plain tEXt, readable by
  // any tool, right after the header so that a reader finds it before the
  // image data.
  const std::string texts =
      TextChunk(kPngParameterKeyword, listing::FormatParameterSet(parameters)) +
      TextChunk("Software", PngSoftwareText());

  // Encoded straight into the stream of the shared writer, so that a PNG
  // meets the same target rules as every other file and a stop request
  // ends the encoding at its next write.
  QString encoderError;
  const bool written = WriteFileAtomically(
      path,
      [&](std::FILE* stream) {
        StreamDevice device(stream, texts,
                            qint64{image.width()} * image.height() > kStopCutsShortAbovePixels);
        device.open(QIODevice::WriteOnly | QIODevice::Unbuffered);
        QImageWriter writer(&device, "png");
        const bool ok = writer.write(image) && device.failedErrno() == 0 && device.insertedTexts();
        if (!ok && device.failedErrno() != 0) errno = device.failedErrno();
        if (!ok && device.failedErrno() == 0) encoderError = writer.errorString();
        return ok && !std::ferror(stream);
      },
      error);
  if (!written && !encoderError.isEmpty() && error == std::strerror(EIO)) {
    error = encoderError.toStdString();
  }
  return written;
}

}  // namespace

std::string PngSoftwareText() { return std::string("plivet ") + PLIVET_VERSION; }

bool IsPng(std::span<const std::uint8_t> bytes) {
  return bytes.size() >= sizeof kSignature && std::memcmp(bytes.data(), kSignature, 8) == 0;
}

bool WritePng(PixelBuffer& pixels, int width, int height, const ParameterSet& parameters,
              const std::string& path, std::string& error) {
  const std::size_t w = static_cast<std::size_t>(width);
  const std::size_t h = static_cast<std::size_t>(height);
  if (width < 1 || height < 1 || pixels.size() != w * h) {
    error = "the picture has no pixels to write";
    return false;
  }
  // Rows of red, green, blue bytes, each padded to a multiple of four. Row y
  // starts at y * stride <= 4 * y * w, and pixel x of it lands at or before
  // the four bytes it is read from, so a forward pass never overwrites a
  // pixel it has still to read.
  const std::size_t stride = (3 * w + 3) & ~std::size_t{3};
  auto* bytes = reinterpret_cast<uchar*>(pixels.data());
  for (std::size_t y = 0; y < h; ++y) {
    uchar* out = bytes + y * stride;
    const uchar* in = bytes + 4 * y * w;
    for (std::size_t x = 0; x < w; ++x, in += 4, out += 3) {
      Colorref c;
      std::memcpy(&c, in, sizeof c);
      out[0] = static_cast<uchar>(c);
      out[1] = static_cast<uchar>(c >> 8);
      out[2] = static_cast<uchar>(c >> 16);
    }
  }
  QImage image(bytes, width, height, static_cast<qsizetype>(stride), QImage::Format_RGB888);
  if (image.isNull()) {
    error = NoMemoryMessage(width, height);
    return false;
  }
  return EncodePng(image, parameters, path, error);
}

bool WritePng16(std::span<const Rgb16> pixels, int width, int height,
                const ParameterSet& parameters, const std::string& path, std::string& error) {
  const std::size_t w = static_cast<std::size_t>(width);
  const std::size_t h = static_cast<std::size_t>(height);
  if (width < 1 || height < 1 || pixels.size() != w * h) {
    error = "the picture has no pixels to write";
    return false;
  }
  // Red, green, blue and a filler word a pixel, which the PNG encoder drops
  // (RGBX64 has no alpha): the file is 16-bit RGB, colour type 2.
  QImage image(width, height, QImage::Format_RGBX64);
  if (image.isNull()) {
    error = NoMemoryMessage(width, height);
    return false;
  }
  for (std::size_t y = 0; y < h; ++y) {
    auto* out = reinterpret_cast<quint16*>(image.scanLine(static_cast<int>(y)));
    const Rgb16* in = pixels.data() + y * w;
    for (std::size_t x = 0; x < w; ++x, out += 4) {
      out[0] = in[x].red;
      out[1] = in[x].green;
      out[2] = in[x].blue;
      out[3] = 0xFFFF;
    }
  }
  return EncodePng(image, parameters, path, error);
}

std::vector<Rgb16> WidenTo16(std::span<const Colorref> pixels) {
  std::vector<Rgb16> wide(pixels.size());
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    const Colorref c = pixels[i];
    wide[i] = Rgb16{static_cast<std::uint16_t>((c & 0xFF) * 257),
                    static_cast<std::uint16_t>(((c >> 8) & 0xFF) * 257),
                    static_cast<std::uint16_t>(((c >> 16) & 0xFF) * 257)};
  }
  return wide;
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
