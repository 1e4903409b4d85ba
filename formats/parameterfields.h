// The table of the parameter set's fields. Each row names a member of
// ParameterSet and says everything the program does with it field by field:
// its name in the listing and on the command line, the values it accepts,
// where the .hop file keeps it, how Back and the Edit menu name a change of
// it, and how it moves between the keys of an animation. The document, the
// history, the listing, --set, the .hop extension block, the Tone panel's
// bindings and the animation all go through this table (the Settings dialog
// binds its widgets to the same members by hand), so that a new
// field is a member of ParameterSet (with its default) and one row here.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/fieldranges.h"
#include "engine/pixelbuffer.h"

struct ParameterSet;

namespace listing {

inline constexpr FieldRange kUnbounded{-std::numeric_limits<double>::infinity(),
                                       std::numeric_limits<double>::infinity()};

// What a change of the field is, for the Edit menu's "Undo ..." and for the
// Tone panel: a change of the picture itself, a change of its tone (the
// counts are toned again, no pass), or an option of the next density pass.
enum class FieldGroup { Picture, Tone, DensityOptions };

// How the field moves between the keys of an animation: eased from key to
// key (numbers, colours), the same in every key (the image size and the
// classic names), or stepping: the value of the key at or before the frame.
enum class FieldMotion { Ease, Match, Step };

// A value of any field.
using FieldValue = std::variant<double, std::int32_t, Colorref, std::string>;

// A member of ParameterSet.
using FieldMember = std::variant<double ParameterSet::*, std::int32_t ParameterSet::*,
                                 Colorref ParameterSet::*, std::string ParameterSet::*>;

// One field of the parameter set.
struct FieldInfo {
  // The member without its m_ prefix: the listing's and --set's name.
  std::string_view name;
  FieldMember member;
  FieldGroup group;
  FieldMotion motion;
  // Where a .hop file keeps it: 0 in the classic layout (see hopfile.h),
  // 1 in the extension block as it was first written (the density fields),
  // 2 among the tone's fields appended to it later, in table order. Fields
  // appended after those take 3, and so on: a block's length tells which
  // groups it holds, so a file from before a group reads that group's
  // older values.
  int hopBlock;
  bool imageSide;  // width and height: 1 to kMaxFileImageSide, as in a file
  // The values a listing and --set accept (a .hop file refuses the same);
  // unbounded for the classic fields.
  FieldRange range = kUnbounded;
  // A text field's own rule, or null: true when `value` is one it takes,
  // else false with the reason ("unknown exposure ...").
  bool (*acceptsText)(std::string_view value, std::string& reason) = nullptr;
  // For a field appended to the extension block: the value it has in a
  // file whose block was written before it existed; nothing: its default.
  std::optional<FieldValue> olderValue = std::nullopt;
  // How a .hop file's message names it ("the orbit count"); empty: "the
  // NAME".
  std::string_view what = {};
};

// Every field, in the order the parameter set declares them: the classic
// twenty-one, then the density fields, then the tone's.
const std::vector<FieldInfo>& Fields();
const FieldInfo* FindField(std::string_view name);
// The row of a member; null for none (every member has one).
const FieldInfo* FindField(const FieldMember& member);

// A field and a new value for it.
struct FieldAssignment {
  const FieldInfo* field;
  FieldValue value;
};
void Apply(const FieldAssignment& assignment, ParameterSet& p);

// The value of `field` in `p`, and `value` put into it.
FieldValue ValueOf(const FieldInfo& field, const ParameterSet& p);
void SetValue(const FieldInfo& field, const FieldValue& value, ParameterSet& p);

// Whether `field` is the same in `a` and `b` bit for bit: a double by its
// bits (a NaN equals itself, -0.0 differs from 0.0), a text byte for byte.
bool SameBits(const FieldInfo& field, const ParameterSet& a, const ParameterSet& b);
// Whether every field of `group` is the same in `a` and `b`, bit for bit.
bool SameGroupBits(FieldGroup group, const ParameterSet& a, const ParameterSet& b);
// Copies every field of `group` from `from` into `to`.
void CopyGroup(FieldGroup group, const ParameterSet& from, ParameterSet& to);

// The values `field` takes, in words for --help: "0.1 to 10", "a number",
// "#RRGGBB", "max, auto or equalize", ...
std::string FieldValuesText(const FieldInfo& field);

// The rule between fields, once each has been accepted alone: a palette
// that is not stored whole (no `paletteStops`) must be one the program has
// by its name. True, or false with the reason ("unknown palette ...").
bool PaletteIsKnown(const ParameterSet& p, std::string& reason);

// Whether `value` of the formula or the plot mode is a name the renderer
// knows; one it does not would draw formula 1 or nothing at all, so where a
// person types it, it is taken for a typing mistake. True for every other
// field; false with the reason ("unknown formula ... (formulas: ...)").
bool NameIsKnown(const FieldInfo& field, std::string_view value, std::string& reason);

}  // namespace listing
