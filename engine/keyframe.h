// Keyframe animation: where a frame falls among evenly spaced keys, the
// easing between two keys, the interpolation of one value, and the names
// of the frame files.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/pixelbuffer.h"

enum class Ease {
  Linear,  // constant speed from key to key
  Smooth,  // 3t^2 - 2t^3: zero speed at every key
};

// Frame `frame` of `frames` over `keys` evenly spaced keys (frames >= 2,
// keys >= 2, 0 <= frame < frames): key 0 is frame 0, the last key is the
// last frame. The frame lies `t` of the way from key `key` to key `key + 1`;
// t is exactly 0 when the frame falls on a key (the last frame has key =
// keys - 1).
struct FramePosition {
  std::int64_t key = 0;
  double t = 0.0;
};
FramePosition PositionOfFrame(std::int64_t frame, std::int64_t frames, std::int64_t keys);

// The eased fraction for t in [0, 1]; 0 and 1 map to themselves.
double EaseFraction(Ease ease, double t);

// The value `s` of the way from a to b (0 < s < 1). Equal keys give the key
// bit for bit (-0, NaN payloads and infinities included), and finite keys
// never overflow.
double InterpolateDouble(double a, double b, double s);
// Rounded to the nearest whole number, halves away from zero; never outside
// [min(a, b), max(a, b)].
std::int32_t InterpolateInt(std::int32_t a, std::int32_t b, double s);
// Each of the four bytes on its own, rounded as InterpolateInt rounds.
Colorref InterpolateColour(Colorref a, Colorref b, double s);

// "frame-00042.png": five digits at least, more past 99999.
std::string FrameFileName(std::int64_t frame, std::string_view extension);
