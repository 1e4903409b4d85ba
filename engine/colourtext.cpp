/*
 * Writes a colour as # and six hex digits and parses that form back, refusing anything else.
 */
#include "engine/colourtext.h"

#include <cstdio>

#include "engine/colourchannels.h"
#include "engine/numbertext.h"

namespace listing {

std::string HexColourText(Colorref colour) {
  // Seven characters and the terminating zero; HexRgbOf yields at most 24 bits, so nothing is cut.
  char text[8];
  std::snprintf(text, sizeof text, "#%06X", static_cast<unsigned>(HexRgbOf(colour)));
  return text;
}

std::optional<Colorref> ParseHexColour(std::string_view text) {
  if (text.size() != 7 || text[0] != '#') return std::nullopt;
  std::uint32_t rgb = 0;
  for (std::size_t i = 1; i < 7; ++i) {
    const int digit = HexDigit(text[i]);
    if (digit < 0) return std::nullopt;
    rgb = (rgb << 4) | static_cast<std::uint32_t>(digit);
  }
  // 0xRRGGBB as written, 0x00BBGGRR as kept.
  return ColourOfHexRgb(rgb);
}

}  // namespace listing
