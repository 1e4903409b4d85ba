// Numbers as text, written and read in the C locale whatever the locale of
// the program. The listing writes and reads its numbers this way, and so do
// the palette text, the messages of the .hop reader, palette files, the
// animation's keys and the bounds the Settings dialog names.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace listing {

// The shortest text that std::from_chars reads back to the same double:
// "-0" for -0.0, "inf" and "-inf", and "nan" or "-nan" for every NaN.
std::string ShortestDouble(double value);

// The shortest text that reads back to the same double ("-0" for -0.0,
// "nan" and "-nan" for the quiet NaN, "nan(0x1)" for a NaN with another
// payload).
std::string FormatDouble(double value);

// Value parsers. Numbers are read in the C locale; an optional leading '+'
// is allowed; nothing may follow the number. Doubles also take "inf",
// "nan", "-nan" and "nan(0xHEX)" (the 52 fraction bits of a NaN).
std::optional<double> ParseDouble(std::string_view text, std::string& error);
std::optional<std::int32_t> ParseInt32(std::string_view text, std::string& error);

// The value of a hex digit in either case, or -1.
int HexDigit(char ch);

}  // namespace listing
