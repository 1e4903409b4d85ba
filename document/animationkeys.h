// The parameter sets of an animation's frames, field by field from the keys.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/keyframe.h"
#include "engine/parameterset.h"
#include "formats/parametertext.h"

using listing::FieldInfo;

// Whether a field must hold the same value in every key: the image size
// and the names (formula, plot mode), as the field table says. The others
// are numbers and colours, interpolated, and texts that step from key to
// key.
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
// whole numbers and colour channels rounded, and the fields that step from
// the key before it.
ParameterSet FrameParameters(const std::vector<ParameterSet>& keys, std::int64_t frame,
                             std::int64_t frames, Ease ease);

// The frames of one animation, planned from the frame number as each is
// rendered: nothing is kept per frame, so that a run of any length takes
// the memory of a short one. Frame f is FOLDER/frame-NNNNN.EXT (see
// FrameFileName) with the parameters FrameParameters gives.
class FramePlan {
 public:
  // `keys`: at least two, agreeing (see FindKeyMismatch); `frames` >= 2.
  FramePlan(std::vector<ParameterSet> keys, std::int64_t frames, Ease ease, std::string folder,
            std::string extension);

  std::int64_t Frames() const { return m_frames; }
  const std::string& Folder() const { return m_folder; }
  std::string Path(std::int64_t frame) const;
  ParameterSet Parameters(std::int64_t frame) const;

  // The iterations of the passes of frames [first, last) together, each
  // counted as PassIterations counts it, capped at the largest int64_t.
  // Frames between keys that agree in the fields the count depends on are
  // counted a stretch at a time. Nothing when `interrupted` (may be empty)
  // asked for a stop.
  std::optional<std::int64_t> Iterations(std::int64_t first, std::int64_t last,
                                         const std::function<bool()>& interrupted) const;

  // The frame that `path` names, if it is one of the frame files of this
  // plan: a name of the plan's form (in any case, as a file system that
  // ignores case reads it) in the plan's folder, reached by any spelling
  // of the folder or through a link.
  std::optional<std::int64_t> FrameOfPath(const std::string& path) const;
  // The frame that a name in the folder stands for, if it is one.
  std::optional<std::int64_t> FrameOfName(std::string_view name) const;

 private:
  std::vector<ParameterSet> m_keys;
  std::int64_t m_frames;
  Ease m_ease;
  std::string m_folder;
  std::string m_extension;
};

// Why a frame cannot be written.
struct FrameRefusal {
  std::int64_t frame = 0;
  std::optional<std::size_t> key;  // it would replace this key
  std::string reason;              // otherwise: why, as CheckOutputTarget gives it
};

enum class FrameCheck { Fine, Refused, Interrupted };

// Checks, before any is rendered, that every frame of [first, last) may be
// written (as CheckOutputTarget checks a file) and would replace none of
// `keyFiles` (the same file: device and inode; empty names are skipped).
// Only the frame files that exist are looked at one by one, found in a
// single listing of the folder, besides the first name of each length:
// the check takes the time of the folder's listing, not of the frame
// count. Refused gives the lowest frame that cannot be written in
// `refusal`; Interrupted, when `interrupted` (may be empty) asked for a
// stop first.
FrameCheck CheckFrameTargets(const FramePlan& plan, std::int64_t first, std::int64_t last,
                             const std::vector<std::string>& keyFiles,
                             const std::function<bool()>& interrupted, FrameRefusal& refusal);
