// The ".hop" parameter file: the twenty-one fields of a ParameterSet as a
// flat run of little-endian values, width first, formula name last.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "archive.h"
#include "parameterset.h"

// The largest image side a file may ask for; the settings dialog allows 2000.
inline constexpr std::int32_t kMaxFileImageSide = 16384;

void WriteHop(ArchiveWriter& archive, const ParameterSet& p);
std::vector<std::uint8_t> HopBytes(const ParameterSet& p);

// Reads the fields in file order into `p`. On failure returns false with a
// reason in `error`; `p` then holds the fields read so far and must not be
// used. A width or height outside 1 to kMaxFileImageSide is refused.
bool ReadHop(ArchiveReader& archive, ParameterSet& p, std::string& error);
bool ReadHop(std::span<const std::uint8_t> bytes, ParameterSet& p, std::string& error);
