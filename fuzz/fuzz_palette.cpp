// Feeds arbitrary bytes to the palette readers: GIMP gradients and palettes
// (told apart by the first line) and the text form of a palette. Whatever
// the input, a reader either gives a palette of 2 to 256 stops whose text
// form reads back bit for bit, or refuses with a reason that names the line
// (the files) or the stop or segment (the text form).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "formats/paletteformats.h"

namespace {

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "plivet_fuzz_palette: %s\n", what);
  std::abort();
}

void CheckPalette(const Palette& palette) {
  const std::size_t n = palette.Stops().size();
  if (palette.IsGradient()) {
    const std::size_t segments = palette.Segments().size();
    if (segments < 1 || segments > kMaxGradientSegments) Fail("a gradient with too many segments");
  } else if (n < kMinPaletteStops || n > kMaxPaletteStops) {
    Fail("a palette with too few or many stops");
  }
  std::string error;
  const auto back = ParsePalette(FormatPalette(palette), error);
  if (!back) Fail("the text form of a palette could not be read back");
  if (!(*back == palette)) Fail("the text form of a palette read back otherwise");
  for (const double t : {0.0, 0.3, 0.5, 1.0}) {
    if (palette.ColourAt(t) > 0xFFFFFFu) Fail("a colour with a top byte");
  }
  if (!(palette.Reversed().Reversed().Stops().size() == n)) Fail("reversed lost stops");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > kMaxPaletteFileBytes) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string error;
  if (const auto read = ReadPaletteText(text, error)) {
    CheckPalette(read->palette);
  } else if (!error.starts_with("line ")) {
    Fail("a refused palette file does not name the line");
  }
  error.clear();
  if (const auto parsed = ParsePalette(text, error)) {
    CheckPalette(*parsed);
  } else if (!error.starts_with("stop ") && error != "no stops" &&
             !error.starts_with("a palette has 2 to 256 stops") && !error.starts_with("segment ") &&
             error != "a gradient with no segments") {
    Fail("a refused palette text does not name the stop or the segment");
  }
  return 0;
}
