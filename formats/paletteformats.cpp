/*
 * Turns the text of a GIMP gradient or GIMP palette into a NamedPalette, or gives a reason for
 * refusing it. ReadPaletteFile loads the bytes, ReadPaletteText picks the reader by the first
 * line, and that reader goes through the text again from the start with its own Lines, which
 * supplies the line numbers for its messages. Both readers bring positions to run exactly from 0
 * to 1 before they hand stops or segments to Palette, which has the last word on whether they are
 * accepted.
 */
#include "formats/paletteformats.h"

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "engine/colourchannels.h"
#include "engine/textwords.h"
#include "formats/inputfile.h"
#include "formats/parametertext.h"

namespace {

using textwords::IsBlank;
using textwords::NextWord;

// Removes '\r' as well as blanks, at both ends, so that a stray one does not spoil a comparison
// with a heading or the reading of a number.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (IsBlank(s.front()) || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (IsBlank(s.back()) || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// The lines of a file one at a time, numbered from 1, without their '\n'
// (or "\r\n"); a UTF-8 byte-order mark before the first is skipped.
class Lines {
 public:
  explicit Lines(std::string_view text) : m_rest(text) {
    if (m_rest.substr(0, 3) == "\xEF\xBB\xBF") m_rest.remove_prefix(3);
  }
  // The line is a view into the text given to the constructor, which must outlive it. A last line
  // without '\n' is still returned, and so are empty lines in the middle; only the empty rest
  // after a final '\n' is not counted as a line.
  bool Next(std::string_view& line) {
    if (m_done) return false;
    const std::size_t end = m_rest.find('\n');
    line = m_rest.substr(0, end);
    if (end == std::string_view::npos) {
      // The rest is not shortened here, so without this flag the last line would be returned again
      // and again.
      m_done = true;
      if (line.empty()) return false;  // the file ended with its last '\n'
    } else {
      m_rest.remove_prefix(end + 1);
    }
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    ++m_number;
    return true;
  }
  std::size_t Number() const { return m_number; }
  // Names the line last returned; a failed Next does not move the number, so a message about an
  // early end points at the last line there was.
  std::string At(std::string_view what) const {
    return "line " + std::to_string(m_number) + ": " + std::string(what);
  }

