/*
 * Reads shard files, checks that they fit together and sums them into one density grid. The checks
 * go from readable files to equal parameters to orbit ranges without gap or overlap, and the first
 * failure names a shard and ends the merge. `p` and `grid` are written only after the checks, so a
 * failed check leaves both as they were, while a failure during the adding comes after both have
 * changed.
 */
#include "cli/mergeshards.h"

#include <algorithm>
#include <numeric>

#include "formats/countsfile.h"
#include "formats/messagetext.h"
#include "formats/parametertext.h"

namespace {

// `last` is exclusive: Orbits(3, 4) gives "orbit 3" and Orbits(0, 10) gives "orbits 0 to 9".
std::string Orbits(int first, int last) {
  return last - first == 1 ? "orbit " + std::to_string(first)
                           : "orbits " + std::to_string(first) + " to " + std::to_string(last - 1);
}

// The value in a line of a listing as FormatParameterSet writes it (texts
// already quoted), shortened for a message.
std::string ValueOf(std::string_view line) {
  // The first " = " is the separator, so a quoted text that holds another one stays whole.
  const std::size_t equals = line.find(" = ");
  return ShortenedForMessage(equals == std::string_view::npos ? line : line.substr(equals + 3));
}

}  // namespace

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

  // The same document: every field as the listing writes it, so that two
  // values are the same exactly when their texts are.
  const std::vector<listing::FieldInfo>& fields = listing::Fields();
  const auto linesOf = [](const ParameterSet& q) {
    const std::string text = listing::FormatParameterSet(q);
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < text.size();) {
      const std::size_t end = text.find('\n', at);
      lines.push_back(text.substr(at, end - at));
      at = end + 1;
    }
    return lines;
  };
  // The first path is the reference for all the others, so `paths` must not be empty.
  const std::vector<std::string> reference = linesOf(shards[0].parameters);
  for (std::size_t i = 1; i < shards.size(); ++i) {
    const std::vector<std::string> lines = linesOf(shards[i].parameters);
    // Line f is reported under the name of fields[f], which relies on the listing having one line
    // per field, in the order of listing::Fields().
    for (std::size_t f = 0; f < fields.size() && f < lines.size(); ++f) {
      if (lines[f] == reference[f]) continue;
      failure.file = paths[i];
      failure.reason = "not a shard of the same document as " + paths[0] + ": its " +
                       std::string(fields[f].name) + " is " + ValueOf(lines[f]) + ", not " +
                       ValueOf(reference[f]);
      return false;
    }
  }

  // Every orbit exactly once.
  std::vector<std::size_t> order(shards.size());
  // Indices are sorted, not the shards. The stable sort keeps shards with equal starts in the
  // order given, so a repeated shard is blamed on its later mention.
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return shards[a].range.first < shards[b].range.first;
  });
  const int orbits = DensityOrbitCount(shards[0].parameters);
  // Orbits 0 up to, but not including, `covered` are accounted for. After 0:4, a shard 6:10 leaves
  // orbits 4 to 5 missing, and a shard 2:6 counts orbits 2 to 3 twice.
  int covered = 0;
  std::size_t coveredBy = 0;
  for (std::size_t k = 0; k < order.size(); ++k) {
    const counts::Shard& s = shards[order[k]];
    if (s.range.first > covered) {
      failure.file = s.path;
      failure.reason = "no shard counts " + Orbits(covered, s.range.first) + " of the " +
                       std::to_string(orbits) + " (this shard counts " +
                       Orbits(s.range.first, s.range.last) + ")";
      return false;
    }
    if (s.range.first < covered) {
      // A shard may end inside the one before it: after 0:10, a shard 2:5 overlaps only in orbits
      // 2 to 4.
      const int end = std::min(covered, s.range.last);
      failure.file = s.path;
      failure.reason = Orbits(s.range.first, end) + (end - s.range.first == 1 ? " is" : " are") +
                       " counted twice: " +
                       (s.path == shards[coveredBy].path ? "the shard is given twice"
                                                         : "here and in " + shards[coveredBy].path);
      return false;
    }
    covered = s.range.last;
    coveredBy = order[k];
  }
  // The loop finds only gaps in front of a shard, so a missing tail shows up here.
  if (covered < orbits) {
    failure.file = shards[order.back()].path;
    failure.reason = "no shard counts " + Orbits(covered, orbits) + " of the " +
                     std::to_string(orbits) + " (the last shard ends at orbit " +
                     std::to_string(covered - 1) + ")";
    return false;
  }

  // Set before the grid is allocated, so that a caller catching std::bad_alloc can describe the
  // memory this document needs.
  p = shards[0].parameters;
  grid.Reset(p);
  for (std::size_t k = 0; k < order.size(); ++k) {
    const counts::Shard& s = shards[order[k]];
    if (!counts::AddShardCounts(s, grid, failure.reason, threads)) {
      failure.file = s.path;
      return false;
    }
    if (progress) progress(static_cast<int>(k + 1), static_cast<int>(order.size()));
  }
  return true;
}
