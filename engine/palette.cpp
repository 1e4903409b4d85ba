// OKLab as Björn Ottosson defines it (2020): linear sRGB to an LMS cone
// response by one matrix, a cube root, and a second matrix to L, a and b;
// back by the two inverse matrices and a cube. The coefficients are his.
#include "engine/palette.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>

#include "engine/colourchannels.h"

namespace {

double Channel(unsigned byte) { return static_cast<double>(byte) / 255.0; }

// NaN fails both comparisons and comes back unchanged, so it must be ruled out before a cast to an
// integer.
double Clamp01(double v) { return v < 0.0 ? 0.0 : (v > 1.0 ? 1.0 : v); }

// The cast truncates, so the added 0.5 makes it round to nearest: 0.5 becomes 127.5 + 0.5 = 128.
std::uint32_t To8(double channel) {
  return static_cast<std::uint32_t>(Clamp01(channel) * 255.0 + 0.5);
}

std::uint16_t To16(double channel) {
  return static_cast<std::uint16_t>(Clamp01(channel) * 65535.0 + 0.5);
}

// 257 is 65535 / 255, so a byte is repeated in both halves: 0xAB becomes 0xABAB and 255 becomes
// 65535, full scale in both widths.
Rgb16 Widen(Colorref colour) {
  return {static_cast<std::uint16_t>(RedOf(colour) * 257u),
          static_cast<std::uint16_t>(GreenOf(colour) * 257u),
          static_cast<std::uint16_t>(BlueOf(colour) * 257u)};
}

// ---- GIMP's gradients -------------------------------------------------------

constexpr double kEpsilon = 1e-10;  // GIMP's

// Two straight lines that meet at 0.5 where pos equals middle. With middle 0.25, pos 0.125 gives
// 0.25 and pos 0.625 gives 0.5 + 0.5 * 0.375 / 0.75 = 0.75. The epsilon tests avoid a division by
// zero when the middle sits on either end.
double LinearFactor(double middle, double pos) {
  if (pos <= middle) return middle < kEpsilon ? 0.0 : 0.5 * pos / middle;
  pos -= middle;
  middle = 1.0 - middle;
  return middle < kEpsilon ? 1.0 : 0.5 + 0.5 * pos / middle;
}

// Turns a position within a segment, 0 to 1, into the share of the right colour. `middle` is on
// the same scale and, for the blendings other than Step, is where the two colours weigh the same,
// save for the sphere curves, which bend that half-way value.
double BlendFactor(GradientBlending blending, double middle, double pos) {
  switch (blending) {
    case GradientBlending::Curved:
      // With the middle at the right end the exponent would be -inf (log 1
      // is 0): the curve's limit there holds the left colour to the end.
      if (middle > 1.0 - kEpsilon) return pos >= 1.0 ? 1.0 : 0.0;
      // The exponent is the one that takes `middle` to 0.5: for 0.25 it is 0.5, and the root of
      // 0.25 is 0.5. A middle of 0 is raised to kEpsilon because its exponent would be 0, and pow
      // would then give 1 even at pos 0.
      return std::pow(pos, std::log(0.5) / std::log(middle < kEpsilon ? kEpsilon : middle));
    case GradientBlending::Sine:
      // Half a sine wave from its trough to its crest, scaled to 0 to 1, so the blend is flat at
      // both ends and still 0.5 at the middle.
      return (std::sin(-std::numbers::pi / 2.0 + std::numbers::pi * LinearFactor(middle, pos)) +
              1.0) /
             2.0;
    case GradientBlending::SphereIncreasing: {
      // `p` runs from -1 to 0 along a quarter circle, so the blend rises fast and then levels off:
      // a linear factor of 0.5 gives about 0.866.
      const double p = LinearFactor(middle, pos) - 1.0;
      return std::sqrt(1.0 - p * p);
    }
    case GradientBlending::SphereDecreasing: {
      // The opposite quarter circle, slow at first: a linear factor of 0.5 gives about 0.134.
      const double p = LinearFactor(middle, pos);
      return 1.0 - std::sqrt(1.0 - p * p);
    }
    case GradientBlending::Step:
      return pos >= middle ? 1.0 : 0.0;
    case GradientBlending::Linear:
      break;
  }
  return LinearFactor(middle, pos);
}

struct Hsv {
  double h, s, v;  // each 0 to 1
};

// GIMP's gimp_rgb_to_hsv: a colour whose channels differ by no more than
// 0.0001 is a grey, of hue 0.
Hsv ToHsv(const GradientColour& c) {
  const double max = std::max(c.red, std::max(c.green, c.blue));
  const double min = std::min(c.red, std::min(c.green, c.blue));
  const double delta = max - min;
  Hsv hsv{0.0, 0.0, max};
  if (delta > 0.0001) {
    hsv.s = delta / max;
    if (c.red == max) {
      // Hue is counted in sixths of the circle, from red at 0. When blue exceeds green it comes
      // out negative and is wrapped: (1, 0, 0.5) gives -0.5, then 5.5, and 5.5 / 6 is about 0.917.
      hsv.h = (c.green - c.blue) / delta;
      if (hsv.h < 0.0) hsv.h += 6.0;
    } else if (c.green == max) {
      hsv.h = 2.0 + (c.blue - c.red) / delta;
    } else {
      hsv.h = 4.0 + (c.red - c.green) / delta;
    }
    hsv.h /= 6.0;
  }
  return hsv;
}

// GIMP's gimp_hsv_to_rgb.
GradientColour FromHsv(const Hsv& c) {
  if (c.s == 0.0) return {c.v, c.v, c.v};
  // Hue 1 is the same as hue 0. Left at 1 it would make sector 6, and the default case would turn
  // a pure red into magenta.
  const double h = (c.h == 1.0 ? 0.0 : c.h) * 6.0;
  const int sector = static_cast<int>(h);
  // `f` is the way through the sector. `w` is the lowest channel, `q` falls and `t` rises as the
  // hue moves on. Hue 0.25 at full saturation and value is sector 1 with f 0.5, which gives (0.5,
  // 1, 0).
  const double f = h - sector;
  const double w = c.v * (1.0 - c.s);
  const double q = c.v * (1.0 - c.s * f);
  const double t = c.v * (1.0 - c.s * (1.0 - f));
  switch (sector) {
    case 0:
      return {c.v, t, w};
    case 1:
      return {q, c.v, w};
    case 2:
      return {w, c.v, t};
    case 3:
      return {w, q, c.v};
    case 4:
      return {t, w, c.v};
    default:
      return {c.v, w, q};
  }
}

Colorref Pack8(const GradientColour& c) { return RgbOf(To8(c.red), To8(c.green), To8(c.blue)); }

// Compares bits, so 0 and -0 differ. Make and MakeGradient turn -0 into 0 so that equal palettes
// don't fail on it.
bool SameBits(double x, double y) {
  return std::bit_cast<std::uint64_t>(x) == std::bit_cast<std::uint64_t>(y);
}

bool SameColour(const GradientColour& x, const GradientColour& y) {
  return SameBits(x.red, y.red) && SameBits(x.green, y.green) && SameBits(x.blue, y.blue);
}

}  // namespace

