#include "engine/tonemap.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "engine/builtinpalettes.h"
#include "engine/palettetext.h"

namespace {

// The tone table: counts below kExact one entry each; above, one entry per
// 2^(e) wide bucket of 2048 counts, so 12 significant bits.
constexpr std::uint64_t kExact = 4096;
constexpr std::uint64_t kBucketsPerOctave = 2048;

// Entries of the palette's table for "Density (Simple)": finer than 8 bits,
// so that neither the 8-bit nor the 16-bit picture shows its steps.
constexpr std::size_t kPaletteEntries = 4096;

ToneColour ColourOf(Colorref c) {
  return {static_cast<double>(c & 0xFF), static_cast<double>((c >> 8) & 0xFF),
          static_cast<double>((c >> 16) & 0xFF)};
}

}  // namespace

std::optional<Exposure> ExposureFromName(std::string_view name) {
  if (name == kExposureMax) return Exposure::Max;
  if (name == kExposureAuto) return Exposure::Auto;
  if (name == kExposureEqualize) return Exposure::Equalize;
  return std::nullopt;
}

std::shared_ptr<const Palette> PaletteOf(const ParameterSet& p, std::string* error) {
  (void)p;
  (void)error;
  return nullptr;
}

ToneOptions ToneOptionsOf(const ParameterSet& p) {
  ToneOptions o;
  o.gamma = p.m_gamma;
  o.brightness = p.m_brightness;
  o.colours[0] = p.m_color1;
  o.colours[1] = p.m_color2;
  o.colours[2] = p.m_color3;
  o.colours[3] = p.m_color4;
  o.palette = PaletteOf(p);
  return o;
}

// ---- the tone table --------------------------------------------------------

std::size_t ToneBin(std::uint64_t hits) {
  if (hits < kExact) return static_cast<std::size_t>(hits);
  const int e = std::bit_width(hits) - 12;  // >= 1
  return static_cast<std::size_t>(kExact + static_cast<std::uint64_t>(e - 1) * kBucketsPerOctave +
                                  ((hits >> e) - kBucketsPerOctave));
}

std::uint64_t ToneBinHits(std::size_t bin) {
  if (bin < kExact) return bin;
  const std::uint64_t rest = bin - kExact;
  const int e = static_cast<int>(rest / kBucketsPerOctave) + 1;
  return (kBucketsPerOctave + rest % kBucketsPerOctave) << e;
}

void ToneHistogram::Add(const ToneHistogram& other) {
  if (other.m_cells.size() > m_cells.size()) m_cells.resize(other.m_cells.size(), 0);
  for (std::size_t i = 0; i < other.m_cells.size(); ++i) m_cells[i] += other.m_cells[i];
}

std::uint64_t ToneHistogram::Lit() const {
  std::uint64_t n = 0;
  for (const std::uint64_t c : m_cells) n += c;
  return n;
}

namespace {

// The least count at or above which lie no more than 1 - share of the lit
// cells; 0 when no cell is lit.
std::uint64_t WhitePoint(const ToneHistogram& histogram, double share) {
  const std::vector<std::uint64_t>& cells = histogram.Cells();
  const double lit = static_cast<double>(histogram.Lit());
  std::uint64_t below = 0;
  for (std::size_t bin = 1; bin < cells.size(); ++bin) {
    below += cells[bin];
    if (static_cast<double>(below) >= share * lit) return ToneBinHits(bin);
  }
  return 0;
}

// "equalize": for each bin, the share of lit cells in it or below.
std::vector<double> Shares(const ToneHistogram& histogram, std::size_t bins) {
  const std::vector<std::uint64_t>& cells = histogram.Cells();
  const double lit = static_cast<double>(histogram.Lit());
  std::vector<double> share(bins, 0.0);
  std::uint64_t below = 0;
  for (std::size_t bin = 1; bin < bins; ++bin) {
    if (bin < cells.size()) below += cells[bin];
    share[bin] = lit > 0.0 ? static_cast<double>(below) / lit : 0.0;
  }
  return share;
}

}  // namespace

std::vector<double> ToneTable(const ToneOptions& options, std::uint64_t most,
                              const ToneHistogram& histogram) {
  std::vector<double> table(most == 0 ? 1 : ToneBin(most) + 1, 0.0);
  if (most == 0) return table;
  const double inverseGamma = 1.0 / options.gamma;
  switch (options.exposure) {
    case Exposure::Max: {
      const double logMost = std::log1p(static_cast<double>(most));
      for (std::size_t i = 1; i < table.size(); ++i) {
        const double ratio = std::log1p(static_cast<double>(ToneBinHits(i))) / logMost;
        table[i] = std::pow(std::min(ratio, 1.0), inverseGamma);
      }
      break;
    }
    case Exposure::Auto: {
      const std::uint64_t white =
          std::max<std::uint64_t>(WhitePoint(histogram, kAutoWhiteShare), 1);
      const double logWhite = std::log1p(static_cast<double>(white));
      for (std::size_t i = 1; i < table.size(); ++i) {
        const double ratio = std::log1p(static_cast<double>(ToneBinHits(i))) / logWhite;
        table[i] = std::pow(std::min(ratio, 1.0), inverseGamma);
      }
      break;
    }
    case Exposure::Equalize: {
      const std::vector<double> share = Shares(histogram, table.size());
      for (std::size_t i = 1; i < table.size(); ++i) table[i] = std::pow(share[i], inverseGamma);
      break;
    }
  }
  return table;
}

