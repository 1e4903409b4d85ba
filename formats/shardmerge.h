// The merge of shards, wherever their counts come from: files read by
// plivet-render --merge, or arrays handed over in memory by the Python
// module. The shards must hold one document in every field and count each
// of its orbits exactly once; their counts then add up to the counts of
// one pass.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "engine/density.h"
#include "engine/parameterset.h"

struct MergeFailure {
  std::string file;    // the shard at fault
  std::string reason;  // what is wrong with it
};

// What the checks need of a shard: how messages name it, its document and
// the orbits it counts.
struct ShardSummary {
  std::string name;
  ParameterSet parameters;
  OrbitRange range;
};

// Checks that `shards` (at least one) hold the same document in every
// field, as the listing writes them, and that their ranges cover its
// orbits exactly once. On success `order` holds the shards' positions in
// order of their ranges, the order in which they are summed; on failure
// returns false with the shard and the reason in `failure`.
bool CheckShardsOfOneDocument(const std::vector<ShardSummary>& shards,
                              std::vector<std::size_t>& order, MergeFailure& failure);

// Adds counts laid out as a counts file holds them (counts::WriteCountsNpy:
// simple counts cell by cell, gradient records of oversample^2 + 3 words
// pixel by pixel) to `grid`. Simple counts stop at UINT32_MAX, as in the
// pass. Rows are added side by side on at most `threads` threads of the
// pool (0: all of it).
void AddCountsRecords(const void* counts, DensityGrid& grid, int threads = 0);