// `pos` is on the scale of the whole gradient and is rescaled to the segment. In a linear segment
// from 0.2 to 0.6 with its middle at 0.3, pos 0.5 becomes 0.75 and the middle 0.25, so the right
// colour's share is 0.5 + 0.5 * 0.5 / 0.75, about 0.83.
GradientColour GradientSegmentColour(const GradientSegment& seg, double pos) {
  const double length = seg.right - seg.left;
  double middle = 0.5;
  double at = 0.5;
  // A segment with next to no length can't be divided by; it is read half way.
  if (length >= kEpsilon) {
    middle = (seg.middle - seg.left) / length;
    at = (pos - seg.left) / length;
  }
  double f = BlendFactor(seg.blending, middle, at);
  // A pos outside the segment can make pow or sqrt give NaN, which here becomes the left colour.
  if (!(f >= 0.0)) f = 0.0;  // NaN too
  if (f > 1.0) f = 1.0;
  const GradientColour& a = seg.leftColour;
  const GradientColour& b = seg.rightColour;
  if (seg.colouring == GradientColouring::Rgb) {
    return {a.red + (b.red - a.red) * f, a.green + (b.green - a.green) * f,
            a.blue + (b.blue - a.blue) * f};
  }
  // `x` starts as the left colour and is moved towards `y`. Saturation and value go straight; the
  // hue goes round the circle in the direction the colouring names.
  Hsv x = ToHsv(a);
  const Hsv y = ToHsv(b);
  x.s = x.s + (y.s - x.s) * f;
  x.v = x.v + (y.v - x.v) * f;
  if (seg.colouring == GradientColouring::HsvCounterClockwise) {
    // The hue only rises, through 1 and on from 0 if need be: from 0.9 to 0.1 the way is 0.2, and
    // f 0.75 gives 1.05, wrapped to 0.05. Equal hues take the other branch and go once round the
    // whole circle.
    if (x.h < y.h) {
      x.h += (y.h - x.h) * f;
    } else {
      x.h += (1.0 - (x.h - y.h)) * f;
      if (x.h > 1.0) x.h -= 1.0;
    }
  } else {
    // The mirror image, in which the hue only falls: from 0.1 to 0.9 at f 0.75 it reaches -0.05,
    // wrapped to 0.95. Equal hues again make a full turn.
    if (y.h < x.h) {
      x.h -= (x.h - y.h) * f;
    } else {
      x.h -= (1.0 - (y.h - x.h)) * f;
      if (x.h < 0.0) x.h += 1.0;
    }
  }
  return FromHsv(x);
}