 private:
  std::string_view m_rest;
  std::size_t m_number = 0;
  bool m_done = false;
};

std::optional<double> Number(std::string_view word, std::string& error) {
  if (word.empty()) {
    error = "a number is missing";
    return std::nullopt;
  }
  const auto v = listing::ParseDouble(word, error);
  // Needed before the clipping in ReadSegment: fmax(0.0, NaN) is 0.0, so a NaN colour would
  // otherwise pass as black.
  if (v && !std::isfinite(*v)) {
    error = "not a finite number";
    return std::nullopt;
  }
  return v;
}

// Reads a whole number from 0 to `maximum`, both included. The empty word is what NextWord gives
// at the end of a line, so a line that is too short gets a reason of its own.
std::optional<int> Whole(std::string_view word, int maximum, std::string& error) {
  if (word.empty()) {
    error = "a number is missing";
    return std::nullopt;
  }
  const auto v = listing::ParseInt32(word, error);
  if (v && (*v < 0 || *v > maximum)) {
    error = std::to_string(*v) + " is not a number from 0 to " + std::to_string(maximum);
    return std::nullopt;
  }
  return v;
}

// Takes the words in the order GIMP writes them: left, middle and right position, then red, green,
// blue and opacity of the left end and of the right end, then blending and colouring. The
// opacities, v[6] and v[10], must be numbers but are not used.
bool ReadSegment(std::string_view line, GradientSegment& seg, std::string& error) {
  double v[11];
  for (double& x : v) {
    const auto n = Number(NextWord(line), error);
    if (!n) return false;
    x = *n;
  }
  const auto blending = Whole(NextWord(line), 5, error);
  if (!blending) return false;
  const auto colouring = Whole(NextWord(line), 2, error);
  if (!colouring) return false;
  // The endpoint colour types (fixed, foreground, background, ...), when
  // given, come as a pair.
  if (const std::string_view leftType = NextWord(line); !leftType.empty()) {
    // The types are checked and then dropped: the colours written in the line are used whatever
    // the types say. A single type without its partner fails as a missing number.
    if (!Whole(leftType, 4, error) || !Whole(NextWord(line), 4, error)) return false;
  }
  if (!NextWord(line).empty()) {
    error = "more numbers than a segment has";
    return false;
  }
  // GIMP may store a colour beyond 0 to 1 (from a high bit depth); it is
  // clipped as a picture would be, before blending.
  for (const int i : {3, 4, 5, 7, 8, 9}) v[i] = std::fmin(1.0, std::fmax(0.0, v[i]));
  // The casts rely on the ranges checked above, 0 to 5 for blending and 0 to 2 for colouring.
  seg = {v[0],
         v[1],
         v[2],
         {v[3], v[4], v[5]},
         {v[7], v[8], v[9]},
         static_cast<GradientBlending>(*blending),
         static_cast<GradientColouring>(*colouring)};
  // Equal positions are allowed, so a segment may have no width. The neighbours are not known
  // here; ReadGimpGradient checks that the segments join.
  if (!(0.0 <= seg.left && seg.left <= seg.middle && seg.middle <= seg.right && seg.right <= 1.0)) {
    error = "the positions are not left <= middle <= right, from 0 to 1";
    return false;
  }
  return true;
}

// GIMP writes positions with six decimals: two that differ by less than
// this are one position.
constexpr double kSamePosition = 1e-6;

// ---- GIMP palettes ---------------------------------------------------------

bool ReadColourLine(std::string_view line, Colorref& colour, std::string& error) {
  // Reads just the first three words, so the colour's name, or its absence, makes no difference:
  // "255 0 0 Red" and "255 0 0" give the same colour.
  int rgb[3];
  for (int& c : rgb) {
    const auto v = Whole(NextWord(line), 255, error);
    if (!v) {
      error = "not a colour (R G B and a name): " + error;
      return false;
    }
    c = *v;
  }
  colour = RgbOf(static_cast<unsigned>(rgb[0]), static_cast<unsigned>(rgb[1]),
                 static_cast<unsigned>(rgb[2]));
  return true;
}

// Maps a channel from 0 to 255 onto 0 to 1, as gradient segments hold it: 51 becomes 0.2.
GradientColour Unit(Colorref c) {
  return {static_cast<double>(RedOf(c)) / 255.0, static_cast<double>(GreenOf(c)) / 255.0,
          static_cast<double>(BlueOf(c)) / 255.0};
}

// Makes one segment fewer than there are stops, so `stops` must not be empty, or size() - 1 would
// wrap. Stops at 0, 0.5 and 1 give the segments 0, 0.25, 0.5 and 0.5, 0.75, 1; neighbours share
// the very same position and leave no gap.
std::vector<GradientSegment> RampsOf(const std::vector<PaletteStop>& stops) {
  std::vector<GradientSegment> segments;
  segments.reserve(stops.size() - 1);
  for (std::size_t i = 0; i + 1 < stops.size(); ++i) {
    const double left = stops[i].position;
    const double right = stops[i + 1].position;
    segments.push_back({left, left + (right - left) / 2.0, right, Unit(stops[i].colour),
                        Unit(stops[i + 1].colour), GradientBlending::Linear,
                        GradientColouring::Rgb});
  }
  return segments;
}

bool HasNul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

}  // namespace

