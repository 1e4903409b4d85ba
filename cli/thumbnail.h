// plivet-render --thumbnail SIZE: the parameters of a picture's thumbnail,
// for the file managers' thumbnailer (packaging/plivet.thumbnailer).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "engine/pixelbuffer.h"

struct ParameterSet;

// The most steps a thumbnail runs in all (iterations times orbits), so that
// a file manager has any picture within a second: at about 30 million steps
// a second on one processor, with the program's start and the PNG, a few
// tenths of a second.
inline constexpr std::int64_t kThumbnailSteps = 6'000'000;
// A picture is drawn at up to this many times the thumbnail's size in each
// direction, never larger than itself, and shrunk, so that its colours are
// those of the picture seen small, not those its last points or a coarse
// grid of counts leave at the thumbnail's size; as many times as fit in
// kThumbnailMemory.
inline constexpr int kThumbnailSupersample = 4;
inline constexpr std::size_t kThumbnailMemory = std::size_t{64} << 20;

// "SIZE": a whole number of pixels from 1 to kMaxImageSide; nothing
// otherwise.
std::optional<int> ParseThumbnailSize(std::string_view text);

// The thumbnail's size, and how many times larger in each direction it is
// rendered.
struct ThumbnailPlan {
  int width = 0;
  int height = 0;
  int factor = 1;
};

// Makes `p` the parameters of the render of its thumbnail: the same window
// drawn with the picture's shape fitted into `size` x `size` pixels (a
// picture that fits already keeps its size), at `factor` times that size,
// its iterations cut to kThumbnailSteps over all orbits, and the smoothing
// radius scaled with its side.
ThumbnailPlan FitThumbnail(ParameterSet& p, int size);

// The rendered `pixels` of `p` shrunk to the thumbnail, each pixel the
// mean of its factor x factor block rounded to the nearest, and `p` given
// the thumbnail's size and smoothing radius.
void ShrinkThumbnail(PixelBuffer& pixels, ParameterSet& p, const ThumbnailPlan& plan);
