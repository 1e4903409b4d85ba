// What the palette tests share: a GIMP gradient as GIMP writes one (two
// segments, the second curved, with a name), and a small density picture
// whose colours show the palette.
#pragma once

#include <string>

#include "engine/parameterset.h"

inline constexpr char kSunriseGradient[] =
    "GIMP Gradient\n"
    "Name: Sunrise\n"
    "2\n"
    "0.000000 0.250000 0.500000 0.1 0.0 0.3 1.0 1.0 0.5 0.0 1.0 0 0\n"
    "0.500000 0.750000 1.000000 1.0 0.5 0.0 1.0 1.0 1.0 0.8 1.0 1 0\n";

// A "Density (Simple)" picture of a few thousand lit pixels that renders in
// a fraction of a second.
inline ParameterSet SmallDensityPicture(int width, int height) {
  ParameterSet p;
  p.m_plotMode = std::string(kPlotDensitySimple);
  p.m_formula = "Hopalong Formula 2";
  p.m_a = -0.5;
  p.m_b = 2.5;
  p.m_c = -0.9;
  p.m_width = width;
  p.m_height = height;
  p.m_iterations = 50000;
  p.m_orbits = 3;
  p.m_spread = 0.2;
  return p;
}