std::optional<NamedPalette> ReadGimpGradient(std::string_view text, std::string& error) {
  Lines lines(text);
  std::string_view line;
  if (!lines.Next(line) || Trim(line) != "GIMP Gradient") {
    error = lines.At("not a GIMP gradient (it does not begin \"GIMP Gradient\")");
    return std::nullopt;
  }
  std::string name;
  if (!lines.Next(line)) {
    error = lines.At("the file ends before the number of segments");
    return std::nullopt;
  }
  // The name line is optional; without it this line already holds the number of segments, and the
  // name stays empty.
  if (line.substr(0, 5) == "Name:") {
    if (HasNul(line)) {
      error = lines.At("a NUL byte");
      return std::nullopt;
    }
    name = std::string(Trim(line.substr(5)));
    if (!lines.Next(line)) {
      error = lines.At("the file ends before the number of segments");
      return std::nullopt;
    }
  }
  std::string reason;
  const auto count = listing::ParseInt32(Trim(line), reason);
  if (!count) {
    error = lines.At("not a number of segments: " + reason);
    return std::nullopt;
  }
  // Checked before the reserve below, so that a file cannot ask for a huge allocation with one
  // number. Testing for less than 1 first also keeps a negative count out of the unsigned cast.
  if (*count < 1 || static_cast<std::size_t>(*count) > kMaxGradientSegments) {
    error = lines.At(std::to_string(*count) + " segments; a gradient has 1 to " +
                     std::to_string(kMaxGradientSegments));
    return std::nullopt;
  }
  std::vector<GradientSegment> segments;
  segments.reserve(static_cast<std::size_t>(*count));
  // Reads exactly as many lines as the count says; anything after them is ignored.
  while (segments.size() < static_cast<std::size_t>(*count)) {
    if (!lines.Next(line)) {
      error = lines.At("the file ends after " + std::to_string(segments.size()) + " of the " +
                       std::to_string(*count) + " segments");
      return std::nullopt;
    }
    GradientSegment seg{};
    if (!ReadSegment(line, seg, reason)) {
      error = lines.At("segment " + std::to_string(segments.size() + 1) + ": " + reason);
      return std::nullopt;
    }
    const double start = segments.empty() ? 0.0 : segments.back().right;
    // Each segment must begin where the one before it ended, the first at 0, apart from rounding.
    if (std::fabs(seg.left - start) > kSamePosition) {
      error = lines.At("segment " + std::to_string(segments.size() + 1) + ": it begins at " +
                       listing::FormatDouble(seg.left) + ", not where " +
                       (segments.empty() ? std::string("a gradient begins")
                                         : "segment " + std::to_string(segments.size()) + " ends") +
                       " (" + listing::FormatDouble(start) + ")");
      return std::nullopt;
    }
    // Closes the rounding gap: after an end at 0.333333, a start at 0.3333335 becomes 0.333333.
    // Where this moves the start up, a very narrow segment could end before it begins, so right
    // and middle are raised along with it.
    seg.left = start;
    if (seg.right < seg.left) seg.right = seg.left;
    if (seg.middle < seg.left) seg.middle = seg.left;
    segments.push_back(seg);
  }
  if (std::fabs(segments.back().right - 1.0) > kSamePosition) {
    error = lines.At("segment " + std::to_string(segments.size()) + ": the last segment ends at " +
                     listing::FormatDouble(segments.back().right) + ", not at 1");
    return std::nullopt;
  }
  // An end such as 0.9999995 passes the check above and is made exactly 1 here.
  segments.back().right = 1.0;
  if (segments.back().middle > 1.0) segments.back().middle = 1.0;
  auto palette = Palette::MakeGradient(std::move(segments), reason);
  if (!palette) {  // the reading keeps to the rules; this is a fault of its own
    error = "the gradient's segments are not a palette: " + reason;
    return std::nullopt;
  }
  return NamedPalette{std::move(name), std::move(*palette)};
}

