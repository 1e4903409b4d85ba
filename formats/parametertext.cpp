/*
 * Writes a parameter set as a listing and reads one back. The reader cuts the text into lines,
 * finds each name's row in the field table, has the row's codec parse the value and applies it to
 * a working copy; rules that span several fields run after the last line. FormatColour and
 * ParseColour, like QuoteString and UnquoteString, are two directions of one notation, so a change
 * to one needs the matching change in the other. The check for whether bytes look like a listing
 * uses the same line helpers as the parser.
 */
#include "formats/parametertext.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <system_error>

#include "engine/colourtext.h"
#include "engine/formula.h"
#include "engine/parameterset.h"
#include "engine/plotmodes.h"
#include "formats/fieldcodec.h"
#include "formats/hopfile.h"
#include "formats/messagetext.h"

namespace listing {

namespace {

// A carriage return is dropped only at the end, which is how lines ending in CR LF are read; a
// line of just "\r" becomes empty.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  return text;
}

// The ranges are spelled out so that the locale has no say and bytes above 0x7F are simply
// refused.
bool IsNameChar(char ch) {
  return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
         ch == '_';
}

// The name of a "name = value" line, or nothing when the line has no such
// form.
std::optional<std::string_view> FieldLineName(std::string_view line) {
  // The first '=' splits the line, so a value may contain more of them. A space inside the name,
  // as in "my field = 1", makes the line no field line.
  const std::size_t equals = line.find('=');
  if (equals == std::string_view::npos) return std::nullopt;
  const std::string_view name = Trim(line.substr(0, equals));
  if (name.empty() || !std::all_of(name.begin(), name.end(), IsNameChar)) return std::nullopt;
  return name;
}

// Editors on some systems start a UTF-8 text with a byte-order mark.
std::string_view WithoutByteOrderMark(std::string_view text) {
  return text.starts_with("\xEF\xBB\xBF") ? text.substr(3) : text;
}

}  // namespace

// `error` is filled in before anything is checked and stays filled on success, so go by the
// returned optional. "#010203 (stored 0xFF030201)" gives 0xFF030201, while "#010203" alone gives
// 0x00030201.
std::optional<Colorref> ParseColour(std::string_view text, std::string& error) {
  error = "not a colour (#RRGGBB)";
  std::string_view stored;
  if (const std::size_t space = text.find(' '); space != std::string_view::npos) {
    // The space stays at the front of `stored`, because kOpen begins with one.
    stored = text.substr(space);
    text = text.substr(0, space);
  }
  const std::optional<Colorref> parsed = ParseHexColour(text);
  if (!parsed) return std::nullopt;
  const Colorref colour = *parsed;
  if (stored.empty()) return colour;

  // " (stored 0xAABBGGRR)": the whole stored value, which must agree with
  // the colour before it and have a top byte (otherwise it is not written).
  constexpr std::string_view kOpen = " (stored 0x";
  // The 9 is eight hex digits and the closing bracket. With the size fixed first, the substr below
  // takes exactly those digits.
  if (stored.size() != kOpen.size() + 9 || !stored.starts_with(kOpen) || stored.back() != ')') {
    return std::nullopt;
  }
  Colorref whole = 0;
  for (const char ch : stored.substr(kOpen.size(), 8)) {
    const int digit = HexDigit(ch);
    if (digit < 0) return std::nullopt;
    whole = (whole << 4) | static_cast<Colorref>(digit);
  }
  if ((whole & 0x00FFFFFFu) != colour || (whole & 0xFF000000u) == 0) {
    error = "the stored value does not match the colour";
    return std::nullopt;
  }
  return whole;
}

std::optional<std::string> UnquoteString(std::string_view text, std::string& error) {
  error = "not a quoted text (\"...\")";
  // The size test keeps a lone '"' from counting as both the opening and the closing quote.
  if (text.size() < 2 || text.front() != '"' || text.back() != '"') return std::nullopt;
  text = text.substr(1, text.size() - 2);
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char ch = text[i];
    const auto byte = static_cast<unsigned char>(ch);
    // Only a bare quote gets here: an escaped one is consumed together with its backslash further
    // down.
    if (ch == '"' || byte < 0x20 || byte >= 0x7F) {
      error = ch == '"' ? "a '\"' inside a text must be written \\\""
                        : "a byte outside printable ASCII must be written \\xHH";
      return std::nullopt;
    }
    if (ch != '\\') {
      out += ch;
      continue;
    }
    // The bounds are those of the body without its outer quotes, so a backslash right before the
    // closing quote has nothing to escape and is refused.
    if (i + 1 < text.size() && (text[i + 1] == '"' || text[i + 1] == '\\')) {
      out += text[++i];
    } else if (i + 3 < text.size() && text[i + 1] == 'x' && HexDigit(text[i + 2]) >= 0 &&
               HexDigit(text[i + 3]) >= 0) {
      // "\xC3" gives 12 * 16 + 3 = 195. Adding 3 to `i`, with the loop's own step, passes all four
      // characters.
      out += static_cast<char>(HexDigit(text[i + 2]) * 16 + HexDigit(text[i + 3]));
      i += 3;
    } else {
      error = "unknown escape in a text (use \\\", \\\\ or \\xHH)";
      return std::nullopt;
    }
  }
  return out;
}

