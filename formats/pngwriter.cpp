#include "formats/pngwriter.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <new>
#include <string_view>

#include "engine/colourchannels.h"
#include "engine/threadpool.h"
#include "formats/atomicfile.h"
#include "formats/interruption.h"
#include "formats/parametertext.h"
#include "plivetversion.h"

namespace {

constexpr unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// 3937 dots a metre, 100 dpi, in every PNG, so that the files do not depend
// on a screen.
constexpr std::uint32_t kPngDotsPerMeter = 3937;

// Pictures up to this many pixels (2048 x 2048) encode in a few hundredths
// of a second, so a stop lets their write finish.
constexpr std::uint64_t kStopCutsShortAbovePixels = std::uint64_t{2048} * 2048;

// The largest IDAT chunk written; a band that deflates to more is split.
constexpr std::size_t kMaxChunkData = std::size_t{1} << 30;

// zlib's header for a 32 KiB window at the default level (RFC 1950).
constexpr unsigned char kZlibHeader[2] = {0x78, 0x9C};

void AppendBigEndian(std::string& out, std::uint32_t value) {
  out += static_cast<char>(value >> 24);
  out += static_cast<char>(value >> 16);
  out += static_cast<char>(value >> 8);
  out += static_cast<char>(value);
}

void StoreBigEndian(unsigned char* out, std::uint32_t value) {
  out[0] = static_cast<unsigned char>(value >> 24);
  out[1] = static_cast<unsigned char>(value >> 16);
  out[2] = static_cast<unsigned char>(value >> 8);
  out[3] = static_cast<unsigned char>(value);
}

// A chunk: length, type, data, CRC of type and data.
std::string Chunk(std::string_view type, std::string_view data) {
  std::string chunk;
  AppendBigEndian(chunk, static_cast<std::uint32_t>(data.size()));
  chunk += type;
  chunk += data;
  const auto* bytes = reinterpret_cast<const Bytef*>(chunk.data() + 4);
  const uLong crc = ::crc32_z(::crc32(0L, Z_NULL, 0), bytes, chunk.size() - 4);
  AppendBigEndian(chunk, static_cast<std::uint32_t>(crc));
  return chunk;
}

std::string TextChunk(std::string_view keyword, std::string_view text) {
  std::string data(keyword);
  data += '\0';
  data += text;
  return Chunk("tEXt", data);
}

// The picture as the encoder reads it: `rowBytes` bytes a row of samples,
// `pack(y, out)` filling row y.
struct PngImage {
  std::size_t width = 0;
  std::size_t height = 0;
  int bitDepth = 8;
  std::size_t bytesPerPixel = 3;
  std::function<void(std::size_t, unsigned char*)> pack;
  std::size_t RowBytes() const { return width * bytesPerPixel; }
};

// What a filter's row costs: the sum of its bytes taken as signed, in
// magnitude (libpng's measure). Gives up once past `limit`.
std::size_t FilterCost(const unsigned char* row, std::size_t n, std::size_t limit) {
  std::size_t sum = 0;
  std::size_t i = 0;
  while (i < n) {
    const std::size_t end = std::min(n, i + 256);
    for (; i < end; ++i) {
      const unsigned v = row[i];
      sum += v < 128 ? v : 256 - v;
    }
    if (sum > limit) break;
  }
  return sum;
}

unsigned char Paeth(unsigned a, unsigned b, unsigned c) {
  const int p = static_cast<int>(a + b) - static_cast<int>(c);
  const int pa = std::abs(p - static_cast<int>(a));
  const int pb = std::abs(p - static_cast<int>(b));
  const int pc = std::abs(p - static_cast<int>(c));
  if (pa <= pb && pa <= pc) return static_cast<unsigned char>(a);
  if (pb <= pc) return static_cast<unsigned char>(b);
  return static_cast<unsigned char>(c);
}

// Row `cur` under filter `type` (1 Sub, 2 Up, 3 Average, 4 Paeth) into
// `out`, with `prev` the row above (zeros above the first).
void FilterRow(int type, const unsigned char* cur, const unsigned char* prev, std::size_t bpp,
               std::size_t n, unsigned char* out) {
  const std::size_t head = std::min(bpp, n);
  switch (type) {
    case 1:
      for (std::size_t i = 0; i < head; ++i) out[i] = cur[i];
      for (std::size_t i = bpp; i < n; ++i)
        out[i] = static_cast<unsigned char>(cur[i] - cur[i - bpp]);
      break;
    case 2:
      for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<unsigned char>(cur[i] - prev[i]);
      break;
    case 3:
      for (std::size_t i = 0; i < head; ++i)
        out[i] = static_cast<unsigned char>(cur[i] - (prev[i] >> 1));
      for (std::size_t i = bpp; i < n; ++i) {
        out[i] = static_cast<unsigned char>(cur[i] - ((unsigned{cur[i - bpp]} + prev[i]) >> 1));
      }
      break;
    default:
      for (std::size_t i = 0; i < head; ++i) out[i] = static_cast<unsigned char>(cur[i] - prev[i]);
      for (std::size_t i = bpp; i < n; ++i) {
        out[i] = static_cast<unsigned char>(cur[i] - Paeth(cur[i - bpp], prev[i], prev[i - bpp]));
      }
      break;
  }
}

// One band of rows, filtered and deflated.
struct Band {
  std::vector<unsigned char> deflated;  // zlib's header first in band 0
  uLong adler = 0;                      // of the filtered rows
  std::size_t filteredBytes = 0;
};

// Rows [first, first + rows) filtered as libpng filters them (each row by
// the filter of least cost; None, Sub, Up, Average, Paeth on a tie) and
// deflated as a raw stream ended with a full flush, or finished for the
// last band, so that the bands in order are one deflate stream.
void EncodeBand(const PngImage& image, std::size_t first, std::size_t rows, bool last, Band& band) {
  const std::size_t n = image.RowBytes();
  const std::size_t bpp = image.bytesPerPixel;
  std::vector<unsigned char> prev(n, 0), cur(n);
  std::array<std::vector<unsigned char>, 5> trial;
  for (auto& t : trial) t.resize(n);
  std::vector<unsigned char> filtered(rows * (n + 1));
  if (first > 0) image.pack(first - 1, prev.data());
  for (std::size_t r = 0; r < rows; ++r) {
    image.pack(first + r, cur.data());
    std::memcpy(trial[0].data(), cur.data(), n);
    int best = 0;
    std::size_t least = FilterCost(cur.data(), n, SIZE_MAX);
    for (int type = 1; type <= 4; ++type) {
      FilterRow(type, cur.data(), prev.data(), bpp, n, trial[type].data());
      const std::size_t cost = FilterCost(trial[type].data(), n, least);
      if (cost < least) {
        least = cost;
        best = type;
      }
    }
    unsigned char* out = filtered.data() + r * (n + 1);
    out[0] = static_cast<unsigned char>(best);
    std::memcpy(out + 1, trial[best].data(), n);
    prev.swap(cur);
  }
  band.filteredBytes = filtered.size();
  band.adler = ::adler32_z(::adler32(0L, Z_NULL, 0), filtered.data(), filtered.size());

  z_stream zs{};
  // libpng's settings: the default level, a 32 KiB window, strategy
  // "filtered".
  if (::deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_FILTERED) != Z_OK) {
    throw std::bad_alloc();
  }
  const std::size_t head = first == 0 ? sizeof kZlibHeader : 0;
  std::vector<unsigned char>& out = band.deflated;
  try {
    out.resize(head + ::deflateBound(&zs, filtered.size()) + 64);
  } catch (...) {
    ::deflateEnd(&zs);
    throw;
  }
  if (head > 0) std::memcpy(out.data(), kZlibHeader, head);
  zs.next_in = filtered.data();
  std::size_t produced = head;
  std::size_t pending = filtered.size();  // not yet handed to zlib
  const int flush = last ? Z_FINISH : Z_FULL_FLUSH;
  for (;;) {
    if (zs.avail_in == 0 && pending > 0) {
      zs.avail_in = static_cast<uInt>(std::min<std::size_t>(pending, std::size_t{1} << 30));
      pending -= zs.avail_in;
    }
    if (produced == out.size()) {
      try {
        out.resize(out.size() + out.size() / 2 + 64);
      } catch (...) {
        ::deflateEnd(&zs);
        throw;
      }
    }
    zs.next_out = out.data() + produced;
    zs.avail_out =
        static_cast<uInt>(std::min<std::size_t>(out.size() - produced, std::size_t{1} << 30));
    const uInt room = zs.avail_out;
    const int mode = pending == 0 ? flush : Z_NO_FLUSH;
    const int result = ::deflate(&zs, mode);
    produced += room - zs.avail_out;
    if (result == Z_STREAM_END) break;
    if (result != Z_OK && result != Z_BUF_ERROR) {
      ::deflateEnd(&zs);
      throw std::bad_alloc();
    }
    if (mode == Z_FULL_FLUSH && zs.avail_in == 0 && zs.avail_out > 0) break;
  }
  ::deflateEnd(&zs);
  out.resize(produced);
}

