// A colour as text, "#RRGGBB": how the listing, a palette's stops and the
// module for Python write a colour, and read it back.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "engine/pixelbuffer.h"

namespace listing {

// "#RRGGBB" of the colour's three channels, upper-case hex digits; the top
// byte is not written.
std::string HexColourText(Colorref colour);

// "#RRGGBB", hex digits in either case, as 0x00BBGGRR; nothing for any other
// text.
std::optional<Colorref> ParseHexColour(std::string_view text);

}  // namespace listing
