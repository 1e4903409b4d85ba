// Feeds arbitrary bytes to the shard reader as a file. Whatever the input,
// ReadShard either fails with a reason or gives a density document with a
// range inside its orbits; AddShardCounts then either fails with a reason
// or adds counts that hold no more hits than the range has steps.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/parameterset.h"
#include "formats/countsfile.h"

namespace {

// Grids larger than this are checked through the reader alone.
constexpr std::size_t kLargestGrid = std::size_t{1} << 22;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "plivet_fuzz_shard: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = "plivet-fuzz-shard-" + std::to_string(::getpid()) + ".npz";
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) Fail("cannot write the input file");
  if (size > 0 && std::fwrite(data, 1, size, file) != size) Fail("cannot write the input file");
  std::fclose(file);

  counts::Shard shard;
  std::string error;
  if (!counts::ReadShard(path, shard, error)) {
    if (error.empty()) Fail("a refused shard without a reason");
    return 0;
  }
  const ParameterSet& p = shard.parameters;
  if (!PlotModeOf(p).keepsCounts) Fail("a shard of a classic plot mode");
  if (shard.range.first < 0 || shard.range.first >= shard.range.last ||
      shard.range.last > DensityOrbitCount(p)) {
    Fail("a range outside the orbits");
  }
  if (DensityGrid::BytesFor(p) > kLargestGrid) return 0;
  DensityGrid grid;
  grid.Reset(p);
  if (!counts::AddShardCounts(shard, grid, error, 1)) {
    if (error.empty()) Fail("counts refused without a reason");
    return 0;
  }
  std::uint64_t hits = 0;
  for (int y = 0; y < grid.Height(); ++y) {
    for (int x = 0; x < grid.Width(); ++x) hits += grid.PixelHits(x, y);
  }
  const std::uint64_t steps = static_cast<std::uint64_t>(std::max(p.m_iterations, 0)) *
                              static_cast<std::uint64_t>(shard.range.last - shard.range.first);
  if (hits > steps) Fail("more hits than steps");
  return 0;
}
