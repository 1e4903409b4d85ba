// The palettes the program ships, by name. "Classic" comes first and is the
// default: it stands for the picture's own Colors 1 to 4, toned as they have
// always been, and so has no stops of its own. Each other name is a palette:
// the published colour maps (viridis, magma, inferno, plasma, cividis,
// turbo) taken from their published tables, and ramps of the program's own.
// docs/palettes.md gives each one's source and licence.
#pragma once

#include <string_view>
#include <vector>

#include "engine/palette.h"

inline constexpr std::string_view kClassicPaletteName = "Classic";

struct BuiltinPalette {
  std::string_view name;  // as shown and stored
  Palette palette;
};

// Every palette but "Classic", in the order a list shows them.
const std::vector<BuiltinPalette>& BuiltinPalettes();

// "Classic" and then every name of BuiltinPalettes(), in order.
std::vector<std::string_view> BuiltinPaletteNames();

// True for "Classic" and every built-in palette's name; names are compared
// without regard to ASCII case.
bool IsBuiltinPaletteName(std::string_view name);

// The built-in palette of that name (ASCII case aside); null for "Classic",
// which has no stops, and for a name the program does not know.
const BuiltinPalette* FindBuiltinPalette(std::string_view name);
