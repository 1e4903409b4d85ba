// The PNG writer: libpng reads back every pixel as given, in 8 and 16 bits,
// however the picture is cut into bands and on however many threads; the
// file's bytes never depend on the threads.
#include "formats/pngwriter.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/parameterset.h"
#include "tests/support/files.h"
#include "tests/support/pngdecode.h"

namespace {

ParameterSet Sized(int width, int height) {
  ParameterSet p;
  p.m_width = width;
  p.m_height = height;
  return p;
}

// What the filters meet: noise (no filter helps), flat areas, smooth ramps
// (Up, Average and Paeth win) and hard edges, mixed by rows.
PixelBuffer Mixed(int width, int height, std::uint32_t seed) {
  std::mt19937 random(seed);
  PixelBuffer pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      Colorref c = 0;
      switch ((y / 3) % 4) {
        case 0:
          c = random() & 0xFFFFFF;
          break;
        case 1:
          c = 0x00203040;
          break;
        case 2:
          c = static_cast<Colorref>((x * 7 + y) & 0xFF) * 0x010101u;
          break;
        default:
          c = (x / 2 + y) % 2 ? 0x00FFFFFF : 0;
          break;
      }
      pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
             static_cast<std::size_t>(x)] = c;
    }
  }
  return pixels;
}

std::vector<std::uint16_t> Samples(const PixelBuffer& pixels) {
  std::vector<std::uint16_t> samples;
  for (const Colorref c : pixels) {
    samples.push_back(c & 0xFF);
    samples.push_back((c >> 8) & 0xFF);
    samples.push_back((c >> 16) & 0xFF);
  }
  return samples;
}

struct Shape {
  int width, height;
};
// A pixel, a column, a row, a band of one pixel's bytes (Sub and Paeth have
// no left neighbour), and pictures over many bands.
const Shape kShapes[] = {{1, 1}, {1, 9}, {11, 1}, {2, 5}, {37, 23}, {300, 70}};
const int kBandRows[] = {0, 1, 2, 7, 64, 100000};
const int kThreads[] = {1, 3, 16};

TEST(PngWriter, LibpngReadsEveryPixelForAnyBandsAndThreads) {
  ScratchDir dir;
  for (const Shape& shape : kShapes) {
    const PixelBuffer pixels = Mixed(shape.width, shape.height, 7);
    const ParameterSet p = Sized(shape.width, shape.height);
    for (const int bandRows : kBandRows) {
      Bytes first;
      for (const int threads : kThreads) {
        SCOPED_TRACE(std::to_string(shape.width) + " x " + std::to_string(shape.height) +
                     ", bands of " + std::to_string(bandRows) + ", " + std::to_string(threads) +
                     " threads");
        PixelBuffer copy = pixels;
        std::string error;
        ASSERT_TRUE(WritePng(copy, shape.width, shape.height, p, dir / "out.png", error,
                             {bandRows, threads}))
            << error;
        EXPECT_EQ(copy, pixels) << "the picture is left as it was";
        const Bytes bytes = ReadBytes(dir / "out.png");
        const std::optional<DecodedPng> decoded = DecodeWithLibpng(bytes);
        ASSERT_TRUE(decoded.has_value());
        EXPECT_EQ(decoded->width, static_cast<std::uint32_t>(shape.width));
        EXPECT_EQ(decoded->height, static_cast<std::uint32_t>(shape.height));
        EXPECT_EQ(decoded->bitDepth, 8);
        EXPECT_EQ(decoded->colourType, PNG_COLOR_TYPE_RGB);
        EXPECT_TRUE(decoded->samples == Samples(pixels));
        if (first.empty()) first = bytes;
        EXPECT_TRUE(bytes == first) << "the bytes depend on the threads";
      }
    }
  }
}

