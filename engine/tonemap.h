// The tone of a density picture: how the counts of its cells become a
// picture's colours.
//
// A cell's count is first exposed (put on a scale from 0 to 1: relative to
// the most-hit cell, to a white point among the lit cells, or by its rank
// among them) and then raised to 1 / gamma; a pixel's tone is the mean tone
// of its cells. The tone picks the colour ("Density (Simple)": a position in
// the palette, or along Colors 1 to 4; "Density (Gradient)": the colour of
// the hits) and scales it, times the brightness, with the vibrancy choosing
// between scaling each channel as it is and scaling the colour as a whole.
// The result is laid over the background colour by the pixel's intensity.
//
// Everything here is plain double arithmetic in a fixed order: the same
// counts give the same bytes on every machine and for any number of threads.
#pragma once

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/fieldranges.h"
#include "engine/palette.h"
#include "engine/pixelbuffer.h"

struct ParameterSet;

// How counts are put on the scale from 0 to 1 before gamma.
enum class Exposure {
  Max,       // log(1 + hits) / log(1 + most hits of a cell)
  Auto,      // the same with a white point at a high percentile of the lit cells
  Equalize,  // the share of lit cells with at most as many hits
};

inline constexpr std::string_view kExposureMax = "max";
inline constexpr std::string_view kExposureAuto = "auto";
inline constexpr std::string_view kExposureEqualize = "equalize";
inline constexpr std::string_view kExposureNames[3] = {kExposureMax, kExposureAuto,
                                                       kExposureEqualize};
// The exposure a field's text names; nothing for any other text.
std::optional<Exposure> ExposureFromName(std::string_view name);

// "auto": the white point is the count below which this share of the lit
// cells lie; a cell with more hits is white.
inline constexpr double kAutoWhiteShare = 0.995;

// The most a smoothing radius may be, in picture pixels.
inline constexpr double kMaxSmoothing = 10.0;

// Everything the tone reads of a document.
struct ToneOptions {
  double gamma = kDefaultGamma;
  double brightness = kDefaultBrightness;
  Exposure exposure = Exposure::Max;
  double vibrancy = 0.0;    // 0 to 1
  Colorref background = 0;  // 0x00BBGGRR
  double smoothing = 0.0;   // pixels, 0 to kMaxSmoothing; 0 is off
  // Null for "Classic": Colors 1 to 4 below, toned as they always have been.
  std::shared_ptr<const Palette> palette;
  Colorref colours[4] = {0xFFFFFF, 0xFF0000, 0x00FFFF, 0x0000FF};
};

// The tone options of `p`. A palette that cannot be had (a name the program
// does not know, stops that are not a palette) is "Classic", and an exposure
// of another name "auto"; the document's readers refuse them all before
// they get here.
ToneOptions ToneOptionsOf(const ParameterSet& p);

// The palette of `p`: its stops when `paletteStops` holds any, else the
// built-in palette it names, reversed when `paletteReversed` is set. Null
// for "Classic" and for a palette that cannot be had (then `error`, if
// given, says why).
std::shared_ptr<const Palette> PaletteOf(const ParameterSet& p, std::string* error = nullptr);

// "Classic": Colors 1 to 4, or 4 to 1 when the palette is reversed.
void ClassicColours(const ParameterSet& p, Colorref colours[4]);
// `p` with Colors 1 to 4 set to `colours`, for the segments of a pass.
ParameterSet WithColours(const ParameterSet& p, const Colorref colours[4]);

// "Density (Gradient)" with a palette other than "Classic": the pass sums,
// instead of the colours of Colors 1 to 4, the greys kPositionColours, which
// rise evenly along the orbit, so that a pixel's mean grey is the mean
// position of its hits; the tone picks the palette's colour there. Changing
// the palette from "Classic" to another or back therefore needs a new pass;
// changing it between two others does not.
bool CountsPositions(const ParameterSet& p);
inline constexpr Colorref kPositionColours[4] = {0x000000, 0x555555, 0xAAAAAA, 0xFFFFFF};

// ---- the tone table --------------------------------------------------------
//
// Counts below 4096 have a bin each; above, each octave has 2048 bins, so a
// count is taken at 12 significant bits and the tone of every count a grid
// can hold fits in a table.

