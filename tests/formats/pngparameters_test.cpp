// A plivet PNG carries every field of its parameters in its listing, the
// tone's included, and opens with them bit for bit; so does one that
// another tool saved again with the listing as zTXt or iTXt.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <cstring>
#include <string>
#include <string_view>

#include "formats/hopfile.h"
#include "formats/inputfile.h"
#include "formats/parameterfile.h"
#include "formats/parametertext.h"
#include "formats/pngfile.h"
#include "tests/support/files.h"

namespace {

TEST(PngParameters, TheToneFieldsOpenAsTheyWereSaved) {
  ScratchDir dir;
  ParameterSet p;
  p.m_width = 3;
  p.m_height = 2;
  p.m_plotMode = std::string(kPlotDensityGradient);
  // The quotes have to be escaped in the listing and come back bare, inside a name that is only
  // valid because the stops below go with it.
  p.m_palette = "Gimp's \"Flare\"";
  p.m_paletteStops = "0:#000000 0.1:#FF0000 1:#FFFFE0";
  p.m_paletteReversed = 1;
  p.m_exposure = "equalize";
  p.m_vibrancy = 1.0 / 3.0;
  p.m_background = 0x00102030;
  // Negative zero equals zero under ==, so only the byte comparison and the signbit check at the
  // end can tell whether the sign survived.
  p.m_smoothing = -0.0;
  // Six pixels for the 3 by 2 picture, the same size as the parameters give.
  PixelBuffer pixels(6, 0x00808080);
  std::string error;
  ASSERT_TRUE(WritePng(pixels, 3, 2, p, dir / "tone.png", error)) << error;
  LoadedParameters loaded;
  ParameterFileError loadError;
  ASSERT_TRUE(LoadParameterFile(dir / "tone.png", loaded, loadError, true)) << loadError.reason;
  EXPECT_EQ(HopBytes(loaded.parameters), HopBytes(p));
  EXPECT_EQ(loaded.parameters.m_palette, p.m_palette);
  EXPECT_EQ(loaded.parameters.m_paletteStops, p.m_paletteStops);
  EXPECT_EQ(loaded.parameters.m_exposure, "equalize");
  EXPECT_TRUE(std::signbit(loaded.parameters.m_smoothing));
}

std::uint32_t BigEndian32(const Bytes& bytes, std::size_t at) {
  // PNG stores its numbers with the high byte first. Each byte is widened to 32 unsigned bits
  // before the shift, as 0x80 or more shifted by 24 would overflow an int. The caller must make
  // sure that four bytes are there.
  return (std::uint32_t{bytes[at]} << 24) | (std::uint32_t{bytes[at + 1]} << 16) |
         (std::uint32_t{bytes[at + 2]} << 8) | std::uint32_t{bytes[at + 3]};
}

void AppendBigEndian(Bytes& out, std::uint32_t value) {
  for (const int shift : {24, 16, 8, 0}) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

Bytes Compressed(std::string_view text) {
  // The size goes in as the room in the buffer, an upper bound for this length of text, and comes
  // back as the number of bytes written, to which the buffer is then cut.
  uLongf size = compressBound(static_cast<uLong>(text.size()));
  Bytes out(size);
  compress(out.data(), &size, reinterpret_cast<const Bytef*>(text.data()),
           static_cast<uLong>(text.size()));
  out.resize(size);
  return out;
}

// `png` with its "plivet" tEXt chunk replaced by a chunk of `type` holding
// `data` (what follows the keyword and its NUL), as a tool that saves the
// file again writes it; the checksum made right.
Bytes WithTextAs(const Bytes& png, std::string_view type, const Bytes& data) {
  // The eight signature bytes come before the first chunk and are copied as they are.
  Bytes out(png.begin(), png.begin() + 8);
  // A chunk is 4 bytes of length, 4 of type, the data and 4 of checksum, so even an empty one
  // takes 12. The loop ends when fewer remain.
  for (std::size_t at = 8; at + 12 <= png.size();) {
    const std::size_t length = BigEndian32(png, at);
    const auto chunk = png.begin() + static_cast<std::ptrdiff_t>(at);
    // Comparing seven bytes takes in the NUL after the six letters, so a longer keyword that
    // merely begins the same way is not replaced.
    if (std::memcmp(png.data() + at + 4, "tEXt", 4) == 0 &&
        std::memcmp(png.data() + at + 8, "plivet", 7) == 0) {
      // The body begins with the type because the checksum covers type and data, though not the
      // length.
      Bytes body(type.begin(), type.end());
      body.insert(body.end(), {'p', 'l', 'i', 'v', 'e', 't', '\0'});
      body.insert(body.end(), data.begin(), data.end());
      // The length field counts the data alone, hence minus the 4 type bytes: with 100 bytes of
      // data the body is 4 + 7 + 100 = 111 bytes and the field says 107.
      AppendBigEndian(out, static_cast<std::uint32_t>(body.size() - 4));
      out.insert(out.end(), body.begin(), body.end());
      AppendBigEndian(
          out, static_cast<std::uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size()))));
    } else {
      out.insert(out.end(), chunk, chunk + static_cast<std::ptrdiff_t>(12 + length));
    }
    at += 12 + length;
  }
  return out;
}

