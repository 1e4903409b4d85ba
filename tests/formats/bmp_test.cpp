/*
 * Writes small bitmaps through the header and pixel writers and checks the resulting bytes against
 * literal values. WriteBitmap runs the two writers in file order, header first, on one temporary
 * stream and hands back everything written, which the tests then read at fixed offsets. The
 * parameterized cases cover header fields and row padding, a separate test covers pixel byte order
 * and row order, and the last one covers the writers' failure result.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdint>
#include <vector>

#include "formats/bmpwriter.h"
#include "tests/support/testfiles.h"

namespace {

// Little-endian: bytes 8E 02 00 00 give 0x8E + 0x200 = 654. The top byte is widened first because
// shifting it by 24 as a signed int could overflow.
std::uint32_t U32At(const Bytes& b, std::size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (std::uint32_t{b[at + 3]} << 24);
}
std::uint16_t U16At(const Bytes& b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

// Runs both writers into an anonymous file and returns its bytes.
Bytes WriteBitmap(const std::vector<Colorref>& pixels, std::uint32_t height, std::uint32_t width) {
  std::FILE* file = std::tmpfile();
  EXPECT_NE(file, nullptr);
  // ASSERT_NE needs a void function, so the early return is written out; the caller's size check
  // then fails on the empty result.
  if (file == nullptr) return {};
  EXPECT_TRUE(WriteBmpHeader(file, height, width));
  EXPECT_TRUE(WriteBmpPixels(pixels.data(), height, width, file));
  std::fflush(file);
  // The position equals the file size only while it still stands behind the last write, so it is
  // read before the rewind.
  const long size = std::ftell(file);
  std::rewind(file);
  Bytes bytes(static_cast<std::size_t>(size));
  EXPECT_EQ(std::fread(bytes.data(), 1, bytes.size(), file), bytes.size());
  std::fclose(file);
  return bytes;
}

// rowSize is 3 * width rounded up to a multiple of 4, and fileSize is 54 + rowSize * height: width
// 101 gives 303, padded to 304, and 54 + 2 * 304 = 662.
struct SizeCase {
  std::uint32_t width, height;
  std::uint32_t rowSize, padding, fileSize;
};

class BmpSizeTest : public ::testing::TestWithParam<SizeCase> {};

TEST_P(BmpSizeTest, HeaderAndRowPadding) {
  const SizeCase& c = GetParam();
  // White pixels make every colour byte 0xFF, so a padding byte of 0 can't be mistaken for one.
  std::vector<Colorref> pixels(c.width * c.height, 0xFFFFFF);
  const Bytes b = WriteBitmap(pixels, c.height, c.width);
  // Stops here on a wrong size, since the checks below index up to fileSize.
  ASSERT_EQ(b.size(), c.fileSize);
  EXPECT_EQ(b[0], 'B');
  EXPECT_EQ(b[1], 'M');
  EXPECT_EQ(U32At(b, 2), c.fileSize);
  EXPECT_EQ(U32At(b, 6), 0u);  // both reserved words
  EXPECT_EQ(U32At(b, 10), 54u);
  EXPECT_EQ(U32At(b, 14), 40u);
  EXPECT_EQ(U32At(b, 18), c.width);
  EXPECT_EQ(U32At(b, 22), c.height);
  EXPECT_EQ(U16At(b, 26), 1);
  EXPECT_EQ(U16At(b, 28), 24);
  EXPECT_EQ(U32At(b, 30), 0u);
  EXPECT_EQ(U32At(b, 34), c.rowSize * c.height);
  for (std::size_t at = 38; at < 54; at += 4) EXPECT_EQ(U32At(b, at), 0u) << at;
  EXPECT_EQ(BmpRowSize(c.width), c.rowSize);
  for (std::uint32_t row = 0; row < c.height; ++row) {
    const std::size_t start = 54 + row * c.rowSize;
    for (std::uint32_t i = 0; i < 3 * c.width; ++i) ASSERT_EQ(b[start + i], 0xFF) << row << "/" << i;
    for (std::uint32_t i = 3 * c.width; i < c.rowSize; ++i) EXPECT_EQ(b[start + i], 0) << row;
  }
  EXPECT_EQ(c.rowSize - 3 * c.width, c.padding);
}

INSTANTIATE_TEST_SUITE_P(Widths, BmpSizeTest,
                         ::testing::Values(SizeCase{100, 2, 300, 0, 654},
                                           SizeCase{101, 2, 304, 1, 662},
                                           SizeCase{102, 2, 308, 2, 670},
                                           SizeCase{103, 2, 312, 3, 678},
                                           SizeCase{1, 1, 4, 1, 58}),
                         [](const auto& info) {
                           std::string name = "W";
                           name.append(std::to_string(info.param.width)).append("H");
                           return name.append(std::to_string(info.param.height));
                         });

// Rows bottom first, blue green red per pixel, the top byte dropped.
TEST(BmpTest, PixelBytesAndRowOrder) {
  // The first two pixels differ only in their top byte and must come out identical.
  const std::vector<Colorref> pixels = {
      0x00123456, 0xFF123456, 0x00000001,  // top row
      0x00ABCDEF, 0x00010203, 0x7F000000,  // bottom row
  };
  const Bytes b = WriteBitmap(pixels, 2, 3);
  ASSERT_EQ(b.size(), 54u + 2 * 12);
  const Bytes rows(b.begin() + 54, b.end());
  const Bytes expected = {
      0xAB, 0xCD, 0xEF, 0x01, 0x02, 0x03, 0x00, 0x00, 0x00, 0, 0, 0,  // bottom row first
      0x12, 0x34, 0x56, 0x12, 0x34, 0x56, 0x00, 0x00, 0x01, 0, 0, 0,  // then the top row
  };
  EXPECT_EQ(rows, expected);
}

TEST(BmpTest, WritersReportAStreamThatCannotBeWritten) {
  // A stream opened for reading refuses writes, so both writers must return false.
  std::FILE* file = std::fopen("/dev/null", "rb");
  ASSERT_NE(file, nullptr);
  const std::vector<Colorref> pixels(4, 0);
  EXPECT_FALSE(WriteBmpHeader(file, 2, 2));
  EXPECT_FALSE(WriteBmpPixels(pixels.data(), 2, 2, file));
  std::fclose(file);
}

}  // namespace
