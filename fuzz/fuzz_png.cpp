// Feeds arbitrary bytes to the loader of parameter files as a plivet PNG, as
// File Open and every input of plivet-render read one: the chunks are walked
// to the "plivet" text, whose checksum is checked and whose listing is read,
// and a small image is decoded as File Open shows it. Whatever the input,
// the load either succeeds with the parameters of the listing in the file
// (which survive their own listing bit for bit) and a picture that is empty
// or exactly width x height, or fails with a reason and leaves what it was
// read into as it was.
//
// Mutated bytes rarely keep a chunk's checksum right, so each input is also
// tried with every checksum made right: the mutations then reach the
// listing's reader and libpng's decoder instead of stopping at the check.
#include <zlib.h>

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/parameterset.h"
#include "formats/hopfile.h"
#include "formats/parameterfile.h"
#include "formats/parametertext.h"
#include "formats/pngfile.h"

namespace {

// Images decoded per input at most (width x height): larger ones are left
// to the chunk walk, so that the fuzzer spends its time on the parsing.
constexpr std::uint64_t kLargestPictureToDecode = std::uint64_t{1} << 16;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "plivet_fuzz_png: %s\n", what);
  std::abort();
}

std::uint32_t Be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         std::uint32_t{p[3]};
}

void PutBe32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
}

// The bytes with the checksum of every whole chunk made right.
std::vector<std::uint8_t> WithChecksums(std::span<const std::uint8_t> bytes) {
  std::vector<std::uint8_t> fixed(bytes.begin(), bytes.end());
  std::size_t at = 8;
  while (fixed.size() >= at + 12) {
    const std::uint32_t length = Be32(fixed.data() + at);
    if (length > fixed.size() - at - 12) break;
    const uLong crc =
        ::crc32(::crc32(0L, Z_NULL, 0), fixed.data() + at + 4, static_cast<uInt>(length + 4));
    PutBe32(fixed.data() + at + 8 + length, static_cast<std::uint32_t>(crc));
    at += 12 + std::size_t{length};
  }
  return fixed;
}

// The image's sides as its IHDR chunk gives them, when it comes first.
bool ImageSides(std::span<const std::uint8_t> bytes, std::uint32_t& width, std::uint32_t& height) {
  if (bytes.size() < 24 ||
      std::string_view(reinterpret_cast<const char*>(bytes.data() + 12), 4) != "IHDR") {
    return false;
  }
  width = Be32(bytes.data() + 16);
  height = Be32(bytes.data() + 20);
  return true;
}

void CheckListingRoundTrip(const ParameterSet& p) {
  const std::string text = listing::FormatParameterSet(p);
  ParameterSet back;
  std::string error;
  if (!listing::ParseParameterText(text, back, error)) Fail("a listing could not be read back");
  if (HopBytes(back) != HopBytes(p)) Fail("a listing read back changed a field");
}

void Check(std::span<const std::uint8_t> bytes) {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  const bool small = ImageSides(bytes, width, height) && width > 0 && height > 0 &&
                     std::uint64_t{width} * height <= kLargestPictureToDecode;

  // What a failed load must leave alone.
  LoadedParameters loaded;
  loaded.parameters.m_width = 4321;
  loaded.picture.assign(3, Colorref{0xABCDEF});
  ParameterFileError error;
  const bool ok = ParseParameterFile("fuzz.png", bytes, loaded, error, small);
  if (!ok) {
    if (error.reason.empty()) Fail("a refused PNG gave no reason");
    if (!ParameterFileMessage("fuzz.png", error).starts_with("fuzz.png")) {
      Fail("a refusal's message does not name the file");
    }
    if (loaded.parameters.m_width != 4321 || loaded.picture.size() != 3) {
      Fail("a refused PNG changed what it was read into");
    }
    if (error.noParameters && error.reason != "holds no plivet parameters") {
      Fail("a PNG without parameters gave another reason");
    }
  } else {
    if (loaded.kind != ParameterFileKind::Png) Fail("a PNG was read as another kind of file");
    // The parameters are those of the listing in the file.
    std::string textError;
    const std::optional<std::string> text = ReadPngParameterText(bytes, textError);
    if (!text) Fail("a PNG loaded whose listing cannot be read");
    ParameterSet direct;
    std::string listingError;
    if (!listing::ParseParameterText(*text, direct, listingError)) {
      Fail("a PNG loaded whose listing is refused");
    }
    if (HopBytes(direct) != HopBytes(loaded.parameters)) Fail("a PNG loaded other parameters");
    CheckListingRoundTrip(loaded.parameters);
    const std::size_t count = static_cast<std::size_t>(loaded.parameters.m_width) *
                              static_cast<std::size_t>(loaded.parameters.m_height);
    if (!loaded.picture.empty() && loaded.picture.size() != count) {
      Fail("a PNG's picture is not width x height");
    }
  }

  // The picture alone, at the sides the image claims.
  if (small) {
    PixelBuffer pixels(1, Colorref{0x123456});
    if (ReadPngPicture(bytes, static_cast<int>(width), static_cast<int>(height), pixels)) {
      if (pixels.size() != std::size_t{width} * height) Fail("a decoded picture has another size");
    } else if (pixels.size() != 1 || pixels[0] != 0x123456) {
      Fail("a picture that was not decoded changed the pixels");
    }
  }
}

}  // namespace

// Qt sets up its image formats on first use; done here, that is not taken
// for memory a single input leaked.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  QImage image(2, 2, QImage::Format_RGB32);
  image.fill(0x336699);
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  PixelBuffer pixels;
  ReadPngPicture(std::span(reinterpret_cast<const std::uint8_t*>(png.constData()),
                           static_cast<std::size_t>(png.size())),
                 2, 2, pixels);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  if (!IsPng(bytes)) return 0;  // the .hop and listing harnesses read the rest
  Check(bytes);
  const std::vector<std::uint8_t> fixed = WithChecksums(bytes);
  if (!std::equal(fixed.begin(), fixed.end(), bytes.begin())) Check(fixed);
  return 0;
}
