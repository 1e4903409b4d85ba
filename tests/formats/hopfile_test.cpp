/*
 * Pins the parameter file format down to its bytes, together with the archive reader and writer
 * beneath it. Files are either listed byte by byte or assembled by helpers independent of the
 * writer, then passed through Load into a document and saved again, so that reading and writing
 * are checked against each other and against fixed bytes. The refused files share a fixture that
 * loads a small document, marks its pixels and keeps a copy; after a failed load the document must
 * still equal that copy. Accepted files must give a pixel buffer that matches the sides in the
 * file.
 */
#include "formats/hopfile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <string>

#include "document/cplivetdoc.h"
#include "formats/archive.h"
#include "tests/support/allocationprobe.h"
#include "tests/support/documentbytes.h"
#include "tests/support/testfiles.h"

namespace {

TEST(HopFileTest, DefaultParameterSetIsTheKnown162Bytes) {
  // Numbers are stored low byte first: 0x20, 0x03 is 0x0320, or 800, and 0x10, 0x27 is 0x2710, or
  // 10000. Colours have red in their first byte, so blue is 00 00 FF 00. Each text starts with its
  // length, 0x12 for 18 characters. The sum is 124 bytes of numbers and colours and two texts of
  // 19.
  const Bytes expected = {
      0x20, 0x03, 0x00, 0x00,                          // width 800
      0x58, 0x02, 0x00, 0x00,                          // height 600
      0x33, 0x33, 0x33, 0x33, 0x33, 0x33, 0xD3, 0x3F,  // A 0.3
      0x33, 0x33, 0x33, 0x33, 0x33, 0x33, 0xD3, 0x3F,  // B
      0x33, 0x33, 0x33, 0x33, 0x33, 0x33, 0xD3, 0x3F,  // C
      0x33, 0x33, 0x33, 0x33, 0x33, 0x33, 0xD3, 0x3F,  // D
      0x33, 0x33, 0x33, 0x33, 0x33, 0x33, 0xD3, 0x3F,  // E
      0,    0,    0,    0,    0,    0,    0,    0,     // rotation
      0,    0,    0,    0,    0,    0,    0,    0,     // initial X
      0,    0,    0,    0,    0,    0,    0,    0,     // initial Y
      0x10, 0x27, 0x00, 0x00,                          // iterations 10000
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x14, 0x40,  // top 5
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x14, 0xC0,  // left -5
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x14, 0xC0,  // bottom -5
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x14, 0x40,  // right 5
      0xFF, 0xFF, 0xFF, 0x00,                          // colour 1 white
      0x00, 0x00, 0xFF, 0x00,                          // colour 2 blue
      0xFF, 0xFF, 0x00, 0x00,                          // colour 3 yellow
      0xFF, 0x00, 0x00, 0x00,                          // colour 4 red
      0x12, 'O',  'v',  'e',  'r',  'w',  'r',  'i',  't', 'e',
      ' ',  '(',  'S',  'i',  'm',  'p',  'l',  'e',
      ')',  //
      0x12, 'H',  'o',  'p',  'a',  'l',  'o',  'n',  'g', ' ',
      'F',  'o',  'r',  'm',  'u',  'l',  'a',  ' ',  '1',
  };
  ASSERT_EQ(expected.size(), 162u);
  CPlivetDoc doc;
  // Saving a new document and writing a default parameter set must agree, so the two sets of
  // defaults cannot drift apart.
  EXPECT_EQ(DocumentBytes(doc), expected);
  EXPECT_EQ(HopBytes(ParameterSet{}), expected);
}

// A file assembled by hand, with a distinct value in every field, puts each
// value into its own member: width before height, the rotation and start
// point after E, plot mode before formula.
TEST(HopFileTest, EveryFieldIsReadIntoItsMember) {
  CPlivetDoc doc;
  std::string error;
  ASSERT_TRUE(doc.Load(SmallFile(640, 480), error)) << error;
  EXPECT_EQ(doc.m_width, 640);
  EXPECT_EQ(doc.m_height, 480);
  EXPECT_EQ(doc.m_a, 1.5);
  EXPECT_EQ(doc.m_b, -2.25);
  EXPECT_EQ(doc.m_c, 0.1);
  EXPECT_EQ(doc.m_d, 0.0);
  // The file holds -0.0, which the comparison above cannot tell from 0.0.
  EXPECT_TRUE(std::signbit(doc.m_d));
  EXPECT_EQ(doc.m_e, 7.75);
  EXPECT_EQ(doc.m_rotation, 33.0);
  EXPECT_EQ(doc.m_initialX, -0.5);
  EXPECT_EQ(doc.m_initialY, 0.625);
  EXPECT_EQ(doc.m_iterations, 123456);
  EXPECT_EQ(doc.m_top, 4.0);
  EXPECT_EQ(doc.m_left, -3.0);
  EXPECT_EQ(doc.m_bottom, -2.0);
  EXPECT_EQ(doc.m_right, 1.0);
  EXPECT_EQ(doc.m_color1, 0x00010203u);
  EXPECT_EQ(doc.m_color2, 0x00AABBCCu);
  EXPECT_EQ(doc.m_color3, 0xFF102030u);  // taken as it is, top byte and all
  EXPECT_EQ(doc.m_color4, 0x00000001u);
  EXPECT_EQ(doc.m_plotMode, "Blend (Gradient)");
  EXPECT_EQ(doc.m_formula, "Tarnwell Nine");
  EXPECT_EQ(doc.m_pixels.size(), 640u * 480u);
  // And storing gives the same bytes back.
  EXPECT_EQ(DocumentBytes(doc), SmallFile(640, 480));
}

TEST(HopFileTest, SaveAndLoadKeepEveryBit) {
  CPlivetDoc doc;
  doc.m_a = 0.1;
  doc.m_b = -0.0;
  doc.m_c = std::numeric_limits<double>::denorm_min();
  // A NaN is unequal even to itself, so its payload is compared further down as a 64-bit integer.
  doc.m_d = std::bit_cast<double>(std::uint64_t{0x7FF8DEADBEEF0001});  // NaN with a payload
  doc.m_e = -std::numeric_limits<double>::infinity();
  doc.m_rotation = -0.0;
  doc.m_initialX = 1.0 / 3.0;
  doc.m_initialY = -1e-300;
  // A negative iteration count is loaded as it is; of the numbers in the classic part, the sides
  // of the image are the ones these tests expect to be refused.
  doc.m_iterations = -7;
  doc.m_top = std::numeric_limits<double>::max();
  doc.m_left = 0.30000000000000004;
  doc.m_bottom = -5.0;
  doc.m_right = 2.5e10;
  doc.m_color1 = 0xFFFFFFFF;
  doc.m_color2 = 0x12345678;
  doc.m_color3 = 0;
  doc.m_color4 = 0x80000000;
  // 300 characters need the three-byte length prefix and the 70,000 of the formula the seven-byte
  // one, so both long forms go through a whole document.
  doc.m_plotMode = std::string(300, 'p');
  doc.m_formula = std::string(70000, 'f');
  // Unlike the other values, the sides have to be valid or the load would be refused; 3 x 2 gives
  // the six pixels checked at the end.
  doc.m_width = 3;
  doc.m_height = 2;
  const Bytes saved = DocumentBytes(doc);

  CPlivetDoc loaded;
  std::string error;
  ASSERT_TRUE(loaded.Load(saved, error)) << error;
  EXPECT_EQ(DocumentBytes(loaded), saved);
  EXPECT_TRUE(std::signbit(loaded.m_b));
  EXPECT_TRUE(std::signbit(loaded.m_rotation));
  EXPECT_EQ(std::bit_cast<std::uint64_t>(loaded.m_d), 0x7FF8DEADBEEF0001u);
  EXPECT_EQ(loaded.m_a, 0.1);
  EXPECT_EQ(loaded.m_formula.size(), 70000u);
  EXPECT_EQ(loaded.m_pixels.size(), 6u);
}

struct PrefixCase {
  std::size_t length;
  // The bytes expected before the first character.
  Bytes prefix;
};

class StringPrefixTest : public ::testing::TestWithParam<PrefixCase> {};

TEST_P(StringPrefixTest, WrittenAndReadBack) {
  const PrefixCase& c = GetParam();
  std::string value(c.length, 'x');
  // A different last character reveals a text that is cut short or shifted by one. An empty string
  // has no last character to set.
  if (!value.empty()) value.back() = 'y';
  ArchiveWriter writer;
  writer.WriteString(value);
  const Bytes& out = writer.Bytes();
  // Fatal, because the next line takes the prefix out of the output and must not run past its end.
  ASSERT_EQ(out.size(), c.prefix.size() + c.length);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + c.prefix.size()), c.prefix);

  ArchiveReader reader(out);
  std::string back;
  ASSERT_TRUE(reader.ReadString(back, "a string"));
  EXPECT_EQ(back, value);
  // The reader has to stop exactly after the text, or the next field of a file would be read from
  // the wrong place.
  EXPECT_EQ(reader.Offset(), out.size());
}

