// OKLab as Björn Ottosson defines it (2020): linear sRGB to an LMS cone
// response by one matrix, a cube root, and a second matrix to L, a and b;
// back by the two inverse matrices and a cube. The coefficients are his.
#include "engine/palette.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace {

// The shift picks the channel of a 0x00BBGGRR colour: 0 for red, 8 for green, 16 for blue. The
// byte 0xFF gives exactly 1.0.
double Channel(Colorref colour, int shift) {
  return static_cast<double>((colour >> shift) & 0xFFu) / 255.0;
}

double Clamp01(double v) { return v < 0.0 ? 0.0 : (v > 1.0 ? 1.0 : v); }

// Adding 0.5 before the truncating cast rounds to the nearest step: 0.5 becomes 127.5 + 0.5 = 128.
// The clamp comes first so that the result stays within 0 to 255 and cannot spill into the next
// channel when the callers shift and combine the three.
std::uint32_t To8(double channel) {
  return static_cast<std::uint32_t>(Clamp01(channel) * 255.0 + 0.5);
}

std::uint16_t To16(double channel) {
  return static_cast<std::uint16_t>(Clamp01(channel) * 65535.0 + 0.5);
}

// 257 is 0x101, so the product repeats the byte in both halves: 0xAB becomes 0xABAB and 0xFF
// becomes 0xFFFF. Full stays full, which a shift by 8 would not give.
Rgb16 Widen(Colorref colour) {
  return {static_cast<std::uint16_t>((colour & 0xFFu) * 257u),
          static_cast<std::uint16_t>(((colour >> 8) & 0xFFu) * 257u),
          static_cast<std::uint16_t>(((colour >> 16) & 0xFFu) * 257u)};
}

}  // namespace

double SrgbToLinear(double channel) {
  // Near black the curve is a straight line. Of the 8-bit values, 10 (10 / 255 = 0.0392) still
  // falls here and 11 (0.0431) takes the power below.
  if (channel <= 0.04045) return channel / 12.92;
  return std::pow((channel + 0.055) / 1.055, 2.4);
}

double LinearToSrgb(double channel) {
  if (channel <= 0.0031308) return 12.92 * channel;
  return 1.055 * std::pow(channel, 1.0 / 2.4) - 0.055;
}

OkLab ColourToOkLab(Colorref colour) {
  const double r = SrgbToLinear(Channel(colour, 0));
  const double g = SrgbToLinear(Channel(colour, 8));
  const double b = SrgbToLinear(Channel(colour, 16));
  // The coefficients of each row add up to 1 within rounding, so a grey gives three equal
  // responses. White gives l = m = s = 1, and from these L = 1 and a = b = 0, nearly.
  const double l = std::cbrt(0.4122214708 * r + 0.5363325363 * g + 0.0514459929 * b);
  const double m = std::cbrt(0.2119034982 * r + 0.6806995451 * g + 0.1073969566 * b);
  const double s = std::cbrt(0.0883024619 * r + 0.2817188376 * g + 0.6299787005 * b);
  return {0.2104542553 * l + 0.7936177850 * m - 0.0040720468 * s,
          1.9779984951 * l - 2.4285922050 * m + 0.4505937099 * s,
          0.0259040371 * l + 0.7827717662 * m - 0.8086757660 * s};
}

void OkLabToSrgb(const OkLab& lab, double& red, double& green, double& blue) {
  // These are still the cube roots, and cubing them undoes std::cbrt for either sign. With a = b =
  // 0 all three equal L, so a grey comes back as a grey.
  const double l0 = lab.L + 0.3963377774 * lab.a + 0.2158037573 * lab.b;
  const double m0 = lab.L - 0.1055613458 * lab.a - 0.0638541728 * lab.b;
  const double s0 = lab.L - 0.0894841775 * lab.a - 1.2914855480 * lab.b;
  const double l = l0 * l0 * l0;
  const double m = m0 * m0 * m0;
  const double s = s0 * s0 * s0;
  const double r = 4.0767416621 * l - 3.3077115913 * m + 0.2309699292 * s;
  const double g = -1.2684380046 * l + 2.6097574011 * m - 0.3413193965 * s;
  const double b = -0.0041960863 * l - 0.7034186147 * m + 1.7076147010 * s;
  // The inner clamp clips the linear value before the curve is applied. The outer one holds the
  // result to 0 to 1 whatever rounding the curve adds.
  red = Clamp01(LinearToSrgb(Clamp01(r)));
  green = Clamp01(LinearToSrgb(Clamp01(g)));
  blue = Clamp01(LinearToSrgb(Clamp01(b)));
}

Colorref OkLabToColour(const OkLab& lab) {
  double r = 0.0, g = 0.0, b = 0.0;
  OkLabToSrgb(lab, r, g, b);
  return To8(r) | (To8(g) << 8) | (To8(b) << 16);
}

