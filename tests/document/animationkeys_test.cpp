// The frames' parameter sets, field by field from the keys, over every field
// of the listing's table: a field added to the table is covered here.

#include "animationkeys.h"

#include <gtest/gtest.h>

#include <type_traits>

#include "hopfile.h"

namespace {

// Two keys that differ in every field that may move: numbers grow from the
// first key to the second, colours change in every byte.
std::vector<ParameterSet> KeysDifferingEverywhere() {
  ParameterSet a;
  ParameterSet b;
  for (const FieldInfo& field : listing::Fields()) {
    if (MustMatchInEveryKey(field)) continue;
    std::visit(
        [&](auto member) {
          using Value = std::remove_reference_t<decltype(a.*member)>;
          if constexpr (std::is_same_v<Value, double>) {
            a.*member = -1.5;
            b.*member = 2.5;
          } else if constexpr (std::is_same_v<Value, std::int32_t>) {
            a.*member = 1000;
            b.*member = 3001;
          } else if constexpr (std::is_same_v<Value, Colorref>) {
            a.*member = 0x00102030;
            b.*member = 0x00F0E0D0;
          }
        },
        field.member);
  }
  return {a, b};
}

TEST(AnimationKeysTest, EveryNumberAndColourMovesBetweenKeys) {
  const std::vector<ParameterSet> keys = KeysDifferingEverywhere();
  for (const Ease ease : {Ease::Linear, Ease::Smooth}) {
    const ParameterSet mid = FrameParameters(keys, 2, 5, ease);
    const ParameterSet early = FrameParameters(keys, 1, 5, ease);
    for (const FieldInfo& field : listing::Fields()) {
      SCOPED_TRACE(std::string(field.name) + (ease == Ease::Smooth ? ", smooth" : ", linear"));
      std::visit(
          [&](auto member) {
            using Value = std::remove_cvref_t<decltype(mid.*member)>;
            if constexpr (std::is_same_v<Value, std::string>) {
              EXPECT_EQ(mid.*member, keys[0].*member);
            } else if (MustMatchInEveryKey(field)) {
              EXPECT_EQ(mid.*member, keys[0].*member);
            } else if constexpr (std::is_same_v<Value, double>) {
              EXPECT_EQ(mid.*member, 0.5);  // halfway, with either ease
              EXPECT_GT(early.*member, -1.5);
              EXPECT_LT(early.*member, 0.5);
            } else if constexpr (std::is_same_v<Value, std::int32_t>) {
              EXPECT_EQ(mid.*member, 2001);  // 2000.5, rounded away from zero
              EXPECT_GT(early.*member, 1000);
              EXPECT_LT(early.*member, 2001);
            } else {
              EXPECT_EQ(mid.*member, 0x00808080u);
            }
          },
          field.member);
    }
    // The smooth ease starts slower than the linear one.
    if (ease == Ease::Smooth) {
      EXPECT_LT(early.m_a, FrameParameters(keys, 1, 5, Ease::Linear).m_a);
    }
  }
}

// A frame that falls on a key is that key in every bit, whatever the ease:
// the first and last frames always, and inner keys where the frame count
// puts a frame on them.
TEST(AnimationKeysTest, FramesOnKeysAreTheKeysBitForBit) {
  ParameterSet a;
  a.m_a = 0.1;  // no sum of weights gives 0.1 back exactly
  a.m_b = -0.0;
  a.m_rotation = std::numeric_limits<double>::quiet_NaN();
  a.m_iterations = 12345;
  a.m_color1 = 0xAB123456;
  ParameterSet b = a;
  b.m_a = 0.7;
  b.m_b = 1e-300;
  b.m_rotation = 0.3;
  b.m_iterations = 99999;
  b.m_color1 = 0x00FEDCBA;
  ParameterSet c = a;
  c.m_a = -0.3;
  c.m_b = 2.0 / 3.0;
  c.m_iterations = 7;
  const std::vector<ParameterSet> keys = {a, b, c};
  struct Case {
    std::int64_t frame, frames;
    std::size_t key;
  };
  const Case cases[] = {{0, 2, 0},   {1, 2, 2}, {0, 61, 0}, {30, 61, 1},
                        {60, 61, 2}, {0, 7, 0}, {3, 7, 1},  {6, 7, 2}};
  for (const Ease ease : {Ease::Linear, Ease::Smooth}) {
    for (const Case& k : cases) {
      SCOPED_TRACE("frame " + std::to_string(k.frame) + " of " + std::to_string(k.frames));
      EXPECT_EQ(HopBytes(FrameParameters(keys, k.frame, k.frames, ease)), HopBytes(keys[k.key]));
    }
  }
}

TEST(AnimationKeysTest, TheFieldsThatMustMatchAreNamed) {
  struct Case {
    const char* field;
    void (*change)(ParameterSet&);
  };
  const Case cases[] = {
      {"width", [](ParameterSet& p) { p.m_width = 640; }},
      {"height", [](ParameterSet& p) { p.m_height = 480; }},
      {"formula", [](ParameterSet& p) { p.m_formula = "Three Ply"; }},
      {"plotMode", [](ParameterSet& p) { p.m_plotMode = std::string(kPlotBlendGradient); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    std::vector<ParameterSet> keys(3);
    c.change(keys[2]);
    const auto mismatch = FindKeyMismatch(keys);
    ASSERT_TRUE(mismatch.has_value());
    EXPECT_EQ(mismatch->field->name, c.field);
    EXPECT_EQ(mismatch->key, 2u);
  }
  EXPECT_FALSE(FindKeyMismatch(KeysDifferingEverywhere()).has_value());
}

}  // namespace
