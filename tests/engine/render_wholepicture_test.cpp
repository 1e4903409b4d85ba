// Every formula's whole picture against the plain implementation, on one
// thread and on a long pass over two, with stops and a failing hook.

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

#include "tests/support/reference.h"
#include "engine/render.h"
#include "engine/threadpool.h"
#include "tests/engine/renderfixture.h"

namespace {

// Parameters under which each formula's orbit stays mostly in the window;
// the picture is then compared as a whole with the plain implementation.
struct OrbitCase {
  int id;
  double a, b, c, d, e, rotation;
  double extent;
};
const OrbitCase kOrbits[] = {
    {1, 0.1, 1.8, 0.1, 0.7, -1.5, 0.0, 10.0},
    {2, -0.5, 2.5, -0.9, -2.9, -1.2, 0.0, 5.0},
    {3, 0.3, 0.3, 0.3, 0.3, 0.3, 0.0, 10.0},
    {4, 0.1, -0.1, 0.5, 1.3, 0.5, 0.0, 10.0},
    {5, 1.2, 0.7, 0.1, 0.7, 1.8, 0.0, 10.0},
    {6, 1.9, -0.6, 0.2, -0.9, -1.4, 0.0, 10.0},
    {7, 1.8, 0.4, 0.1, 1.1, -1.0, 0.0, 10.0},
    {8, 0.4, 0.4, -0.1, 0.5, -0.1, 0.0, 2.0},
    {9, 1.4, 0.1, 0.5, -1.8, -0.4, 0.0, 10.0},
    {10, -0.6, -0.2, -0.7, -1.3, -1.0, 0.0, 10.0},
    {11, 1.7, 0.8, -1.0, 0.5, -0.9, 0.0, 10.0},
    {12, 0.1, -0.1, -1.5, 0.7, -0.1, 0.0, 10.0},
    {13, -0.2, 0.3, 0.9, 1.0, -1.0, 0.0, 10.0},
    {14, 1.9, 0.3, 0.1, 1.4, -0.5, 0.0, 10.0},
    {15, -0.7, 0.8, 1.1, -1.6, -0.6, 0.0, 10.0},
    {16, 1.7, 0.1, 0.2, 0.7, -0.9, 0.0, 10.0},
    {17, -1.2, 0.2, 1.2, -1.7, 0.7, 0.0, 10.0},
    {18, -0.3, 0.4, -0.9, -1.8, -0.9, 0.0, 10.0},
};

class WholePictureTest : public ::testing::TestWithParam<OrbitCase> {};

struct Window {
  const char* name;
  double left, right, bottom, top;
};

// The orbit of `o` in `mode` over `w`, in four distinct colours.
ParameterSet OrbitPicture(const OrbitCase& o, std::string_view mode, const Window& w,
                          std::int32_t iterations, int width, int height) {
  ParameterSet p;
  p.m_formula = std::string(FormulaLabel(o.id));
  p.m_plotMode = std::string(mode);
  p.m_a = o.a;
  p.m_b = o.b;
  p.m_c = o.c;
  p.m_d = o.d;
  p.m_e = o.e;
  p.m_rotation = o.rotation;
  p.m_initialX = 0.1;
  p.m_initialY = -0.05;
  p.m_iterations = iterations;
  p.m_width = width;
  p.m_height = height;
  p.m_left = w.left;
  p.m_right = w.right;
  p.m_bottom = w.bottom;
  p.m_top = w.top;
  p.m_color1 = 0x2040FF;
  p.m_color2 = 0xFF8010;
  p.m_color3 = 0x10FF80;
  p.m_color4 = 0x8010FF;
  return p;
}

std::int64_t Lit(const std::vector<std::uint32_t>& pixels) {
  return std::count_if(pixels.begin(), pixels.end(), [](auto v) { return v != 0; });
}

TEST_P(WholePictureTest, EveryModeAndWindowMatchesThePlainRender) {
  const OrbitCase& o = GetParam();
  const double x = o.extent;
  const Window windows[] = {{"centred", -x, x, -x, x},
                            {"mirrored", x, -x, x, -x},
                            {"off-centre", -0.3 * x, 0.8 * x, -0.9 * x, 0.2 * x}};
  for (std::string_view mode : kPlotModes) {
    for (const Window& w : windows) {
      SCOPED_TRACE(std::string(mode) + ", " + w.name);
      const ParameterSet p = OrbitPicture(o, mode, w, 4001, 97, 61);
      PixelBuffer pixels(97 * 61, kDirty);
      RenderAttractor(p, kFirstFormula, pixels);
      const std::vector<std::uint32_t> expected = reference::Render(p, o.id);
      EXPECT_GT(Lit(expected), 20);
      EXPECT_EQ(pixels, expected);
    }
  }
}

// The threads of this process, as the kernel counts them.
int ThreadsOfThisProcess() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("Threads:")) return std::stoi(line.substr(8));
  }
  return -1;
}

