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

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/palette.h"
#include "engine/parameterset.h"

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
// does not know, stops that are not a palette) is "Classic"; the document's
// readers refuse both before they get here.
ToneOptions ToneOptionsOf(const ParameterSet& p);

// The palette `p` names: null for "Classic" and for a palette that cannot
// be had (then `error`, if given, says why).
std::shared_ptr<const Palette> PaletteOf(const ParameterSet& p, std::string* error = nullptr);

// ---- the tone table --------------------------------------------------------
//
// Counts below 4096 have a bin each; above, each octave has 2048 bins, so a
// count is taken at 12 significant bits and the tone of every count a grid
// can hold fits in a table.

std::size_t ToneBin(std::uint64_t hits);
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
  void Add(const ToneHistogram& other);
  // Cells in each bin; bin 0 (no hits) is never counted.
  const std::vector<std::uint64_t>& Cells() const { return m_cells; }
  std::uint64_t Lit() const;

 private:
  std::vector<std::uint64_t> m_cells;
};

// The tone of a cell in each bin up to that of `most` (the most hits of a
// cell), exposure and gamma applied; entry 0 (no hits) is 0. "max" needs
// only `most`; "auto" and "equalize" read `histogram`.
std::vector<double> ToneTable(const ToneOptions& options, std::uint64_t most,
                              const ToneHistogram& histogram);

// The exposure of a count that need not be whole (a smoothed density), on
// the same scale as ToneTable before gamma: between the bins' counts it is
// interpolated, so it rises with the density.
class ExposureCurve {
 public:
  ExposureCurve(const ToneOptions& options, std::uint64_t most, const ToneHistogram& histogram);
  double operator()(double density) const;

 private:
  Exposure m_exposure;
  double m_logWhite = 0.0;
  std::vector<double> m_share;  // equalize: by bin, the share of lit cells at or below it
};

// ---- a pixel's colour ------------------------------------------------------

// A colour before rounding, each channel on the 8-bit scale (0 to 255).
struct ToneColour {
  double r, g, b;
};

class PixelTone {
 public:
  explicit PixelTone(const ToneOptions& options, bool sixteenBits = false);

  // "Density (Simple)": the colour at `tone`, a position along the palette
  // (or along Colors 1 to 4 for "Classic").
  ToneColour SimpleColour(double tone) const;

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
