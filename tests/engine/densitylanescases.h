// What the tests of the density passes in lanes share: every formula with
// parameters that keep its orbit finite, its picture with the window fitted
// to the orbit, and a grid's contents after a pass with given options.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/density.h"
#include "engine/densitypass.h"
#include "engine/formula.h"
#include "engine/formulasteps.h"
#include "tests/support/gridcounts.h"
#include "tests/support/stepformula.h"

// Parameters that keep each formula's orbit finite for a while; the window
// is fitted to the orbit below, so that every formula lights its picture.
struct FormulaCase {
  int id;
  double a, b, c, d, e;
};
inline const FormulaCase kFormulaCases[] = {
    {1, 0.1, 1.8, 0.1, 0.3, 0.3},  {2, -0.5, 2.5, -0.9, 0.3, 0.3}, {3, 0.3, 0.3, 0.3, 0.3, 0.3},
    {4, 0.3, 0.3, 0.3, 0.3, 0.3},  {5, -0.2, 0.4, 0.1, 0.3, 0.3},  {6, 0.3, 0.3, 0.3, 0.3, 0.3},
    {7, 0.3, 0.3, 0.3, 0.3, 0.3},  {8, 0.3, 0.3, 0.3, 0.3, 0.3},   {9, -1.7, 0.3, 0.0, 0.7, 0.3},
    {10, 0.3, 0.3, 0.3, 0.3, 0.3}, {11, 0.3, 0.3, 0.3, 0.3, 0.3},  {12, 0.3, 0.3, 0.3, 0.3, 0.3},
    {13, 0.3, 0.3, 0.3, 0.3, 0.3}, {14, 0.3, 0.3, 0.3, 0.3, 0.3},  {15, 0.3, 0.3, 0.3, 0.3, 0.3},
    {16, 0.3, 0.3, 0.3, 0.3, 0.3}, {17, 0.3, 0.3, 0.3, 0.3, 0.3},  {18, -0.3, 0.4, -0.9, -1.8, 0.3},
};

inline const FormulaCase& CaseOf(int id) {
  for (const FormulaCase& f : kFormulaCases) {
    if (f.id == id) return f;
  }
  return kFormulaCases[0];
}

inline ParameterSet Picture(const FormulaCase& f, std::string_view mode, int oversample,
                            int orbits) {
  ParameterSet p;
  p.m_formula = std::string(FormulaLabel(f.id));
  p.m_plotMode = std::string(mode);
  p.m_a = f.a;
  p.m_b = f.b;
  p.m_c = f.c;
  p.m_d = f.d;
  p.m_e = f.e;
  p.m_rotation = 10.0;
  // The first orbit starts on the axis, where the sign of x is 0.
  p.m_initialX = 0.0;
  p.m_initialY = -0.05;
  p.m_spread = 0.05;
  p.m_width = 53;
  p.m_height = 37;
  p.m_iterations = 3000;
  p.m_oversample = oversample;
  p.m_orbits = orbits;
  // The window over most of the first orbit's finite points, a little off
  // centre, so that its edges cut through the orbit.
  const StepConstants k = MakeStepConstants(p.m_a, p.m_b, p.m_c, p.m_d, p.m_e, p.m_rotation);
  double x = p.m_initialX;
  double y = p.m_initialY;
  double left = 0.0, right = 0.0, bottom = 0.0, top = 0.0;
  bool any = false;
  for (int i = 0; i < p.m_iterations; ++i) {
    StepFormula(f.id, x, y, k.a, k.b, k.c, k.d, k.e, p.m_rotation, SignOf(x));
    if (!std::isfinite(x) || !std::isfinite(y) || std::fabs(x) > 1e6 || std::fabs(y) > 1e6) {
      continue;
    }
    left = any ? std::min(left, x) : x;
    right = any ? std::max(right, x) : x;
    bottom = any ? std::min(bottom, y) : y;
    top = any ? std::max(top, y) : y;
    any = true;
  }
  const double w = std::max(right - left, 1e-3);
  const double h = std::max(top - bottom, 1e-3);
  p.m_left = left + 0.05 * w;
  p.m_right = right - 0.02 * w;
  p.m_bottom = bottom + 0.03 * h;
  p.m_top = top - 0.04 * h;
  return p;
}

// Every count and colour sum of a grid, in a fixed order.
inline std::vector<std::uint64_t> Contents(const DensityGrid& grid) {
  std::vector<std::uint64_t> out;
  for (int fy = 0; fy < grid.Height() * grid.Oversample(); ++fy) {
    for (int fx = 0; fx < grid.Width() * grid.Oversample(); ++fx) {
      out.push_back(grid.CellHits(fx, fy));
    }
  }
  if (grid.Kind() == DensityKind::Gradient) {
    for (int y = 0; y < grid.Height(); ++y) {
      for (int x = 0; x < grid.Width(); ++x) {
        for (int ch = 0; ch < 3; ++ch) out.push_back(ColourSum(grid, x, y, ch));
      }
    }
  }
  return out;
}

inline std::vector<std::uint64_t> Accumulate(const ParameterSet& p, int threads,
                                             const densitypass::PassOptions& options,
                                             OrbitRange range = {}) {
  DensityGrid grid;
  grid.Reset(p);
  const RenderOutcome outcome =
      densitypass::AccumulateDensityWith(p, grid, kFirstFormula, {}, threads, range, options);
  EXPECT_FALSE(outcome.stopped);
  const int orbits = std::min(range.last, p.m_orbits) - range.first;
  EXPECT_EQ(outcome.iterations, std::int64_t{p.m_iterations} * orbits);
  return Contents(grid);
}

inline std::uint64_t TotalHits(const std::vector<std::uint64_t>& contents, const ParameterSet& p) {
  const std::size_t cells = static_cast<std::size_t>(p.m_width) * p.m_height *
                            static_cast<std::size_t>(p.m_oversample * p.m_oversample);
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < cells; ++i) total += contents[i];
  return total;
}

inline densitypass::PassOptions Lanes(densitypass::LaneSet set, bool compact = true) {
  densitypass::PassOptions o;
  o.lanes = set;
  o.compact = compact;
  return o;
}
