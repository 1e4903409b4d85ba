/*
 * Turns a palette into one line of text and back. The first word settles the grammar in both
 * directions: a gradient word is followed by one word a segment, and anything else is read as
 * stops. The parsers here check the syntax and the upper count, then hand the values to
 * Palette::Make or Palette::MakeGradient, which judge ranges and order and put their own reason in
 * `error`. Formatter and parser share the same keyword and name tables, so a change to a table
 * changes both at once, and texts already stored no longer match it.
 */
#include "engine/palettetext.h"

#include <vector>

#include "engine/colourtext.h"
#include "engine/numbertext.h"
#include "engine/textwords.h"

namespace {

using textwords::IsBlank;
using textwords::NextWord;

constexpr std::string_view kGradientWord = "gimp-gradient";
constexpr std::string_view kReversedGradientWord = "gimp-gradient-reversed";
// Indexed by the value of GradientBlending, both when writing and when reading, so the order here
// has to be that of the enum. The colouring names below follow GradientColouring in the same way.
constexpr std::string_view kBlendingNames[] = {
    "linear", "curved", "sine", "sphere-increasing", "sphere-decreasing", "step"};
constexpr std::string_view kColouringNames[] = {"rgb", "hsv-ccw", "hsv-cw"};

// A palette's numbers: the shortest text that reads back to each.
void AppendNumber(std::string& text, double v) { text += listing::ShortestDouble(v); }

void AppendColour(std::string& text, const GradientColour& c) {
  AppendNumber(text, c.red);
  text += ',';
  AppendNumber(text, c.green);
  text += ',';
  AppendNumber(text, c.blue);
}

// `text` split at `separator` into exactly `count` parts.
bool Split(std::string_view text, char separator, std::string_view* parts, std::size_t count) {
  // The separator has to be found for each part but the last and be absent from the last, so both
  // too few and too many parts fail: for three parts, "1,2" fails at i = 1 and "1,2,3,4" at i = 2.
  // An empty part passes here and is left to the caller's own parsing.
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t at = text.find(separator);
    if ((at == std::string_view::npos) != (i + 1 == count)) return false;
    // For the last part `at` is npos, and substr then takes all that is left. The parts are views
    // into the caller's text and live no longer than it.
    parts[i] = text.substr(0, at);
    if (at != std::string_view::npos) text.remove_prefix(at + 1);
  }
  return true;
}

template <std::size_t N>
std::optional<std::size_t> NameIndex(std::string_view word, const std::string_view (&names)[N]) {
  for (std::size_t i = 0; i < N; ++i)
    if (names[i] == word) return i;
  return std::nullopt;
}

// `out` needs room for three numbers. On failure it may be partly filled, and `reason` holds why.
bool ParseNumbers(std::string_view text, double* out, std::string& reason) {
  std::string_view parts[3];
  if (!Split(text, ',', parts, 3)) {
    reason = "not three numbers separated by commas";
    return false;
  }
  for (std::size_t i = 0; i < 3; ++i) {
    const auto v = listing::ParseDouble(parts[i], reason);
    if (!v) return false;
    out[i] = *v;
  }
  return true;
}

