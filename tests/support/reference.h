// A deliberately plain second implementation of the step, the mapping and
// the colour rules, written formula by formula in the order of operations
// the pictures depend on. The engine's optimised paths must agree with it
// bit for bit.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/parameterset.h"

namespace reference {

inline double Sign(double x) {
  if (x < 0) return -1.0;
  if (x == 0) return 0.0;
  return 1.0;
}

// One step of formula `id` followed by the rotation, everything recomputed
// from scratch.
inline void Step(int id, double& x, double& y, double A, double B, double C, double D, double E,
                 double rotation, double s) {
  const double u = std::fabs(B * x - C) + 0.00001;
  const double e = std::exp(-u);
  const double w = std::fabs(C * x - B);
  const double P = std::pow(std::fabs(B * x - C), std::fabs(E));
  const double T = y - P * s;
  double X1 = 0;
  double Y1 = 0;
  switch (id) {
    case 1:
      X1 = y - std::sqrt(std::fabs(B * x - C)) * s;
      Y1 = A - x;
      break;
    case 2:
      X1 = y - std::sin(x) * B;
      Y1 = A - C * x;
      break;
    case 3:
      X1 = (x - A) * std::sin(D) - T * std::cos(D);
      Y1 = (x - A) * std::cos(D) + T * std::sin(D);
      break;
    case 4: {
      const double bracket = (std::sin(x) * A + B) - C * x;
      X1 = y - bracket * s;
      Y1 = D - x;
      break;
    }
    case 5:
      X1 = y - std::sin(std::log(u)) * s * std::atan(w * w);
      Y1 = A - x;
      break;
    case 6:
      X1 = (x - A) * std::cos(D) - T * std::sin(D);
      Y1 = (x - A) * std::sin(D) + T * std::cos(D);
      break;
    case 7:
      X1 = y - D * s * std::cos(std::log(u)) * std::asin(w * w);
      Y1 = A - x;
      break;
    case 8:
      X1 = y - D * s * std::sin(std::log(u)) * std::asin(w * w);
      Y1 = A - x;
      break;
    case 9:
      X1 = y - D * s * std::sin(e) * std::atan(e * e);
      Y1 = A - x;
      break;
    case 10:
      X1 = y - D * s * std::atan(e * e);
      Y1 = A - x;
      break;
    case 11:
      X1 = y - D * s * std::asin(e);
      Y1 = A - x;
      break;
    case 12:
      X1 = y - D * s * std::acos(e);
      Y1 = A - x;
      break;
    case 13:
      X1 = y - D * s * std::acos(e) * e;
      Y1 = A - x;
      break;
    case 14:
      X1 = y - D * s * std::atan(e);
      Y1 = A - x;
      break;
    case 15:
      X1 = y - D * s * std::cos(e) * std::atan(e * e);
      Y1 = A - x;
      break;
    case 16:
      X1 = y - D * s * std::asin(e) * e;
      Y1 = A - x;
      break;
    case 17:
      X1 = y - D * s * std::atan(e) * e;
      Y1 = A - x;
      break;
    case 18: {
      const double bracket = (std::cos(x) * A + B) - C * x;
      X1 = y - bracket * s;
      Y1 = D - x;
      break;
    }
    default:
      return;
  }
  const double theta = (rotation * 3.14159265) / 180.0;
  const double cosT = std::cos(theta);
  const double sinT = std::sin(theta);
  x = cosT * X1 - sinT * Y1;
  y = sinT * X1 + cosT * Y1;
}

// Column and row of a world point, or false when it is not inside the image.
inline bool Map(const ParameterSet& p, double x, double y, int& c, int& r) {
  const double dx = p.m_right - p.m_left;
  const double dy = p.m_top - p.m_bottom;
  const double cd = ((x - p.m_left) * static_cast<double>(p.m_width - 1)) / dx;
  const double rd = static_cast<double>(p.m_height - 1) -
                    ((y - p.m_bottom) * static_cast<double>(p.m_height - 1)) / dy;
  if (!std::isfinite(cd) || !std::isfinite(rd)) return false;
  const double tc = std::trunc(cd);
  const double tr = std::trunc(rd);
  if (tc < 0 || tc >= p.m_width || tr < 0 || tr >= p.m_height) return false;
  c = static_cast<int>(tc);
  r = static_cast<int>(tr);
  return true;
}

inline std::uint32_t Channel(std::uint32_t colour, int which) {
  return (colour >> (8 * which)) & 0xFF;
}

inline std::uint32_t Blend(std::uint32_t old, std::uint32_t colour) {
  std::uint32_t out = 0;
  for (int ch = 0; ch < 3; ++ch) out |= ((Channel(old, ch) + Channel(colour, ch)) / 2) << (8 * ch);
  return out;
}

inline std::uint32_t Gradient(std::uint32_t from, std::uint32_t to, double t) {
  std::uint32_t out = 0;
  for (int ch = 0; ch < 3; ++ch) {
    const double a = Channel(from, ch);
    const double b = Channel(to, ch);
    out |= static_cast<std::uint32_t>(std::trunc((1 - t) * a + b * t)) << (8 * ch);
  }
  return out;
}

// A whole pass with formula `id`, straight from the rules: the segments in
// 64-bit arithmetic, one step, one mapping and one colour per iteration.
// With a limit, the pass stops after that many iterations.
inline std::vector<std::uint32_t> Render(const ParameterSet& p, int id,
                                         std::int64_t limit = INT64_MAX) {
  std::vector<std::uint32_t> pixels(static_cast<std::size_t>(p.m_width) * p.m_height, 0);
  const std::int64_t n = p.m_iterations;
  struct Seg {
    std::int64_t start, end;
    std::uint32_t from, to;
  };
  std::vector<Seg> segs;
  const bool simple = p.m_plotMode == "Overwrite (Simple)" || p.m_plotMode == "Blend (Simple)";
  const bool gradient =
      p.m_plotMode == "Overwrite (Gradient)" || p.m_plotMode == "Blend (Gradient)";
  const bool blend = p.m_plotMode == "Blend (Simple)" || p.m_plotMode == "Blend (Gradient)";
  if (simple) {
    segs = {{0, n / 4, p.m_color1, p.m_color1},
            {n / 4, n / 2, p.m_color2, p.m_color2},
            {n / 2, (3 * n) / 4, p.m_color3, p.m_color3},
            {(3 * n) / 4, n, p.m_color4, p.m_color4}};
  } else if (gradient) {
    segs = {{0, n / 3, p.m_color1, p.m_color2},
            {n / 3, (2 * n) / 3, p.m_color2, p.m_color3},
            {(2 * n) / 3, n, p.m_color3, p.m_color4}};
  }
  double x = p.m_initialX;
  double y = p.m_initialY;
  for (const Seg& seg : segs) {
    const double span = static_cast<double>(seg.end - seg.start);
    for (std::int64_t i = seg.start; i < seg.end; ++i) {
      if (i >= limit) return pixels;
      Step(id, x, y, p.m_a, p.m_b, p.m_c, p.m_d, p.m_e, p.m_rotation, Sign(x));
      int c = 0;
      int r = 0;
      if (!Map(p, x, y, c, r)) continue;
      std::uint32_t& pixel = pixels[static_cast<std::size_t>(r) * p.m_width + c];
      std::uint32_t k = seg.from;
      if (gradient) k = Gradient(seg.from, seg.to, static_cast<double>(i - seg.start) / span);
      if (blend) k = Blend(pixel, k);
      pixel = k;
    }
  }
  return pixels;
}

// Bit equality that also accepts two NaNs (their payloads are not part of
// the picture: NaN points are never plotted).
inline bool SameDouble(double a, double b) {
  if (std::isnan(a) && std::isnan(b)) return true;
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

}  // namespace reference
