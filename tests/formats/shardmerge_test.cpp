// Counts added in memory as a merge adds them: simple counts stopping at
// UINT32_MAX, gradient records into the grid's padded blocks.
#include "formats/shardmerge.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tests/support/gridcounts.h"

namespace {

ParameterSet Picture(std::string_view mode, int oversample) {
  ParameterSet p;
  p.m_plotMode = std::string(mode);
  p.m_width = 5;
  p.m_height = 3;
  p.m_oversample = oversample;
  return p;
}

TEST(AddCountsRecords, SimpleCountsAddAndStopAtTheTop) {
  const ParameterSet p = Picture(kPlotDensitySimple, 2);
  DensityGrid grid;
  grid.Reset(p);
  SetCellHits(grid, 0, 0, UINT32_MAX - 1);
  SetCellHits(grid, 9, 5, 7);
  std::vector<std::uint32_t> counts(10 * 6, 0);
  counts[0] = 5;           // past the top: stops there
  counts[5 * 10 + 9] = 3;  // the last cell
  counts[1 * 10 + 2] = 1;
  AddCountsRecords(counts.data(), grid, 3);
  EXPECT_EQ(grid.CellHits(0, 0), UINT32_MAX);
  EXPECT_EQ(grid.CellHits(9, 5), 10u);
  EXPECT_EQ(grid.CellHits(2, 1), 1u);
  EXPECT_EQ(grid.CellHits(3, 1), 0u);
}

TEST(AddCountsRecords, GradientRecordsFillTheirPixelsBlocks) {
  for (const int oversample : {1, 2, 3, 4}) {
    const ParameterSet p = Picture(kPlotDensityGradient, oversample);
    DensityGrid grid;
    grid.Reset(p);
    const std::size_t cells = static_cast<std::size_t>(oversample) * oversample;
    const std::size_t record = cells + 3;
    ASSERT_GE(grid.BlockWords(), record);
    std::vector<std::uint64_t> counts(5 * 3 * record, 0);
    // Pixel (4, 2), the last: its last cell and its three sums.
    std::uint64_t* last = counts.data() + (2 * 5 + 4) * record;
    last[cells - 1] = 2;
    last[cells] = 300;
    last[cells + 1] = 200;
    last[cells + 2] = 100;
    counts[(1 * 5 + 0) * record] = 1;  // pixel (0, 1), its first cell
    AddCountsRecords(counts.data(), grid);
    AddCountsRecords(counts.data(), grid);
    EXPECT_EQ(grid.PixelHits(4, 2), 4u) << oversample;
    EXPECT_EQ(grid.CellHits(4 * oversample + oversample - 1, 2 * oversample + oversample - 1), 4u);
    EXPECT_EQ(ColourSum(grid, 4, 2, 0), 600u);
    EXPECT_EQ(ColourSum(grid, 4, 2, 1), 400u);
    EXPECT_EQ(ColourSum(grid, 4, 2, 2), 200u);
    EXPECT_EQ(grid.PixelHits(0, 1), 2u);
    EXPECT_EQ(grid.PixelHits(3, 2), 0u);
  }
}

}  // namespace
