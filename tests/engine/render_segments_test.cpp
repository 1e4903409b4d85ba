// The segments of the colour modes: where each begins for small and huge
// counts, and the colour each gives.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/render.h"
#include "engine/threadpool.h"
#include "tests/engine/renderfixture.h"
#include "tests/support/reference.h"

namespace {

// The id's value is the index of its row, so this holds only while the table's rows stand in the
// order of the enumerators; an id without a row must not be passed.
PlotSegments SegmentsOfMode(PlotModeId id) { return kPlotModeTable[static_cast<int>(id)].segments; }

TEST(SegmentsTest, BoundariesForSmallAndHugeCounts) {
  struct Case {
    std::int32_t n;
    PlotModeId mode;
    // Start and end of each segment in drawing order, the end exclusive: each start repeats the
    // end before it and the last end is n. Divisions round down, so for n = 3 in quarters the
    // starts are 0, 3/4 = 0, 6/4 = 1 and 9/4 = 2, which leaves the first segment empty.
    std::vector<std::pair<std::int64_t, std::int64_t>> bounds;
  } cases[] = {
      {100, PlotModeId::OverwriteSimple, {{0, 25}, {25, 50}, {50, 75}, {75, 100}}},
      {100, PlotModeId::BlendSimple, {{0, 25}, {25, 50}, {50, 75}, {75, 100}}},
      {100, PlotModeId::OverwriteGradient, {{0, 33}, {33, 66}, {66, 100}}},
      {100, PlotModeId::BlendGradient, {{0, 33}, {33, 66}, {66, 100}}},
      {3, PlotModeId::OverwriteSimple, {{0, 0}, {0, 1}, {1, 2}, {2, 3}}},
      {2, PlotModeId::OverwriteGradient, {{0, 0}, {0, 1}, {1, 2}}},
      // 3 * n no longer fits in 32 bits above 715,827,882.
      {715827883,
       PlotModeId::OverwriteSimple,
       {{0, 178956970}, {178956970, 357913941}, {357913941, 536870912}, {536870912, 715827883}}},
      {2147483647,
       PlotModeId::BlendSimple,
       {{0, 536870911},
        {536870911, 1073741823},
        {1073741823, 1610612735},
        {1610612735, 2147483647}}},
      {2147483647,
       PlotModeId::OverwriteGradient,
       {{0, 715827882}, {715827882, 1431655764}, {1431655764, 2147483647}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("n = " + std::to_string(c.n) + ", mode " + std::to_string(int(c.mode)));
    ParameterSet p;
    p.m_iterations = c.n;
    Segment out[4];
    const int count = SegmentsOf(SegmentsOfMode(c.mode), p, out);
    // Fatal on a mismatch, because the loop below uses count to index the expected bounds.
    ASSERT_EQ(count, static_cast<int>(c.bounds.size()));
    for (int s = 0; s < count; ++s) {
      EXPECT_EQ(out[s].start, c.bounds[s].first) << "segment " << s;
      EXPECT_EQ(out[s].end, c.bounds[s].second) << "segment " << s;
    }
  }
}

TEST(SegmentsTest, ColoursOfEachSegment) {
  ParameterSet p;
  p.m_color1 = kC1;
  p.m_color2 = kC2;
  p.m_color3 = kC3;
  p.m_color4 = kC4;
  Segment out[4];
  ASSERT_EQ(SegmentsOf(SegmentsOfMode(PlotModeId::BlendSimple), p, out), 4);
  const Colorref simple[4] = {kC1, kC2, kC3, kC4};
  // Only the starting colour is checked for a simple mode; the gradient below is checked at both
  // ends, where each segment must end on the colour the next one starts from.
  for (int s = 0; s < 4; ++s) EXPECT_EQ(out[s].from, simple[s]);
  ASSERT_EQ(SegmentsOf(SegmentsOfMode(PlotModeId::BlendGradient), p, out), 3);
  const Colorref from[3] = {kC1, kC2, kC3}, to[3] = {kC2, kC3, kC4};
  for (int s = 0; s < 3; ++s) {
    EXPECT_EQ(out[s].from, from[s]);
    EXPECT_EQ(out[s].to, to[s]);
  }
}

// A count read from a file far above what the dialog allows: the pass
// starts in colour 1 at iteration 0 and reports the full count.
TEST_F(RenderTest, HugeCountStartsInTheFirstSegment) {
  for (std::string_view mode : {kPlotOverwriteSimple, kPlotOverwriteGradient}) {
    SCOPED_TRACE(mode);
    UseStaircase(8, std::numeric_limits<std::int32_t>::max(), mode);
    // 2000 world units over 2001 pixels make one unit per pixel, so x = 0 falls in column 1000 and
    // y = 1 in row 1000 - 1 = 999.
    p.m_left = p.m_bottom = -1000;
    p.m_right = p.m_top = 1000;
    p.m_width = p.m_height = 2001;
    // Colour 1 differs from the other three, so the first point's pixel shows which segment the
    // pass began in.
    p.m_color1 = 0x0000FF;
    p.m_color2 = p.m_color3 = p.m_color4 = 0x00FF00;
    std::int64_t total = 0;
    const RenderOutcome outcome = Render([&](std::int64_t, std::int64_t t) {
      total = t;
      // Stopping at the first report spares the test over two thousand million iterations.
      return false;
    });
    EXPECT_EQ(total, std::numeric_limits<std::int32_t>::max());
    // The first segment ends far beyond one progress interval, so the first report comes at the
    // interval and not at a segment's end.
    EXPECT_EQ(outcome.iterations, kProgressInterval);
    // The first point is (0, 1): pixel (1000, 999) with the window's scale.
    EXPECT_EQ(At(1000, 999), 0x0000FFu);
  }
}

}  // namespace
