// 16-bit PNGs: the samples as given, the chunks of the 8-bit PNG, and the
// parameters read back through the one loader.
#include <gtest/gtest.h>

#include <QImage>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "formats/hopfile.h"
#include "formats/parameterfile.h"
#include "formats/pngfile.h"
#include "tests/support/files.h"
#include "tests/support/pngsamples.h"

namespace {

// PNG stores its numbers with the most significant byte first, so the bytes 00 00 00 0D give 13.
// Each byte is widened to 32 unsigned bits before its shift, because a byte of 0x80 or more
// promoted to int would run into the sign bit. The caller must make sure that at + 3 lies inside
// the buffer.
std::uint32_t BigEndian32(const Bytes& bytes, std::size_t at) {
  return (std::uint32_t{bytes[at]} << 24) | (std::uint32_t{bytes[at + 1]} << 16) |
         (std::uint32_t{bytes[at + 2]} << 8) | std::uint32_t{bytes[at + 3]};
}

// The chunk types of a PNG in order, each IDAT run counted once.
std::vector<std::string> ChunkTypes(const Bytes& png) {
  std::vector<std::string> types;
  // The walk starts behind the 8-byte signature. The 12 is what a chunk holds besides its data:
  // length, type and CRC of four bytes each. The 13 data bytes of IHDR thus lead from 8 to 33.
  for (std::size_t at = 8; at + 12 <= png.size();) {
    const std::size_t length = BigEndian32(png, at);
    const std::string type(reinterpret_cast<const char*>(png.data() + at + 4), 4);
    // Only an IDAT right behind another is dropped, since the split of the image data may differ
    // with the bit depth. Two tEXt chunks in a row stay two.
    if (types.empty() || type != "IDAT" || types.back() != "IDAT") types.push_back(type);
    at += 12 + length;
  }
  return types;
}

ParameterSet Picture(int width, int height) {
  ParameterSet p;
  p.m_width = width;
  p.m_height = height;
  p.m_plotMode = std::string(kPlotDensitySimple);
  p.m_gamma = 1.0 / 3.0;  // a value whose listing must read back bit for bit
  p.m_a = -0.1;
  return p;
}

// Samples that 8 bits cannot hold: none is a multiple of 257 but the ends.
std::vector<Rgb16> Ramp(int width, int height) {
  std::vector<Rgb16> pixels;
  for (int i = 0; i < width * height; ++i) {
    // For the 15 pixels of a 5 by 3 picture v goes 1, 4100, 8199 and so on without wrapping. Green
    // counts down from 0xFFFF and blue is the bare index, so swapped channels or a lost low byte
    // show up.
    const auto v = static_cast<std::uint16_t>(i * 4099 + 1);
    pixels.push_back({v, static_cast<std::uint16_t>(0xFFFF - v), static_cast<std::uint16_t>(i)});
  }
  pixels.front() = {0, 0, 0};
  pixels.back() = {0xFFFF, 0xFFFF, 0xFFFF};
  return pixels;
}

}  // namespace

TEST(Png16, WritesEverySampleAsGiven) {
  ScratchDir dir;
  const std::vector<Rgb16> pixels = Ramp(5, 3);
  std::string error;
  ASSERT_TRUE(WritePng16(pixels, 5, 3, Picture(5, 3), dir / "deep.png", error)) << error;
  const Bytes png = ReadBytes(dir / "deep.png");
  // Bit depth and colour type follow signature, chunk length, chunk type, width and height: 8 + 4
  // + 4 + 4 + 4 = 24. Both reads need this check.
  ASSERT_GT(png.size(), 26u);
  EXPECT_EQ(png[24], 16) << "bit depth";
  EXPECT_EQ(png[25], 2) << "colour type: RGB without alpha";

  const QImage image(QString::fromStdString(dir / "deep.png"), "PNG");
  EXPECT_EQ(image.size(), QSize(5, 3));
  EXPECT_EQ(image.format(), QImage::Format_RGBX64);
  EXPECT_TRUE(PngSamples16(QString::fromStdString(dir / "deep.png")) == pixels);
}

TEST(Png16, CarriesTheChunksOfTheEightBitPngAndOpensTheSameWay) {
  ScratchDir dir;
  const ParameterSet p = Picture(4, 2);
  PixelBuffer narrow = {0x000000, 0x0000FF, 0x00FF00, 0xFF0000,
                        0x123456, 0xFFFFFF, 0x808080, 0x010203};
  const PixelBuffer original = narrow;
  std::string error;
  ASSERT_TRUE(WritePng16(WidenTo16(narrow), 4, 2, p, dir / "16.png", error)) << error;
  ASSERT_TRUE(WritePng(narrow, 4, 2, p, dir / "8.png", error)) << error;
  const Bytes deep = ReadBytes(dir / "16.png");
  EXPECT_EQ(ChunkTypes(deep), ChunkTypes(ReadBytes(dir / "8.png")));
  // The list is spelled out as well, because two files lacking the same chunk would still equal
  // each other.
  EXPECT_EQ(ChunkTypes(deep),
            (std::vector<std::string>{"IHDR", "tEXt", "tEXt", "pHYs", "IDAT", "IEND"}));

  LoadedParameters loaded;
  ParameterFileError loadError;
  ASSERT_TRUE(LoadParameterFile(dir / "16.png", loaded, loadError, true)) << loadError.reason;
  EXPECT_EQ(loaded.kind, ParameterFileKind::Png);
  EXPECT_EQ(HopBytes(loaded.parameters), HopBytes(p));
  // The stored picture reads back as the window shows it, at 8 bits: an
  // 8-bit picture widened to 16 comes back exactly.
  EXPECT_EQ(loaded.picture, original);
}

// 257 is 0x101, so a byte is repeated: 0x7F becomes 0x7F7F, and 0xFF reaches the full 0xFFFF. Red
// is the low byte of the packed colour, so 0x7F0180 gives red 0x8080, green 0x0101 and blue
// 0x7F7F.
TEST(Png16, WidensEachChannelBy257) {
  const PixelBuffer narrow = {0x000000, 0xFFFFFF, 0x0000FF, 0x00FF00, 0xFF0000, 0x7F0180};
  const std::vector<Rgb16> wide = WidenTo16(narrow);
  const std::vector<Rgb16> expected = {{0, 0, 0},      {0xFFFF, 0xFFFF, 0xFFFF},
                                       {0xFFFF, 0, 0}, {0, 0xFFFF, 0},
                                       {0, 0, 0xFFFF}, {0x8080, 0x0101, 0x7F7F}};
  EXPECT_EQ(wide, expected);
}

TEST(Png16, RefusesAPictureOfTheWrongSizeAndWritesNothing) {
  ScratchDir dir;
  const std::vector<Rgb16> pixels = Ramp(3, 3);
  struct Case {
    int width;
    int height;
  };
  // There are nine pixels. The last case multiplies to nine as well, so comparing the product with
  // the count is not enough: the signs have to be checked too.
  for (const Case c : {Case{3, 2}, Case{0, 9}, Case{9, 0}, Case{-3, -3}}) {
    std::string error;
    EXPECT_FALSE(WritePng16(pixels, c.width, c.height, Picture(3, 3), dir / "no.png", error));
    EXPECT_EQ(error, "the picture has no pixels to write");
    EXPECT_FALSE(std::filesystem::exists(dir / "no.png"));
  }
}
