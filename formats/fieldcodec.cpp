/*
 * Holds, for each of the four field types, the conversions between a value and its forms: bytes in
 * a .hop file, listing text, message text and help text. Most functions pass the work to the
 * archive classes or the text helpers; what is added here is the checking. Numbers typed by a user
 * go through ParsedInRange, numbers read from a file through FileNumberInRange, and texts through
 * the field's own acceptsText rule. A refusal leaves its reason in `error`, which callers show as
 * it stands.
 */
#include "formats/fieldcodec.h"

#include <bit>
#include <limits>

#include "engine/keyframe.h"
#include "formats/archive.h"
#include "formats/hopfile.h"
#include "engine/numbertext.h"
#include "formats/parametertext.h"

namespace listing {

namespace {

// The range of the listing and --set, when the field has one.
bool ParseBounded(const FieldInfo& field) {
  // One limit that differs from kUnbounded is enough.
  return field.range.minimum != kUnbounded.minimum || field.range.maximum != kUnbounded.maximum;
}

// True when `field` takes the number `v`; else false with "out of range (A
// to B)".
bool ParsedInRange(const FieldInfo& field, double v, std::string& error) {
  // A field without limits takes the number unasked; Contains is consulted only when there is a
  // range to name in the message.
  if (!ParseBounded(field) || field.range.Contains(v)) return true;
  error = "out of range (" + FormatDouble(field.range.minimum) + " to " +
          FormatDouble(field.range.maximum) + ")";
  return false;
}

// Shared by both refusals in the std::int32_t Parse, so that a side of 0 and a side too big for 32
// bits get the same words.
std::string SideRangeText() {
  return "out of range (1 to " + std::to_string(kMaxFileImageSide) + ")";
}

// A number read from a .hop file, in the field's range.
bool FileNumberInRange(const FieldInfo& field, double value, const std::string& what,
                       std::string& error) {
  // Unlike ParsedInRange, this asks Contains even when the field has the kUnbounded limits.
  if (field.range.Contains(value)) return true;
  error = what + " " + ShortestDouble(value) + " is out of range (" +
          ShortestDouble(field.range.minimum) + " to " + ShortestDouble(field.range.maximum) + ")";
  return false;
}

// For --help: whether the field's range is its own, and the range in words.
bool HelpBounded(const FieldInfo& field) { return field.range.minimum != kUnbounded.minimum; }
std::string HelpRange(const FieldInfo& field) {
  return FormatDouble(field.range.minimum) + " to " + FormatDouble(field.range.maximum);
}

}  // namespace

// ---------------------------------------------------------------------------
// double

void FieldCodec<double>::Write(ArchiveWriter& a, double value) { a.WriteDouble(value); }

bool FieldCodec<double>::Read(ArchiveReader& a, double& value, const char* what) {
  return a.ReadDouble(value, what);
}

bool FieldCodec<double>::Accepts(const FieldInfo& field, double value, const std::string& what,
                                 std::string& error) {
  return FileNumberInRange(field, value, what, error);
}

std::string FieldCodec<double>::Format(double value) { return FormatDouble(value); }

std::optional<double> FieldCodec<double>::Parse(const FieldInfo& field, std::string_view text, bool,
                                                std::string& error) {
  // `error` comes from ParseDouble when the text is no number, and from ParsedInRange when the
  // number lies outside the field's limits.
  const std::optional<double> v = ParseDouble(text, error);
  if (v && ParsedInRange(field, *v, error)) return v;
  return std::nullopt;
}

std::string FieldCodec<double>::ForMessage(double value) { return FormatDouble(value); }

bool FieldCodec<double>::SameBits(double a, double b) {
  // Comparing bits keeps 0.0 and -0.0 apart, which == would not, and finds a NaN equal to one with
  // the same bits, which == would not either.
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

double FieldCodec<double>::Ease(double from, double to, double s) {
  return InterpolateDouble(from, to, s);
}

std::string FieldCodec<double>::ValuesText(const FieldInfo& field) {
  return HelpBounded(field) ? HelpRange(field) : "a number";
}

// ---------------------------------------------------------------------------
// std::int32_t

void FieldCodec<std::int32_t>::Write(ArchiveWriter& a, std::int32_t value) { a.WriteInt32(value); }

bool FieldCodec<std::int32_t>::Read(ArchiveReader& a, std::int32_t& value, const char* what) {
  return a.ReadInt32(value, what);
}

bool FieldCodec<std::int32_t>::Accepts(const FieldInfo& field, std::int32_t value,
                                       const std::string& what, std::string& error) {
  // Every 32-bit integer is exact as a double, so the range test loses nothing. The imageSide
  // limit is not tested here; ReadHop checks the width and the height itself.
  return FileNumberInRange(field, static_cast<double>(value), what, error);
}

std::string FieldCodec<std::int32_t>::Format(std::int32_t value) { return std::to_string(value); }

std::optional<std::int32_t> FieldCodec<std::int32_t>::Parse(const FieldInfo& field,
                                                            std::string_view text, bool,
                                                            std::string& error) {
  const std::optional<std::int32_t> v = ParseInt32(text, error);
  if (v) {
    // An image side is held to 1 to kMaxFileImageSide first, and must then pass the field's own
    // range as well.
    if (field.imageSide && (*v < 1 || *v > kMaxFileImageSide)) {
      error = SideRangeText();
      return std::nullopt;
    }
    if (ParsedInRange(field, *v, error)) return v;
    return std::nullopt;
  }
  // A number past the 32 bits is out of the field's range too.
  if (field.imageSide && error.starts_with("out of range")) {
    // The choice rests on how ParseInt32 words its error: only a text starting with "out of range"
    // is replaced by the field's limits. Other errors, such as for a text that is no number, stay
    // as they are.
    error = SideRangeText();
  } else if (ParseBounded(field) && error.starts_with("out of range")) {
    // Called only for its message; the result is dropped. NaN stands in for the number that did
    // not fit, and this relies on Contains refusing it, as comparisons with NaN are false.
    ParsedInRange(field, std::numeric_limits<double>::quiet_NaN(), error);
  }
  return std::nullopt;
}

std::string FieldCodec<std::int32_t>::ForMessage(std::int32_t value) {
  return std::to_string(value);
}

bool FieldCodec<std::int32_t>::SameBits(std::int32_t a, std::int32_t b) { return a == b; }

std::int32_t FieldCodec<std::int32_t>::Ease(std::int32_t from, std::int32_t to, double s) {
  return InterpolateInt(from, to, s);
}

std::string FieldCodec<std::int32_t>::ValuesText(const FieldInfo& field) {
  if (!HelpBounded(field)) return "a whole number";
  const std::string range = HelpRange(field);
  // Compares the finished text, so it depends on FormatDouble writing these limits as "0" and "1".
  // Limits of 1 and 100 give "a whole number from 1 to 100".
  return range == "0 to 1" ? "0 or 1" : "a whole number from " + range;
}

// ---------------------------------------------------------------------------
// Colorref

void FieldCodec<Colorref>::Write(ArchiveWriter& a, Colorref value) { a.WriteUInt32(value); }

bool FieldCodec<Colorref>::Read(ArchiveReader& a, Colorref& value, const char* what) {
  return a.ReadUInt32(value, what);
}

bool FieldCodec<Colorref>::Accepts(const FieldInfo& field, Colorref value, const std::string& what,
                                   std::string& error) {
  // The field's range is applied to colours from a file only; Parse leaves the decision to
  // ParseColour.
  return FileNumberInRange(field, static_cast<double>(value), what, error);
}

std::string FieldCodec<Colorref>::Format(Colorref value) { return FormatColour(value); }

std::optional<Colorref> FieldCodec<Colorref>::Parse(const FieldInfo&, std::string_view text, bool,
                                                    std::string& error) {
  return ParseColour(text, error);
}

std::string FieldCodec<Colorref>::ForMessage(Colorref value) { return FormatColour(value); }

bool FieldCodec<Colorref>::SameBits(Colorref a, Colorref b) { return a == b; }

Colorref FieldCodec<Colorref>::Ease(Colorref from, Colorref to, double s) {
  return InterpolateColour(from, to, s);
}

std::string FieldCodec<Colorref>::ValuesText(const FieldInfo&) { return "#RRGGBB"; }

// ---------------------------------------------------------------------------
// std::string

void FieldCodec<std::string>::Write(ArchiveWriter& a, const std::string& value) {
  a.WriteString(value);
}

bool FieldCodec<std::string>::Read(ArchiveReader& a, std::string& value, const char* what) {
  return a.ReadString(value, what);
}

bool FieldCodec<std::string>::Accepts(const FieldInfo& field, const std::string& value,
                                      const std::string&, std::string& error) {
  // A field without a rule takes any text. The name of the field is not used, so the message is
  // the rule's alone.
  return field.acceptsText == nullptr || field.acceptsText(value, error);
}

std::string FieldCodec<std::string>::Format(const std::string& value) { return QuoteString(value); }

std::optional<std::string> FieldCodec<std::string>::Parse(const FieldInfo& field,
                                                          std::string_view text, bool quoted,
                                                          std::string& error) {
  std::optional<std::string> v;
  // A quoted text is unquoted first, so the field's rule sees the value itself and not its quotes
  // or escapes. If unquoting fails, `v` stays empty, the rule is not asked and UnquoteString's
  // error stands.
  if (quoted) {
    v = UnquoteString(text, error);
  } else {
    v.emplace(text);
  }
  if (v && (field.acceptsText == nullptr || field.acceptsText(*v, error))) return v;
  return std::nullopt;
}

std::string FieldCodec<std::string>::ForMessage(const std::string& value) {
  return QuotedForMessage(value);
}

bool FieldCodec<std::string>::SameBits(const std::string& a, const std::string& b) {
  return a == b;
}

std::string FieldCodec<std::string>::Ease(const std::string& from, const std::string&, double) {
  return from;
}

std::string FieldCodec<std::string>::ValuesText(const FieldInfo&) { return "a text"; }

}  // namespace listing
