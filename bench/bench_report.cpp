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

#include "bench/benchorbits.h"
#include "engine/formula.h"
#include "engine/orbitreport.h"
#include "engine/render.h"

namespace {

constexpr int kFormulas[] = {1, 2, 9};

void BM_Pass(benchmark::State& state) {
  const BenchOrbit& o = BenchOrbitOf(kFormulas[state.range(0)]);
  const bool withReport = state.range(1) != 0;
  const PassThreads threads = state.range(2) != 0 ? PassThreads::One : PassThreads::Any;
  const ParameterSet p = BenchParameters(o, kPlotOverwriteSimple, 2'000'000);
  PixelBuffer pixels(static_cast<std::size_t>(p.m_width) * p.m_height);
  state.SetLabel("formula " + std::to_string(o.id) + (withReport ? ", report" : "") +
                 (threads == PassThreads::One ? ", one thread" : ""));
  OrbitReport report;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        RenderAttractor(p, o.id, pixels, {}, threads, withReport ? &report : nullptr));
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
