// Random and mutated parameter sets, and the searches built on them: the
// gallery's ranked candidates and plivet-render's --random pick. Candidate
// k of a search with seed S is made from its own stream StreamSeed(S, k),
// and candidates are screened on the program's thread pool in fixed blocks,
// so that a seed gives the same candidates on any machine and with any
// number of threads.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "engine/parameterset.h"
#include "engine/render.h"
#include "engine/screening.h"

// `base` with new random values for the start point and the parameters its
// formula reads (A to E, as the settings dialog enables them); everything
// else, the formula included, stays.
ParameterSet RandomCandidate(const ParameterSet& base, std::uint64_t seed, std::uint64_t index);

// `base` with the start point and the parameters its formula reads moved a
// little: each by up to `amount` times (its size plus a tenth), either way.
ParameterSet MutateCandidate(const ParameterSet& base, std::uint64_t seed, std::uint64_t index,
                             double amount = 0.05);

struct Candidate {
  std::uint64_t index = 0;  // its stream in the search
  ParameterSet parameters;
  Screening screening;
};

// The `wanted` best candidates that pass the screening, best first (ties by
// index), out of random candidates (or, with `mutate`, mutations of `base`)
// 0, 1, 2, ...; looks at no more than `limit` of them. `threads` caps the
// threads (0: the whole pool).
std::vector<Candidate> SearchCandidates(const ParameterSet& base, std::uint64_t seed, int wanted,
                                        bool mutate, int limit = 4096, int threads = 0);

// A gallery: candidates of a search and their thumbnails, width x height
// pixels each, rendered on the thread pool (one thumbnail a piece). A
// thumbnail shows its candidate with the window fitted at that size,
// `iterations` clamped to 20,000 .. 200,000, as a "Density (Simple)" picture
// of one orbit at oversample 2. A short screening cannot see an orbit that
// drifts off later (a blob that grows arms along the axes, say), so the six
// times `count` best candidates are rendered, and those whose thumbnail
// lights at least the smaller of 5% of its pixels and a quarter of its
// iterations make the pool. Out of the pool `count` are picked for variety
// (PickForVariety), the best-screened first.
struct Gallery {
  std::vector<Candidate> candidates;
  std::vector<PixelBuffer> thumbnails;
};
Gallery MakeGallery(const ParameterSet& base, std::uint64_t seed, bool mutate, int count,
                    int width, int height, int threads = 0);

// What a thumbnail looks like, coarsely, for telling pictures apart: over a
// grid of kMaskColumns x kMaskRows cells of the picture, the share of each
// cell's pixels that are lit, then the mean over each cell's pixels of
// (hits / the most any pixel has)^(1/8). Made from integer counts with / and
// sqrt only.
inline constexpr int kMaskColumns = 16;
inline constexpr int kMaskRows = 12;
using VisualMask = std::vector<double>;  // 2 x kMaskColumns x kMaskRows values, or empty

// How alike two masks are, from 0 (nothing in common) to 1 (the same): the
// sum of the smaller of each pair of values over the sum of the larger.
double MaskLikeness(const VisualMask& a, const VisualMask& b);

// The positions of `count` picks out of a pool in search order (best score
// first): the first, then each time the one with the highest
// score / best score - kVarietyWeight x (its likeness to the nearest pick so
// far), ties to the earlier one; a candidate at least kNearCopy alike to a
// pick comes only after all the others. Fewer when the pool is smaller.
inline constexpr double kVarietyWeight = 1.5;
inline constexpr double kNearCopy = 0.85;
std::vector<std::size_t> PickForVariety(const std::vector<double>& scores,
                                        const std::vector<VisualMask>& masks, int count);

struct Thumbnail {
  PixelBuffer pixels;
  std::int64_t lit = 0;  // pixels with hits
  std::int64_t iterations = 0;
  VisualMask mask;  // empty when there was no memory for the picture
};
Thumbnail RenderThumbnail(const ParameterSet& candidate, int width, int height);

// A gallery's thumbnail as the document would show its candidate: `shown`
// (the candidate in the document's plot mode, colours, palette and tone) at
// width x height, with the window fitted there, its iterations clamped to
// 20,000 .. 200,000 and at most kShownThumbnailOrbits orbits. On the calling
// thread; black when there is no memory for it.
inline constexpr std::int32_t kShownThumbnailOrbits = 4;
PixelBuffer RenderShownThumbnail(const ParameterSet& shown, int width, int height);

// plivet-render --random: random candidates are screened 256 at a time;
// the pick is the best of the first such round (by score, ties by index)
// that passes the screening and, with its window fitted at the document's
// size and iteration count, lights at least the smaller of 2% of the pixels
// and a quarter of the iterations. Nothing when none of `limit` does, or
// when `stop` returns true: it is asked between rounds and candidates and
// every kProgressInterval iterations of an orbit's fit and count.
std::optional<ParameterSet> RandomPick(const ParameterSet& document, std::uint64_t seed,
                                       int limit = 20000, int threads = 0,
                                       const std::function<bool()>& stop = {});

// Whether `p` lights enough of its picture for a pick: at least the smaller
// of 2% of the pixels and a quarter of the iterations. `progress` as for
// ReportOrbit; a stopped count says nothing.
bool LightsEnough(const ParameterSet& p, const RenderProgress& progress = {});