inline std::size_t ToneBin(std::uint64_t hits) {
  constexpr std::uint64_t kExact = 4096;
  constexpr std::uint64_t kBucketsPerOctave = 2048;
  if (hits < kExact) return static_cast<std::size_t>(hits);
  const int e = std::bit_width(hits) - 12;  // >= 1
  return static_cast<std::size_t>(kExact + static_cast<std::uint64_t>(e - 1) * kBucketsPerOctave +
                                  ((hits >> e) - kBucketsPerOctave));
}
// The least count of a bin.
std::uint64_t ToneBinHits(std::size_t bin);

// The lit cells of a grid by bin: what "auto" and "equalize" need. Counts
// are whole numbers, so histograms of parts of a grid add up to the same
// one in any order.
class ToneHistogram {
 public:
  void Add(std::uint64_t hits) {
    if (hits == 0) return;
    const std::size_t bin = ToneBin(hits);
    if (bin >= m_cells.size()) m_cells.resize(bin + 1, 0);
    ++m_cells[bin];
  }
  // A lit cell by its bin (>= 1), ToneBin(hits).
  void AddBin(std::size_t bin) {
    if (bin >= m_cells.size()) m_cells.resize(bin + 1, 0);
    ++m_cells[bin];
  }
  void Add(const ToneHistogram& other);
  // Cells in each bin; bin 0 (no hits) is never counted.
  const std::vector<std::uint64_t>& Cells() const { return m_cells; }
  std::uint64_t Lit() const;

 private:
  std::vector<std::uint64_t> m_cells;
};

// The tone scale of one picture: what each cell's count adds to its
// pixel, and the pixel's tone from the mean of what its cells add.
//
// "max" raises each cell's exposure to 1 / gamma and takes the pixel's tone
// as the mean, as density pictures always have. "auto" and "equalize" take
// the mean of the cells' exposures first, in linear terms, and raise that
// to 1 / gamma, so that a pixel with one lit cell of four is not a quarter
// as bright as a pixel with four.
class ToneScale {
 public:
  // `most` is the most hits of a cell; "auto" and "equalize" read
  // `histogram`.
  ToneScale(const ToneOptions& options, std::uint64_t most, const ToneHistogram& histogram);

  // What a cell adds, by the bin of its count up to that of `most`; entry
  // 0 (no hits) is 0.
  const std::vector<double>& Cells() const { return m_cells; }
  // What a cell of a density that need not be whole adds (a smoothed
  // one): between the bins' counts the exposure is interpolated, so it
  // rises with the density.
  double CellOf(double density) const {
    // "auto", which smoothed pictures mostly take, inline: the same values
    // as Exposure gives.
    if (m_exposure == ::Exposure::Auto) {
      return density > 0.0 ? std::min(std::log1p(density) / m_logWhite, 1.0) : 0.0;
    }
    return CellOfOther(density);
  }
  // The tone of a pixel whose cells add `mean` on average (0 to 1).
  double PixelOf(double mean) const {
    if (m_gamma.empty()) return mean;
    const double u = std::min(mean, 1.0) * kGammaSteps;
    const auto i = static_cast<std::size_t>(u);
    if (i >= kGammaSteps) return m_gamma[kGammaSteps];
    return m_gamma[i] + (m_gamma[i + 1] - m_gamma[i]) * (u - static_cast<double>(i));
  }

 private:
  static constexpr std::size_t kGammaSteps = 4096;
  double Exposure(double density) const;
  double CellOfOther(double density) const;

  ::Exposure m_exposure;
  double m_inverseGamma;
  double m_logWhite = 1.0;
  std::vector<double> m_share;  // equalize: by bin, the share of lit cells at or below it
  std::vector<double> m_cells;
  std::vector<double> m_gamma;  // pow(i / kGammaSteps, 1 / gamma); empty for "max"
};

// ---- a pixel's colour ------------------------------------------------------

// A colour before rounding, each channel on the 8-bit scale (0 to 255).
struct ToneColour {
  double r, g, b;
};

class PixelTone {
 public:
  explicit PixelTone(const ToneOptions& options, bool sixteenBits = false);

  // "Density (Simple)": the pixel of `tone` (> 0). With a palette, the tone
  // times the brightness is the position along it, and the palette's colour
  // there is the pixel's light, laid over the background by the same
  // intensity (min(tone x brightness, 1)) as Toned lays a colour. With "Classic", the colour at
  // that position along Colors 1 to 4, toned as Toned does.
  ToneColour Simple(double tone) const;
  // The colour at `tone` before it is toned.
  ToneColour SimpleColour(double tone) const;