// Near black the curve is a straight line. Its limit matches the one in LinearToSrgb, as 0.04045 /
// 12.92 is about 0.0031308, so a change to one function needs the same change in the other.
double SrgbToLinear(double channel) {
  if (channel <= 0.04045) return channel / 12.92;
  return std::pow((channel + 0.055) / 1.055, 2.4);
}

double LinearToSrgb(double channel) {
  if (channel <= 0.0031308) return 12.92 * channel;
  return 1.055 * std::pow(channel, 1.0 / 2.4) - 0.055;
}

// Each row of the first matrix sums to about 1, so a grey gives three equal roots. The last two
// rows of the second matrix sum to about 0, which leaves a and b near 0 for greys and L near 1 for
// white.
OkLab ColourToOkLab(Colorref colour) {
  const double r = SrgbToLinear(Channel(RedOf(colour)));
  const double g = SrgbToLinear(Channel(GreenOf(colour)));
  const double b = SrgbToLinear(Channel(BlueOf(colour)));
  const double l = std::cbrt(0.4122214708 * r + 0.5363325363 * g + 0.0514459929 * b);
  const double m = std::cbrt(0.2119034982 * r + 0.6806995451 * g + 0.1073969566 * b);
  const double s = std::cbrt(0.0883024619 * r + 0.2817188376 * g + 0.6299787005 * b);
  return {0.2104542553 * l + 0.7936177850 * m - 0.0040720468 * s,
          1.9779984951 * l - 2.4285922050 * m + 0.4505937099 * s,
          0.0259040371 * l + 0.7827717662 * m - 0.8086757660 * s};
}

