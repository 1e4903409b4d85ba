// The channels of a colour (0x00BBGGRR) and the colour of three channels.
// Every byte shuffle of a Colorref goes through these, so that the layout
// is written down once.
#pragma once

#include <cstdint>

#include "engine/pixelbuffer.h"

constexpr unsigned RedOf(Colorref c) { return c & 0xFFu; }
constexpr unsigned GreenOf(Colorref c) { return (c >> 8) & 0xFFu; }
constexpr unsigned BlueOf(Colorref c) { return (c >> 16) & 0xFFu; }

// The colour of three channels of 0-255 each.
constexpr Colorref RgbOf(unsigned red, unsigned green, unsigned blue) {
  return static_cast<Colorref>((red & 0xFFu) | ((green & 0xFFu) << 8) | ((blue & 0xFFu) << 16));
}

// The same colour written as 0xRRGGBB, as text and most other programs
// write it, and back.
constexpr std::uint32_t HexRgbOf(Colorref c) { return (RedOf(c) << 16) | (GreenOf(c) << 8) | BlueOf(c); }
constexpr Colorref ColourOfHexRgb(std::uint32_t rgb) {
  return RgbOf((rgb >> 16) & 0xFFu, (rgb >> 8) & 0xFFu, rgb & 0xFFu);
}

static_assert(RgbOf(0x12, 0x34, 0x56) == 0x563412u);
static_assert(HexRgbOf(0x563412u) == 0x123456u && ColourOfHexRgb(0x123456u) == 0x563412u);
