#include "cli/thumbnail.h"

#include <algorithm>
#include <charconv>

#include "engine/density.h"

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

void FitThumbnail(ParameterSet& p, int size) {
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
  const std::int64_t orbits = IsDensityPlotMode(p.m_plotMode) ? DensityOrbitCount(p) : 1;
  const std::int64_t most = std::max<std::int64_t>(1, kThumbnailSteps / orbits);
  if (p.m_iterations > most) p.m_iterations = static_cast<std::int32_t>(most);
  if (p.m_smoothing > 0 && side > size) {
    p.m_smoothing = p.m_smoothing * size / static_cast<double>(side);
  }
  p.m_width = static_cast<std::int32_t>(newWidth);
  p.m_height = static_cast<std::int32_t>(newHeight);
}
