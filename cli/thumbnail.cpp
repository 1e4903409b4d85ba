#include "cli/thumbnail.h"

#include <algorithm>
#include <charconv>
#include <cstddef>

#include "engine/density.h"
#include "engine/memorybudget.h"
#include "engine/parameterset.h"

std::optional<int> ParseThumbnailSize(std::string_view text) {
  int size = 0;
  const char* end = text.data() + text.size();
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  const auto result = std::from_chars(text.data(), end, size);
  if (result.ec != std::errc{} || result.ptr != end || size < 1 || size > kMaxImageSide) {
    return std::nullopt;
  }
  return size;
}

ThumbnailPlan FitThumbnail(ParameterSet& p, int size) {
  const std::int64_t width = std::max(p.m_width, 1);
  const std::int64_t height = std::max(p.m_height, 1);
  const std::int64_t side = std::max(width, height);
  std::int64_t newWidth = width;
  std::int64_t newHeight = height;
  if (side > size) {
    // The long side becomes `size`, the short one its share, rounded to
    // the nearest pixel and at least one.
    const auto share = [&](std::int64_t length) {
      return std::max<std::int64_t>(1, (2 * length * size + side) / (2 * side));
    };
    newWidth = width == side ? size : share(width);
    newHeight = height == side ? size : share(height);
  }
  // Every step of the orbit, up to the bound: an orbit that wanders
  // outwards reaches its outer parts only late, so fewer steps would draw
  // another picture.
  const std::int64_t orbits = PlotModeOf(p).density ? DensityOrbitCount(p) : 1;
  const std::int64_t most = std::max<std::int64_t>(1, kThumbnailSteps / orbits);
  if (p.m_iterations > most) p.m_iterations = static_cast<std::int32_t>(most);
  // The largest factor that keeps the render within the picture and its
  // memory within kThumbnailMemory.
  const double smoothing = p.m_smoothing;
  std::int64_t factor = std::clamp<std::int64_t>(std::min(width / newWidth, height / newHeight), 1,
                                                 kThumbnailSupersample);
  for (;; --factor) {
    p.m_width = static_cast<std::int32_t>(newWidth * factor);
    p.m_height = static_cast<std::int32_t>(newHeight * factor);
    // The smoothing radius is in pixels of the render.
    if (smoothing > 0 && std::max(p.m_width, p.m_height) < side) {
      p.m_smoothing = smoothing * std::max(p.m_width, p.m_height) / static_cast<double>(side);
    }
    if (factor == 1 || PictureMemoryBytes(p, 1) <= kThumbnailMemory) break;
  }
  return {static_cast<int>(newWidth), static_cast<int>(newHeight), static_cast<int>(factor)};
}

void ShrinkThumbnail(PixelBuffer& pixels, ParameterSet& p, const ThumbnailPlan& plan) {
  if (plan.factor > 1) {
    const std::size_t k = static_cast<std::size_t>(plan.factor);
    const std::size_t width = static_cast<std::size_t>(plan.width);
    const std::size_t rendered = width * k;
    const std::uint32_t cells = static_cast<std::uint32_t>(k * k);
    for (std::size_t y = 0; y < static_cast<std::size_t>(plan.height); ++y) {
      for (std::size_t x = 0; x < width; ++x) {
        std::uint32_t sums[3] = {0, 0, 0};
        for (std::size_t dy = 0; dy < k; ++dy) {
          const Colorref* row = pixels.data() + (y * k + dy) * rendered + x * k;
          for (std::size_t dx = 0; dx < k; ++dx) {
            for (int c = 0; c < 3; ++c) sums[c] += (row[dx] >> (8 * c)) & 0xFF;
          }
        }
        Colorref mean = 0;
        for (int c = 0; c < 3; ++c) mean |= ((sums[c] + cells / 2) / cells) << (8 * c);
        // In place: a block lies at or after the pixel it becomes, and
        // after every pixel written before it.
        pixels[y * width + x] = mean;
      }
    }
    pixels.resize(width * static_cast<std::size_t>(plan.height));
    p.m_smoothing /= plan.factor;
  }
  p.m_width = plan.width;
  p.m_height = plan.height;
}