void OkLabToSrgb(const OkLab& lab, double& red, double& green, double& blue) {
  const double l0 = lab.L + 0.3963377774 * lab.a + 0.2158037573 * lab.b;
  const double m0 = lab.L - 0.1055613458 * lab.a - 0.0638541728 * lab.b;
  const double s0 = lab.L - 0.0894841775 * lab.a - 1.2914855480 * lab.b;
  const double l = l0 * l0 * l0;
  const double m = m0 * m0 * m0;
  const double s = s0 * s0 * s0;
  const double r = 4.0767416621 * l - 3.3077115913 * m + 0.2309699292 * s;
  const double g = -1.2684380046 * l + 2.6097574011 * m - 0.3413193965 * s;
  const double b = -0.0041960863 * l - 0.7034186147 * m + 1.7076147010 * s;
  // A blend of two sRGB colours in OKLab may lie outside sRGB, so each channel is clipped by
  // itself. The outer clamp catches rounding in the curve.
  red = Clamp01(LinearToSrgb(Clamp01(r)));
  green = Clamp01(LinearToSrgb(Clamp01(g)));
  blue = Clamp01(LinearToSrgb(Clamp01(b)));
}

Colorref OkLabToColour(const OkLab& lab) {
  double r = 0.0, g = 0.0, b = 0.0;
  OkLabToSrgb(lab, r, g, b);
  return RgbOf(To8(r), To8(g), To8(b));
}

// Takes the stops in rising order and doesn't sort them. Two stops may share a position, which
// makes a hard edge, and the first and last need not lie at 0 and 1, since Evaluate holds their
// colours out to the ends.
std::optional<Palette> Palette::Make(std::vector<PaletteStop> stops, std::string& error) {
  if (stops.size() < kMinPaletteStops || stops.size() > kMaxPaletteStops) {
    error = "a palette has 2 to 256 stops, not " + std::to_string(stops.size());
    return std::nullopt;
  }
  for (std::size_t i = 0; i < stops.size(); ++i) {
    const std::string which = "stop " + std::to_string(i + 1) + ": ";
    const double p = stops[i].position;
    // Written as a negation so that NaN is refused as well.
    if (!(p >= 0.0 && p <= 1.0)) {
      error = which + "the position is not a number from 0 to 1";
      return std::nullopt;
    }
    if (i > 0 && p < stops[i - 1].position) {
      error = which + "the position is less than that of the stop before it";
      return std::nullopt;
    }
    if (stops[i].colour > 0xFFFFFFu) {
      error = which + "the colour has bits above 0xFFFFFF";
      return std::nullopt;
    }
    if (p == 0.0) stops[i].position = 0.0;  // -0 is 0
  }
  Palette palette;
  palette.m_labs.reserve(stops.size());
  // m_labs runs parallel to m_stops, and Evaluate uses one index for both. It has to be filled
  // before the stops are moved away.
  for (const PaletteStop& stop : stops) palette.m_labs.push_back(ColourToOkLab(stop.colour));
  palette.m_stops = std::move(stops);
  return palette;
}

