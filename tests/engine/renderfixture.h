// What the tests of the classic pass share: a fixture that renders into a
// buffer that starts dirty, with orbits whose every point is known, and the
// four colours of the colour tests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/parameterset.h"
#include "engine/render.h"

inline constexpr Colorref kDirty = 0xDEADBEEF;

class RenderTest : public ::testing::Test {
 protected:
  // Renders p into a buffer that starts dirty, so that a pass which forgets
  // to clear it shows.
  RenderOutcome Render(const RenderProgress& progress = {}) {
    pixels.assign(static_cast<std::size_t>(p.m_width) * p.m_height, kDirty);
    const RenderOutcome outcome = RenderAttractor(p, formula, pixels, progress);
    formula = outcome.formula;  // kept for the next pass, as the view keeps it
    return outcome;
  }
  Colorref At(int c, int r) const { return pixels[static_cast<std::size_t>(r) * p.m_width + c]; }
  int NonBlack() const {
    return static_cast<int>(
        std::count_if(pixels.begin(), pixels.end(), [](Colorref v) { return v != 0; }));
  }

  // An orbit that visits a new pixel at every iteration: formula 2 with
  // B = 0 and C = -1 maps (x, y) to (y, 1 + x), so from (0, 0) it climbs the
  // staircase (0,1), (1,1), (1,2), (2,2), ... In a window from 0 to W - 1
  // and 0 to H - 1 world units are pixels, and iteration i lands at
  // StairPixel(i).
  void UseStaircase(int size, std::int32_t n, std::string_view mode) {
    p = ParameterSet{};
    p.m_formula = "Hopalong Formula 2";
    p.m_a = 1.0;
    p.m_b = 0.0;
    p.m_c = -1.0;
    p.m_width = size;
    p.m_height = size;
    p.m_left = 0.0;
    p.m_right = size - 1;
    p.m_bottom = 0.0;
    p.m_top = size - 1;
    p.m_iterations = n;
    p.m_plotMode = std::string(mode);
  }
  Colorref StairPixel(int i) const {
    const int x = (i % 2 == 0) ? i / 2 : (i + 1) / 2;
    const int y = (i % 2 == 0) ? i / 2 + 1 : (i + 1) / 2;
    return At(x, p.m_height - 1 - y);
  }

  // An orbit that stays at (0, 0): formula 2 with A = B = C = 0.
  void UseFixedPoint(std::int32_t n, std::string_view mode) {
    p = ParameterSet{};
    p.m_formula = "Hopalong Formula 2";
    p.m_a = p.m_b = p.m_c = 0.0;
    p.m_iterations = n;
    p.m_plotMode = std::string(mode);
  }

  // One step lands on (target x, target y): formula 2 with B = C = 0 maps
  // (x0, y0) to (y0, A).
  void UseOneStepTo(double tx, double ty) {
    p.m_formula = "Hopalong Formula 2";
    p.m_b = p.m_c = 0.0;
    p.m_a = ty;
    p.m_initialY = tx;
    p.m_initialX = 0.0;
    p.m_iterations = 1;
    p.m_plotMode = std::string(kPlotOverwriteSimple);
  }

  ParameterSet p;
  FormulaId formula = kFirstFormula;
  PixelBuffer pixels;
};

inline constexpr Colorref kC1 = 0x112233, kC2 = 0x445566, kC3 = 0x778899, kC4 = 0xAABBCC;
