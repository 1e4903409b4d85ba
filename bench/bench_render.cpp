// The cost of a render pass beside the cost of the orbit alone.
//
// BM_Bare/<formula> runs only the step (formula and rotation) with the sign
// of x, the loop every pass has to run. BM_Full/<formula>/<mode> runs
// RenderAttractor with the same parameters: the step plus the mapping to a
// pixel, the plot mode's colour rule and the stores into the pixel buffer.
// The per-iteration
// figures are in the counter time/iter; the full pass should stay within
// 1.25 x of the bare loop for formula 1 and 1.10 x for the others.
//
// Times are wall-clock: a long segment's orbit runs on a second thread, so
// the pass's own thread is idle part of the time. Give the benchmark two
// cores (taskset -c 5,6) or the threads take turns on one.
//
// The "inside" counter is the share of orbit points that land in the image:
// the parameters below keep the orbits finite and mostly inside, so that the
// pixel path is measured and not skipped.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bench/benchorbits.h"
#include "engine/formula.h"
#include "engine/formulasteps.h"
#include "engine/render.h"
#include "tests/support/stepformula.h"

namespace {

constexpr std::int32_t kIterations = 2'000'000;

ParameterSet ParametersOf(const BenchOrbit& o, std::string_view mode) {
  return BenchParameters(o, mode, kIterations);
}

// The share of the orbit's points that land inside the image.
double InsideShare(const ParameterSet& p, int id) {
  double x = p.m_initialX, y = p.m_initialY;
  std::int64_t inside = 0;
  const WorldWindow w{p.m_left, p.m_top, p.m_right, p.m_bottom};
  for (std::int32_t i = 0; i < p.m_iterations; ++i) {
    StepFormula(id, x, y, p.m_a, p.m_b, p.m_c, p.m_d, p.m_e, p.m_rotation, SignOf(x));
    int c = 0, r = 0;
    if (WorldToPixel(w, p.m_width, p.m_height, x, y, c, r)) ++inside;
  }
  return static_cast<double>(inside) / p.m_iterations;
}

template <int Id>
void BM_Bare(benchmark::State& state) {
  const BenchOrbit& o = BenchOrbitOf(Id);
  const StepConstants k = MakeStepConstants(o.a, o.b, o.c, o.d, o.e, 0.0);
  for (auto _ : state) {
    double x = 0.1, y = -0.05;
    for (std::int32_t i = 0; i < kIterations; ++i) StepOf<Id>(x, y, k, SignOf(x));
    benchmark::DoNotOptimize(x);
    benchmark::DoNotOptimize(y);
  }
  SetPerIteration(state, kIterations);
}

template <int Id>
void BM_Full(benchmark::State& state) {
  const std::string_view mode = kPlotModes[state.range(0)];
  const ParameterSet p = ParametersOf(BenchOrbitOf(Id), mode);
  PixelBuffer pixels(static_cast<std::size_t>(p.m_width) * p.m_height);
  state.SetLabel(std::string(mode));
  for (auto _ : state) {
    benchmark::DoNotOptimize(RenderAttractor(p, Id, pixels));
    benchmark::ClobberMemory();
  }
  SetPerIteration(state, kIterations);
  static const double inside = InsideShare(p, Id);
  state.counters["inside"] = inside;
}

// The bare loop over the defaults of New for 10,000,000 iterations, the
// figure to set beside plivet-render's wall time for the same picture.
void BM_BareDefaults10M(benchmark::State& state) {
  const ParameterSet p;
  const StepConstants k = MakeStepConstants(p.m_a, p.m_b, p.m_c, p.m_d, p.m_e, p.m_rotation);
  for (auto _ : state) {
    double x = p.m_initialX, y = p.m_initialY;
    for (std::int32_t i = 0; i < 10'000'000; ++i) StepOf<1>(x, y, k, SignOf(x));
    benchmark::DoNotOptimize(x);
    benchmark::DoNotOptimize(y);
  }
}
BENCHMARK(BM_BareDefaults10M)->Unit(benchmark::kMillisecond)->UseRealTime();

void FullArgs(benchmark::internal::Benchmark* b) {
  for (int mode = 0; mode < 4; ++mode) b->Args({mode});
  b->ArgNames({"mode"})->Unit(benchmark::kMillisecond)->UseRealTime();
}

#define PLIVET_FORMULA_BENCH(N)                                                 \
  BENCHMARK_TEMPLATE(BM_Bare, N)->Unit(benchmark::kMillisecond)->UseRealTime(); \
  BENCHMARK_TEMPLATE(BM_Full, N)->Apply(FullArgs);

PLIVET_FORMULA_BENCH(1)
PLIVET_FORMULA_BENCH(2)
PLIVET_FORMULA_BENCH(3)
PLIVET_FORMULA_BENCH(5)
PLIVET_FORMULA_BENCH(9)
PLIVET_FORMULA_BENCH(18)

}  // namespace