// The segments must cover 0 to 1 in order, with neither gap nor overlap; Evaluate's search by
// right end relies on it.
std::optional<Palette> Palette::MakeGradient(std::vector<GradientSegment> segments,
                                             std::string& error) {
  if (segments.empty() || segments.size() > kMaxGradientSegments) {
    error = "a gradient has 1 to " + std::to_string(kMaxGradientSegments) + " segments, not " +
            std::to_string(segments.size());
    return std::nullopt;
  }
  const auto unit = [](double v) { return v >= 0.0 && v <= 1.0; };
  for (std::size_t i = 0; i < segments.size(); ++i) {
    GradientSegment& seg = segments[i];
    const std::string which = "segment " + std::to_string(i + 1) + ": ";
    if (!unit(seg.left) || !unit(seg.middle) || !unit(seg.right)) {
      error = which + "a position is not a number from 0 to 1";
      return std::nullopt;
    }
    if (!(seg.left <= seg.middle && seg.middle <= seg.right)) {
      error = which + "the positions are not left <= middle <= right";
      return std::nullopt;
    }
    const double start = i == 0 ? 0.0 : segments[i - 1].right;
    // An exact comparison: neighbours must hold the very same number where they meet, not merely
    // close ones.
    if (seg.left != start) {
      error = which + (i == 0 ? std::string("it does not begin at 0")
                              : "it does not begin where segment " + std::to_string(i) + " ends");
      return std::nullopt;
    }
    for (const GradientColour* c : {&seg.leftColour, &seg.rightColour}) {
      if (!unit(c->red) || !unit(c->green) || !unit(c->blue)) {
        error = which + "a colour channel is not a number from 0 to 1";
        return std::nullopt;
      }
    }
    // The casts turn a negative value into a large one, so one comparison bounds both sides. Step
    // and HsvClockwise must stay the highest values of their enums for this to hold.
    if (static_cast<unsigned>(seg.blending) > static_cast<unsigned>(GradientBlending::Step) ||
        static_cast<unsigned>(seg.colouring) >
            static_cast<unsigned>(GradientColouring::HsvClockwise)) {
      error = which + "an unknown blending or colouring";
      return std::nullopt;
    }
    // -0 is 0
    for (double* v : {&seg.left, &seg.middle, &seg.right, &seg.leftColour.red,
                      &seg.leftColour.green, &seg.leftColour.blue, &seg.rightColour.red,
                      &seg.rightColour.green, &seg.rightColour.blue}) {
      if (*v == 0.0) *v = 0.0;
    }
  }
  if (segments.back().right != 1.0) {
    error = "segment " + std::to_string(segments.size()) + ": the last segment does not end at 1";
    return std::nullopt;
  }
  Palette palette;
  palette.m_segments = std::move(segments);
  palette.OutlineGradient();
  return palette;
}

// Rebuilds m_stops from the ends of the segments, in 8-bit colours. It is only an outline: middles
// and blendings are not in it, and Evaluate reads the segments instead. It must run again whenever
// the segments or the direction change.
void Palette::OutlineGradient() {
  m_stops.clear();
  const auto add = [this](double position, Colorref colour) {
    if (m_reversedGradient) position = position == 1.0 ? 0.0 : 1.0 - position;
    // Segments that meet in one colour share a stop, while a jump in colour leaves two at the same
    // position. Red to blue followed by blue to green gives three stops; if the second began in
    // white there would be four.
    if (!m_stops.empty() && m_stops.back().position == position && m_stops.back().colour == colour)
      return;
    m_stops.push_back({position, colour});
  };
  const auto each = [&](const GradientSegment& seg) {
    const bool r = m_reversedGradient;
    add(r ? seg.right : seg.left, Pack8(r ? seg.rightColour : seg.leftColour));
    add(r ? seg.left : seg.right, Pack8(r ? seg.leftColour : seg.rightColour));
  };
  // Going backwards keeps the mirrored positions rising.
  if (m_reversedGradient) {
    for (std::size_t i = m_segments.size(); i-- > 0;) each(m_segments[i]);
  } else {
    for (const GradientSegment& seg : m_segments) each(seg);
  }
}

Palette Palette::Reversed() const {
  if (IsGradient()) {
    // Only the direction flips and the segments stay as they are, so reversing twice gives back an
    // equal palette with no rounding in its positions.
    Palette reversed = *this;
    reversed.m_reversedGradient = !m_reversedGradient;
    reversed.OutlineGradient();
    return reversed;
  }
  Palette reversed;
  reversed.m_stops.reserve(m_stops.size());
  reversed.m_labs.reserve(m_labs.size());
  for (std::size_t i = m_stops.size(); i-- > 0;) {
    const double p = 1.0 - m_stops[i].position;
    reversed.m_stops.push_back({p == 0.0 ? 0.0 : p, m_stops[i].colour});
    // The OKLab values move with their stops; the colours are the same, so nothing is converted
    // again.
    reversed.m_labs.push_back(m_labs[i]);
  }
  return reversed;
}

