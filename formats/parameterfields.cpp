/*
 * Keeps one static table of fields and the operations that work on any row of it. A row holds a
 * pointer to its member, and std::visit applies that pointer with the member's own type, so a
 * caller can read, set, compare or copy a field without naming its type. Where text or bits
 * matter, VisitField hands over a codec along with the member. Lookups return pointers into the
 * table. A few rules depend on a row's name or on the address of its accepting function, so
 * changing either also changes what the code further down does.
 */
#include "formats/parameterfields.h"

#include <algorithm>
#include <type_traits>
#include <vector>

#include "engine/builtinpalettes.h"
#include "engine/formula.h"
#include "engine/palettetext.h"
#include "engine/parameterset.h"
#include "engine/tonemap.h"
#include "formats/fieldcodec.h"
#include "formats/parametertext.h"

namespace listing {

namespace {
constexpr FieldGroup kPicture = FieldGroup::Picture;
constexpr FieldGroup kTone = FieldGroup::Tone;
constexpr FieldGroup kDensity = FieldGroup::DensityOptions;
constexpr FieldMotion kEase = FieldMotion::Ease;
constexpr FieldMotion kMatch = FieldMotion::Match;
constexpr FieldMotion kStep = FieldMotion::Step;

// "NAME" and the others in a list of quoted names: "a", "b", "c".
std::string QuotedNames(const auto& names) {
  std::string text;
  // The separator is left out only while `text` is empty, which means before the first name:
  // QuoteString gives at least the two quotes, so even an empty name makes `text` non-empty.
  for (const std::string_view name : names) text += (text.empty() ? "" : ", ") + QuoteString(name);
  return text;
}

// FieldValuesText recognises the exposure's row by this function's address; a row that wrapped it
// in another function would lose its wording there.
bool AcceptsExposure(std::string_view value, std::string& reason) {
  if (ExposureFromName(value)) return true;
  reason = "unknown exposure " + QuotedForMessage(value) +
           " (exposures: " + QuotedNames(kExposureNames) + ")";
  return false;
}

// Empty, or a whole palette in its text form.
bool AcceptsPaletteStops(std::string_view value, std::string& reason) {
  // An empty text is accepted before ParsePalette is asked. For the rest, the parser's own reason
  // is handed on.
  return value.empty() || ParsePalette(value, reason).has_value();
}
}  // namespace

// The vector is built on the first call and never changes, so pointers to its rows stay valid and
// a row's distance from data() serves as its index. The row order is also the line order of a
// listing. Trailing values are positional, hence kUnbounded and nullptr as fillers before a later
// one. An older value must hold its member's type, or SetValue throws: 0.0 selects the double
// alternative, where a plain 0 would select the integer one.
const std::vector<FieldInfo>& Fields() {
  // clang-format off
  static const std::vector<FieldInfo> fields = {
      // name         member                        group     motion  .hop  side   range
      {"initialY",   &ParameterSet::m_initialY,   kPicture, kEase,  0, false},
      {"initialX",   &ParameterSet::m_initialX,   kPicture, kEase,  0, false},
      {"rotation",   &ParameterSet::m_rotation,   kPicture, kEase,  0, false},
      {"formula",    &ParameterSet::m_formula,    kPicture, kMatch, 0, false},
      {"plotMode",   &ParameterSet::m_plotMode,   kPicture, kMatch, 0, false},
      {"color1",     &ParameterSet::m_color1,     kPicture, kEase,  0, false},
      {"color2",     &ParameterSet::m_color2,     kPicture, kEase,  0, false},
      {"color3",     &ParameterSet::m_color3,     kPicture, kEase,  0, false},
      {"color4",     &ParameterSet::m_color4,     kPicture, kEase,  0, false},
      {"a",          &ParameterSet::m_a,          kPicture, kEase,  0, false},
      {"b",          &ParameterSet::m_b,          kPicture, kEase,  0, false},
      {"c",          &ParameterSet::m_c,          kPicture, kEase,  0, false},
      {"d",          &ParameterSet::m_d,          kPicture, kEase,  0, false},
      {"e",          &ParameterSet::m_e,          kPicture, kEase,  0, false},
      {"iterations", &ParameterSet::m_iterations, kPicture, kEase,  0, false},
      {"top",        &ParameterSet::m_top,        kPicture, kEase,  0, false},
      {"left",       &ParameterSet::m_left,       kPicture, kEase,  0, false},
      {"bottom",     &ParameterSet::m_bottom,     kPicture, kEase,  0, false},
      {"right",      &ParameterSet::m_right,      kPicture, kEase,  0, false},
      {"height",     &ParameterSet::m_height,     kPicture, kMatch, 0, true},
      {"width",      &ParameterSet::m_width,      kPicture, kMatch, 0, true},
      {"gamma",      &ParameterSet::m_gamma,      kTone,    kEase,  1, false, kGammaRange},
      {"brightness", &ParameterSet::m_brightness, kTone,    kEase,  1, false, kBrightnessRange},
      {"oversample", &ParameterSet::m_oversample, kDensity, kEase,  1, false, kOversampleRange},
      {"orbits",     &ParameterSet::m_orbits,     kDensity, kEase,  1, false, kOrbitsRange,
       nullptr, std::nullopt, "the orbit count"},
      {"spread",     &ParameterSet::m_spread,     kDensity, kEase,  1, false, kSpreadRange},
      {"palette",         &ParameterSet::m_palette,         kTone, kStep, 2, false},
      {"paletteStops",    &ParameterSet::m_paletteStops,    kTone, kStep, 2, false, kUnbounded,
       AcceptsPaletteStops},
      {"paletteReversed", &ParameterSet::m_paletteReversed, kTone, kEase, 2, false,
       kPaletteReversedRange},
      {"exposure",        &ParameterSet::m_exposure,        kTone, kStep, 2, false, kUnbounded,
       AcceptsExposure, std::string(kExposureMax)},
      {"vibrancy",        &ParameterSet::m_vibrancy,        kTone, kEase, 2, false, kVibrancyRange,
       nullptr, 0.0},
      {"background",      &ParameterSet::m_background,      kTone, kEase, 2, false},
      {"smoothing",       &ParameterSet::m_smoothing,       kTone, kEase, 2, false, kSmoothingRange},
  };
  // clang-format on
  return fields;
}

// The name must match exactly, case included. The result is null for an unknown name, so test it
// before use.
const FieldInfo* FindField(std::string_view name) {
  for (const FieldInfo& field : Fields()) {
    if (field.name == name) return &field;
  }
  return nullptr;
}

// Variants compare equal only when they hold the same alternative and the same pointer, so members
// of different types never match.
const FieldInfo* FindField(const FieldMember& member) {
  for (const FieldInfo& field : Fields()) {
    if (field.member == member) return &field;
  }
  return nullptr;
}

// The value is built from the member itself, so it holds exactly the alternative that SetValue
// asks for on the same field.
FieldValue ValueOf(const FieldInfo& field, const ParameterSet& p) {
  return std::visit([&](auto member) { return FieldValue(p.*member); }, field.member);
}

// `value` must hold the member's own type: no conversion is made, and std::get throws
// std::bad_variant_access for another alternative.
void SetValue(const FieldInfo& field, const FieldValue& value, ParameterSet& p) {
  std::visit(
      [&](auto member) {
        using Value = std::remove_reference_t<decltype(p.*member)>;
        // decltype(p.*member) is an lvalue reference, which is no alternative of the variant, so
        // the reference is stripped to get `Value`.
        p.*member = std::get<Value>(value);
      },
      field.member);
}

void Apply(const FieldAssignment& assignment, ParameterSet& p) {
  SetValue(*assignment.field, assignment.value, p);
}

bool SameBits(const FieldInfo& field, const ParameterSet& a, const ParameterSet& b) {
  return VisitField(field,
                    [&](auto member, auto codec) { return codec.SameBits(a.*member, b.*member); });
}

bool NameIsKnown(const FieldInfo& field, std::string_view value, std::string& reason) {
  const bool formula = field.name == "formula";
  // Only two fields get past this line, so `formula` alone is enough to choose the list and the
  // wording below.
  if (!formula && field.name != "plotMode") return true;
  const std::vector<std::string_view> known = formula ? FormulaNames() : PlotModeNames();
  if (std::find(known.begin(), known.end(), value) != known.end()) return true;
  std::string names;
  for (const std::string_view n : known) names += (names.empty() ? "" : ", ") + QuoteString(n);
  reason = std::string("unknown ") + (formula ? "formula" : "plot mode") + " " +
           QuotedForMessage(value) + " (" + (formula ? "formulas" : "plot modes") + ": " + names +
           ")";
  return false;
}

// Stops win over the name: with non-empty stops, an unknown palette name is accepted. Whether the
// stops parse is not checked here.
bool PaletteIsKnown(const ParameterSet& p, std::string& reason) {
  if (!p.m_paletteStops.empty() || IsBuiltinPaletteName(p.m_palette)) return true;
  reason = "unknown palette " + QuotedForMessage(p.m_palette) +
           " (palettes: " + QuotedNames(BuiltinPaletteNames()) + ")";
  return false;
}

// Stops at the first field that differs; a group without rows counts as the same.
bool SameGroupBits(FieldGroup group, const ParameterSet& a, const ParameterSet& b) {
  for (const FieldInfo& field : Fields()) {
    if (field.group == group && !SameBits(field, a, b)) return false;
  }
  return true;
}

// Fields of the other groups keep the values they had in `to`.
void CopyGroup(FieldGroup group, const ParameterSet& from, ParameterSet& to) {
  for (const FieldInfo& field : Fields()) {
    if (field.group != group) continue;
    std::visit([&](auto member) { to.*member = from.*member; }, field.member);
  }
}

}  // namespace listing