bool Put(std::FILE* stream, const void* data, std::size_t n) {
  if (n == 0) return true;
  errno = 0;
  if (std::fwrite(data, 1, n, stream) == n) return true;
  if (errno == 0) errno = EIO;
  return false;
}

bool PutChunk(std::FILE* stream, std::string_view chunk) {
  return Put(stream, chunk.data(), chunk.size());
}

// IDAT chunks of `data`, split where it is longer than a chunk may be.
bool PutImageData(std::FILE* stream, const std::vector<unsigned char>& data) {
  std::size_t at = 0;
  do {
    const std::size_t n = std::min(data.size() - at, kMaxChunkData);
    unsigned char head[8];
    StoreBigEndian(head, static_cast<std::uint32_t>(n));
    std::memcpy(head + 4, "IDAT", 4);
    uLong crc = ::crc32(::crc32(0L, Z_NULL, 0), head + 4, 4);
    crc = ::crc32_z(crc, data.data() + at, n);
    unsigned char tail[4];
    StoreBigEndian(tail, static_cast<std::uint32_t>(crc));
    if (!Put(stream, head, 8) || !Put(stream, data.data() + at, n) || !Put(stream, tail, 4)) {
      return false;
    }
    at += n;
  } while (at < data.size());
  return true;
}

// Writes the whole file to `stream`: signature, IHDR, `texts`, pHYs, the
// bands' IDAT chunks, IEND. False with errno set when a write failed, or
// when a stop was requested during a large picture (the caller's atomic
// write then fails as interrupted).
bool EncodeTo(std::FILE* stream, const PngImage& image, const std::string& texts,
              const PngSplit& split) {
  std::string ihdr;
  AppendBigEndian(ihdr, static_cast<std::uint32_t>(image.width));
  AppendBigEndian(ihdr, static_cast<std::uint32_t>(image.height));
  ihdr += static_cast<char>(image.bitDepth);
  ihdr += '\2';  // colour type: RGB
  ihdr += '\0';  // compression: deflate
  ihdr += '\0';  // filtering: adaptive
  ihdr += '\0';  // no interlace
  std::string phys;
  AppendBigEndian(phys, kPngDotsPerMeter);
  AppendBigEndian(phys, kPngDotsPerMeter);
  phys += '\1';  // a metre
  std::string head(reinterpret_cast<const char*>(kSignature), sizeof kSignature);
  head += Chunk("IHDR", ihdr);
  head += texts;
  head += Chunk("pHYs", phys);
  if (!PutChunk(stream, head)) return false;

  const std::size_t rowBytes = image.RowBytes();
  const std::size_t bandRows =
      split.bandRows > 0 ? static_cast<std::size_t>(split.bandRows)
                         : std::max<std::size_t>(1, (kPngBandBytes + rowBytes) / (rowBytes + 1));
  const std::size_t bands = (image.height + bandRows - 1) / bandRows;
  const bool stopCutsShort = std::uint64_t{image.width} * image.height > kStopCutsShortAbovePixels;
  ThreadPool& pool = ThreadPool::Shared();
  const int threads = split.threads > 0 ? split.threads : pool.ThreadCount();
  // Bands are encoded a group at a time, so that the memory held stays a few
  // bands a thread however large the picture.
  const std::size_t group = 2 * static_cast<std::size_t>(std::max(threads, 1));
  uLong adler = ::adler32(0L, Z_NULL, 0);
  std::vector<Band> encoded;
  for (std::size_t start = 0; start < bands; start += group) {
    const std::size_t count = std::min(group, bands - start);
    encoded.assign(count, Band{});
    pool.ParallelFor(
        count,
        [&](std::size_t i) {
          if (stopCutsShort && InterruptionRequested()) return;
          const std::size_t band = start + i;
          const std::size_t first = band * bandRows;
          EncodeBand(image, first, std::min(bandRows, image.height - first), band + 1 == bands,
                     encoded[i]);
        },
        threads);
    if (stopCutsShort && InterruptionRequested()) {
      errno = EINTR;
      return false;
    }
    for (std::size_t i = 0; i < count; ++i) {
      Band& band = encoded[i];
      adler = ::adler32_combine(adler, band.adler, static_cast<z_off_t>(band.filteredBytes));
      if (start + i + 1 == bands) {
        unsigned char tail[4];
        StoreBigEndian(tail, static_cast<std::uint32_t>(adler));
        band.deflated.insert(band.deflated.end(), tail, tail + 4);
      }
      if (!PutImageData(stream, band.deflated)) return false;
      band = Band{};
    }
  }
  return PutChunk(stream, Chunk("IEND", {}));
}