ExposureCurve::ExposureCurve(const ToneOptions& options, std::uint64_t most,
                             const ToneHistogram& histogram)
    : m_exposure(options.exposure) {
  switch (m_exposure) {
    case Exposure::Max:
      m_logWhite = std::log1p(static_cast<double>(std::max<std::uint64_t>(most, 1)));
      break;
    case Exposure::Auto:
      m_logWhite = std::log1p(
          static_cast<double>(std::max<std::uint64_t>(WhitePoint(histogram, kAutoWhiteShare), 1)));
      break;
    case Exposure::Equalize:
      m_share = Shares(histogram, (most == 0 ? 0 : ToneBin(most)) + 2);
      break;
  }
}

double ExposureCurve::operator()(double density) const {
  if (!(density > 0.0)) return 0.0;
  if (m_exposure != Exposure::Equalize) return std::min(std::log1p(density) / m_logWhite, 1.0);
  // Between the least counts of two bins, the shares are joined by a
  // straight line; below one hit, from 0.
  const double top = static_cast<double>(ToneBinHits(m_share.size() - 1));
  if (density >= top) return 1.0;
  const std::size_t bin = ToneBin(static_cast<std::uint64_t>(density));
  const double low = static_cast<double>(ToneBinHits(bin));
  const double high = static_cast<double>(ToneBinHits(bin + 1));
  const double f = (density - low) / (high - low);
  const double next = bin + 1 < m_share.size() ? m_share[bin + 1] : 1.0;
  return m_share[bin] + (next - m_share[bin]) * f;
}

// ---- a pixel's colour ------------------------------------------------------

PixelTone::PixelTone(const ToneOptions& options, bool sixteenBits)
    : m_brightness(options.brightness),
      m_vibrancy(std::clamp(options.vibrancy, 0.0, 1.0)),
      m_background(options.background & 0xFFFFFFu),
      m_backgroundColour(ColourOf(options.background & 0xFFFFFFu)),
      m_ramp{ColourOf(options.colours[0]), ColourOf(options.colours[1]),
             ColourOf(options.colours[2]), ColourOf(options.colours[3])} {
  if (!options.palette) return;
  m_palette.reserve(kPaletteEntries);
  if (sixteenBits) {
    for (const Rgb16& c : options.palette->Table16(kPaletteEntries)) {
      m_palette.push_back({c.red / 257.0, c.green / 257.0, c.blue / 257.0});
    }
  } else {
    for (const Colorref c : options.palette->Table(kPaletteEntries))
      m_palette.push_back(ColourOf(c));
  }
}

ToneColour PixelTone::SimpleColour(double tone) const {
  const double t = std::min(tone, 1.0);
  if (!m_palette.empty()) {
    const auto last = static_cast<double>(m_palette.size() - 1);
    return m_palette[static_cast<std::size_t>(t * last + 0.5)];
  }
  // Along the ramp: colour 1 to 2, 2 to 3, 3 to 4 over the thirds.
  const double u = t * 3.0;
  const int k = std::min(static_cast<int>(u), 2);
  const double f = u - k;
  const ToneColour& a = m_ramp[k];
  const ToneColour& b = m_ramp[k + 1];
  return {(1 - f) * a.r + f * b.r, (1 - f) * a.g + f * b.g, (1 - f) * a.b + f * b.b};
}

ToneColour PixelTone::Toned(double tone, const ToneColour& c) const {
  const double scale = tone * m_brightness;
  // Each channel scaled as it is; a channel past 255 is clipped on its own.
  ToneColour out{c.r * scale, c.g * scale, c.b * scale};
  if (m_vibrancy > 0.0) {
    // The colour as a whole: its hue and saturation at full value, the
    // tone alone setting how bright it is; past white it is scaled down by
    // its largest channel and so keeps its hue.
    const double top = std::max({c.r, c.g, c.b});
    ToneColour vivid{0.0, 0.0, 0.0};
    if (top > 0.0) {
      double k = scale * 255.0 / top;
      if (k > 255.0 / top) k = 255.0 / top;
      vivid = {c.r * k, c.g * k, c.b * k};
    }
    const auto clip = [](double v) { return std::min(v, 255.0); };
    out = {clip(out.r) + (vivid.r - clip(out.r)) * m_vibrancy,
           clip(out.g) + (vivid.g - clip(out.g)) * m_vibrancy,
           clip(out.b) + (vivid.b - clip(out.b)) * m_vibrancy};
  }
  if (m_background != 0) {
    // Over the background by the pixel's intensity.
    const double rest = 1.0 - std::min(scale, 1.0);
    out = {std::min(out.r, 255.0) + m_backgroundColour.r * rest,
           std::min(out.g, 255.0) + m_backgroundColour.g * rest,
           std::min(out.b, 255.0) + m_backgroundColour.b * rest};
  }
  return out;
}

Rgb16 PixelTone::Unlit16() const {
  return {static_cast<std::uint16_t>((m_background & 0xFF) * 257u),
          static_cast<std::uint16_t>(((m_background >> 8) & 0xFF) * 257u),
          static_cast<std::uint16_t>(((m_background >> 16) & 0xFF) * 257u)};
}

Colorref PixelTone::To8(const ToneColour& c) {
  const auto channel = [](double v) -> Colorref {
    if (!(v > 0.0)) return 0;
    if (v >= 255.0) return 255;
    return static_cast<Colorref>(std::ceil(v));
  };
  return channel(c.r) | (channel(c.g) << 8) | (channel(c.b) << 16);
}

Rgb16 PixelTone::To16(const ToneColour& c) {
  const auto channel = [](double v) -> std::uint16_t {
    const double w = v * 257.0;
    if (!(w > 0.0)) return 0;
    if (w >= 65535.0) return 65535;
    return static_cast<std::uint16_t>(std::ceil(w));
  };
  return {channel(c.r), channel(c.g), channel(c.b)};
}