TEST(PngWriter, SixteenBitSamplesReadBackForAnyBandsAndThreads) {
  ScratchDir dir;
  constexpr int kWidth = 45, kHeight = 31;
  std::mt19937 random(3);
  std::vector<Rgb16> pixels;
  std::vector<std::uint16_t> expected;
  for (int i = 0; i < kWidth * kHeight; ++i) {
    // Rows of noise between rows of a ramp, whose low bytes differ.
    const bool noisy = (i / kWidth) % 2 == 0;
    const auto v = static_cast<std::uint16_t>(noisy ? random() : i * 41 + 7);
    const Rgb16 c{v, static_cast<std::uint16_t>(0xFFFF - v),
                  static_cast<std::uint16_t>(noisy ? random() : 0x0101)};
    pixels.push_back(c);
    expected.insert(expected.end(), {c.red, c.green, c.blue});
  }
  for (const int bandRows : {0, 1, 4, 31}) {
    Bytes first;
    for (const int threads : kThreads) {
      SCOPED_TRACE("bands of " + std::to_string(bandRows) + ", " + std::to_string(threads) +
                   " threads");
      std::string error;
      ASSERT_TRUE(WritePng16(pixels, kWidth, kHeight, Sized(kWidth, kHeight), dir / "deep.png",
                             error, {bandRows, threads}))
          << error;
      const Bytes bytes = ReadBytes(dir / "deep.png");
      const std::optional<DecodedPng> decoded = DecodeWithLibpng(bytes);
      ASSERT_TRUE(decoded.has_value());
      EXPECT_EQ(decoded->bitDepth, 16);
      EXPECT_EQ(decoded->colourType, PNG_COLOR_TYPE_RGB);
      EXPECT_TRUE(decoded->samples == expected);
      if (first.empty()) first = bytes;
      EXPECT_TRUE(bytes == first) << "the bytes depend on the threads";
    }
  }
}

// The IDAT chunks' data, joined.
Bytes ImageData(const Bytes& png) {
  Bytes data;
  for (std::size_t at = 8; at + 12 <= png.size();) {
    const std::size_t length = (std::size_t{png[at]} << 24) | (std::size_t{png[at + 1]} << 16) |
                               (std::size_t{png[at + 2]} << 8) | png[at + 3];
    if (std::memcmp(png.data() + at + 4, "IDAT", 4) == 0) {
      data.insert(data.end(), png.begin() + static_cast<std::ptrdiff_t>(at + 8),
                  png.begin() + static_cast<std::ptrdiff_t>(at + 8 + length));
    }
    at += 12 + length;
  }
  return data;
}

// zlib's inflate of a whole stream: Z_STREAM_END once the Adler-32 at its
// end matched what it inflated, and the bytes inflated.
int Inflate(const Bytes& stream, std::size_t& inflated) {
  z_stream zs{};
  inflateInit(&zs);
  Bytes out(1 << 16);
  zs.next_in = const_cast<Bytef*>(stream.data());
  zs.avail_in = static_cast<uInt>(stream.size());
  inflated = 0;
  int result = Z_OK;
  while (result == Z_OK) {
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(out.size());
    result = inflate(&zs, Z_NO_FLUSH);
    inflated += out.size() - zs.avail_out;
  }
  inflateEnd(&zs);
  return result;
}

// The bands are one zlib stream whose Adler-32 is that of all the rows:
// zlib checks it, and finds a wrong one.
TEST(PngWriter, TheBandsAreOneCheckedStream) {
  ScratchDir dir;
  PixelBuffer pixels = Mixed(64, 40, 11);
  std::string error;
  ASSERT_TRUE(WritePng(pixels, 64, 40, Sized(64, 40), dir / "out.png", error, {3, 4})) << error;
  Bytes stream = ImageData(ReadBytes(dir / "out.png"));
  std::size_t inflated = 0;
  EXPECT_EQ(Inflate(stream, inflated), Z_STREAM_END);
  EXPECT_EQ(inflated, std::size_t{40} * (1 + 3 * 64));
  stream[stream.size() - 1] ^= 0x01;
  EXPECT_EQ(Inflate(stream, inflated), Z_DATA_ERROR) << "a wrong Adler-32 went unnoticed";
}

}  // namespace
