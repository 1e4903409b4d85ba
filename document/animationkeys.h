// The parameter sets of an animation's frames, field by field from the keys.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "keyframe.h"
#include "parameterset.h"
#include "parametertext.h"

using listing::FieldInfo;

// Whether a field must hold the same value in every key: the image size
// and the names (formula, plot mode). Every other field is a number or a
// colour and is interpolated.
bool MustMatchInEveryKey(const FieldInfo& field);

// The first field, in field order, in which a key differs from the first
// key, among those that must match; nothing when the keys agree.
struct KeyMismatch {
  const FieldInfo* field;
  std::size_t key;  // the index of the differing key
};
std::optional<KeyMismatch> FindKeyMismatch(const std::vector<ParameterSet>& keys);

// The text of one field's value, as the listing writes it, for a message: a
// text is shortened as listing::QuotedForMessage does.
std::string FieldValueText(const FieldInfo& field, const ParameterSet& p);

// "width, height, formula and plotMode": the fields every key must share.
std::string FieldsThatMustMatch();

// Why the keys cannot be animated, named by `names` (one per key): "NAME:
// width is 640, but 800 in FIRST; width, height, formula and plotMode must
// be the same in every key".
std::string KeyMismatchMessage(const KeyMismatch& mismatch, const std::vector<ParameterSet>& keys,
                               const std::vector<std::string>& names);

// Frame `frame` of `frames` over evenly spaced `keys` (at least two, all
// agreeing): a frame that falls on a key is that key, bit for bit; any
// other takes every number and colour eased between its two keys, with
// whole numbers and colour channels rounded.
ParameterSet FrameParameters(const std::vector<ParameterSet>& keys, std::int64_t frame,
                             std::int64_t frames, Ease ease);
