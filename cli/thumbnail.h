// plivet-render --thumbnail SIZE: the parameters of a picture's thumbnail,
// for the file managers' thumbnailer (packaging/plivet.thumbnailer).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "engine/parameterset.h"

// The most steps a thumbnail runs in all (iterations times orbits), so that
// a file manager has any picture within a second: at about 30 million steps
// a second on one processor, with the program's start and the PNG, a few
// tenths of a second.
inline constexpr std::int64_t kThumbnailSteps = 6'000'000;

// "SIZE": a whole number of pixels from 1 to kMaxImageSide; nothing
// otherwise.
std::optional<int> ParseThumbnailSize(std::string_view text);

// Makes `p` the parameters of its thumbnail: the same window drawn with the
// picture's shape fitted into `size` x `size` pixels (a picture that fits
// already keeps its size), its iterations cut to kThumbnailSteps over all
// orbits, and the smoothing radius scaled with its side.
void FitThumbnail(ParameterSet& p, int size);
