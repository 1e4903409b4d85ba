// plivet-render --merge: the shards of one document, checked against each
// other and summed into one grid.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "engine/density.h"
#include "formats/shardmerge.h"

struct ParameterSet;

// Reads every shard in `paths`, checks that they hold the same document in
// every field and that their ranges cover its orbits exactly once, then
// adds their counts into `grid` one shard at a time, in order of their
// ranges. `p` becomes the shards' document. Nothing is summed before every
// shard has passed the checks. `progress` hears after each shard summed
// (shards done, shards in all). A shard's pieces are added on at most
// `threads` threads (0: every thread of the pool). On failure returns false
// with the shard and the reason in `failure`. Throws std::bad_alloc when the
// grid cannot be allocated.
bool MergeShards(const std::vector<std::string>& paths, ParameterSet& p, DensityGrid& grid,
                 const std::function<void(int, int)>& progress, MergeFailure& failure,
                 int threads = 0);
