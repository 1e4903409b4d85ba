// The pictures File New gives in the density modes at the tone's defaults:
// bright enough to see ("Density (Simple)") and as saturated as the classic
// gradient picture ("Density (Gradient)"), measured on the engine's own
// pictures of File New's parameters at 10,000,000 iterations.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/parameterset.h"
#include "engine/picture.h"

namespace {

struct Measures {
  double brightness = 0.0;  // the lit pixels' mean of (r + g + b) / 3, of 255
  double saturation = 0.0;  // their mean of (max - min) / max
};

Measures PictureOf(std::string_view mode) {
  ParameterSet p;  // File New's
  p.m_plotMode = std::string(mode);
  p.m_iterations = 10'000'000;
  std::vector<Colorref> pixels(static_cast<std::size_t>(p.m_width) * p.m_height);
  RenderPicture(p, kFirstFormula, pixels);
  Measures m;
  std::size_t lit = 0;
  for (const Colorref c : pixels) {
    const int r = c & 0xFF, g = (c >> 8) & 0xFF, b = (c >> 16) & 0xFF;
    const int top = std::max({r, g, b});
    if (top == 0) continue;
    ++lit;
    m.brightness += (r + g + b) / 3.0;
    m.saturation += static_cast<double>(top - std::min({r, g, b})) / top;
  }
  EXPECT_GT(lit, 10000u) << mode;
  m.brightness /= static_cast<double>(lit);
  m.saturation /= static_cast<double>(lit);
  return m;
}

TEST(ToneDefaultsTest, DensitySimpleIsBrightEnoughToSee) {
  EXPECT_GE(PictureOf(kPlotDensitySimple).brightness, 60.0);
}

TEST(ToneDefaultsTest, DensityGradientIsAsSaturatedAsTheClassicGradient) {
  const double classic = PictureOf(kPlotOverwriteGradient).saturation;
  EXPECT_GE(PictureOf(kPlotDensityGradient).saturation, 0.9 * classic);
}

TEST(ToneDefaultsTest, TheDefaultsAreAutoExposureAndFullVibrancyOnClassic) {
  // What the two measures above depend on: should a default change, they
  // must be looked at again.
  const ParameterSet p;
  EXPECT_EQ(p.m_exposure, "auto");
  EXPECT_EQ(p.m_vibrancy, 1.0);
  EXPECT_EQ(p.m_palette, "Classic");
  EXPECT_EQ(p.m_smoothing, 0.0);
}

}  // namespace
