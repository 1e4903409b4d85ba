// Palettes as text and as files.
//
// The text form, "0:#440154 0.25:#3B528B 1:#FDE725" (FormatPalette and
// ParsePalette), is the engine's (engine/palettetext.h): a document's tone
// reads it back there.
//
// The files are GIMP's: a gradient (.ggr) is kept as its segments, which
// the palette evaluates as GIMP does (engine/palette.h); a palette (.gpl)
// becomes its colours, evenly spaced from 0 to 1. Both are
// files from elsewhere: each is read within a size limit, every count is
// checked before it is used, and a damaged file is refused with the line it
// failed on ("line N: ...").
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "engine/palette.h"
#include "engine/palettetext.h"

// The largest palette file read; GIMP's own are a few kilobytes.
inline constexpr std::size_t kMaxPaletteFileBytes = std::size_t{1} << 20;

struct NamedPalette {
  std::string name;  // from the file's "Name:" line; empty when it has none
  Palette palette;
};

// A GIMP gradient ("GIMP Gradient", an optional "Name:" line, the number of
// segments, then one line per segment). Alpha is not kept, and an endpoint
// that follows GIMP's foreground or background colour takes the colour the
// file stores for it.
std::optional<NamedPalette> ReadGimpGradient(std::string_view text, std::string& error);
// A GIMP palette ("GIMP Palette", optional "Name:" and "Columns:" lines,
// '#' comments, then one "R G B name" line per colour): 2 to 4097 colours;
// more than 256 are kept whole as a gradient of RGB ramps from each colour
// to the next.
std::optional<NamedPalette> ReadGimpPalette(std::string_view text, std::string& error);
// Either of the two, told apart by the first line.
std::optional<NamedPalette> ReadPaletteText(std::string_view text, std::string& error);
// The file `path`, with the rules of every file the user names (see
// inputfile.h) and at most kMaxPaletteFileBytes.
std::optional<NamedPalette> ReadPaletteFile(const std::string& path, std::string& error);