// The assignment keeps a pointer to `field`, so pass a row of the table, not a temporary copy. On
// failure the result is empty and `error` is the codec's.
std::optional<FieldAssignment> ParseFieldValue(const FieldInfo& field, std::string_view value,
                                               bool quoted, std::string& error) {
  return VisitField(field, [&](auto, auto codec) {
    // Filled in place: GCC 12 takes a variant moved into the optional for a
    // read of its unset string (-Wmaybe-uninitialized).
    std::optional<FieldAssignment> assignment;
    if (auto v = codec.Parse(field, value, quoted, error)) {
      assignment.emplace();
      assignment->field = &field;
      assignment->value = std::move(*v);
    }
    return assignment;
  });
}

std::string FormatColour(Colorref value) {
  std::string text = HexColourText(value);
  // The stored form is written only for a non-zero top byte, the only case in which ParseColour
  // accepts it.
  if ((value & 0xFF000000u) != 0) {
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, " (stored 0x%08X)", static_cast<unsigned>(value));
    text += buffer;
  }
  return text;
}

// The result is printable ASCII whatever the input: a newline becomes "\x0A", so a quoted value
// can't break the one-line-per-field form.
std::string QuoteString(std::string_view text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out = "\"";
  for (const char ch : text) {
    // Without the cast, a byte from 0x80 up could be negative, and the shift below would give a
    // wrong index into kHex.
    const auto byte = static_cast<unsigned char>(ch);
    if (ch == '"' || ch == '\\') {
      out += '\\';
      out += ch;
    } else if (byte >= 0x20 && byte < 0x7F) {
      out += ch;
    } else {
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    }
  }
  out += '"';
  return out;
}

std::string QuotedForMessage(std::string_view text) {
  // Only as much is quoted as can be shown.
  return ShortenedForMessage(QuoteString(text.substr(0, kMessageTextCharacters + 1)));
}

// Each field is written, even one at its default. Read back, such a listing names the later fields
// too, so the older-version rule in ParseParameterText leaves it alone.
std::string FormatParameterSet(const ParameterSet& p) {
  std::string out;
  for (const FieldInfo& field : Fields()) {
    out += field.name;
    out += " = ";
    out += VisitField(field, [&](auto member, auto codec) { return codec.Format(p.*member); });
    out += '\n';
  }
  return out;
}

