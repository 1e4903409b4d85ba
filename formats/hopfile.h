// The ".hop" parameter file: the twenty-one classic fields of a ParameterSet
// as a flat run of little-endian values, width first, formula name last;
// then, only when a document needs it, the extension block with the density
// and tone fields. Older readers ignore the bytes after the formula name.
//
// The extension block: the four bytes "PLVX", a 32-bit little-endian length
// of what follows, then the fields the field table places in it (see
// FieldInfo::hopBlock in parameterfields.h), doubles, int32s and colours as
// in the classic part, texts with their length prefix. The block as first
// written holds gamma (double), brightness (double), oversample (int32),
// orbits (int32) and spread (double); fields added later follow them, part
// by part. A block that ends where a part ends comes from a version before
// the parts after it, whose fields then take the values such a file had; a
// later version appends its own fields and makes the length larger, and a
// reader skips what it does not know.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "engine/fieldranges.h"
#include "formats/archive.h"

struct ParameterSet;

// The largest image side a file may ask for.
inline constexpr std::int32_t kMaxFileImageSide = kMaxImageSide;

inline constexpr std::uint8_t kHopExtensionTag[4] = {'P', 'L', 'V', 'X'};
// The payload of the block as first written, the least a block holds.
inline constexpr std::uint32_t kHopExtensionLength = 32;

// True when `p` cannot be stored in the classic fields alone: a density plot
// mode, or a field of the block that is not its default (bit for bit).
bool NeedsHopExtension(const ParameterSet& p);

void WriteHop(ArchiveWriter& archive, const ParameterSet& p);
std::vector<std::uint8_t> HopBytes(const ParameterSet& p);

// Reads the fields in file order into `p`. On failure returns false with a
// reason in `error`; `p` then holds the fields read so far and must not be
// used. A width or height outside 1 to kMaxFileImageSide is refused. Bytes
// after the formula name that start with the extension tag must hold a whole
// block with every field in its range; any other trailing bytes are ignored,
// and the fields of the block keep their defaults.
bool ReadHop(ArchiveReader& archive, ParameterSet& p, std::string& error);
bool ReadHop(std::span<const std::uint8_t> bytes, ParameterSet& p, std::string& error);
