// The adaptive smoothing written plainly, as the program first did it: for
// each level in turn, the cells of that level spread along the rows over
// the whole picture, then down the columns, added into the result. The
// tests hold DensitySmoothing::Spread to it, value for value.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "engine/tonemap.h"

// The kernels of DensitySmoothing(radius), by level: taps -r .. r.
inline std::vector<std::vector<float>> ReferenceSmoothingKernels(double radius) {
  std::vector<std::vector<float>> kernels;
  if (!(radius >= 1.0)) return kernels;
  for (int k = 0;; ++k) {
    const double r = radius / std::sqrt(std::ldexp(1.0, k));
    if (r < 1.0 || k >= 64) break;
    const int taps = static_cast<int>(r);
    const double sigma = r / 2.0;
    std::vector<double> w(static_cast<std::size_t>(2 * taps + 1));
    double sum = 0.0;
    for (int d = -taps; d <= taps; ++d) {
      const double v = std::exp(-(static_cast<double>(d) * d) / (2.0 * sigma * sigma));
      w[static_cast<std::size_t>(d + taps)] = v;
      sum += v;
    }
    std::vector<float> kernel(w.size());
    for (std::size_t i = 0; i < w.size(); ++i) kernel[i] = static_cast<float>(w[i] / sum);
    kernels.push_back(std::move(kernel));
  }
  return kernels;
}

inline void ReferenceSpread(double radius, int width, int height,
                            std::span<const std::uint8_t> levels, std::span<float> channel) {
  const std::vector<std::vector<float>> kernels = ReferenceSmoothingKernels(radius);
  if (kernels.empty() || width < 1 || height < 1) return;
  const auto W = static_cast<std::size_t>(width);
  const auto H = static_cast<std::size_t>(height);
  std::vector<float> level(W * H), across(W * H), out(W * H, 0.0f);
  for (std::size_t i = 0; i < W * H; ++i) {
    if (levels[i] == DensitySmoothing::kNone) out[i] = channel[i];
  }
  for (std::size_t k = 0; k < kernels.size(); ++k) {
    const std::vector<float>& kernel = kernels[k];
    const std::size_t taps = kernel.size() / 2;
    for (std::size_t y = 0; y < H; ++y) {
      float* in = level.data() + y * W;
      for (std::size_t x = 0; x < W; ++x) {
        in[x] = levels[y * W + x] == k ? channel[y * W + x] : 0.0f;
      }
      float* row = across.data() + y * W;
      for (std::size_t x = 0; x < W; ++x) row[x] = 0.0f;
      // row[x] += w * in[x + t - taps], where x + t - taps is inside.
      for (std::size_t t = 0; t < kernel.size(); ++t) {
        for (std::size_t x = 0; x < W; ++x) {
          if (x + t < taps || x + t - taps >= W) continue;
          row[x] += kernel[t] * in[x + t - taps];
        }
      }
    }
    for (std::size_t y = 0; y < H; ++y) {
      float* row = out.data() + y * W;
      for (std::size_t t = 0; t < kernel.size(); ++t) {
        if (y + t < taps || y + t - taps >= H) continue;
        const float* in = across.data() + (y + t - taps) * W;
        for (std::size_t x = 0; x < W; ++x) row[x] += kernel[t] * in[x];
      }
    }
  }
  for (std::size_t i = 0; i < W * H; ++i) channel[i] = out[i];
}
