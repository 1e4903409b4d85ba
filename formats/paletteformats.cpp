/*
 * Reads GIMP gradient and palette files into a NamedPalette. The first line picks the reader; both
 * readers walk the text through Lines, whose count supplies the line numbers in their reasons, and
 * stop at the first fault with an empty optional. A palette's colours become evenly spaced stops.
 * A gradient is first read into Segments whose ends are joined exactly, then SampleGradient
 * evaluates their blending and colouring to at most 256 stops. Palette::Make has the last word on
 * the stops in both cases.
 */
#include "formats/paletteformats.h"

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "formats/inputfile.h"
#include "formats/parametertext.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (IsBlank(s.front()) || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (IsBlank(s.back()) || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// The next blank-separated word of `s`, removed from it; empty at the end.
std::string_view NextWord(std::string_view& s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  std::size_t n = 0;
  while (n < s.size() && !IsBlank(s[n])) ++n;
  const std::string_view word = s.substr(0, n);
  s.remove_prefix(n);
  return word;
}

// The lines of a file one at a time, numbered from 1, without their '\n'
// (or "\r\n"); a UTF-8 byte-order mark before the first is skipped.
class Lines {
 public:
  explicit Lines(std::string_view text) : m_rest(text) {
    if (m_rest.substr(0, 3) == "\xEF\xBB\xBF") m_rest.remove_prefix(3);
  }
  // Yields a last line that lacks its '\n', but not the empty rest after a final one: "a\nb\n" and
  // "a\nb" both give two lines. When nothing is left the number stays, so At then names the last
  // line read.
  bool Next(std::string_view& line) {
    if (m_done) return false;
    const std::size_t end = m_rest.find('\n');
    line = m_rest.substr(0, end);
    if (end == std::string_view::npos) {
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
  std::string At(std::string_view what) const {
    return "line " + std::to_string(m_number) + ": " + std::string(what);
  }

 private:
  std::string_view m_rest;
  std::size_t m_number = 0;
  bool m_done = false;
};

// Clamps each channel, rounds it to the nearest byte and puts red lowest: (1, 0.5, 0) gives
// 0x0080FF.
Colorref Pack(double r, double g, double b) {
  const auto byte = [](double v) {
    return static_cast<Colorref>((v < 0.0 ? 0.0 : (v > 1.0 ? 1.0 : v)) * 255.0 + 0.5);
  };
  return byte(r) | (byte(g) << 8) | (byte(b) << 16);
}

// ---- GIMP gradients --------------------------------------------------------

struct Rgb {
  double r, g, b;
};

struct Segment {
  double left, middle, right;
  Rgb leftColour, rightColour;
  int blending;   // 0 linear, 1 curved, 2 sine, 3 sphere increasing, 4 decreasing, 5 step
  int colouring;  // 0 RGB, 1 HSV counter-clockwise, 2 HSV clockwise
};

constexpr double kEpsilon = 1e-10;  // GIMP's

// Two straight pieces that meet at 0.5 where pos equals middle. With middle 0.25, pos 0.5 lies
// 0.25 into a piece 0.75 long and gives 0.5 + 0.5 * 0.25 / 0.75, about 0.667. The tests against
// kEpsilon avoid dividing by a piece without length.
double LinearFactor(double middle, double pos) {
  if (pos <= middle) return middle < kEpsilon ? 0.0 : 0.5 * pos / middle;
  pos -= middle;
  middle = 1.0 - middle;
  return middle < kEpsilon ? 1.0 : 0.5 + 0.5 * pos / middle;
}

double BlendFactor(int blending, double middle, double pos) {
  switch (blending) {
    case 1:
      // With the middle at the right end the exponent would be -inf (log 1
      // is 0): the curve's limit there holds the left colour to the end.
      if (middle > 1.0 - kEpsilon) return pos >= 1.0 ? 1.0 : 0.0;
      // The exponent is chosen so that pos equal to middle gives 0.5: for middle 0.25 it is 0.5,
      // and the square root of 0.25 is 0.5. A middle at 0 is raised to kEpsilon, as the logarithm
      // of 0 is not finite.
      return std::pow(pos, std::log(0.5) / std::log(middle < kEpsilon ? kEpsilon : middle));
    case 2:
      // Eases in and out: a linear factor of 0.25 becomes (sin(-pi/4) + 1) / 2, about 0.146, while
      // 0, 0.5 and 1 stay as they are.
      return (std::sin(-std::numbers::pi / 2.0 + std::numbers::pi * LinearFactor(middle, pos)) +
              1.0) /
             2.0;
    case 3: {
      // A quarter circle that rises fast at first: a linear factor of 0.5 gives 0.866. The next
      // case rises slowly at first and gives 0.134.
      const double p = LinearFactor(middle, pos) - 1.0;
      return std::sqrt(1.0 - p * p);
    }
    case 4: {
      const double p = LinearFactor(middle, pos);
      return 1.0 - std::sqrt(1.0 - p * p);
    }
    case 5:
      return pos >= middle ? 1.0 : 0.0;
    default:
      return LinearFactor(middle, pos);
  }
}

struct Hsv {
  double h, s, v;  // each 0 to 1
};

// Hue runs from 0 to 1 round the circle, starting at red. A grey has no hue and gets 0, with
// saturation 0.
Hsv ToHsv(const Rgb& c) {
  const double max = std::fmax(c.r, std::fmax(c.g, c.b));
  const double min = std::fmin(c.r, std::fmin(c.g, c.b));
  const double delta = max - min;
  Hsv hsv{0.0, max > 0.0 ? delta / max : 0.0, max};
  if (delta > 0.0) {
    if (c.r == max)
      hsv.h = (c.g - c.b) / delta;
    else if (c.g == max)
      hsv.h = 2.0 + (c.b - c.r) / delta;
    else
      hsv.h = 4.0 + (c.r - c.g) / delta;
    hsv.h /= 6.0;
    // A colour between magenta and red comes out negative: (1, 0, 0.5) gives -0.083, which wraps
    // to 0.917.
    if (hsv.h < 0.0) hsv.h += 1.0;
  }
  return hsv;
}

Rgb FromHsv(const Hsv& c) {
  if (c.s <= 0.0) return {c.v, c.v, c.v};
  const double h = (c.h >= 1.0 ? c.h - 1.0 : c.h) * 6.0;
  const int sector = static_cast<int>(std::floor(h));
  // f is how far the hue lies into its sixth of the circle. In each sector one channel is at c.v,
  // one at the lowest value p, and one falls as q or rises as t.
  const double f = h - sector;
  const double p = c.v * (1.0 - c.s);
  const double q = c.v * (1.0 - c.s * f);
  const double t = c.v * (1.0 - c.s * (1.0 - f));
  switch (sector) {
    case 0:
      return {c.v, t, p};
    case 1:
      return {q, c.v, p};
    case 2:
      return {p, c.v, t};
    case 3:
      return {p, q, c.v};
    case 4:
      return {t, p, c.v};
    default:
      return {c.v, p, q};
  }
}

// The colour of `seg` at `pos` (within the segment), as GIMP computes it.
Rgb SegmentColour(const Segment& seg, double pos) {
  const double length = seg.right - seg.left;
  // A segment without length keeps these halves, which avoids the division by zero and evaluates
  // it at its middle.
  double middle = 0.5;
  double at = 0.5;
  if (length >= kEpsilon) {
    middle = (seg.middle - seg.left) / length;
    at = (pos - seg.left) / length;
  }
  double f = BlendFactor(seg.blending, middle, at);
  if (!(f >= 0.0)) f = 0.0;  // NaN too
  if (f > 1.0) f = 1.0;
  const Rgb& a = seg.leftColour;
  const Rgb& b = seg.rightColour;
  if (seg.colouring == 0)
    return {a.r + (b.r - a.r) * f, a.g + (b.g - a.g) * f, a.b + (b.b - a.b) * f};
  Hsv x = ToHsv(a);
  const Hsv y = ToHsv(b);
  x.s = x.s + (y.s - x.s) * f;
  x.v = x.v + (y.v - x.v) * f;
  // Hue moves upward here, through 1 if the right hue is lower: from 0.8 to 0.1 the way is 0.3
  // long, and at f 0.5 the hue is 0.95. Equal hues go once round the whole circle.
  if (seg.colouring == 1) {
    if (x.h < y.h) {
      x.h += (y.h - x.h) * f;
    } else {
      x.h += (1.0 - (x.h - y.h)) * f;
      if (x.h > 1.0) x.h -= 1.0;
    }
  } else {
    // The same way downward: from 0.1 to 0.8 the hue falls by 0.3 in all and passes 0, so f 0.5
    // gives -0.05, wrapped to 0.95.
    if (y.h < x.h) {
      x.h -= (x.h - y.h) * f;
    } else {
      x.h -= (1.0 - (y.h - x.h)) * f;
      if (x.h < 0.0) x.h += 1.0;
    }
  }
  return FromHsv(x);
}

Colorref SegmentColourAt(const Segment& seg, double pos) {
  const Rgb c = SegmentColour(seg, pos);
  return Pack(c.r, c.g, c.b);
}

// The stops of the segments: each segment's two ends (a step segment's
// edge too) and, for the rest of the 256, samples inside the segments in
// proportion to their lengths. When the ends alone would need more than
// 256 stops, 256 evenly spaced samples of the whole gradient.
std::vector<PaletteStop> SampleGradient(const std::vector<Segment>& segments) {
  std::vector<PaletteStop> stops;
  // Drops a stop that repeats the one before, as where two segments meet in one colour. Two
  // colours at one position both stay and make a hard edge.
  const auto add = [&stops](double position, Colorref colour) {
    if (!stops.empty() && stops.back().position == position && stops.back().colour == colour)
      return;
    stops.push_back({position, colour});
  };
  std::size_t ends = 0;
  for (const Segment& seg : segments) ends += seg.blending == 5 ? 4 : 2;
  if (ends > kMaxPaletteStops) {
    std::size_t k = 0;
    for (int i = 0; i < static_cast<int>(kMaxPaletteStops); ++i) {
      const double t = i / static_cast<double>(kMaxPaletteStops - 1);
      while (k + 1 < segments.size() && segments[k].right < t) ++k;
      add(t, SegmentColourAt(segments[k], t));
    }
    return stops;
  }
  // The segment lengths add up to 1, so their rounded-down shares stay within spare: a single
  // plain segment has 2 ends and 254 samples inside, two halves have 126 inside each.
  const double spare = static_cast<double>(kMaxPaletteStops - ends);
  for (const Segment& seg : segments) {
    if (seg.blending == 5) {
      // The left colour is packed directly, because BlendFactor already gives the right one at the
      // middle; the second stop at seg.middle makes the edge.
      add(seg.left, Pack(seg.leftColour.r, seg.leftColour.g, seg.leftColour.b));
      add(seg.middle, Pack(seg.leftColour.r, seg.leftColour.g, seg.leftColour.b));
      add(seg.middle, SegmentColourAt(seg, seg.middle));
      add(seg.right, SegmentColourAt(seg, seg.right));
      continue;
    }
    const int inside = static_cast<int>(std::floor(spare * (seg.right - seg.left)));
    for (int i = 0; i <= inside + 1; ++i) {
      // The last sample takes seg.right itself rather than a computed position that could round
      // differently, so that it equals the next segment's left and add can drop the repeat.
      const double pos =
          i == inside + 1 ? seg.right : seg.left + (seg.right - seg.left) * i / (inside + 1);
      add(pos, SegmentColourAt(seg, pos));
    }
  }
  return stops;
}

std::optional<double> Number(std::string_view word, std::string& error) {
  if (word.empty()) {
    error = "a number is missing";
    return std::nullopt;
  }
  const auto v = listing::ParseDouble(word, error);
  if (v && !std::isfinite(*v)) {
    error = "not a finite number";
    return std::nullopt;
  }
  return v;
}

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

// A line holds left, middle and right, then four numbers for each end's colour, then the blending
// and colouring. The fourth number of each colour, v[6] and v[10], must be finite too but does not
// reach the segment.
bool ReadSegment(std::string_view line, Segment& seg, std::string& error) {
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
    // The types are checked but not kept; the colours in the line are used whatever they say.
    if (!Whole(leftType, 4, error) || !Whole(NextWord(line), 4, error)) return false;
  }
  if (!NextWord(line).empty()) {
    error = "more numbers than a segment has";
    return false;
  }
  // GIMP may store a colour beyond 0 to 1 (from a high bit depth); it is
  // clipped as a picture would be, before blending.
  for (const int i : {3, 4, 5, 7, 8, 9}) v[i] = std::fmin(1.0, std::fmax(0.0, v[i]));
  seg = {v[0], v[1], v[2], {v[3], v[4], v[5]}, {v[7], v[8], v[9]}, *blending, *colouring};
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
  // Reads three numbers and stops; the colour's name after them is not looked at.
  int rgb[3];
  for (int& c : rgb) {
    const auto v = Whole(NextWord(line), 255, error);
    if (!v) {
      error = "not a colour (R G B and a name): " + error;
      return false;
    }
    c = *v;
  }
  colour = static_cast<Colorref>(rgb[0]) | (static_cast<Colorref>(rgb[1]) << 8) |
           (static_cast<Colorref>(rgb[2]) << 16);
  return true;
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
  // Checked before the reserve below, so that a file cannot claim memory by its count alone.
  if (*count < 1 || static_cast<std::size_t>(*count) > kMaxGradientSegments) {
    error = lines.At(std::to_string(*count) + " segments; a gradient has 1 to " +
                     std::to_string(kMaxGradientSegments));
    return std::nullopt;
  }
  std::vector<Segment> segments;
  segments.reserve(static_cast<std::size_t>(*count));
  while (segments.size() < static_cast<std::size_t>(*count)) {
    if (!lines.Next(line)) {
      error = lines.At("the file ends after " + std::to_string(segments.size()) + " of the " +
                       std::to_string(*count) + " segments");
      return std::nullopt;
    }
    Segment seg{};
    if (!ReadSegment(line, seg, reason)) {
      error = lines.At("segment " + std::to_string(segments.size() + 1) + ": " + reason);
      return std::nullopt;
    }
    const double start = segments.empty() ? 0.0 : segments.back().right;
    if (std::fabs(seg.left - start) > kSamePosition) {
      error = lines.At("segment " + std::to_string(segments.size() + 1) + ": it begins at " +
                       listing::FormatDouble(seg.left) + ", not where " +
                       (segments.empty() ? std::string("a gradient begins")
                                         : "segment " + std::to_string(segments.size()) + " ends") +
                       " (" + listing::FormatDouble(start) + ")");
      return std::nullopt;
    }
    // Neighbours that meet within kSamePosition are joined exactly: after an end at 0.3333333, a
    // start at 0.333333 is moved to 0.3333333. Moving left can carry it past right or middle, so
    // these are raised to keep left <= middle <= right.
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
  segments.back().right = 1.0;
  if (segments.back().middle > 1.0) segments.back().middle = 1.0;
  auto palette = Palette::Make(SampleGradient(segments), reason);
  if (!palette) {  // the sampling keeps to the rules; this is a fault of its own
    error = "the gradient's stops are not a palette: " + reason;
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
    // Looked for in the whole line, since the name behind a colour is not examined later.
    if (HasNul(line)) {
      error = lines.At("a NUL byte");
      return std::nullopt;
    }
    const std::string_view bare = Trim(line);
    if (bare.empty() || bare.front() == '#') continue;
    // "Name:" and "Columns:" count only before the first colour; after it such a line is read as a
    // colour and refused.
    if (stops.empty() && bare.substr(0, 5) == "Name:") {
      name = std::string(Trim(bare.substr(5)));
      continue;
    }
    if (stops.empty() && bare.substr(0, 8) == "Columns:") {
      std::string reason;
      if (!Whole(Trim(bare.substr(8)), 256, reason)) {
        error = lines.At("not a number of columns: " + reason);
        return std::nullopt;
      }
      continue;
    }
    if (stops.size() == kMaxPaletteStops) {
      error = lines.At("more than 256 colours; a palette has at most 256");
      return std::nullopt;
    }
    Colorref colour = 0;
    std::string reason;
    if (!ReadColourLine(bare, colour, reason)) {
      error = lines.At(reason);
      return std::nullopt;
    }
    stops.push_back({0.0, colour});
  }
  if (stops.size() < kMinPaletteStops) {
    error = lines.At("the file ends after " + std::to_string(stops.size()) +
                     (stops.size() == 1 ? " colour" : " colours") + "; a palette needs at least 2");
    return std::nullopt;
  }
  // At least two stops remain here, so last is not 0; three colours land at 0, 0.5 and 1.
  const double last = static_cast<double>(stops.size() - 1);
  for (std::size_t i = 0; i < stops.size(); ++i) stops[i].position = static_cast<double>(i) / last;
  std::string reason;
  auto palette = Palette::Make(std::move(stops), reason);
  if (!palette) {
    error = reason;
    return std::nullopt;
  }
  return NamedPalette{std::move(name), std::move(*palette)};
}

std::optional<NamedPalette> ReadPaletteText(std::string_view text, std::string& error) {
  Lines lines(text);
  std::string_view first;
  // Only chooses the reader, which starts again from the top so that its line numbers hold. An
  // empty text leaves `first` empty and ends in the error below.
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
  return ReadPaletteText(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), error);
}