// The lengths lie on both sides of each change of form. 254 still fits one byte; 255 is itself the
// mark 0xFF, so a 16-bit length follows it. That form ends at 65533: 65534 and 65535 already take
// 0xFFFF and a 32-bit length. 70000 is 0x11170, stored as 70 11 01 00.
INSTANTIATE_TEST_SUITE_P(
    Boundaries, StringPrefixTest,
    ::testing::Values(PrefixCase{0, {0x00}}, PrefixCase{1, {0x01}}, PrefixCase{254, {0xFE}},
                      PrefixCase{255, {0xFF, 0xFF, 0x00}}, PrefixCase{256, {0xFF, 0x00, 0x01}},
                      PrefixCase{65533, {0xFF, 0xFD, 0xFF}},
                      PrefixCase{65534, {0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0x00, 0x00}},
                      PrefixCase{65535, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00}},
                      PrefixCase{70000, {0xFF, 0xFF, 0xFF, 0x70, 0x11, 0x01, 0x00}}),
    [](const auto& info) { return "Length" + std::to_string(info.param.length); });

// Longer prefixes than needed are still valid encodings of short strings.
TEST(ArchiveTest, ReaderAcceptsWidePrefixesForShortStrings) {
  const Bytes threeByte = {0xFF, 0x03, 0x00, 'a', 'b', 'c'};
  // The Z lies beyond the stated length of 2 and must stay unread: the offset ends at 7 + 2 = 9.
  const Bytes sevenByte = {0xFF, 0xFF, 0xFF, 0x02, 0x00, 0x00, 0x00, 'h', 'i', 'Z'};
  std::string s;
  ArchiveReader r3(threeByte);
  ASSERT_TRUE(r3.ReadString(s, "s"));
  EXPECT_EQ(s, "abc");
  ArchiveReader r7(sevenByte);
  ASSERT_TRUE(r7.ReadString(s, "s"));
  EXPECT_EQ(s, "hi");
  EXPECT_EQ(r7.Offset(), 9u);
}

