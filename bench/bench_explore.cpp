// Exploring: how fast candidates are screened, and how long a whole gallery
// takes.
//
// BM_Screen/<formula> screens random candidates for one formula on one
// thread; items_per_second is candidates per second per core (the aim: at
// least 2,000 for every formula). BM_Gallery/<formula> makes a full gallery
// as the Explore window does (the search, then twelve 160 x 120 density
// thumbnails of 200,000 iterations), on the whole pool; its wall time should
// stay under a second. BM_Fit/<orbits>/<threads> fits the window of a
// density picture of that many orbits of 100,000 iterations each on that
// many threads (0: the whole pool); items_per_second is orbit steps per
// second over all of the fit's passes.
#include <benchmark/benchmark.h>

#include <string>

#include "engine/explore.h"
#include "engine/formula.h"
#include "engine/threadpool.h"
#include "engine/windowfit.h"

namespace {

void BM_Screen(benchmark::State& state) {
  ParameterSet base;
  base.m_formula = std::string(FormulaLabel(static_cast<int>(state.range(0))));
  std::uint64_t index = 0;
  std::int64_t passed = 0;
  for (auto _ : state) {
    const Screening s = ScreenCandidate(RandomCandidate(base, 12345, index++));
    passed += s.passed ? 1 : 0;
    benchmark::DoNotOptimize(s.score);
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["passed"] =
      static_cast<double>(passed) / static_cast<double>(state.iterations());
  state.SetLabel(base.m_formula);
}
BENCHMARK(BM_Screen)->DenseRange(1, kFormulaCount)->Unit(benchmark::kMicrosecond);

void BM_Gallery(benchmark::State& state) {
  ParameterSet base;
  base.m_formula = std::string(FormulaLabel(static_cast<int>(state.range(0))));
  base.m_iterations = 200000;
  std::uint64_t seed = 1;
  for (auto _ : state) {
    const Gallery g = MakeGallery(base, seed++, false, 12, 160, 120);
    benchmark::DoNotOptimize(g.thumbnails.data());
  }
  state.counters["threads"] = ThreadPool::Shared().ThreadCount();
  state.SetLabel(base.m_formula);
}
BENCHMARK(BM_Gallery)
    ->Arg(1)
    ->Arg(5)
    ->Arg(9)
    ->Arg(18)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(1.0);

void BM_Fit(benchmark::State& state) {
  ParameterSet p;
  p.m_a = 0.1;
  p.m_b = 1.8;
  p.m_c = 0.1;
  p.m_plotMode = "Density (Simple)";
  p.m_orbits = static_cast<std::int32_t>(state.range(0));
  p.m_spread = 0.5;
  p.m_iterations = 100000;
  std::int64_t steps = 0;
  for (auto _ : state) {
    const WindowFit fit = FitWindow(
        p,
        [&](std::int64_t done, std::int64_t total) {
          if (done == total) steps += total;
          return true;
        },
        static_cast<int>(state.range(1)));
    benchmark::DoNotOptimize(fit.left);
  }
  state.SetItemsProcessed(steps);
}
BENCHMARK(BM_Fit)
    ->Args({1, 1})
    ->Args({16, 1})
    ->Args({16, 0})
    ->Args({512, 1})
    ->Args({512, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