  // "Density (Gradient)" with a palette: the palette's colour at the mean
  // position of a pixel's hits, from the mean of their greys (channel red
  // of kPositionColours' ramp).
  ToneColour PositionColour(double meanGrey) const;

  // A lit pixel of `tone` (> 0) and `colour`, toned and laid over the
  // background.
  ToneColour Toned(double tone, const ToneColour& colour) const;

  // The background, as an unlit pixel shows it.
  Colorref Unlit() const { return m_background; }
  Rgb16 Unlit16() const;

  // A toned colour in 8 and 16 bits a channel: each channel rounded up (so
  // that a lit pixel is never black) and clamped.
  static Colorref To8(const ToneColour& c);
  static Rgb16 To16(const ToneColour& c);

 private:
  double m_brightness;
  double m_vibrancy;
  Colorref m_background;
  ToneColour m_backgroundColour;
  ToneColour m_ramp[4];
  std::vector<ToneColour> m_palette;  // empty for "Classic"
};

// The colour of a pixel is made once for every pixel of a tone: defined
// here, so that the tone's loop has it inline.

namespace tonemapdetail {

// std::round and std::ceil by the processor's truncation, which the
// baseline x86-64 has and the library calls of a tone's every pixel do
// not: the same values, bit for bit, over the range the tone uses them
// in, and the library's own outside it.
inline double RoundHalfAway(double x) {
  if (!(x >= 0.0 && x < 4611686018427387904.0)) return std::round(x);  // 2^62
  const auto whole = static_cast<std::int64_t>(x);
  const double down = static_cast<double>(whole);
  // The fraction x - down is exact below 2^52, and 0 above.
  return x - down >= 0.5 ? down + 1.0 : down;
}

// The ceiling of 0 < v < 2^31, as a whole number.
inline std::uint32_t CeilPositive(double v) {
  const auto whole = static_cast<std::uint32_t>(v);
  return static_cast<double>(whole) < v ? whole + 1 : whole;
}

}  // namespace tonemapdetail

inline ToneColour PixelTone::Simple(double tone) const {
  // A palette's colour is the pixel's light as it is: its own dark end is
  // the faint end of the picture. Colors 1 to 4 are scaled by the tone.
  if (m_palette.empty()) return Toned(tone, SimpleColour(tone));
  const ToneColour c = SimpleColour(tone);
  if (m_background == 0) return c;
  // Over the background by the pixel's intensity, as Toned lays a colour:
  // the background shows through what the pixel does not cover, so a faint
  // pixel is the background, not the palette's dark end.
  const double rest = 1.0 - std::min(tone * m_brightness, 1.0);
  return {c.r + m_backgroundColour.r * rest, c.g + m_backgroundColour.g * rest,
          c.b + m_backgroundColour.b * rest};
}

inline ToneColour PixelTone::PositionColour(double meanGrey) const {
  // Each hit's grey is its position times 255, truncated: half a step up
  // is the mean position.
  const double t = std::clamp((meanGrey + 0.5) / 255.0, 0.0, 1.0);
  const auto last = static_cast<double>(m_palette.size() - 1);
  return m_palette[static_cast<std::size_t>(t * last + 0.5)];
}

inline ToneColour PixelTone::SimpleColour(double tone) const {
  if (!m_palette.empty()) {
    const double t = std::min(tone * m_brightness, 1.0);
    const auto last = static_cast<double>(m_palette.size() - 1);
    return m_palette[static_cast<std::size_t>(t * last + 0.5)];
  }
  // Along the ramp: colour 1 to 2, 2 to 3, 3 to 4 over the thirds.
  const double u = std::min(tone, 1.0) * 3.0;
  const int k = std::min(static_cast<int>(u), 2);
  const double f = u - k;
  const ToneColour& a = m_ramp[k];
  const ToneColour& b = m_ramp[k + 1];
  return {(1 - f) * a.r + f * b.r, (1 - f) * a.g + f * b.g, (1 - f) * a.b + f * b.b};
}

