#include "engine/tonemap.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>

#include "engine/builtinpalettes.h"
#include "engine/colourchannels.h"
#include "engine/palettetext.h"
#include "engine/parameterset.h"

namespace {

// The tone table: counts below kExact one entry each; above, one entry per
// 2^(e) wide bucket of 2048 counts, so 12 significant bits.
constexpr std::uint64_t kExact = 4096;
// Both constants must equal the copies inside ToneBin, or ToneBinHits no longer undoes it.
constexpr std::uint64_t kBucketsPerOctave = 2048;

// Entries of the palette's table for "Density (Simple)": finer than 8 bits,
// so that neither the 8-bit nor the 16-bit picture shows its steps.
constexpr std::size_t kPaletteEntries = 4096;

ToneColour ColourOf(Colorref c) {
  return {static_cast<double>(RedOf(c)), static_cast<double>(GreenOf(c)),
          static_cast<double>(BlueOf(c))};
}

}  // namespace

std::optional<Exposure> ExposureFromName(std::string_view name) {
  if (name == kExposureMax) return Exposure::Max;
  if (name == kExposureAuto) return Exposure::Auto;
  if (name == kExposureEqualize) return Exposure::Equalize;
  return std::nullopt;
}

// Stops take precedence over the name, and stops that do not parse give null rather than falling
// back to the named palette. `error` is written only on failure and never cleared, so a caller
// that tells "Classic" from a failure by its text must pass it in empty.
std::shared_ptr<const Palette> PaletteOf(const ParameterSet& p, std::string* error) {
  std::shared_ptr<const Palette> palette;
  if (!p.m_paletteStops.empty()) {
    std::string why;
    auto parsed = ParsePalette(p.m_paletteStops, why);
    if (!parsed) {
      if (error) *error = "the palette's stops: " + why;
      return nullptr;
    }
    palette = std::make_shared<const Palette>(std::move(*parsed));
  } else if (const BuiltinPalette* builtin = FindBuiltinPalette(p.m_palette)) {
    palette = std::make_shared<const Palette>(builtin->palette);
  } else {
    if (error && !IsBuiltinPaletteName(p.m_palette)) *error = "no palette is named " + p.m_palette;
    return nullptr;  // "Classic", or a name the program does not know
  }
  // Applies to stops and built-in palettes alike; the palette is const, so reversing makes a new
  // one.
  if (p.m_paletteReversed != 0) palette = std::make_shared<const Palette>(palette->Reversed());
  return palette;
}

void ClassicColours(const ParameterSet& p, Colorref colours[4]) {
  const Colorref inOrder[4] = {p.m_color1, p.m_color2, p.m_color3, p.m_color4};
  for (int i = 0; i < 4; ++i) colours[i] = inOrder[p.m_paletteReversed != 0 ? 3 - i : i];
}

ParameterSet WithColours(const ParameterSet& p, const Colorref colours[4]) {
  ParameterSet q = p;
  q.m_color1 = colours[0];
  q.m_color2 = colours[1];
  q.m_color3 = colours[2];
  q.m_color4 = colours[3];
  return q;
}

bool CountsPositions(const ParameterSet& p) {
  return PlotModeOf(p).density == DensityKind::Gradient && PaletteOf(p) != nullptr;
}

ToneOptions ToneOptionsOf(const ParameterSet& p) {
  ToneOptions o;
  o.gamma = p.m_gamma;
  o.brightness = p.m_brightness;
  // An unknown name becomes Auto, although a default-made ToneOptions has Max.
  o.exposure = ExposureFromName(p.m_exposure).value_or(Exposure::Auto);
  o.vibrancy = p.m_vibrancy;
  o.background = p.m_background;
  o.smoothing = p.m_smoothing;
  // The colours are filled in even when a palette is found. They and the palette arrive already
  // reversed, so later code must not reverse again.
  ClassicColours(p, o.colours);
  o.palette = PaletteOf(p);
  return o;
}

// ---- the tone table --------------------------------------------------------

std::uint64_t ToneBinHits(std::size_t bin) {
  if (bin < kExact) return bin;
  // Bin 4097: rest is 1, e is 1, and the result is 2049 << 1 = 4098, the lesser of the two counts
  // (4098, 4099) in that bin. Bin 6144 starts the next octave: rest 2048, e 2, 2048 << 2 = 8192.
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
    // Bins past the histogram's end add nothing and keep the full share.
    if (bin < cells.size()) below += cells[bin];
    share[bin] = lit > 0.0 ? static_cast<double>(below) / lit : 0.0;
  }
  return share;
}

}  // namespace

