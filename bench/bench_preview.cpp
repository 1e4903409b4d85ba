// The live preview of a parameter drag: one frame of the window, the
// preview's budget of steps on the pool and its tone, at 1280 x 720 for
// formula 1. "moving": the parameters change every frame, as during a
// drag (a fresh start, then one frame); "resting": frames that refine a
// preview at rest. items_per_second is frames a second.
#include <benchmark/benchmark.h>

#include <vector>

#include "engine/densitypreview.h"

namespace {

ParameterSet DraggedPicture() {
  ParameterSet p;  // the Lace example's orbit at the window's size
  p.m_formula = "Hopalong Formula 1";
  p.m_plotMode = "Density (Gradient)";
  p.m_initialX = 0.6213211999940336;
  p.m_initialY = -0.2456751158347108;
  p.m_a = 1.5738287152060524;
  p.m_b = 2.4136335996489118;
  p.m_c = 2.210628184425863;
  p.m_top = 123.16016912460327;
  p.m_left = -162.44438076019287;
  p.m_bottom = -121.47734451293945;
  p.m_right = 163.90921258926392;
  p.m_width = 1280;
  p.m_height = 720;
  p.m_orbits = 4;
  p.m_iterations = 1'000'000'000;  // so that a preview at rest goes on refining
  return p;
}

void BM_DragPreview(benchmark::State& state) {
  const bool moving = state.range(0) != 0;
  ParameterSet p = DraggedPicture();
  p.m_orbits = static_cast<std::int32_t>(state.range(1));
  std::vector<Colorref> pixels(static_cast<std::size_t>(p.m_width) * p.m_height);
  DensityPreview preview;
  preview.Start(p);
  for (auto _ : state) {
    if (moving) {
      p.m_a += 1e-4;
      preview.Start(p);
    }
    preview.Frame(DensityPreview::kFrameSteps, pixels);
    benchmark::DoNotOptimize(pixels.data());
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(moving ? "moving" : "resting");
}
// Arguments: moving (1) or resting (0), and the picture's orbits (the Lace
// example's 4, or 1: one thread steps the whole budget).
BENCHMARK(BM_DragPreview)
    ->Args({1, 4})
    ->Args({0, 4})
    ->Args({1, 1})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
