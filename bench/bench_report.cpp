// What the orbit report adds to a render pass: BM_Pass/<formula>/<report>/
// <one thread> runs RenderAttractor over 2,000,000 iterations at 800 x 600
// without (0) and with (1) the report, with the orbit on a second thread
// (0) or the whole pass on one (1). The report should cost at most 3%: compare the
// two rows of a formula (bench/ratios.py prints the ratios).
//
// Wall-clock times, as in bench_render.cpp: give the run two cores
// (taskset -c 5,6), since a long pass plots on one thread while its orbit
// runs on another.
#include <benchmark/benchmark.h>

#include <string>

#include "formula.h"
#include "orbitreport.h"
#include "render.h"

namespace {

struct Orbit {
  int id;
  double a, b, c, d, e;
  double extent;
};
constexpr Orbit kOrbits[] = {
    {1, 0.1, 1.8, 0.1, 0.3, 0.3, 20.0},
    {2, -0.5, 2.5, -0.9, 0.3, 0.3, 5.0},
    {9, -1.7, 0.3, 0.0, 0.7, 0.3, 10.0},
};

ParameterSet ParametersOf(const Orbit& o) {
  ParameterSet p;
  p.m_formula = std::string(FormulaLabel(o.id));
  p.m_a = o.a;
  p.m_b = o.b;
  p.m_c = o.c;
  p.m_d = o.d;
  p.m_e = o.e;
  p.m_initialX = 0.1;
  p.m_initialY = -0.05;
  p.m_iterations = 2'000'000;
  p.m_left = p.m_bottom = -o.extent;
  p.m_right = p.m_top = o.extent;
  return p;
}

void BM_Pass(benchmark::State& state) {
  const Orbit& o = kOrbits[state.range(0)];
  const bool withReport = state.range(1) != 0;
  const PassThreads threads = state.range(2) != 0 ? PassThreads::One : PassThreads::Any;
  const ParameterSet p = ParametersOf(o);
  PixelBuffer pixels(static_cast<std::size_t>(p.m_width) * p.m_height);
  state.SetLabel("formula " + std::to_string(o.id) + (withReport ? ", report" : "") +
                 (threads == PassThreads::One ? ", one thread" : ""));
  OrbitReport report;
  for (auto _ : state) {
    RenderView view{o.id, p.m_width, p.m_height, 0, 0};
    benchmark::DoNotOptimize(
        RenderAttractor(p, pixels, nullptr, view, {}, threads, withReport ? &report : nullptr));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * p.m_iterations);
  state.counters["lit"] = static_cast<double>(report.lit);
}
BENCHMARK(BM_Pass)
    ->ArgsProduct({{0, 1, 2}, {0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(0.5);

}  // namespace
