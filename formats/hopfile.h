// The ".hop" parameter file: the twenty-one classic fields of a ParameterSet
// as a flat run of little-endian values, width first, formula name last;
// then, only when a document needs it, the extension block with the density
// fields. Older readers ignore the bytes after the formula name.
//
// The extension block: the four bytes "PLVX", a 32-bit little-endian length
// of what follows, then gamma (double), brightness (double), oversample
// (int32), orbits (int32), spread (double). A later version appends its own
// fields and makes the length larger; a reader skips what it does not know.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "engine/parameterset.h"
#include "formats/archive.h"

// The largest image side a file may ask for.
inline constexpr std::int32_t kMaxFileImageSide = kMaxImageSide;

inline constexpr std::uint8_t kHopExtensionTag[4] = {'P', 'L', 'V', 'X'};
// The payload of the block this version writes.
inline constexpr std::uint32_t kHopExtensionLength = 32;

// True when `p` cannot be stored in the classic fields alone: a density plot
// mode, or a density field that is not its default (bit for bit).
bool NeedsHopExtension(const ParameterSet& p);

void WriteHop(ArchiveWriter& archive, const ParameterSet& p);
std::vector<std::uint8_t> HopBytes(const ParameterSet& p);

// Reads the fields in file order into `p`. On failure returns false with a
// reason in `error`; `p` then holds the fields read so far and must not be
// used. A width or height outside 1 to kMaxFileImageSide is refused. Bytes
// after the formula name that start with the extension tag must hold a whole
// block with every field in its range; any other trailing bytes are ignored,
// and the density fields keep their defaults.
bool ReadHop(ArchiveReader& archive, ParameterSet& p, std::string& error);
bool ReadHop(std::span<const std::uint8_t> bytes, ParameterSet& p, std::string& error);