// Gives its result in one of two ways. With `stop` at 0 or more the colour is that stop's own, and
// red, green and blue are not written; with `stop` at -1 they hold the blend. That way a stop's
// colour comes out exact, without a trip through OKLab and back.
void Palette::Evaluate(double t, double& red, double& green, double& blue, int& stop) const {
  if (!(t > 0.0)) t = 0.0;  // NaN too
  if (t > 1.0) t = 1.0;
  if (IsGradient()) {
    stop = -1;
    if (m_reversedGradient) t = 1.0 - t;
    // GIMP's segment at t: the first that ends beyond it (where two meet,
    // the one on the right), else the last.
    const auto beyond =
        std::upper_bound(m_segments.begin(), m_segments.end(), t,
                         [](double v, const GradientSegment& s) { return v < s.right; });
    const GradientSegment& seg = beyond == m_segments.end() ? m_segments.back() : *beyond;
    const GradientColour c = GradientSegmentColour(seg, t);
    red = Clamp01(c.red);
    green = Clamp01(c.green);
    blue = Clamp01(c.blue);
    return;
  }
  // The first stop beyond t; the one before it is at or below t.
  const auto beyond =
      std::upper_bound(m_stops.begin(), m_stops.end(), t,
                       [](double v, const PaletteStop& s) { return v < s.position; });
  const std::size_t j = static_cast<std::size_t>(beyond - m_stops.begin());
  // Before the first stop and after the last, the end colour holds. Where stops share a position
  // the last one wins: with stops at 0, 0.5, 0.5 and 1, t = 0.5 gives j = 3 and so stop 2.
  if (j == 0 || j == m_stops.size() || m_stops[j - 1].position == t) {
    stop = static_cast<int>(j == 0 ? 0 : j - 1);
    return;
  }
  stop = -1;
  const std::size_t i = j - 1;
  // The divisor can't be 0: the test above leaves t strictly between the two positions.
  const double f = (t - m_stops[i].position) / (m_stops[j].position - m_stops[i].position);
  const OkLab& a = m_labs[i];
  const OkLab& b = m_labs[j];
  OkLabToSrgb({a.L + (b.L - a.L) * f, a.a + (b.a - a.a) * f, a.b + (b.b - a.b) * f}, red, green,
              blue);
}

Colorref Palette::ColourAt(double t) const {
  double r = 0.0, g = 0.0, b = 0.0;
  int stop = -1;
  Evaluate(t, r, g, b, stop);
  if (stop >= 0) return m_stops[static_cast<std::size_t>(stop)].colour;
  return RgbOf(To8(r), To8(g), To8(b));
}

// As ColourAt, but a blend is rounded only to 16 bits, which keeps steps finer than a byte, and a
// stop's bytes are widened.
Rgb16 Palette::ColourAt16(double t) const {
  double r = 0.0, g = 0.0, b = 0.0;
  int stop = -1;
  Evaluate(t, r, g, b, stop);
  if (stop >= 0) return Widen(m_stops[static_cast<std::size_t>(stop)].colour);
  return {To16(r), To16(g), To16(b)};
}

std::vector<Colorref> Palette::Table(std::size_t entries) const {
  // Two entries at least, since the positions are divided by entries - 1. The first entry is then
  // at t = 0 and the last at 1: five entries lie at 0, 0.25, 0.5, 0.75 and 1.
  if (entries < 2) entries = 2;
  std::vector<Colorref> table(entries);
  const double last = static_cast<double>(entries - 1);
  for (std::size_t i = 0; i < entries; ++i) table[i] = ColourAt(static_cast<double>(i) / last);
  return table;
}

std::vector<Rgb16> Palette::Table16(std::size_t entries) const {
  if (entries < 2) entries = 2;
  std::vector<Rgb16> table(entries);
  const double last = static_cast<double>(entries - 1);
  for (std::size_t i = 0; i < entries; ++i) table[i] = ColourAt16(static_cast<double>(i) / last);
  return table;
}

