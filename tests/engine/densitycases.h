// What the density tests share: orbits that stay finite and mostly inside
// their window, their pictures, the grid of a whole pass, a grid of given
// counts and the counts of a grid.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/density.h"
#include "engine/formula.h"
#include "engine/parameterset.h"
#include "engine/render.h"
#include "tests/support/gridcounts.h"

// Orbits that stay finite and mostly inside their window, one per kind of
// step (the plain square root, the library's sin, pow, exp and so on).
struct OrbitCase {
  int id;
  double a, b, c, d, e;
  double extent;
};
inline const OrbitCase kOrbitCases[] = {
    {1, 0.1, 1.8, 0.1, 0.3, 0.3, 20.0},  {2, -0.5, 2.5, -0.9, 0.3, 0.3, 5.0},
    {3, 0.3, 0.3, 0.3, 0.3, 0.3, 50.0},  {5, -0.2, 0.4, 0.1, 0.3, 0.3, 10.0},
    {9, -1.7, 0.3, 0.0, 0.7, 0.3, 10.0}, {18, -0.3, 0.4, -0.9, -1.8, 0.3, 20.0},
    {1, 0.3, 0.3, 0.3, 0.3, 0.3, 5.0},  // the defaults of New
};

inline ParameterSet Picture(const OrbitCase& o, std::string_view mode, int oversample, int orbits) {
  ParameterSet p;
  p.m_formula = std::string(FormulaLabel(o.id));
  p.m_plotMode = std::string(mode);
  p.m_a = o.a;
  p.m_b = o.b;
  p.m_c = o.c;
  p.m_d = o.d;
  p.m_e = o.e;
  p.m_rotation = 10.0;
  // A little off centre, so that the window's edges cut through the orbit.
  p.m_left = -o.extent * 0.9;
  p.m_right = o.extent * 0.7;
  p.m_bottom = -o.extent * 0.8;
  p.m_top = o.extent * 0.6;
  p.m_width = 67;
  p.m_height = 45;
  p.m_iterations = 30000;
  p.m_oversample = oversample;
  p.m_orbits = orbits;
  return p;
}

// Hits per pixel and their gradient colour sums, counted straight from the
// rules, orbit by orbit.

inline DensityGrid Accumulate(const ParameterSet& p, int threads = 0) {
  DensityGrid grid;
  grid.Reset(p);
  const RenderOutcome outcome = AccumulateDensity(p, grid, kFirstFormula, {}, threads);
  EXPECT_FALSE(outcome.stopped);
  EXPECT_EQ(outcome.iterations, std::int64_t{p.m_iterations} * p.m_orbits);
  return grid;
}

// A grid whose cells hold the given counts, row by row over the fine grid;
// in "Density (Gradient)" every hit has the colour 0xC08040.
inline DensityGrid GridOf(const ParameterSet& p, const std::vector<std::uint32_t>& counts) {
  DensityGrid grid;
  grid.Reset(p);
  const int fineWidth = p.m_width * p.m_oversample;
  for (std::size_t i = 0; i < counts.size(); ++i) {
    SetCellHits(grid, static_cast<int>(i) % fineWidth, static_cast<int>(i) / fineWidth, counts[i]);
  }
  for (int y = 0; y < p.m_height; ++y) {
    for (int x = 0; x < p.m_width; ++x) {
      const std::uint64_t n = grid.PixelHits(x, y);
      SetColourSums(grid, x, y, 0x40 * n, 0x80 * n, 0xC0 * n);
    }
  }
  return grid;
}

// Every fine cell's count, row by row.
inline std::vector<std::uint64_t> AllCells(const DensityGrid& grid) {
  std::vector<std::uint64_t> out;
  for (int fy = 0; fy < grid.Height() * grid.Oversample(); ++fy) {
    for (int fx = 0; fx < grid.Width() * grid.Oversample(); ++fx) {
      out.push_back(grid.CellHits(fx, fy));
    }
  }
  return out;
}
