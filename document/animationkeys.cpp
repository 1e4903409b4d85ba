#include "animationkeys.h"

#include <algorithm>
#include <type_traits>

bool MustMatchInEveryKey(const FieldInfo& field) {
  return field.imageSide || std::holds_alternative<std::string ParameterSet::*>(field.member);
}

std::optional<KeyMismatch> FindKeyMismatch(const std::vector<ParameterSet>& keys) {
  for (const FieldInfo& field : listing::Fields()) {
    if (!MustMatchInEveryKey(field)) continue;
    for (std::size_t k = 1; k < keys.size(); ++k) {
      const bool same =
          std::visit([&](auto member) { return keys[0].*member == keys[k].*member; }, field.member);
      if (!same) return KeyMismatch{&field, k};
    }
  }
  return std::nullopt;
}

std::string FieldValueText(const FieldInfo& field, const ParameterSet& p) {
  return std::visit(
      [&](auto member) -> std::string {
        const auto& value = p.*member;
        using Value = std::remove_cvref_t<decltype(value)>;
        if constexpr (std::is_same_v<Value, double>) {
          return listing::FormatDouble(value);
        } else if constexpr (std::is_same_v<Value, std::int32_t>) {
          return std::to_string(value);
        } else if constexpr (std::is_same_v<Value, Colorref>) {
          return listing::FormatColour(value);
        } else {
          return listing::QuotedForMessage(value);
        }
      },
      field.member);
}

ParameterSet FrameParameters(const std::vector<ParameterSet>& keys, std::int64_t frame,
                             std::int64_t frames, Ease ease) {
  const FramePosition at = PositionOfFrame(frame, frames, static_cast<std::int64_t>(keys.size()));
  const ParameterSet& from = keys[static_cast<std::size_t>(at.key)];
  if (at.t == 0.0) return from;
  const ParameterSet& to = keys[static_cast<std::size_t>(at.key) + 1];
  const double s = EaseFraction(ease, at.t);
  ParameterSet p = from;
  for (const FieldInfo& field : listing::Fields()) {
    if (MustMatchInEveryKey(field)) continue;
    std::visit(
        [&](auto member) {
          using Value = std::remove_reference_t<decltype(p.*member)>;
          if constexpr (std::is_same_v<Value, double>) {
            p.*member = InterpolateDouble(from.*member, to.*member, s);
          } else if constexpr (std::is_same_v<Value, std::int32_t>) {
            p.*member = InterpolateInt(from.*member, to.*member, s);
          } else if constexpr (std::is_same_v<Value, Colorref>) {
            p.*member = InterpolateColour(from.*member, to.*member, s);
          } else {
            // Names are never interpolated; a field of a new kind must say
            // here how it moves between keys.
            static_assert(std::is_same_v<Value, std::string>);
          }
        },
        field.member);
  }
  return p;
}

std::string FieldsThatMustMatch() {
  // The image size first, then the names, then any other such field.
  std::vector<std::string_view> names;
  for (const std::string_view name : {"width", "height", "formula", "plotMode"}) {
    const FieldInfo* field = listing::FindField(name);
    if (field != nullptr && MustMatchInEveryKey(*field)) names.push_back(name);
  }
  for (const FieldInfo& field : listing::Fields()) {
    if (MustMatchInEveryKey(field) &&
        std::find(names.begin(), names.end(), field.name) == names.end()) {
      names.push_back(field.name);
    }
  }
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text += i + 1 == names.size() ? " and " : ", ";
    text += names[i];
  }
  return text;
}

std::string KeyMismatchMessage(const KeyMismatch& mismatch, const std::vector<ParameterSet>& keys,
                               const std::vector<std::string>& names) {
  const FieldInfo& field = *mismatch.field;
  return names[mismatch.key] + ": " + std::string(field.name) + " is " +
         FieldValueText(field, keys[mismatch.key]) + ", but " + FieldValueText(field, keys[0]) +
         " in " + names[0] + "; " + FieldsThatMustMatch() + " must be the same in every key";
}
