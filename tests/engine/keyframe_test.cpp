/*
 * Checks the arithmetic that turns a frame number into a picture between two keys. A frame is
 * first placed as a key and a fraction t towards the next one, an ease then bends that fraction,
 * and the result blends doubles, whole numbers and colour channels. The tests call each stage on
 * its own with fixed inputs and share no state, so they can run in any order. Most of the cases
 * sit at the edges: exact hits on a key, the largest values, signed zeros, infinities and NaN.
 */
#include "engine/keyframe.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace {

// The first three are the input, key and t the expected answer.
struct PositionCase {
  std::int64_t frame, frames, keys;
  std::int64_t key;
  double t;
};

// Frames that fall on a key must come out with t exactly 0, also where a
// floating-point division would land a hair beside it (frame 3 of 7 over 3
// keys is 1.0 keys in, 3 * 2 / 6).
TEST(KeyframeTest, FramesFallOnTheEvenlySpacedKeys) {
  // A frame lies frame * (keys - 1) / (frames - 1) keys in. Frame 49 of 100 over 34 keys is 49 *
  // 33 / 99 = 16 1/3, so key 16 and t = 1/3. With more keys than frames some keys are passed over:
  // frame 1 of 3 over 5 keys lands on key 2.
  const PositionCase cases[] = {
      {0, 2, 2, 0, 0.0},       {1, 2, 2, 1, 0.0},
      {0, 60, 2, 0, 0.0},      {59, 60, 2, 1, 0.0},
      {1, 5, 2, 0, 0.25},      {3, 7, 3, 1, 0.0},
      {6, 7, 3, 2, 0.0},       {4, 7, 3, 1, 1.0 / 3.0},
      {1, 3, 5, 2, 0.0},       {2, 4, 3, 1, 1.0 / 3.0},
      {1, 4, 3, 0, 2.0 / 3.0}, {49, 100, 34, 16, 1.0 / 3.0},
      {99, 100, 34, 33, 0.0},  {2147483645, 2147483647, 2, 0, 2147483645.0 / 2147483646.0},
  };
  for (const PositionCase& c : cases) {
    SCOPED_TRACE("frame " + std::to_string(c.frame) + " of " + std::to_string(c.frames) + " over " +
                 std::to_string(c.keys) + " keys");
    const FramePosition at = PositionOfFrame(c.frame, c.frames, c.keys);
    // The last frame must be the last key itself, with t at 0, since there is no later key to move
    // towards.
    if (c.frame == c.frames - 1) {
      EXPECT_EQ(at.key, c.keys - 1);
      EXPECT_EQ(at.t, 0.0);
      continue;
    }
    EXPECT_EQ(at.key, c.key);
    EXPECT_DOUBLE_EQ(at.t, c.t);
    // A t of 1 would be the next key with t = 0, so it must not occur.
    EXPECT_LT(at.t, 1.0);
  }
}

TEST(KeyframeTest, SmoothEaseStopsAtTheKeysAndLinearDoesNot) {
  EXPECT_EQ(EaseFraction(Ease::Smooth, 0.0), 0.0);
  EXPECT_EQ(EaseFraction(Ease::Smooth, 1.0), 1.0);
  EXPECT_EQ(EaseFraction(Ease::Smooth, 0.5), 0.5);
  EXPECT_EQ(EaseFraction(Ease::Linear, 0.25), 0.25);
  const double h = 1e-6;
  const auto slope = [&](Ease ease, double t) {
    // A forward difference: it reads t + h, which is why the slope at the end is taken from 1 - h.
    // Even on a flat spot it leaves a remainder of about the size of h, hence the tolerance of
    // 1e-5.
    return (EaseFraction(ease, t + h) - EaseFraction(ease, t)) / h;
  };
  EXPECT_NEAR(slope(Ease::Smooth, 0.0), 0.0, 1e-5);
  EXPECT_NEAR(slope(Ease::Smooth, 1.0 - h), 0.0, 1e-5);
  EXPECT_NEAR(slope(Ease::Linear, 0.0), 1.0, 1e-6);
  // Monotone: a frame never moves back towards the key it came from.
  double last = 0.0;
  for (int i = 1; i <= 100; ++i) {
    const double s = EaseFraction(Ease::Smooth, i / 100.0);
    EXPECT_GT(s, last);
    last = s;
  }
}

