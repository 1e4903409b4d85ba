// The parameter set of one picture, the pixel buffer it renders into, and
// the names the program stores as text (formula labels, plot modes).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// A colour as 0x00BBGGRR: red in the lowest byte.
using Colorref = std::uint32_t;

// W x H entries, row-major, top row first; entry y * W + x; 0 is black.
using PixelBuffer = std::vector<Colorref>;

inline constexpr std::string_view kPlotOverwriteSimple = "Overwrite (Simple)";
inline constexpr std::string_view kPlotOverwriteGradient = "Overwrite (Gradient)";
inline constexpr std::string_view kPlotBlendSimple = "Blend (Simple)";
inline constexpr std::string_view kPlotBlendGradient = "Blend (Gradient)";
inline constexpr std::string_view kPlotModes[4] = {kPlotOverwriteSimple, kPlotOverwriteGradient,
                                                   kPlotBlendSimple, kPlotBlendGradient};
// The density modes count how often the orbit hits each pixel and tone-map
// the counts; they come after the four classic modes in every list.
inline constexpr std::string_view kPlotDensitySimple = "Density (Simple)";
inline constexpr std::string_view kPlotDensityGradient = "Density (Gradient)";
inline constexpr std::string_view kAllPlotModes[6] = {kPlotOverwriteSimple, kPlotOverwriteGradient,
                                                      kPlotBlendSimple,     kPlotBlendGradient,
                                                      kPlotDensitySimple,   kPlotDensityGradient};
inline bool IsDensityPlotMode(std::string_view name) {
  return name == kPlotDensitySimple || name == kPlotDensityGradient;
}

// The closed range a field accepts, wherever it comes from: a file, the
// command line, the window.
struct FieldRange {
  double minimum;
  double maximum;
  bool Contains(double v) const { return v >= minimum && v <= maximum; }  // NaN: false
};

// The density fields: defaults and ranges.
inline constexpr double kDefaultGamma = 2.2;
inline constexpr FieldRange kGammaRange{0.1, 10.0};
inline constexpr double kDefaultBrightness = 1.0;
inline constexpr FieldRange kBrightnessRange{0.01, 100.0};
inline constexpr std::int32_t kDefaultOversample = 2;
inline constexpr FieldRange kOversampleRange{1, 4};
inline constexpr std::int32_t kDefaultOrbits = 1;
inline constexpr FieldRange kOrbitsRange{1, 4096};
inline constexpr double kDefaultSpread = 0.01;  // world units
inline constexpr FieldRange kSpreadRange{0.0, 1000.0};
// The tone's fields: ranges.
inline constexpr FieldRange kPaletteReversedRange{0, 1};
inline constexpr FieldRange kVibrancyRange{0.0, 1.0};
inline constexpr FieldRange kSmoothingRange{0.0, 10.0};  // picture pixels

// The largest image side a file or the command line may ask for.
inline constexpr std::int32_t kMaxImageSide = 16384;

// The ranges of the Settings dialog, narrower than a file's: a whole-number
// range, and the reach of every number of the world window, the parameters,
// the rotation and the initial point.
struct IntRange {
  std::int32_t minimum;
  std::int32_t maximum;
  constexpr bool Contains(std::int64_t v) const { return v >= minimum && v <= maximum; }
};
inline constexpr IntRange kSettingsIterationsRange{100, 10'000'000};
inline constexpr IntRange kSettingsSideRange{100, 2000};
inline constexpr double kSettingsNumberLimit = 1000.0;

// The twenty-one classic rendering parameters, in the order the document
// declares them, then the density fields. The defaults are those of File New.
// Each member has a row in the field table (formats/parameterfields.cpp),
// which everything that handles the fields one by one goes through: a new
// field is a member here, with its default, and a row there.
struct ParameterSet {
  double m_initialY = 0.0;
  double m_initialX = 0.0;
  double m_rotation = 0.0;
  std::string m_formula = "Hopalong Formula 1";
  std::string m_plotMode = std::string(kPlotOverwriteSimple);
  Colorref m_color1 = 0xFFFFFF;  // white
  Colorref m_color2 = 0xFF0000;  // blue
  Colorref m_color3 = 0x00FFFF;  // yellow
  Colorref m_color4 = 0x0000FF;  // red
  double m_a = 0.3;
  double m_b = 0.3;
  double m_c = 0.3;
  double m_d = 0.3;
  double m_e = 0.3;
  std::int32_t m_iterations = 10000;
  double m_top = 5.0;
  double m_left = -5.0;
  double m_bottom = -5.0;
  double m_right = 5.0;
  std::int32_t m_height = 600;
  std::int32_t m_width = 800;

  // Density pictures: the tone curve (gamma, brightness), the grid that is
  // `oversample` times finer in each direction, and `orbits` orbits started
  // within `spread` world units of the initial point.
  double m_gamma = kDefaultGamma;
  double m_brightness = kDefaultBrightness;
  std::int32_t m_oversample = kDefaultOversample;
  std::int32_t m_orbits = kDefaultOrbits;
  double m_spread = kDefaultSpread;

  // The tone of a density picture (engine/tonemap.h): the palette, named
  // ("Classic" or a built-in one) or, when `paletteStops` is not empty,
  // stored whole in its text form (engine/palettetext.h) under that name,
  // and whether it runs backwards (0 or 1); the exposure ("max", "auto" or
  // "equalize"); the vibrancy; the background colour; the smoothing radius.
  std::string m_palette = "Classic";
  std::string m_paletteStops;
  std::int32_t m_paletteReversed = 0;
  std::string m_exposure = "auto";
  double m_vibrancy = 1.0;
  Colorref m_background = 0x000000;
  double m_smoothing = 0.0;

  // Field-by-field equality; doubles compare by value (so -0.0 == 0.0 and
  // NaN != NaN). Tests that need bit equality compare the file bytes.
  bool operator==(const ParameterSet&) const = default;
};

// The buffer size of New and of a freshly constructed document: 800 x 600.
inline constexpr std::size_t kDefaultPixelCount = 480000;