// Fields that the text doesn't name keep the values `p` came in with. The first bad line ends the
// reading, and `p` is replaced only after every check has passed.
bool ParseParameterText(std::string_view text, ParameterSet& p, std::string& error) {
  text = WithoutByteOrderMark(text);
  ParameterSet result = p;
  // Holds, per table row, the line that gave the field; 0 means not given, which works because
  // lines count from 1.
  std::vector<std::size_t> firstLine(Fields().size(), 0);
  std::size_t lineNumber = 0;
  while (!text.empty()) {
    ++lineNumber;
    const std::size_t newline = text.find('\n');
    const std::string_view raw = text.substr(0, newline);
    text = newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);

    // Tested before comments are skipped, so a NUL inside a comment is refused as well.
    if (raw.find('\0') != std::string_view::npos) {
      error = "line " + std::to_string(lineNumber) + ": a NUL byte, which no text listing holds";
      return false;
    }
    const std::string_view line = Trim(raw);
    if (line.empty() || line.front() == '#') continue;
    const std::string where = "line " + std::to_string(lineNumber) + ": ";
    const auto name = FieldLineName(line);
    if (!name) {
      error = where + "expected FIELD = VALUE";
      return false;
    }
    const FieldInfo* field = FindField(*name);
    if (field == nullptr) {
      error = where + "unknown field '" + ShortenedForMessage(*name) + "'";
      return false;
    }
    // FindField returns a pointer into the vector behind Fields(), so the difference is the row's
    // index.
    const auto index = static_cast<std::size_t>(field - Fields().data());
    if (firstLine[index] != 0) {
      error = where + "field '" + std::string(*name) + "' is given twice (first on line " +
              std::to_string(firstLine[index]) + ")";
      return false;
    }
    firstLine[index] = lineNumber;
    std::string reason;
    // FieldLineName has already found an '=', so find can't fail here, and an empty value reaches
    // the codec as empty text.
    const auto value = ParseFieldValue(*field, Trim(line.substr(line.find('=') + 1)), true, reason);
    if (!value) {
      error = where + std::string(*name) + ": " + reason;
      return false;
    }
    Apply(*value, result);
  }
  // A whole listing of a version before the fields appended to the .hop
  // extension block gives the first block's fields and none of the later
  // ones: those take the values the .hop file gives them (see hopfile.h).
  // In a classic plot mode they draw nothing, so they stay File New's and
  // the document saves as a classic .hop, without the block.
  bool firstBlockWhole = PlotModeOf(result).density.has_value();
  // In a plot mode with a density, a listing that gives gamma, brightness, oversample, orbits and
  // spread but no later field gets kExposureMax as its exposure and 0.0 as its vibrancy. A single
  // later field, such as smoothing, switches this off for all of them.
  bool laterGiven = false;
  for (std::size_t i = 0; i < Fields().size(); ++i) {
    if (Fields()[i].hopBlock == 1) firstBlockWhole = firstBlockWhole && firstLine[i] != 0;
    if (Fields()[i].hopBlock > 1) laterGiven = laterGiven || firstLine[i] != 0;
  }
  if (firstBlockWhole && !laterGiven) {
    for (const FieldInfo& field : Fields()) {
      // Later fields without an older value keep what `result` already holds.
      if (field.hopBlock > 1 && field.olderValue) SetValue(field, *field.olderValue, result);
    }
  }
  // Checked after the loop because the palette's name and its stops may come in either order.
  if (std::string reason; !PaletteIsKnown(result, reason)) {
    // Said on the line of the palette's name, or else of its stops.
    const auto lineOf = [&](std::string_view name) {
      return firstLine[static_cast<std::size_t>(FindField(name) - Fields().data())];
    };
    // If neither line was given, the unknown name came in with `p`, and the message carries no
    // line number.
    const std::size_t line = lineOf("palette") != 0 ? lineOf("palette") : lineOf("paletteStops");
    error = (line != 0 ? "line " + std::to_string(line) + ": palette: " : std::string()) + reason;
    return false;
  }
  p = std::move(result);
  return true;
}

// One zero among the first four bytes is enough. Empty input gives false, so callers must handle
// it themselves.
bool HasHopStart(std::span<const std::uint8_t> bytes) {
  const auto head = bytes.first(std::min<std::size_t>(bytes.size(), 4));
  return std::find(head.begin(), head.end(), 0) != head.end();
}

// Only the first line with content decides, and only by its form: "gama = 1" passes here and is
// then refused by the parser with its line number. Text of nothing but blanks and comments gives
// false.
bool LooksLikeParameterText(std::span<const std::uint8_t> bytes) {
  if (HasHopStart(bytes)) return false;
  // Blank lines and comments are passed over however long they are.
  std::string_view rest = WithoutByteOrderMark(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  while (!rest.empty()) {
    const std::size_t newline = rest.find('\n');
    const std::string_view line = Trim(rest.substr(0, newline));
    rest = newline == std::string_view::npos ? std::string_view() : rest.substr(newline + 1);
    if (line.empty() || line.front() == '#') continue;
    return FieldLineName(line).has_value();
  }
  return false;
}

// Names that NameIsKnown would refuse only cause a warning here; both can be reported at once, the
// formula first.
std::vector<std::string> UnknownNameWarnings(const ParameterSet& p) {
  std::vector<std::string> warnings;
  if (!FormulaIdFromName(p.m_formula)) {
    warnings.push_back("unknown formula " + QuotedForMessage(p.m_formula) + "; drawing " +
                       std::string(FormulaLabel(1)) + " instead");
  }
  if (PlotModeOf(p).id == PlotModeId::Unknown) {
    warnings.push_back("unknown plot mode " + QuotedForMessage(p.m_plotMode) +
                       "; nothing is drawn, the picture stays black");
  }
  return warnings;
}

}  // namespace listing
