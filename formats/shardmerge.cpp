/*
 * Decides whether shards can be summed, then does the summing, as two separate steps that share no
 * state. The check renders each shard's parameters as listing text and compares them line by line
 * with the first shard's, then sweeps the orbit ranges in ascending order looking for a gap or an
 * overlap. It stops at the first problem and words it for the user. The adding takes its layout
 * from the grid alone and checks nothing, so the array must already match the grid's kind, size
 * and oversampling.
 */
#include "formats/shardmerge.h"

#include <algorithm>
#include <cstdint>
#include <numeric>

#include "engine/threadpool.h"
#include "formats/messagetext.h"
#include "formats/parameterfields.h"
#include "formats/parametertext.h"

namespace {

// `last` is exclusive, as in OrbitRange, but the message is inclusive: 0 and 4 give "orbits 0 to
// 3", 3 and 4 give "orbit 3".
std::string Orbits(int first, int last) {
  return last - first == 1 ? "orbit " + std::to_string(first)
                           : "orbits " + std::to_string(first) + " to " + std::to_string(last - 1);
}

// The value in a line of a listing as FormatParameterSet writes it (texts
// already quoted), shortened for a message.
std::string ValueOf(std::string_view line) {
  const std::size_t equals = line.find(" = ");
  return ShortenedForMessage(equals == std::string_view::npos ? line : line.substr(equals + 3));
}

// The text must end in a newline: without one, `end` would be npos and `end + 1` would wrap to 0,
// starting the loop over.
std::vector<std::string> LinesOf(const ParameterSet& q) {
  const std::string text = listing::FormatParameterSet(q);
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

}  // namespace

bool CheckShardsOfOneDocument(const std::vector<ShardSummary>& shards,
                              std::vector<std::size_t>& order, MergeFailure& failure) {
  // The same document: every field as the listing writes it, so that two
  // values are the same exactly when their texts are.
  const std::vector<listing::FieldInfo>& fields = listing::Fields();
  const std::vector<std::string> reference = LinesOf(shards[0].parameters);
  for (std::size_t i = 1; i < shards.size(); ++i) {
    const std::vector<std::string> lines = LinesOf(shards[i].parameters);
    // Line f is taken to be field f, so the listing must have one line per field, in the order of
    // Fields().
    for (std::size_t f = 0; f < fields.size() && f < lines.size(); ++f) {
      if (lines[f] == reference[f]) continue;
      failure.file = shards[i].name;
      failure.reason = "not a shard of the same document as " + shards[0].name + ": its " +
                       std::string(fields[f].name) + " is " + ValueOf(lines[f]) + ", not " +
                       ValueOf(reference[f]);
      return false;
    }
  }

  // Every orbit exactly once.
  order.resize(shards.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // Stable, so of shards with the same first orbit the one given later is reported as the repeat.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return shards[a].range.first < shards[b].range.first;
  });
  const int orbits = DensityOrbitCount(shards[0].parameters);
  // Orbits below `covered` are counted exactly once so far. With ranges 0:4 and 6:10, it is 4 when
  // 6 arrives, so orbits 4 to 5 are reported missing.
  int covered = 0;
  std::size_t coveredBy = 0;
  for (std::size_t k = 0; k < order.size(); ++k) {
    const ShardSummary& s = shards[order[k]];
    if (s.range.first > covered) {
      failure.file = s.name;
      failure.reason = "no shard counts " + Orbits(covered, s.range.first) + " of the " +
                       std::to_string(orbits) + " (this shard counts " +
                       Orbits(s.range.first, s.range.last) + ")";
      return false;
    }
    if (s.range.first < covered) {
      // The overlap ends with whichever range ends first: 2:5 after 0:10 repeats only orbits 2 to
      // 4.
      const int end = std::min(covered, s.range.last);
      failure.file = s.name;
      failure.reason = Orbits(s.range.first, end) + (end - s.range.first == 1 ? " is" : " are") +
                       " counted twice: " +
                       (s.name == shards[coveredBy].name ? "the shard is given twice"
                                                         : "here and in " + shards[coveredBy].name);
      return false;
    }
    // The range starts exactly at `covered` here, so its end can be taken without a maximum.
    covered = s.range.last;
    coveredBy = order[k];
  }
  if (covered < orbits) {
    failure.file = shards[order.back()].name;
    failure.reason = "no shard counts " + Orbits(covered, orbits) + " of the " +
                     std::to_string(orbits) + " (the last shard ends at orbit " +
                     std::to_string(covered - 1) + ")";
    return false;
  }
  return true;
}

void AddCountsRecords(const void* counts, DensityGrid& grid, int threads) {
  const auto os = static_cast<std::size_t>(grid.Oversample());
  const auto w = static_cast<std::size_t>(grid.Width());
  const auto h = static_cast<std::size_t>(grid.Height());
  if (threads > 0) ThreadPool::Shared().EnsureThreads(threads);
  if (grid.Kind() == DensityKind::Gradient) {
    // The input is packed, while a grid block advances by BlockWords(); the two strides are kept
    // apart. At oversample 2 a record is 7 words.
    const std::size_t record = os * os + 3;
    const std::size_t blockWords = grid.BlockWords();
    const auto* in = static_cast<const std::uint64_t*>(counts);
    std::uint64_t* blocks = grid.Blocks();
    ThreadPool::Shared().ParallelFor(
        h,
        [&](std::size_t y) {
          // Each task writes only its own row, so the additions need no lock.
          const std::uint64_t* from = in + y * w * record;
          std::uint64_t* to = blocks + y * w * blockWords;
          for (std::size_t x = 0; x < w; ++x, from += record, to += blockWords) {
            for (std::size_t k = 0; k < record; ++k) to[k] += from[k];
          }
        },
        threads);
    return;
  }
  const std::size_t row = w * os;
  const auto* in = static_cast<const std::uint32_t*>(counts);
  std::uint32_t* cells = grid.Counts();
  ThreadPool::Shared().ParallelFor(
      h * os,
      [&](std::size_t y) {
        const std::uint32_t* from = in + y * row;
        std::uint32_t* to = cells + y * row;
        for (std::size_t k = 0; k < row; ++k) {
          // Summed in 64 bits so that the limit can be seen: 4294967290 + 10 is stored as
          // 4294967295, where 32 bits would wrap to 4.
          const std::uint64_t sum = std::uint64_t{to[k]} + from[k];
          to[k] = static_cast<std::uint32_t>(std::min<std::uint64_t>(sum, UINT32_MAX));
        }
      },
      threads);
}