inline ToneColour PixelTone::Toned(double tone, const ToneColour& c) const {
  const double scale = tone * m_brightness;

  // Each channel scaled as it is; a channel past 255 is clipped on its own.
  ToneColour out{c.r * scale, c.g * scale, c.b * scale};
  if (m_vibrancy > 0.0) {
    // The colour as a whole: its hue and saturation at full value, the
    // tone alone setting how bright it is; past white it is scaled down by
    // its largest channel and so keeps its hue.
    // The colour is taken to 2^-20 of a step first: the same colour reached
    // two ways (an interpolation between two equal stops) is then the same
    // colour, and a pixel never darkens for its last bit.
    // (Times 2^-20 is the division by 2^20, bit for bit, and quicker.)
    const auto snap = [](double v) {
      return tonemapdetail::RoundHalfAway(v * 1048576.0) * 0x1p-20;
    };
    const ToneColour f{snap(c.r), snap(c.g), snap(c.b)};
    const double top = std::max({f.r, f.g, f.b});
    ToneColour vivid{0.0, 0.0, 0.0};
    if (top > 0.0) {
      // min(scale x 255 / top, 255 / top), with one division: dividing by
      // the same top keeps the order of the two numerators.
      const double k = std::min(scale * 255.0, 255.0) / top;
      vivid = {f.r * k, f.g * k, f.b * k};
    }
    // Each side weighed on its own, so that the mix rises with the tone as
    // both sides do (and is the vivid colour itself at 1, as the sum below
    // then is, to the bit).
    if (m_vibrancy >= 1.0) {
      out = vivid;
    } else {
      const double kept = 1.0 - m_vibrancy;
      const auto clip = [](double v) { return std::min(v, 255.0); };
      out = {clip(out.r) * kept + vivid.r * m_vibrancy, clip(out.g) * kept + vivid.g * m_vibrancy,
             clip(out.b) * kept + vivid.b * m_vibrancy};
    }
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

inline Colorref PixelTone::To8(const ToneColour& c) {
  const auto channel = [](double v) -> Colorref {
    if (!(v > 0.0)) return 0;
    if (v >= 255.0) return 255;
    return static_cast<Colorref>(tonemapdetail::CeilPositive(v));
  };
  return channel(c.r) | (channel(c.g) << 8) | (channel(c.b) << 16);
}

inline Rgb16 PixelTone::To16(const ToneColour& c) {
  const auto channel = [](double v) -> std::uint16_t {
    const double w = v * 257.0;
    if (!(w > 0.0)) return 0;
    if (w >= 65535.0) return 65535;
    return static_cast<std::uint16_t>(tonemapdetail::CeilPositive(w));
  };
  return {channel(c.r), channel(c.g), channel(c.b)};
}

// ---- smoothing -------------------------------------------------------------

// The adaptive density filter of smoothing: a cell's hits spread over a
// Gaussian kernel whose radius shrinks as the cell's count grows, so that
// the noise of sparse areas is smoothed and dense edges stay sharp.
//
// A cell of n hits (n >= 1) spreads with radius `radius` / sqrt(2^k), k the
// whole part of log2 n (one hit: the whole radius; four: half of it); a
// radius under one cell does not spread at all. Each kernel is a Gaussian of
// half the radius as its sigma, cut off at the radius and scaled to a sum of
// 1 in each direction, so that no hit is lost inside the grid.
class DensitySmoothing {
 public:
  // `radius` in cells of the grid.
  explicit DensitySmoothing(double radius);

  // The levels a cell of `hits` spreads at: 0 for the widest kernel; None
  // for none.
  static constexpr std::uint8_t kNone = 0xFF;
  std::uint8_t LevelOf(double hits) const {
    if (!(hits >= 1.0)) return hits > 0.0 && !m_kernels.empty() ? 0 : kNone;
    // The whole part of log2 hits (ilogb) from the exponent's bits: hits
    // is a normal number here, or infinite (then past every level).
    const int k = static_cast<int>((std::bit_cast<std::uint64_t>(hits) >> 52) & 0x7FF) - 1023;
    return k < static_cast<int>(m_kernels.size()) ? static_cast<std::uint8_t>(k) : kNone;
  }

  // Spreads each of `channels` (width x height values, row by row) by the
  // level of each cell in `levels` (width x height). The work is split by
  // rows in a fixed way and every value is summed in a fixed order, so the
  // result is the same for any number of threads (`threads` as in
  // ToneDensity).
  //
  // Computed in the widest vector lanes the processor has (smoothing.h),
  // with the same values on every path.
  void Spread(int width, int height, std::span<const std::uint8_t> levels,
              std::span<const std::span<float>> channels, int threads) const;

  // The kernels by level: taps -r .. r.
  const std::vector<std::vector<float>>& Kernels() const { return m_kernels; }

 private:
  std::vector<std::vector<float>> m_kernels;  // by level: taps -r .. r
};