std::optional<NamedPalette> ReadGimpPalette(std::string_view text, std::string& error) {
  Lines lines(text);
  std::string_view line;
  if (!lines.Next(line) || Trim(line) != "GIMP Palette") {
    error = lines.At("not a GIMP palette (it does not begin \"GIMP Palette\")");
    return std::nullopt;
  }
  std::string name;
  std::vector<PaletteStop> stops;
  while (lines.Next(line)) {
    if (HasNul(line)) {
      error = lines.At("a NUL byte");
      return std::nullopt;
    }
    const std::string_view bare = Trim(line);
    if (bare.empty() || bare.front() == '#') continue;
    // Headings count only before the first colour; after it, a "Name:" line is read as a colour
    // and refused.
    if (stops.empty() && bare.substr(0, 5) == "Name:") {
      name = std::string(Trim(bare.substr(5)));
      continue;
    }
    if (stops.empty() && bare.substr(0, 8) == "Columns:") {
      std::string reason;
      // The number of columns must be from 0 to 256, but it is only checked, not kept.
      if (!Whole(Trim(bare.substr(8)), 256, reason)) {
        error = lines.At("not a number of columns: " + reason);
        return std::nullopt;
      }
      continue;
    }
    // Colours become ramps between neighbours when there are too many for stops, and n colours
    // need n - 1 segments; hence one colour more than the segment limit.
    if (stops.size() == kMaxGradientSegments + 1) {
      error =
          lines.At("more than " + std::to_string(kMaxGradientSegments + 1) +
                   " colours; a palette has at most " + std::to_string(kMaxGradientSegments + 1));
      return std::nullopt;
    }
    Colorref colour = 0;
    std::string reason;
    if (!ReadColourLine(bare, colour, reason)) {
      error = lines.At(reason);
      return std::nullopt;
    }
    // The position is filled in after the loop, once the number of colours is known.
    stops.push_back({0.0, colour});
  }
  if (stops.size() < kMinPaletteStops) {
    error = lines.At("the file ends after " + std::to_string(stops.size()) +
                     (stops.size() == 1 ? " colour" : " colours") + "; a palette needs at least 2");
    return std::nullopt;
  }
  // Spreads the colours evenly: five of them land on 0, 0.25, 0.5, 0.75 and 1. The minimum checked
  // above keeps the divisor from being 0.
  const double last = static_cast<double>(stops.size() - 1);
  for (std::size_t i = 0; i < stops.size(); ++i) stops[i].position = static_cast<double>(i) / last;
  std::string reason;
  // More colours than a palette has stops: every colour kept, as a gradient
  // of straight RGB ramps from each colour to the next.
  auto palette = stops.size() > kMaxPaletteStops ? Palette::MakeGradient(RampsOf(stops), reason)
                                                 : Palette::Make(std::move(stops), reason);
  if (!palette) {
    error = reason;
    return std::nullopt;
  }
  return NamedPalette{std::move(name), std::move(*palette)};
}

std::optional<NamedPalette> ReadPaletteText(std::string_view text, std::string& error) {
  Lines lines(text);
  std::string_view first;
  // The result can be ignored: for an empty text `first` stays empty and matches neither heading.
  lines.Next(first);
  first = Trim(first);
  if (first == "GIMP Gradient") return ReadGimpGradient(text, error);
  if (first == "GIMP Palette") return ReadGimpPalette(text, error);
  error =
      "line 1: neither a GIMP gradient nor a GIMP palette (it begins neither \"GIMP Gradient\" "
      "nor \"GIMP Palette\")";
  return std::nullopt;
}

std::optional<NamedPalette> ReadPaletteFile(const std::string& path, std::string& error) {
  std::vector<std::uint8_t> bytes;
  if (!ReadInputFile(path, kMaxPaletteFileBytes, "a palette file", bytes, error))
    return std::nullopt;
  // The text is a view of `bytes`, which lives until the return; the palette's name is a copy, so
  // nothing in the result points back into the buffer.
  return ReadPaletteText(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), error);
}
