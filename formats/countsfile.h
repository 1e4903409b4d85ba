// The counts of a density pass as NumPy data, and shards: the counts of a
// range of the orbits, counted apart (on other machines) and summed later.
//
// A counts file is a NumPy .npy file (format version 1.0, little-endian,
// C order) that numpy.load opens without any other library:
//   - "Density (Simple)": uint32, shape (H x oversample, W x oversample),
//     one count per fine cell, row 0 at the top of the picture;
//   - "Density (Gradient)": uint64, shape (H, W, oversample^2 + 3): for each
//     picture pixel the counts of its cells, row by row, then the red, green
//     and blue sums of its hits' colours (at oversample 1, (H, W, 4)).
//
// A shard is a .npz file, a zip archive of stored .npy members that
// numpy.load opens:
//   counts.npy   the counts of the shard's orbits, as above;
//   params.npy   the document's listing (parametertext.h), one line an
//                element, as unicode strings;
//   range.npy    int64 [first, last]: the shard counts orbits first to
//                last - 1.
// Archives of more than 4 GiB use the ZIP64 records, as numpy's do.
//
// Every member is checked by its CRC-32 as it is read, and a shard is
// refused unless its counts have exactly the shape its document asks for
// and no more hits than its orbits have steps; a merge of such shards
// cannot overflow a count.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/density.h"
#include "engine/parameterset.h"

namespace counts {

// Writes the counts of `grid` as a .npy file to `file`; false when a write
// failed.
bool WriteCountsNpy(std::FILE* file, const DensityGrid& grid);

// Writes a shard: the counts of `grid` (the pass over `p` in `range`), the
// listing of `p` and the range. `zip64` writes the ZIP64 records even when
// nothing needs them (for tests); they are always written when a member or
// an offset passes 4 GiB. False when a write failed.
bool WriteShard(std::FILE* file, const DensityGrid& grid, const ParameterSet& p, OrbitRange range,
                bool zip64 = false);

// A shard as read by ReadShard: its document, its range, and where its
// counts lie in the file.
struct Shard {
  std::string path;
  ParameterSet parameters;
  std::vector<std::string> listing;  // the lines of params.npy
  OrbitRange range;
  std::uint64_t countsOffset = 0;  // of the member's bytes in the file
  std::uint64_t countsSize = 0;    // the member's bytes
  std::uint64_t countsHeader = 0;  // bytes of its .npy header
  std::uint32_t countsCrc = 0;
};

// Reads everything of the shard at `path` but its counts, and checks the
// counts' header against the document. On failure returns false with the
// reason in `error` ("not a shard: ...", "the shard is damaged: ...",
// "unexpected end of file: ...", or the system's reason); names and values
// from the file are shown as messagetext.h shortens them.
bool ReadShard(const std::string& path, Shard& shard, std::string& error);

// Adds the counts of `shard` to `grid` (Reset for shard.parameters), a few
// megabytes at a time, whose pieces are added side by side on at most
// `threads` threads of the pool (0: all of it). Simple counts stop at
// UINT32_MAX, as in the pass, so that shards add up to the grid of the
// whole pass. On failure (a wrong checksum, more hits than steps, a read
// error, an interruption) returns false with the reason in `error`; `grid`
// then holds a partial sum.
bool AddShardCounts(const Shard& shard, DensityGrid& grid, std::string& error, int threads = 0);

}  // namespace counts