bool Palette::operator==(const Palette& other) const {
  if (IsGradient() || other.IsGradient()) {
    // The stops of a gradient are derived from its segments and direction, so they aren't
    // compared. A gradient never equals a palette of plain stops, as the lists of segments differ
    // in length.
    return m_reversedGradient == other.m_reversedGradient &&
           std::equal(
               m_segments.begin(), m_segments.end(), other.m_segments.begin(),
               other.m_segments.end(), [](const GradientSegment& x, const GradientSegment& y) {
                 return SameBits(x.left, y.left) && SameBits(x.middle, y.middle) &&
                        SameBits(x.right, y.right) && SameColour(x.leftColour, y.leftColour) &&
                        SameColour(x.rightColour, y.rightColour) && x.blending == y.blending &&
                        x.colouring == y.colouring;
               });
  }
  // m_labs follows from the colours and needs no comparison.
  return std::equal(m_stops.begin(), m_stops.end(), other.m_stops.begin(), other.m_stops.end(),
                    [](const PaletteStop& x, const PaletteStop& y) {
                      return std::bit_cast<std::uint64_t>(x.position) ==
                                 std::bit_cast<std::uint64_t>(y.position) &&
                             x.colour == y.colour;
                    });
}

// Approximates a palette, gradients included, by plain stops set on 256 evenly spaced samples.
// `tolerance` is the largest difference allowed in a channel, in 8-bit steps, at the samples; what
// lies between two samples is not looked at.
std::vector<PaletteStop> FewStops(const Palette& palette, int tolerance) {
  constexpr std::size_t kSamples = 256;
  const std::vector<Colorref> wanted = palette.Table(kSamples);
  std::vector<OkLab> labs;
  labs.reserve(kSamples);
  for (const Colorref c : wanted) labs.push_back(ColourToOkLab(c));
  // The distance between two colours is that of their worst channel, not a sum.
  const auto off = [](Colorref x, Colorref y) {
    const unsigned xs[] = {RedOf(x), GreenOf(x), BlueOf(x)};
    const unsigned ys[] = {RedOf(y), GreenOf(y), BlueOf(y)};
    int worst = 0;
    for (std::size_t i = 0; i < 3; ++i) {
      const int d = static_cast<int>(xs[i]) - static_cast<int>(ys[i]);
      worst = std::max(worst, d < 0 ? -d : d);
    }
    return worst;
  };
  const double last = static_cast<double>(kSamples - 1);
  // Whether stops at samples i and j give every sample between within the
  // tolerance, by the same arithmetic as ColourAt.
  const auto spans = [&](std::size_t i, std::size_t j) {
    const double from = static_cast<double>(i) / last;
    const double to = static_cast<double>(j) / last;
    const OkLab& a = labs[i];
    const OkLab& b = labs[j];
    // The samples at i and j themselves need no test, as the stops take their exact colours.
    for (std::size_t k = i + 1; k < j; ++k) {
      const double f = (static_cast<double>(k) / last - from) / (to - from);
      const Colorref c =
          OkLabToColour({a.L + (b.L - a.L) * f, a.a + (b.a - a.a) * f, a.b + (b.b - a.b) * f});
      if (off(c, wanted[k]) > tolerance) return false;
    }
    return true;
  };
  // From each stop, the furthest sample the next may be at.
  std::vector<PaletteStop> stops{{0.0, wanted[0]}};
  for (std::size_t i = 0; i + 1 < kSamples;) {
    // The next sample can always be a stop, having none in between to miss. The search ends at the
    // first span that fails, even if a longer one would pass. At worst each sample becomes a stop,
    // 256 in all, which Make still accepts, and the last stop falls at position 1.
    std::size_t j = i + 1;
    while (j + 1 < kSamples && spans(i, j + 1)) ++j;
    stops.push_back({static_cast<double>(j) / last, wanted[j]});
    i = j;
  }
  return stops;
}