ToneScale::ToneScale(const ToneOptions& options, std::uint64_t most, const ToneHistogram& histogram)
    : m_exposure(options.exposure), m_inverseGamma(1.0 / options.gamma) {
  // Sized to end at the bin of `most`; a grid without hits still gets entry 0.
  m_cells.assign(most == 0 ? 1 : ToneBin(most) + 1, 0.0);
  switch (m_exposure) {
    case Exposure::Max:
      m_logWhite = std::log1p(static_cast<double>(most));
      break;
    case Exposure::Auto:
      // At least 1, so that the logarithm Exposure divides by is never 0, even when the histogram
      // is empty.
      m_logWhite = std::log1p(
          static_cast<double>(std::max<std::uint64_t>(WhitePoint(histogram, kAutoWhiteShare), 1)));
      break;
    case Exposure::Equalize:
      // One entry more than m_cells, so that size() - 2 in Exposure is the bin of `most`.
      m_share = Shares(histogram, m_cells.size() + 1);
      break;
  }
  if (most == 0) return;
  if (m_exposure == Exposure::Max) {
    for (std::size_t i = 1; i < m_cells.size(); ++i) {
      const double ratio = std::log1p(static_cast<double>(ToneBinHits(i))) / m_logWhite;
      m_cells[i] = std::pow(std::min(ratio, 1.0), m_inverseGamma);
    }
    // Gamma is already in the cells, so m_gamma stays empty, which is how PixelOf knows to return
    // the mean unchanged.
    return;
  }
  for (std::size_t i = 1; i < m_cells.size(); ++i) {
    // Calls the member function: it hides the enumeration's plain name here, while `Exposure::`
    // still finds the enumeration. It reads m_logWhite or m_share, so the switch above must come
    // first.
    m_cells[i] = Exposure(static_cast<double>(ToneBinHits(i)));
  }
  // One entry beyond the steps, because PixelOf interpolates between entries i and i + 1.
  m_gamma.resize(kGammaSteps + 1);
  for (std::size_t i = 0; i <= kGammaSteps; ++i) {
    m_gamma[i] = std::pow(static_cast<double>(i) / kGammaSteps, m_inverseGamma);
  }
}

// Equalize, with 6 cells of 1 hit and 4 of 3 hits: the shares are 0.6 at bins 1 and 2, and 1 at
// bin 3. A density of 2.5 lies halfway between bins 2 and 3 and gives 0.8; 0.5 gives 0.3.
double ToneScale::Exposure(double density) const {
  // Written as a negation so that NaN gives 0 as well.
  if (!(density > 0.0)) return 0.0;
  if (m_exposure != Exposure::Equalize) return std::min(std::log1p(density) / m_logWhite, 1.0);
  if (m_share.size() < 2) return 0.0;
  // Between the least counts of two bins, the shares are joined by a
  // straight line; below one hit, from 0; at the bin of the most, 1.
  const std::size_t last = m_share.size() - 2;
  // Returning here keeps bin + 1 below within the shares.
  if (density >= static_cast<double>(ToneBinHits(last))) return 1.0;
  const std::size_t bin = ToneBin(static_cast<std::uint64_t>(density));
  const double low = static_cast<double>(ToneBinHits(bin));
  const double high = static_cast<double>(ToneBinHits(bin + 1));
  return m_share[bin] + (m_share[bin + 1] - m_share[bin]) * ((density - low) / (high - low));
}

double ToneScale::CellOfOther(double density) const {
  if (m_exposure == Exposure::Max) {
    if (!(density > 0.0)) return 0.0;
    return std::pow(std::min(std::log1p(density) / m_logWhite, 1.0), m_inverseGamma);
  }
  return Exposure(density);
}

// ---- a pixel's colour ------------------------------------------------------

namespace {

// The palette's colours at kPaletteEntries positions. A slider's run of
// re-tones asks for the same palette's table again and again, and making
// one takes a good part of a re-tone, so the last one is kept.
std::vector<ToneColour> PaletteTable(const Palette& palette, bool sixteenBits) {
  static std::mutex mutex;
  static std::optional<Palette> lastPalette;
  static bool lastSixteen = false;
  static std::vector<ToneColour> lastTable;
  {
    const std::lock_guard<std::mutex> lock(mutex);
    if (lastPalette && lastSixteen == sixteenBits && *lastPalette == palette) return lastTable;
  }
  // Built outside the lock, so threads that miss together may each make a table; the last to
  // finish is kept. Tables are returned by value, so a later replacement does not touch one
  // already handed out.
  std::vector<ToneColour> table;
  table.reserve(kPaletteEntries);
  if (sixteenBits) {
    for (const Rgb16& c : palette.Table16(kPaletteEntries)) {
      // 65535 / 257 = 255: 16-bit channels go onto the 8-bit scale but keep their fractions.
      table.push_back({c.red / 257.0, c.green / 257.0, c.blue / 257.0});
    }
  } else {
    for (const Colorref c : palette.Table(kPaletteEntries)) table.push_back(ColourOf(c));
  }
  const std::lock_guard<std::mutex> lock(mutex);
  lastPalette = palette;
  lastSixteen = sixteenBits;
  lastTable = table;
  return table;
}

}  // namespace

PixelTone::PixelTone(const ToneOptions& options, bool sixteenBits)
    : m_brightness(options.brightness),
      m_vibrancy(std::clamp(options.vibrancy, 0.0, 1.0)),
      m_background(options.background & 0xFFFFFFu),
      m_backgroundColour(ColourOf(options.background & 0xFFFFFFu)),
      m_ramp{ColourOf(options.colours[0]), ColourOf(options.colours[1]),
             ColourOf(options.colours[2]), ColourOf(options.colours[3])} {
  // Without a palette the table stays empty, which Simple and SimpleColour take as "Classic".
  // PositionColour indexes from size() - 1 and so must not be called then.
  if (options.palette) m_palette = PaletteTable(*options.palette, sixteenBits);
}

Rgb16 PixelTone::Unlit16() const {
  return {static_cast<std::uint16_t>(RedOf(m_background) * 257u),
          static_cast<std::uint16_t>(GreenOf(m_background) * 257u),
          static_cast<std::uint16_t>(BlueOf(m_background) * 257u)};
}
