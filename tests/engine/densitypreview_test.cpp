// The live preview of a drag: its counts are those of a density pass at
// oversample 1 over the steps its orbits have made, frame after frame, for
// any thread count, and it starts afresh with new parameters.
#include "engine/densitypreview.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "engine/density.h"
#include "engine/render.h"
#include "tests/support/gridcounts.h"

namespace {

ParameterSet Previewed(const char* formula, const char* mode, int orbits) {
  ParameterSet p;
  p.m_formula = formula;
  p.m_plotMode = mode;
  p.m_width = 160;
  p.m_height = 120;
  p.m_orbits = orbits;
  p.m_spread = 0.05;
  p.m_iterations = 1'000'000;
  p.m_oversample = 3;  // the preview counts at 1 whatever the document's
  return p;
}

struct Case {
  const char* formula;
  const char* mode;
  int orbits;
};

class DensityPreviewTest : public ::testing::TestWithParam<Case> {};

TEST_P(DensityPreviewTest, CountsAreThoseOfAPassOverTheStepsMade) {
  const Case c = GetParam();
  const ParameterSet p = Previewed(c.formula, c.mode, c.orbits);
  DensityPreview preview;
  ASSERT_TRUE(preview.Start(p));
  EXPECT_EQ(preview.Orbits(), std::min(c.orbits, DensityPreview::kPreviewOrbits));
  std::vector<Colorref> pixels(160 * 120), again(160 * 120);
  for (int frame = 0; frame < 3; ++frame) preview.Frame(12'000, pixels);
  const std::int64_t each = 12'000 / preview.Orbits();
  EXPECT_EQ(preview.StepsPerOrbit(), 3 * each);

  // The pass of those orbits, each of the steps made, at oversample 1.
  ParameterSet pass = p;
  pass.m_plotMode = std::string(kPlotDensitySimple);
  pass.m_oversample = 1;
  pass.m_orbits = preview.Orbits();
  pass.m_iterations = static_cast<std::int32_t>(3 * each);
  DensityGrid grid;
  grid.Reset(pass);
  AccumulateDensity(pass, grid, kFirstFormula);
  std::uint64_t hits = 0;
  for (int y = 0; y < 120; ++y) {
    for (int x = 0; x < 160; ++x) {
      ASSERT_EQ(preview.Counts().PixelHits(x, y), grid.PixelHits(x, y)) << x << ", " << y;
      hits += grid.PixelHits(x, y);
    }
  }
  EXPECT_GT(hits, 0u);
  std::vector<Colorref> toned(160 * 120);
  ToneDensity(grid, pass, toned);
  EXPECT_EQ(pixels, toned);

  // On one thread: the same picture.
  DensityPreview alone;
  ASSERT_TRUE(alone.Start(p));
  for (int frame = 0; frame < 3; ++frame) alone.Frame(12'000, again, 1);
  EXPECT_EQ(again, pixels);
}

INSTANTIATE_TEST_SUITE_P(Formulas, DensityPreviewTest,
                         ::testing::Values(Case{"Hopalong Formula 1", "Density (Gradient)", 8},
                                           Case{"Varkell's Formula", "Overwrite (Simple)", 1},
                                           Case{"Tarnwell Three", "Density (Simple)", 100}));

// At rest the preview refines up to the picture itself, and no further.
TEST(DensityPreviewStart, ThePreviewStopsAtThePicturesIterations) {
  ParameterSet p = Previewed("Hopalong Formula 1", "Density (Simple)", 4);
  p.m_iterations = 5000;
  DensityPreview preview;
  ASSERT_TRUE(preview.Start(p));
  std::vector<Colorref> pixels(160 * 120);
  for (int frame = 0; frame < 5; ++frame) preview.Frame(8'000, pixels);
  EXPECT_EQ(preview.StepsPerOrbit(), 5000);
  ParameterSet pass = p;
  pass.m_oversample = 1;
  DensityGrid grid;
  grid.Reset(pass);
  AccumulateDensity(pass, grid, kFirstFormula);
  for (int y = 0; y < 120; ++y)
    for (int x = 0; x < 160; ++x) ASSERT_EQ(preview.Counts().PixelHits(x, y), grid.PixelHits(x, y));
}

TEST(DensityPreviewStart, NewParametersStartAfreshAndAnUnknownFormulaIsRefused) {
  ParameterSet p = Previewed("Hopalong Formula 1", "Density (Simple)", 4);
  DensityPreview preview;
  ASSERT_TRUE(preview.Start(p));
  std::vector<Colorref> pixels(160 * 120);
  preview.Frame(40'000, pixels);
  p.m_a += 0.25;
  ASSERT_TRUE(preview.Start(p));
  EXPECT_EQ(preview.StepsPerOrbit(), 0);
  EXPECT_EQ(preview.Parameters().m_a, p.m_a);
  std::uint64_t hits = 0;
  for (int y = 0; y < 120; ++y)
    for (int x = 0; x < 160; ++x) hits += preview.Counts().PixelHits(x, y);
  EXPECT_EQ(hits, 0u);

  p.m_formula = "No Such Formula";
  EXPECT_FALSE(preview.Start(p));
  EXPECT_FALSE(preview.Started());
  preview.Frame(1000, pixels);  // nothing to do, and no fault
}

}  // namespace

namespace {

// A grid reset for a picture of the same or a smaller size starts from zero
// counts, not from the memory of the last.
TEST(DensityGridReset, ACountedGridResetIsZeroed) {
  for (const int side : {40, 30}) {
    ParameterSet p;
    p.m_plotMode = std::string(kPlotDensitySimple);
    p.m_width = 40;
    p.m_height = 40;
    DensityGrid grid;
    grid.Reset(p);
    for (int y = 0; y < 40; ++y)
      for (int x = 0; x < 40; ++x) SetCellHits(grid, x, y, 7);
    p.m_width = side;
    p.m_height = side;
    grid.Reset(p);
    for (int y = 0; y < side; ++y)
      for (int x = 0; x < side; ++x) ASSERT_EQ(grid.CellHits(x, y), 0u) << side;
  }
}

}  // namespace
