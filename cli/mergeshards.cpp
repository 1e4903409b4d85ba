/*
 * Merging makes three passes over the shards, reading them all, checking their summaries together
 * and then summing, so a shard that cannot be read or does not fit ends the merge before `p` or
 * `grid` is touched.
 */
#include "cli/mergeshards.h"

#include "formats/countsfile.h"

bool MergeShards(const std::vector<std::string>& paths, ParameterSet& p, DensityGrid& grid,
                 const std::function<void(int, int)>& progress, MergeFailure& failure,
                 int threads) {
  std::vector<counts::Shard> shards(paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (!counts::ReadShard(paths[i], shards[i], failure.reason)) {
      failure.file = paths[i];
      return false;
    }
  }

  std::vector<ShardSummary> summaries(shards.size());
  for (std::size_t i = 0; i < shards.size(); ++i) {
    summaries[i] = {shards[i].path, shards[i].parameters, shards[i].range};
  }
  std::vector<std::size_t> order;
  if (!CheckShardsOfOneDocument(summaries, order, failure)) return false;

  p = shards[0].parameters;
  grid.Reset(p);
  for (std::size_t k = 0; k < order.size(); ++k) {
    // `order` holds indexes into `shards`: with an order of 2, 0, 1 the third path given is summed
    // first.
    const counts::Shard& s = shards[order[k]];
    if (!counts::AddShardCounts(s, grid, failure.reason, threads)) {
      failure.file = s.path;
      return false;
    }
    if (progress) progress(static_cast<int>(k + 1), static_cast<int>(order.size()));
  }
  return true;
}