// Checks stop at the first failure, and `error` is written only then. What passes here is what
// Evaluate relies on: at least two stops, positions that never decrease, and m_labs[i] belonging
// to m_stops[i].
std::optional<Palette> Palette::Make(std::vector<PaletteStop> stops, std::string& error) {
  if (stops.size() < kMinPaletteStops || stops.size() > kMaxPaletteStops) {
    error = "a palette has 2 to 256 stops, not " + std::to_string(stops.size());
    return std::nullopt;
  }
  for (std::size_t i = 0; i < stops.size(); ++i) {
    const std::string which = "stop " + std::to_string(i + 1) + ": ";
    const double p = stops[i].position;
    // Written as a negation so that a NaN, which fails both comparisons, is refused too.
    if (!(p >= 0.0 && p <= 1.0)) {
      error = which + "the position is not a number from 0 to 1";
      return std::nullopt;
    }
    // Only a decrease is refused, since equal positions make a sudden change of colour. The binary
    // search in Evaluate needs this order.
    if (i > 0 && p < stops[i - 1].position) {
      error = which + "the position is less than that of the stop before it";
      return std::nullopt;
    }
    if (stops[i].colour > 0xFFFFFFu) {
      error = which + "the colour has bits above 0xFFFFFF";
      return std::nullopt;
    }
    // -0 passes the range check, but operator== compares bits and would tell it from 0.
    if (p == 0.0) stops[i].position = 0.0;  // -0 is 0
  }
  Palette palette;
  palette.m_labs.reserve(stops.size());
  // The OKLab colours are computed once here, so that a lookup only interpolates. This has to come
  // before `stops` is moved from.
  for (const PaletteStop& stop : stops) palette.m_labs.push_back(ColourToOkLab(stop.colour));
  palette.m_stops = std::move(stops);
  return palette;
}

Palette Palette::Reversed() const {
  Palette reversed;
  reversed.m_stops.reserve(m_stops.size());
  reversed.m_labs.reserve(m_labs.size());
  // The test comes before the decrement, so the body sees size - 1 down to 0 and the unsigned
  // index never wraps inside it. Walking backwards keeps the new positions ascending: stops at 0,
  // 0.25 and 1 become 0, 0.75 and 1. Two stops that share a position swap places, so the other
  // colour holds there.
  for (std::size_t i = m_stops.size(); i-- > 0;) {
    const double p = 1.0 - m_stops[i].position;
    reversed.m_stops.push_back({p == 0.0 ? 0.0 : p, m_stops[i].colour});
    reversed.m_labs.push_back(m_labs[i]);
  }
  return reversed;
}

// The channels are written only when `stop` comes back as -1. Otherwise the caller takes the
// stop's own colour, which spares it the rounding of a trip through OKLab.
void Palette::Evaluate(double t, double& red, double& green, double& blue, int& stop) const {
  if (!(t > 0.0)) t = 0.0;  // NaN too
  if (t > 1.0) t = 1.0;
  // The first stop beyond t; the one before it is at or below t.
  const auto beyond =
      std::upper_bound(m_stops.begin(), m_stops.end(), t,
                       [](double v, const PaletteStop& s) { return v < s.position; });
  // With stops at 0, 0.25 and 1, t = 0.25 gives j = 2, and stop 1 matches exactly. t = 0.1 gives j
  // = 1 and is interpolated between stops 0 and 1. Where two stops share t, the search passes both
  // and the later one is found.
  const std::size_t j = static_cast<std::size_t>(beyond - m_stops.begin());
  if (j == 0 || j == m_stops.size() || m_stops[j - 1].position == t) {
    stop = static_cast<int>(j == 0 ? 0 : j - 1);
    return;
  }
  stop = -1;
  const std::size_t i = j - 1;
  // Here t lies strictly between the two positions, so the divisor is above zero even in a palette
  // with stops that share a position. For t = 0.1 between 0 and 0.25, f is 0.4.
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
  return To8(r) | (To8(g) << 8) | (To8(b) << 16);
}

Rgb16 Palette::ColourAt16(double t) const {
  double r = 0.0, g = 0.0, b = 0.0;
  int stop = -1;
  Evaluate(t, r, g, b, stop);
  if (stop >= 0) return Widen(m_stops[static_cast<std::size_t>(stop)].colour);
  return {To16(r), To16(g), To16(b)};
}

std::vector<Colorref> Palette::Table(std::size_t entries) const {
  // One entry would make `last` zero and the division 0 / 0; none would wrap entries - 1. With 5
  // entries t runs through 0, 0.25, 0.5, 0.75 and 1.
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
  // Given both ends of both ranges, std::equal returns false for different lengths instead of
  // reading past the shorter one. m_labs is left out because it follows from the colours.
  return std::equal(m_stops.begin(), m_stops.end(), other.m_stops.begin(), other.m_stops.end(),
                    [](const PaletteStop& x, const PaletteStop& y) {
                      return std::bit_cast<std::uint64_t>(x.position) ==
                                 std::bit_cast<std::uint64_t>(y.position) &&
                             x.colour == y.colour;
                    });
}