// `text` is what follows the gradient word; NextWord moves it on past each word it returns, and an
// empty word ends the loop.
std::optional<Palette> ParseGradient(std::string_view text, bool reversed, std::string& error) {
  std::vector<GradientSegment> segments;
  for (std::string_view word = NextWord(text); !word.empty(); word = NextWord(text)) {
    const std::string which = "segment " + std::to_string(segments.size() + 1) + ": ";
    // Tested once a further word has been read, so exactly 4096 segments pass and the 4097th word
    // is refused before it is parsed.
    if (segments.size() == kMaxGradientSegments) {
      error =
          which + "a gradient has at most " + std::to_string(kMaxGradientSegments) + " segments";
      return std::nullopt;
    }
    std::string_view parts[5];
    if (!Split(word, ':', parts, 5)) {
      error = which + "not LEFT,MIDDLE,RIGHT:R,G,B:R,G,B:BLENDING:COLOURING";
      return std::nullopt;
    }
    double positions[3], left[3], right[3];
    std::string reason;
    if (!ParseNumbers(parts[0], positions, reason)) {
      error = which + "the positions: " + reason;
      return std::nullopt;
    }
    if (!ParseNumbers(parts[1], left, reason) || !ParseNumbers(parts[2], right, reason)) {
      error = which + "a colour: " + reason;
      return std::nullopt;
    }
    const auto blending = NameIndex(parts[3], kBlendingNames);
    if (!blending) {
      error = which +
              "not a blending (linear, curved, sine, sphere-increasing, "
              "sphere-decreasing or step)";
      return std::nullopt;
    }
    const auto colouring = NameIndex(parts[4], kColouringNames);
    if (!colouring) {
      error = which + "not a colouring (rgb, hsv-ccw or hsv-cw)";
      return std::nullopt;
    }
    // The casts hold because each index came from a name table with one entry for each enumerator.
    segments.push_back({positions[0],
                        positions[1],
                        positions[2],
                        {left[0], left[1], left[2]},
                        {right[0], right[1], right[2]},
                        static_cast<GradientBlending>(*blending),
                        static_cast<GradientColouring>(*colouring)});
  }
  if (segments.empty()) {
    error = "a gradient with no segments";
    return std::nullopt;
  }
  auto palette = Palette::MakeGradient(std::move(segments), error);
  // The text lists the segments unreversed under either word, so they are checked in that order
  // first and turned round afterwards.
  if (palette && reversed) return palette->Reversed();
  return palette;
}

}  // namespace

std::string FormatPalette(const Palette& palette) {
  std::string text;
  if (palette.IsGradient()) {
    // Segments() gives the file's order even for a reversed gradient, so this word alone carries
    // the direction.
    text = palette.IsReversedGradient() ? kReversedGradientWord : kGradientWord;
    for (const GradientSegment& seg : palette.Segments()) {
      text += ' ';
      AppendNumber(text, seg.left);
      text += ',';
      AppendNumber(text, seg.middle);
      text += ',';
      AppendNumber(text, seg.right);
      text += ':';
      AppendColour(text, seg.leftColour);
      text += ':';
      AppendColour(text, seg.rightColour);
      text += ':';
      text += kBlendingNames[static_cast<std::size_t>(seg.blending)];
      text += ':';
      text += kColouringNames[static_cast<std::size_t>(seg.colouring)];
    }
    return text;
  }
  for (const PaletteStop& stop : palette.Stops()) {
    if (!text.empty()) text += ' ';
    AppendNumber(text, stop.position);
    text += ':';
    text += listing::HexColourText(stop.colour);
  }
  return text;
}

std::optional<Palette> ParsePalette(std::string_view text, std::string& error) {
  {
    // Looks at the first word on a copy, so that a palette of stops is still read from its
    // beginning below.
    std::string_view rest = text;
    const std::string_view first = NextWord(rest);
    if (first == kGradientWord || first == kReversedGradientWord)
      return ParseGradient(rest, first == kReversedGradientWord, error);
  }
  std::vector<PaletteStop> stops;
  for (std::string_view word = NextWord(text); !word.empty(); word = NextWord(text)) {
    const std::string which = "stop " + std::to_string(stops.size() + 1) + ": ";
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
    const auto position = listing::ParseDouble(word.substr(0, colon), reason);
    if (!position) {
      error = which + "the position is " + reason;
      return std::nullopt;
    }
    const auto colour = listing::ParseHexColour(word.substr(colon + 1));
    if (!colour) {
      error = which + "not a colour (#RRGGBB)";
      return std::nullopt;
    }
    stops.push_back({*position, *colour});
  }
  // Only text without any word ends here; a single stop goes on to Make, which refuses it.
  if (stops.empty()) {
    error = "no stops";
    return std::nullopt;
  }
  return Palette::Make(std::move(stops), error);
}