TEST(ArchiveTest, IntegersAndDoublesAreLittleEndian) {
  ArchiveWriter w;
  w.WriteInt32(-2);
  w.WriteUInt32(0x01020304);
  w.WriteDouble(-5.0);
  EXPECT_EQ(w.Bytes(),
            (Bytes{0xFE, 0xFF, 0xFF, 0xFF, 0x04, 0x03, 0x02, 0x01, 0, 0, 0, 0, 0, 0, 0x14, 0xC0}));
  ArchiveReader r(w.Bytes());
  std::int32_t i = 0;
  std::uint32_t u = 0;
  double d = 0;
  ASSERT_TRUE(r.ReadInt32(i, "i") && r.ReadUInt32(u, "u") && r.ReadDouble(d, "d"));
  EXPECT_EQ(i, -2);
  EXPECT_EQ(u, 0x01020304u);
  EXPECT_EQ(d, -5.0);
  // The three values used up all 16 bytes, so there is nothing left for a fourth.
  EXPECT_FALSE(r.ReadInt32(i, "one more"));
  EXPECT_EQ(i, -2);  // a failed read leaves its target alone
}

// A document in a state of its own (not the defaults), with a marked
// buffer, so that a load which changes anything before failing shows.
class FailedLoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(doc.Load(SmallFile(4, 3), error)) << error;
    // A successful load gives a buffer of zeros, so the marks must not be zero; otherwise a fresh
    // buffer of the same size would pass for the old one.
    for (std::size_t i = 0; i < doc.m_pixels.size(); ++i) doc.m_pixels[i] = 0x100 + i;
    before = DocumentBytes(doc);
    beforePixels = doc.m_pixels;
  }
  // Both comparisons are needed: the saved bytes hold the parameters but not the pixels.
  void ExpectUnchanged() {
    EXPECT_EQ(DocumentBytes(doc), before);
    EXPECT_EQ(doc.m_pixels, beforePixels);
  }
  CPlivetDoc doc;
  Bytes before;
  PixelBuffer beforePixels;
};