namespace listing {

namespace {

// "a, b or c", each name quoted where `quoted`.
std::string NamesInWords(const auto& names, bool quoted) {
  std::string text;
  std::size_t i = 0;
  const std::size_t n = std::size(names);
  for (const std::string_view name : names) {
    // With three names, i = 0 adds nothing, i = 1 adds ", " and i = 2 (i + 1 == n) adds " or ",
    // giving "a, b or c". The first-name test comes before the last-name test so that a single
    // name gets no " or ".
    text += (i == 0       ? ""
             : i + 1 == n ? " or "
                          : ", ") +
            (quoted ? QuoteString(name) : std::string(name));
    ++i;
  }
  return text;
}

}  // namespace

// The cases are tried from the top, and the codec's wording is only the fallback, so a field that
// needs words of its own must be caught before the last line.
std::string FieldValuesText(const FieldInfo& field) {
  if (field.imageSide) return "1 to " + std::to_string(kMaxImageSide);
  if (field.name == "formula" || field.name == "plotMode") return "one of the names listed below";
  if (field.name == "palette")
    return "a built-in palette: " + NamesInWords(BuiltinPaletteNames(), true);
  // The row is recognised by its rule, not its name, so another field with the same rule would be
  // described the same way.
  if (field.acceptsText == AcceptsExposure) return NamesInWords(kExposureNames, false);
  if (field.acceptsText == AcceptsPaletteStops) {
    return "a whole palette, POSITION:#RRGGBB stops (\"0:#000000 1:#FFFFFF\")";
  }
  return VisitField(field, [&](auto, auto codec) { return codec.ValuesText(field); });
}

}  // namespace listing
