// The ranges the fields accept, and the defaults of the density fields.
#pragma once

#include <cstdint>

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
