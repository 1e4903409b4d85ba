// The parameter set of one picture.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/fieldranges.h"
#include "engine/pixelbuffer.h"
#include "engine/plotmodes.h"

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
