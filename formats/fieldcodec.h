// One codec per type of field. Everything the program does with a field's
// value by its type is written once, in the codec of that type, and the
// places that go through the field table call it:
//   Write, Read  the value in a .hop file's extension block (`what` names
//                the field when the bytes run out);
//   Accepts      whether a value read from a .hop file is one the field
//                takes: a number in its range (else "WHAT V is out of range
//                (A to B)"), a text by the field's own rule;
//   Format       its text in the listing;
//   Parse        the listing's text, or --set's (`quoted` false: a text as
//                it stands), under the field's range and rule;
//   ForMessage   its text in a message (a long text shortened);
//   SameBits     equal bit for bit (a double by its bits);
//   Ease         the value `s` of the way between two keys of an animation;
//   ValuesText   the values it takes in words, for --help.
// A field of a new type is one more codec; without one it does not compile.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "formats/parameterfields.h"

class ArchiveReader;
class ArchiveWriter;

namespace listing {

template <class V>
struct FieldCodec;  // only the ones below

template <>
struct FieldCodec<double> {
  static void Write(ArchiveWriter& a, double value);
  static bool Read(ArchiveReader& a, double& value, const char* what);
  static bool Accepts(const FieldInfo& field, double value, const std::string& what,
                      std::string& error);
  static std::string Format(double value);
  static std::optional<double> Parse(const FieldInfo& field, std::string_view text, bool quoted,
                                     std::string& error);
  static std::string ForMessage(double value);
  static bool SameBits(double a, double b);
  static double Ease(double from, double to, double s);
  static std::string ValuesText(const FieldInfo& field);
};

template <>
struct FieldCodec<std::int32_t> {
  static void Write(ArchiveWriter& a, std::int32_t value);
  static bool Read(ArchiveReader& a, std::int32_t& value, const char* what);
  static bool Accepts(const FieldInfo& field, std::int32_t value, const std::string& what,
                      std::string& error);
  static std::string Format(std::int32_t value);
  static std::optional<std::int32_t> Parse(const FieldInfo& field, std::string_view text,
                                           bool quoted, std::string& error);
  static std::string ForMessage(std::int32_t value);
  static bool SameBits(std::int32_t a, std::int32_t b);
  static std::int32_t Ease(std::int32_t from, std::int32_t to, double s);
  static std::string ValuesText(const FieldInfo& field);
};

// A colour, 0x00BBGGRR.
template <>
struct FieldCodec<Colorref> {
  static void Write(ArchiveWriter& a, Colorref value);
  static bool Read(ArchiveReader& a, Colorref& value, const char* what);
  static bool Accepts(const FieldInfo& field, Colorref value, const std::string& what,
                      std::string& error);
  static std::string Format(Colorref value);
  static std::optional<Colorref> Parse(const FieldInfo& field, std::string_view text, bool quoted,
                                       std::string& error);
  static std::string ForMessage(Colorref value);
  static bool SameBits(Colorref a, Colorref b);
  static Colorref Ease(Colorref from, Colorref to, double s);
  static std::string ValuesText(const FieldInfo& field);
};

template <>
struct FieldCodec<std::string> {
  static void Write(ArchiveWriter& a, const std::string& value);
  static bool Read(ArchiveReader& a, std::string& value, const char* what);
  static bool Accepts(const FieldInfo& field, const std::string& value, const std::string& what,
                      std::string& error);
  static std::string Format(const std::string& value);
  static std::optional<std::string> Parse(const FieldInfo& field, std::string_view text,
                                          bool quoted, std::string& error);
  static std::string ForMessage(const std::string& value);
  static bool SameBits(const std::string& a, const std::string& b);
  // A text is never eased: it keeps the value of the key before the frame.
  static std::string Ease(const std::string& from, const std::string& to, double s);
  static std::string ValuesText(const FieldInfo& field);
};

// Calls f(member, codec): the field's member of ParameterSet and the codec
// of its type, and returns what f returns.
template <class F>
decltype(auto) VisitField(const FieldInfo& field, F&& f) {
  return std::visit(
      [&](auto member) -> decltype(auto) {
        using Value = std::remove_cvref_t<decltype(std::declval<ParameterSet&>().*member)>;
        return f(member, FieldCodec<Value>{});
      },
      field.member);
}

}  // namespace listing