// Writes `image` as a PNG that carries `parameters`: WritePng and
// WritePng16 once each has said how its rows are read.
bool WriteImage(const PngImage& image, const ParameterSet& parameters, const std::string& path,
                std::string& error, const PngSplit& split) {
  // The listing goes in as plain tEXt, readable by any tool, right after the
  // header so that a reader finds it before the image data.
  const std::string texts =
      TextChunk(kPngParameterKeyword, listing::FormatParameterSet(parameters)) +
      TextChunk("Software", PngSoftwareText());
  return WriteFileAtomically(
      path, [&](std::FILE* stream) { return EncodeTo(stream, image, texts, split); }, error);
}

bool HasPixels(std::size_t size, int width, int height, std::string& error) {
  if (width < 1 || height < 1 ||
      size != static_cast<std::size_t>(width) * static_cast<std::size_t>(height)) {
    error = "the picture has no pixels to write";
    return false;
  }
  return true;
}

}  // namespace

std::string PngSoftwareText() { return std::string("plivet ") + PLIVET_VERSION; }

bool WritePng(PixelBuffer& pixels, int width, int height, const ParameterSet& parameters,
              const std::string& path, std::string& error, PngSplit split) {
  if (!HasPixels(pixels.size(), width, height, error)) return false;
  PngImage image;
  image.width = static_cast<std::size_t>(width);
  image.height = static_cast<std::size_t>(height);
  image.bitDepth = 8;
  image.bytesPerPixel = 3;
  const Colorref* source = pixels.data();
  image.pack = [source, w = image.width](std::size_t y, unsigned char* out) {
    const Colorref* in = source + y * w;
    for (std::size_t x = 0; x < w; ++x, out += 3) {
      const Colorref c = in[x];
      out[0] = static_cast<unsigned char>(RedOf(c));
      out[1] = static_cast<unsigned char>(GreenOf(c));
      out[2] = static_cast<unsigned char>(BlueOf(c));
    }
  };
  return WriteImage(image, parameters, path, error, split);
}

