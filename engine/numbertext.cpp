/*
 * Converts doubles to text and reads doubles and 32-bit integers back, on std::to_chars and
 * std::from_chars, which take no notice of the locale. Both parsers first pass the text through
 * StripPlus; ParseDouble then offers it to ParseNan, and only text that is no NaN reaches
 * from_chars. FormatDouble writes a NaN's fraction bits in the form ParseNan reads, so such values
 * survive the round trip. A parser that fails returns nothing and fills `error`; one that succeeds
 * leaves `error` as it was.
 */
#include "engine/numbertext.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdio>
#include <limits>
#include <system_error>

namespace listing {

namespace {

constexpr std::uint64_t kExponentBits = 0x7FF0000000000000ull;
constexpr std::uint64_t kFractionBits = 0x000FFFFFFFFFFFFFull;
constexpr std::uint64_t kSignBit = 0x8000000000000000ull;
constexpr std::uint64_t kQuietBit = 0x0008000000000000ull;

// Folds only `a`, and only ASCII letters, so `b` must be given in lower case.
bool IEquals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return (x >= 'A' && x <= 'Z' ? x - 'A' + 'a' : x) == y;
         });
}

// Strips one optional '+'; a sign after it is refused, as is an empty text.
bool StripPlus(std::string_view& text, std::string& error) {
  // std::from_chars takes no '+', so it is removed here. Without the second test "+-5" would be
  // read as -5.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
      error = "not a number";
      return false;
    }
  }
  if (text.empty()) {
    error = "not a number";
    return false;
  }
  return true;
}

// "nan", "nan(0xHEX)", with an optional '-' before them: the NaN with that
// sign and those fraction bits. Nothing for any other text.
std::optional<double> ParseNan(std::string_view text, bool& isNan) {
  const bool negative = !text.empty() && text.front() == '-';
  if (negative) text.remove_prefix(1);
  isNan = text.size() >= 3 && IEquals(text.substr(0, 3), "nan");
  if (!isNan) return std::nullopt;
  text.remove_prefix(3);
  // A bare "nan" gets the quiet bit alone, the one payload FormatDouble writes without brackets.
  std::uint64_t fraction = kQuietBit;
  if (!text.empty()) {
    // Five characters are the least: "(0x1)" holds the single digit "1".
    if (text.size() < 5 || text.substr(0, 3) != "(0x" || text.back() != ')') return std::nullopt;
    const std::string_view digits = text.substr(3, text.size() - 4);
    // Thirteen hex digits are 52 bits, the whole fraction, so the shifts below can't overflow.
    // Leading zeros count towards the limit.
    if (digits.size() > 13) return std::nullopt;
    fraction = 0;
    for (const char ch : digits) {
      const int digit = HexDigit(ch);
      if (digit < 0) return std::nullopt;
      fraction = (fraction << 4) | static_cast<std::uint64_t>(digit);
    }
    if (fraction == 0 || fraction > kFractionBits) return std::nullopt;  // 0 is an infinity
  }
  return std::bit_cast<double>((negative ? kSignBit : 0) | kExponentBits | fraction);
}

}  // namespace

int HexDigit(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  return -1;
}

std::string ShortestDouble(double value) {
  char buffer[64];
  // to_chars writes no terminating zero, so the string is built from `end`.
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  (void)ec;  // 64 characters hold any double
  return std::string(buffer, end);
}

std::string FormatDouble(double value) {
  const auto bits = std::bit_cast<std::uint64_t>(value);
  if ((bits & kExponentBits) == kExponentBits && (bits & kFractionBits) != 0 &&
      (bits & kFractionBits) != kQuietBit) {
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%snan(0x%llX)", (bits & kSignBit) != 0 ? "-" : "",
                  static_cast<unsigned long long>(bits & kFractionBits));
    return buffer;
  }
  return ShortestDouble(value);
}

std::optional<double> ParseDouble(std::string_view text, std::string& error) {
  if (!StripPlus(text, error)) return std::nullopt;
  bool isNan = false;
  if (const auto nan = ParseNan(text, isNan)) return nan;
  // Text that begins as a NaN but is malformed, such as "nan(0x0)", is refused here, before
  // from_chars can apply its own NaN spellings.
  if (isNan) {
    error = "not a number";
    return std::nullopt;
  }
  double value = 0.0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec == std::errc::result_out_of_range) {
    error = "out of the range of a double";
    return std::nullopt;
  }
  if (ec != std::errc() || end != text.data() + text.size()) {
    error = "not a number";
    return std::nullopt;
  }
  return value;
}

std::optional<std::int32_t> ParseInt32(std::string_view text, std::string& error) {
  if (!StripPlus(text, error)) return std::nullopt;
  std::int32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec == std::errc::result_out_of_range) {
    error = "out of range (" + std::to_string(std::numeric_limits<std::int32_t>::min()) + " to " +
            std::to_string(std::numeric_limits<std::int32_t>::max()) + ")";
    return std::nullopt;
  }
  // The number must use up the text: "1.5" stops at the point and is refused.
  if (ec != std::errc() || end != text.data() + text.size()) {
    error = "not a whole number";
    return std::nullopt;
  }
  return value;
}

}  // namespace listing