// Every proper prefix of a valid file, cut inside any field, a string's
// prefix or its characters included, is refused as incomplete.
TEST_F(FailedLoadTest, EveryTruncationIsAnEndOfFileError) {
  ByteBuilder wide = FixedPart(5, 5);
  // A 255-character plot mode (three-byte prefix) and a 65,534-character
  // formula (seven-byte prefix), so all three prefix forms are cut.
  wide.U8(0xFF).U16(255).Chars(std::string(255, 'm'));
  wide.U8(0xFF).U16(0xFFFF).U32(65534).Chars(std::string(65534, 'f'));
  const Bytes files[] = {HopBytes(ParameterSet{}), wide.bytes};
  for (const Bytes& file : files) {
    for (std::size_t length = 0; length < file.size(); ++length) {
      // A view of the first bytes and not a copy, which matters with more than 65,000 cuts of the
      // wide file.
      const std::span<const std::uint8_t> cut(file.data(), length);
      std::string error;
      // The checks in this loop are fatal so that one fault stops the test and does not repeat for
      // thousands of lengths.
      ASSERT_FALSE(doc.Load(cut, error)) << "a file of " << length << " bytes was accepted";
      ASSERT_NE(error.find("end of file"), std::string::npos) << length << ": " << error;
      ASSERT_EQ(DocumentBytes(doc), before) << length;
      ASSERT_EQ(doc.m_pixels, beforePixels) << length;
    }
    std::string error;
    EXPECT_TRUE(doc.Load(file, error)) << error;
    // The complete file has just replaced the document, so the fixture's state and its copy are
    // set up again before the next file is cut.
    SetUp();
  }
  ExpectUnchanged();
}

TEST_F(FailedLoadTest, HugeStringLengthsFailWithoutAllocating) {
  // The first file claims 4,294,967,295 characters for its plot mode and the second nearly as many
  // for its formula, with almost nothing behind them. The third claims 65,533 and holds five, so
  // the smaller 16-bit form is held to the same rule.
  const Bytes cases[] = {
      ByteBuilder(FixedPart(5, 5)).U8(0xFF).U16(0xFFFF).U32(0xFFFFFFFF).Chars("abc").bytes,
      ByteBuilder(FixedPart(5, 5))
          .Short("Blend (Simple)")
          .U8(0xFF)
          .U16(0xFFFF)
          .U32(0xFFFFFFF0)
          .bytes,
      ByteBuilder(FixedPart(5, 5)).U8(0xFF).U16(65533).Chars("short").bytes,
  };
  for (const Bytes& file : cases) {
    std::string error;
    // Armed only around the load, so that the allocations of the checks and messages do not count.
    allocationprobe::Arm();
    const bool loaded = doc.Load(file, error);
    allocationprobe::Disarm();
    EXPECT_FALSE(loaded);
    EXPECT_NE(error.find("end of file"), std::string::npos) << error;
    // Below even the 65,533 of the third file, so the reader must compare a length with the bytes
    // that remain before it makes room for the text.
    EXPECT_LT(allocationprobe::Largest(), 4096u);
    ExpectUnchanged();
  }
}

