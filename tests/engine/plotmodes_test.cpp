// The plot-mode table: a name finds its own row and nothing else does, and
// the lists of modes keep the order every list shows them in.

#include "engine/plotmodes.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "engine/parameterset.h"

namespace {

TEST(PlotModes, EachNameFindsItsOwnRow) {
  for (const PlotModeRow& row : kPlotModeTable) {
    SCOPED_TRACE(std::string(row.name));
    EXPECT_EQ(PlotModeRowOf(row.name), &row);
    ParameterSet p;
    p.m_plotMode = std::string(row.name);
    EXPECT_EQ(&PlotModeOf(p), &row);
  }
}

// Names are matched whole and case for case, as the files store them: the
// Settings dialog's prefix match is its own.
TEST(PlotModes, OtherNamesFindNoRow) {
  for (const std::string_view name : {"", "Density", "density (simple)", "Blend (Simple) ",
                                      " Blend (Simple)", "Overwrite (Gradient)x", "Spray"}) {
    SCOPED_TRACE(std::string(name));
    EXPECT_EQ(PlotModeRowOf(name), nullptr);
    ParameterSet p;
    p.m_plotMode = std::string(name);
    const PlotModeRow& mode = PlotModeOf(p);
    EXPECT_EQ(mode.id, PlotModeId::Unknown);
    // An unknown mode draws nothing and keeps no counts.
    EXPECT_TRUE(mode.Classic());
    EXPECT_EQ(mode.colour, PlotColourRule::Nothing);
    EXPECT_FALSE(mode.keepsCounts);
    EXPECT_FALSE(mode.usesPalette);
  }
}

// Every list shows the classic modes first, in the order of the classic
// Settings list, and the density ones after them; a mode keeps counts
// exactly when it is a density mode.
TEST(PlotModes, ListsKeepTheClassicOrder) {
  const std::string_view classic[] = {kPlotOverwriteSimple, kPlotOverwriteGradient,
                                      kPlotBlendSimple, kPlotBlendGradient};
  ASSERT_EQ(kPlotModes.size(), std::size(classic));
  for (std::size_t i = 0; i < kPlotModes.size(); ++i) {
    EXPECT_EQ(kPlotModes[i], classic[i]);
    EXPECT_EQ(kAllPlotModes[i], classic[i]);
  }
  ASSERT_EQ(kAllPlotModes.size(), kPlotModeCount);
  for (std::size_t i = 0; i < kPlotModeCount; ++i) {
    const PlotModeRow& row = kPlotModeTable[i];
    SCOPED_TRACE(std::string(row.name));
    EXPECT_EQ(kAllPlotModes[i], row.name);
    EXPECT_EQ(row.Classic(), i < kPlotModes.size());
    EXPECT_EQ(row.keepsCounts, !row.Classic());
  }
  // The Settings dialog's width and its limit on a name: the classic 20.
  EXPECT_EQ(kLongestPlotModeName, kPlotOverwriteGradient);
  // The modes a request for counts is told of.
  EXPECT_EQ(CountingPlotModeNames(), "\"Density (Simple)\" or \"Density (Gradient)\"");
}

}  // namespace