TEST(KeyframeTest, DoublesBetweenKeys) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const double big = std::numeric_limits<double>::max();
  struct Case {
    const char* name;
    double a, b, s, expected;
  };
  // Taking b - a first would overflow for the two largest doubles and give NaN for two infinities.
  const Case cases[] = {
      {"quarter", 1.0, 5.0, 0.25, 2.0},
      {"downwards", 5.0, -3.0, 0.5, 1.0},
      {"opposite largest doubles do not overflow", -big, big, 0.5, 0.0},
      {"equal negative zeros stay negative zero", -0.0, -0.0, 0.5, -0.0},
      {"equal infinities stay infinite", inf, inf, 0.3, inf},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const double v = InterpolateDouble(c.a, c.b, c.s);
    EXPECT_EQ(v, c.expected);
    // 0.0 == -0.0 holds, so the sign needs a check of its own.
    EXPECT_EQ(std::signbit(v), std::signbit(c.expected));
  }
  // The same NaN in both keys is kept, payload and all.
  const double payload = std::bit_cast<double>(std::uint64_t{0x7FF8000000000123});
  // A NaN never equals itself, so the bits are compared.
  EXPECT_EQ(std::bit_cast<std::uint64_t>(InterpolateDouble(payload, payload, 0.5)),
            0x7FF8000000000123u);
  EXPECT_TRUE(std::isnan(InterpolateDouble(nan, 1.0, 0.5)));
}

TEST(KeyframeTest, WholeNumbersAndColourChannelsRound) {
  struct Case {
    std::int32_t a, b;
    double s;
    std::int32_t expected;
  };
  // From the least to the greatest int32 the distance is 4294967295, too wide for an int32. The
  // fraction stops about 0.004 short of the end, which rounds to the maximum.
  const Case cases[] = {
      {10000, 20000, 0.5, 15000},
      {0, 3, 0.5, 2},    // 1.5 rounds away from zero
      {0, -3, 0.5, -2},  // -1.5 too
      {0, 10, 0.04, 0},
      {0, 10, 0.06, 1},
      {std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max(),
       0.999999999999, std::numeric_limits<std::int32_t>::max()},
      {std::numeric_limits<std::int32_t>::max(), std::numeric_limits<std::int32_t>::max() - 1, 0.5,
       std::numeric_limits<std::int32_t>::max()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.a) + " to " + std::to_string(c.b));
    EXPECT_EQ(InterpolateInt(c.a, c.b, c.s), c.expected);
  }
  // Channels move on their own, with no carry from one into the next; the
  // top byte, which a file may hold, moves like the others.
  EXPECT_EQ(InterpolateColour(0x000000FF, 0x0000FF00, 0.5), 0x00008080u);
  // By channel from the top: 255 to 0 gives 191.25, BF; 0 to 255 gives 63.75, 40; 0 stays 0; 255
  // to 1 gives 191.5, which rounds up to C0.
  EXPECT_EQ(InterpolateColour(0xFF0000FF, 0x00FF0001, 0.25), 0xBF4000C0u);
  EXPECT_EQ(InterpolateColour(0x00123456, 0x00123456, 0.7), 0x00123456u);
}

TEST(KeyframeTest, FrameFileNames) {
  EXPECT_EQ(FrameFileName(0, "png"), "frame-00000.png");
  EXPECT_EQ(FrameFileName(42, "bmp"), "frame-00042.bmp");
  EXPECT_EQ(FrameFileName(99999, "png"), "frame-99999.png");
  // Five digits are a minimum width; a longer number is written in full.
  EXPECT_EQ(FrameFileName(123456, "png"), "frame-123456.png");
}

}  // namespace
