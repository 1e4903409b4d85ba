/*
 * Converts a palette to one line of text and back. Reading splits the text at blanks, cuts each
 * word at its colon, and parses the position and the colour separately, giving up at the first
 * word that fails. Only the form of each stop is judged here; the range and order of the positions
 * are left to Palette::Make, which receives the collected stops last. Writing needs no checks,
 * because a Palette exists only after passing those of Make.
 */
#include "engine/palettetext.h"

#include <charconv>
#include <cstdio>
#include <system_error>
#include <vector>

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The next blank-separated word of `s`, removed from it; empty at the end.
std::string_view NextWord(std::string_view& s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  std::size_t n = 0;
  while (n < s.size() && !IsBlank(s[n])) ++n;
  const std::string_view word = s.substr(0, n);
  s.remove_prefix(n);
  return word;
}

// A position: a number as the listing reads one (one optional '+'; "nan"
// reads as a NaN, which no palette takes).
std::optional<double> ParsePosition(std::string_view text, std::string& reason) {
  // Set in advance for the failures below; only an overflow or underflow replaces it. On success
  // the caller ignores it.
  reason = "not a number";
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    // std::from_chars reads a minus itself but no plus, so without this test "+-0.5" would pass as
    // -0.5.
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  double value = 0.0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec == std::errc::result_out_of_range) {
    reason = "out of the range of a double";
    return std::nullopt;
  }
  // The end must be reached as well, or "0.5x" would read as 0.5.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// "#RRGGBB", in either case.
std::optional<Colorref> ParseStopColour(std::string_view text) {
  // The length is tested first, so text[0] is never read from an empty view.
  if (text.size() != 7 || text[0] != '#') return std::nullopt;
  Colorref rgb = 0;
  for (std::size_t i = 1; i < 7; ++i) {
    const char ch = text[i];
    int digit = -1;
    if (ch >= '0' && ch <= '9') digit = ch - '0';
    if (ch >= 'a' && ch <= 'f') digit = ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F') digit = ch - 'A' + 10;
    if (digit < 0) return std::nullopt;
    // Six digits of four bits fill 24 bits, first digit highest: "#440154" gives 0x440154, which
    // the return below turns into 0x00540144.
    rgb = (rgb << 4) | static_cast<Colorref>(digit);
  }
  // 0xRRGGBB as written, 0x00BBGGRR as kept.
  return ((rgb >> 16) & 0xFF) | (rgb & 0xFF00) | ((rgb & 0xFF) << 16);
}

}  // namespace

std::string FormatPalette(const Palette& palette) {
  std::string text;
  for (const PaletteStop& stop : palette.Stops()) {
    if (!text.empty()) text += ' ';
    // A palette's positions are numbers from 0 to 1: the shortest text
    // that reads back to each.
    char number[64];
    const auto [end, ec] = std::to_chars(number, number + sizeof number, stop.position);
    (void)ec;  // 64 characters hold any double
    // std::to_chars writes no terminating zero, so the text is bounded by `end`.
    text.append(number, end);
    char colour[16];
    std::snprintf(colour, sizeof colour, ":#%02X%02X%02X",
                  static_cast<unsigned>(stop.colour & 0xFF),
                  static_cast<unsigned>((stop.colour >> 8) & 0xFF),
                  static_cast<unsigned>((stop.colour >> 16) & 0xFF));
    text += colour;
  }
  return text;
}

std::optional<Palette> ParsePalette(std::string_view text, std::string& error) {
  std::vector<PaletteStop> stops;
  for (std::string_view word = NextWord(text); !word.empty(); word = NextWord(text)) {
    const std::string which = "stop " + std::to_string(stops.size() + 1) + ": ";
    // Tested before the word is parsed, so a long text is refused at its 257th word.
    if (stops.size() == kMaxPaletteStops) {
      error = which + "a palette has at most 256 stops";
      return std::nullopt;
    }
    const std::size_t colon = word.find(':');
    if (colon == std::string_view::npos) {
      error = which + "not POSITION:#RRGGBB";
      return std::nullopt;
    }
    std::string reason;
    const auto position = ParsePosition(word.substr(0, colon), reason);
    if (!position) {
      error = which + "the position is " + reason;
      return std::nullopt;
    }
    const auto colour = ParseStopColour(word.substr(colon + 1));
    if (!colour) {
      error = which + "not a colour (#RRGGBB)";
      return std::nullopt;
    }
    stops.push_back({*position, *colour});
  }
  if (stops.empty()) {
    error = "no stops";
    return std::nullopt;
  }
  // A single stop gets this far and is refused by Make, whose messages also count stops from 1.
  return Palette::Make(std::move(stops), error);
}