TEST_F(FailedLoadTest, ImageSidesOutsideTheirRangeAreRefusedByValue) {
  // 16385 is one past the largest side, and the extremes of the 32-bit range must be refused
  // before any pixel count is worked out from them.
  struct Case {
    std::int32_t width, height;
    std::string value;
  } cases[] = {{0, 600, "0"},
               {800, 0, "0"},
               {-1, 600, "-1"},
               {800, -1, "-1"},
               {16385, 600, "16385"},
               {800, 16385, "16385"},
               {std::numeric_limits<std::int32_t>::min(), 600, "-2147483648"},
               {800, std::numeric_limits<std::int32_t>::max(), "2147483647"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    std::string error;
    EXPECT_FALSE(doc.Load(SmallFile(c.width, c.height), error));
    EXPECT_NE(error.find(c.value), std::string::npos) << error;
    // A width of 800 marks the rows whose height is wrong. A new row has to keep to this, or the
    // wrong side would be expected in the message.
    EXPECT_NE(error.find(c.width == 800 ? "height" : "width"), std::string::npos) << error;
    ExpectUnchanged();
  }
}

TEST(HopFileTest, LargestAndSmallestSidesAreAccepted) {
  // Each side reaches its limit while the other is 1, which keeps the buffer at 16,384 pixels.
  for (auto [w, h] : {std::pair{16384, 1}, std::pair{1, 16384}, std::pair{1, 1}}) {
    CPlivetDoc doc;
    std::string error;
    ASSERT_TRUE(doc.Load(SmallFile(w, h), error)) << error;
    EXPECT_EQ(doc.m_pixels.size(), static_cast<std::size_t>(w) * h);
  }
}

TEST(HopFileTest, BytesAfterTheFormulaAreIgnored) {
  Bytes file = SmallFile(10, 20);
  const Bytes exact = file;
  // The four 0xFF bytes could pass for the start of a long text, so a reader that went on after
  // the formula would fail here.
  file.insert(file.end(), {0xFF, 0xFF, 0xFF, 0xFF, 'j', 'u', 'n', 'k'});
  CPlivetDoc doc;
  std::string error;
  ASSERT_TRUE(doc.Load(file, error)) << error;
  // The extra bytes are not kept either: saving gives the file without them.
  EXPECT_EQ(DocumentBytes(doc), exact);
}

TEST(HopFileTest, LoadGivesAZeroBufferOfTheFileSize) {
  CPlivetDoc doc;
  // Nonzero beforehand, so the zeros found later must come from the load. The new size of 700,000
  // pixels also differs from the 480,000 of a new document.
  std::fill(doc.m_pixels.begin(), doc.m_pixels.end(), 0xFFFFFFu);
  std::string error;
  ASSERT_TRUE(doc.Load(SmallFile(1000, 700), error)) << error;
  EXPECT_EQ(doc.m_width, 1000);
  EXPECT_EQ(doc.m_height, 700);
  // Fatal because the check for zeros would also pass on an empty buffer.
  ASSERT_EQ(doc.m_pixels.size(), 700000u);
  EXPECT_TRUE(
      std::all_of(doc.m_pixels.begin(), doc.m_pixels.end(), [](Colorref v) { return v == 0; }));
}

// Names that match no formula or plot mode are data, not errors.
TEST(HopFileTest, UnknownNamesAreLoadedUnchanged) {
  ByteBuilder b = FixedPart(8, 8);
  // One name differs from a known one only in its capitals, the other only by a space at the end;
  // neither may be corrected or trimmed.
  b.Short("overwrite (simple)").Short("Hopalong Formula 1 ");
  CPlivetDoc doc;
  std::string error;
  ASSERT_TRUE(doc.Load(b.bytes, error)) << error;
  EXPECT_EQ(doc.m_plotMode, "overwrite (simple)");
  EXPECT_EQ(doc.m_formula, "Hopalong Formula 1 ");
}

}  // namespace
