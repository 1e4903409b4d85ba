// The command line of plivet-render: options, the parameter fields that
// --set can change, and the text forms --set reads and --print writes.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "parameterset.h"

enum class ImageFormat { None, Bmp, Png };

inline constexpr FieldRange kUnbounded{-std::numeric_limits<double>::infinity(),
                                       std::numeric_limits<double>::infinity()};

// One field of the parameter set as the command line names it: the member
// without its m_ prefix.
struct FieldInfo {
  std::string_view name;
  std::variant<double ParameterSet::*, std::int32_t ParameterSet::*, Colorref ParameterSet::*,
               std::string ParameterSet::*>
      member;
  bool imageSide;  // width and height: 1 to kMaxFileImageSide, as in a file
  // The values --set accepts (a file refuses the same); unbounded for the
  // classic fields.
  FieldRange range = kUnbounded;
};

// Every field, in the order the parameter set declares them: the classic
// twenty-one, then the density fields.
const std::vector<FieldInfo>& Fields();
const FieldInfo* FindField(std::string_view name);

// A parsed --set: the field and its new value.
struct FieldAssignment {
  const FieldInfo* field;
  std::variant<double, std::int32_t, Colorref, std::string> value;
};
void Apply(const FieldAssignment& assignment, ParameterSet& p);

// Parses "FIELD=VALUE". On failure returns nothing with a reason in `error`.
std::optional<FieldAssignment> ParseAssignment(std::string_view text, std::string& error);

// Value parsers. Numbers are read in the C locale; an optional leading '+'
// is allowed; nothing may follow the number.
std::optional<double> ParseDouble(std::string_view text, std::string& error);
std::optional<std::int32_t> ParseInt32(std::string_view text, std::string& error);
// "#RRGGBB", hex digits in either case, as 0x00BBGGRR.
std::optional<Colorref> ParseColour(std::string_view text, std::string& error);

// The shortest text that reads back to the same double ("-0" for -0.0).
std::string FormatDouble(double value);
// "#RRGGBB"; a non-zero top byte, which no picture uses but a file may hold,
// is shown after it as "(stored 0xAABBGGRR)".
std::string FormatColour(Colorref value);
// Double quotes around the text; '"' and '\' get a backslash, bytes outside
// printable ASCII are written \xHH (always two hex digits).
std::string QuoteString(std::string_view text);
// Digits in groups of three: 10,000,000.
std::string GroupThousands(std::int64_t value);

// The lines of --print: "field = value", one per field, in declaration order.
std::string FormatParameterSet(const ParameterSet& p);

// The most threads --threads accepts.
inline constexpr int kMaxThreads = 1024;

struct Options {
  bool help = false;
  bool version = false;
  bool defaults = false;
  std::string input;
  std::string output;
  ImageFormat format = ImageFormat::None;
  std::vector<FieldAssignment> assignments;
  std::optional<std::string> saveHop;
  bool print = false;
  std::optional<bool> progress;  // nothing: on when stderr is a terminal
  int threads = 0;               // density orbits on at most this many threads; 0: all
};

// The image format an output name asks for by its extension (.bmp or .png,
// in any case); nothing for any other name.
std::optional<ImageFormat> FormatOfOutput(std::string_view path);

// Parses argv[1..]. On a usage error returns nothing with the reason in
// `error`.
std::optional<Options> ParseCommandLine(const std::vector<std::string>& args, std::string& error);

// The text of --help.
std::string UsageText();