Bytes Joined(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// Adds no closing NUL, so the callers put in each separator themselves.
Bytes Of(std::string_view text) { return Bytes(text.begin(), text.end()); }

ParameterSet Resaved() {
  ParameterSet p;
  p.m_width = 4;
  p.m_height = 3;
  p.m_plotMode = std::string(kPlotDensityGradient);
  p.m_gamma = 1.0 / 3.0;
  p.m_palette = "Magma";
  return p;
}

TEST(PngParameters, ATextSavedAgainAsZtxtOrItxtOpensTheSame) {
  ScratchDir dir;
  const ParameterSet p = Resaved();
  PixelBuffer pixels(12, 0x00405060);
  std::string error;
  ASSERT_TRUE(WritePng(pixels, 4, 3, p, dir / "plivet.png", error)) << error;
  const Bytes png = ReadBytes(dir / "plivet.png");
  const std::string text = listing::FormatParameterSet(p);
  // After the keyword, a zTXt chunk has one method byte and the stream. An iTXt chunk has a
  // compression flag, a method byte, a language tag and a translated keyword, each of these two
  // ended by a NUL, and then the text. The last case sets the flag and leaves both names empty.
  const struct {
    const char* name;
    const char* type;
    Bytes data;
  } cases[] = {
      {"zTXt", "zTXt", Joined({Bytes{0}, Compressed(text)})},
      {"iTXt", "iTXt", Joined({Bytes{0, 0}, Of("en"), Bytes{0}, Of("plivet"), Bytes{0}, Of(text)})},
      {"iTXt compressed", "iTXt", Joined({Bytes{1, 0}, Bytes{0}, Bytes{0}, Compressed(text)})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes resaved = WithTextAs(png, c.type, c.data);
    // Without this, a keyword that was not found would leave the file unchanged, and the checks
    // below would pass on the original tEXt chunk.
    ASSERT_NE(resaved, png);
    WriteBytes(dir / "resaved.png", resaved);
    LoadedParameters loaded;
    ParameterFileError loadError;
    ASSERT_TRUE(LoadParameterFile(dir / "resaved.png", loaded, loadError, true))
        << loadError.reason;
    EXPECT_EQ(HopBytes(loaded.parameters), HopBytes(p));
    EXPECT_EQ(loaded.parameters.m_palette, "Magma");
    EXPECT_EQ(loaded.picture, pixels);
  }
}

TEST(PngParameters, ACompressedTextThatIsDamagedOrTooLongIsRefused) {
  ScratchDir dir;
  PixelBuffer pixels(12, 0);
  std::string error;
  ASSERT_TRUE(WritePng(pixels, 4, 3, Resaved(), dir / "plivet.png", error)) << error;
  const Bytes png = ReadBytes(dir / "plivet.png");
  Bytes cut = Compressed(listing::FormatParameterSet(Resaved()));
  // Half a stream starts correctly but never reaches its end, so the failure shows only while
  // decompressing.
  cut.resize(cut.size() / 2);
  // One byte over the limit. A run of a single character compresses to a small fraction of its
  // size, so the chunk itself is far below the limit and only the decompressed length can trigger
  // the refusal.
  const std::string tooLong(kMaxParameterFileBytes + 1, '#');
  // Each row has one thing wrong. The unknown method comes with a good stream, so only the method
  // byte can be the cause, and the short iTXt ends inside its language tag, before any NUL.
  const struct {
    const char* name;
    const char* type;
    Bytes data;
    std::string reason;
  } cases[] = {
      {"cut stream", "zTXt", Joined({Bytes{0}, cut}),
       "the plivet parameters in it are damaged (their compressed text does not decompress)"},
      {"unknown method", "zTXt", Joined({Bytes{1}, Compressed("a = 1")}),
       "the plivet parameters in it are damaged (an unknown compression method)"},
      {"iTXt without its fields", "iTXt", Bytes{0, 0, 'e', 'n'},
       "the plivet parameters in it are damaged (an iTXt chunk cut short)"},
      {"over the limit", "iTXt", Joined({Bytes{1, 0, 0, 0}, Compressed(tooLong)}),
       "the plivet parameters in it are larger than 64 MiB, the most a parameter file may hold"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes resaved = WithTextAs(png, c.type, c.data);
    std::string reason;
    EXPECT_FALSE(ReadPngParameterText(resaved, reason).has_value());
    EXPECT_EQ(reason, c.reason);
  }
}

}  // namespace
