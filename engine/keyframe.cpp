#include "engine/keyframe.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>

FramePosition PositionOfFrame(std::int64_t frame, std::int64_t frames, std::int64_t keys) {
  // In whole numbers, so that a frame that falls on a key is found exactly:
  // frame f sits at f * (keys - 1) / (frames - 1) in key units.
  const std::int64_t spans = frames - 1;
  const std::int64_t at = frame * (keys - 1);
  FramePosition position;
  position.key = at / spans;
  const std::int64_t rest = at % spans;
  position.t = static_cast<double>(rest) / static_cast<double>(spans);
  return position;
}

double EaseFraction(Ease ease, double t) {
  if (ease == Ease::Linear) return t;
  return t * t * (3.0 - 2.0 * t);
}

double InterpolateDouble(double a, double b, double s) {
  if (std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b)) return a;
  // Weighted, not a + (b - a) * s: b - a overflows for keys of opposite
  // sign near the largest double.
  return a * (1.0 - s) + b * s;
}

std::int32_t InterpolateInt(std::int32_t a, std::int32_t b, double s) {
  if (a == b) return a;
  const double value = std::round(static_cast<double>(a) * (1.0 - s) + static_cast<double>(b) * s);
  const double low = static_cast<double>(std::min(a, b));
  const double high = static_cast<double>(std::max(a, b));
  return static_cast<std::int32_t>(std::clamp(value, low, high));
}

Colorref InterpolateColour(Colorref a, Colorref b, double s) {
  Colorref out = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    const auto ca = static_cast<std::int32_t>((a >> shift) & 0xFF);
    const auto cb = static_cast<std::int32_t>((b >> shift) & 0xFF);
    out |= static_cast<Colorref>(InterpolateInt(ca, cb, s)) << shift;
  }
  return out;
}

std::string FrameFileName(std::int64_t frame, std::string_view extension) {
  char digits[32];
  std::snprintf(digits, sizeof digits, "%05lld", static_cast<long long>(frame));
  std::string name = "frame-";
  name += digits;
  name += '.';
  name += extension;
  return name;
}