bool WritePng16(std::span<const Rgb16> pixels, int width, int height,
                const ParameterSet& parameters, const std::string& path, std::string& error,
                PngSplit split) {
  if (!HasPixels(pixels.size(), width, height, error)) return false;
  PngImage image;
  image.width = static_cast<std::size_t>(width);
  image.height = static_cast<std::size_t>(height);
  image.bitDepth = 16;
  image.bytesPerPixel = 6;
  const Rgb16* source = pixels.data();
  image.pack = [source, w = image.width](std::size_t y, unsigned char* out) {
    const Rgb16* in = source + y * w;
    for (std::size_t x = 0; x < w; ++x, out += 6) {
      out[0] = static_cast<unsigned char>(in[x].red >> 8);
      out[1] = static_cast<unsigned char>(in[x].red);
      out[2] = static_cast<unsigned char>(in[x].green >> 8);
      out[3] = static_cast<unsigned char>(in[x].green);
      out[4] = static_cast<unsigned char>(in[x].blue >> 8);
      out[5] = static_cast<unsigned char>(in[x].blue);
    }
  };
  return WriteImage(image, parameters, path, error, split);
}

std::vector<Rgb16> WidenTo16(std::span<const Colorref> pixels) {
  std::vector<Rgb16> wide(pixels.size());
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    const Colorref c = pixels[i];
    wide[i] = Rgb16{static_cast<std::uint16_t>(RedOf(c) * 257),
                    static_cast<std::uint16_t>(GreenOf(c) * 257),
                    static_cast<std::uint16_t>(BlueOf(c) * 257)};
  }
  return wide;
}