// A pass long enough for its orbit to run on a second thread: the
// hand-over's chunks, the progress intervals and the segment boundaries
// all fall at different iterations. Kept to one thread, as a batch job is,
// the pass starts no thread and gives the same pixels.
TEST_P(WholePictureTest, LongPassMatchesThePlainRender) {
  const OrbitCase& o = GetParam();
  const Window centred{"centred", -o.extent, o.extent, -o.extent, o.extent};
  const bool twoProcessors = UsableProcessors() >= 2;
  // A sanitizer's runtime starts a thread of its own with the first thread
  // the process makes; made here, it does not count against the pass.
  std::thread([] {}).join();
  for (const PassThreads threads : {PassThreads::Any, PassThreads::One}) {
    for (std::string_view mode : kPlotModes) {
      SCOPED_TRACE(std::string(mode) + (threads == PassThreads::One ? ", one thread" : ""));
      const ParameterSet p = OrbitPicture(o, mode, centred, 300007, 211, 137);
      PixelBuffer pixels(211 * 137, kDirty);
      const int before = ThreadsOfThisProcess();
      int during = 0;
      const RenderOutcome outcome = RenderAttractor(
          p, kFirstFormula, pixels,
          [&](std::int64_t, std::int64_t) {
            during = std::max(during, ThreadsOfThisProcess());
            return true;
          },
          threads);
      EXPECT_EQ(outcome.iterations, 300007);
      EXPECT_EQ(during, before + (threads == PassThreads::Any && twoProcessors ? 1 : 0));
      const std::vector<std::uint32_t> expected = reference::Render(p, o.id);
      EXPECT_GT(Lit(expected), 200);
      EXPECT_EQ(pixels, expected);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(AllFormulas, WholePictureTest, ::testing::ValuesIn(kOrbits),
                         [](const auto& info) { return "Formula" + std::to_string(info.param.id); });

// Stopping a long pass in its second segment: the pass reports progress
// where one thread would and keeps exactly the points drawn before the stop.
TEST(LongPassTest, StopInALaterSegmentKeepsThePointsDrawnSoFar) {
  const OrbitCase& o = kOrbits[1];  // formula 2
  const Window centred{"centred", -o.extent, o.extent, -o.extent, o.extent};
  for (std::string_view mode : kPlotModes) {
    SCOPED_TRACE(mode);
    const ParameterSet p = OrbitPicture(o, mode, centred, 400000, 150, 100);
    const bool simple = mode == kPlotOverwriteSimple || mode == kPlotBlendSimple;
    // Segments of 100000 or 133333 iterations, reported every 65536 within each.
    const std::vector<std::int64_t> reports =
        simple ? std::vector<std::int64_t>{65536, 100000, 165536, 200000}
               : std::vector<std::int64_t>{65536, 131072, 133333, 198869};
    std::vector<std::int64_t> seen;
    PixelBuffer pixels(150 * 100, kDirty);
    const RenderOutcome outcome =
        RenderAttractor(p, kFirstFormula, pixels, [&](std::int64_t done, std::int64_t) {
          seen.push_back(done);
          return seen.size() < reports.size();
        });
    EXPECT_TRUE(outcome.stopped);
    EXPECT_EQ(seen, reports);
    EXPECT_EQ(outcome.iterations, reports.back());
    EXPECT_EQ(pixels, reference::Render(p, o.id, reports.back()));
  }
}

// A progress hook that throws leaves the pass through the exception, with
// the orbit's thread ended, and the next pass runs as usual.
TEST(LongPassTest, ExceptionFromTheProgressHookEndsThePass) {
  const OrbitCase& o = kOrbits[0];
  const Window centred{"centred", -o.extent, o.extent, -o.extent, o.extent};
  const ParameterSet p = OrbitPicture(o, kPlotBlendGradient, centred, 1000000, 120, 90);
  PixelBuffer pixels(120 * 90, kDirty);
  int calls = 0;
  EXPECT_THROW(RenderAttractor(p, kFirstFormula, pixels,
                               [&](std::int64_t, std::int64_t) -> bool {
                                 if (++calls == 2) throw std::runtime_error("hook");
                                 return true;
                               }),
               std::runtime_error);
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(RenderAttractor(p, kFirstFormula, pixels).iterations, 1000000);
  EXPECT_EQ(pixels, reference::Render(p, o.id));
}

}  // namespace
