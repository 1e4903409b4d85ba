// Exploring: how fast candidates are screened, and how long a whole gallery
// takes.
//
// BM_Screen/<formula> screens random candidates for one formula on one
// thread; items_per_second is candidates per second per core (the aim: at
// least 2,000 for every formula). BM_Gallery/<formula> makes a full gallery
// as the Explore window does (the search, then twelve 160 x 120 density
// thumbnails of 200,000 iterations), on the whole pool; its wall time should
// stay under a second.
#include <benchmark/benchmark.h>

#include <string>

#include "explore.h"
#include "formula.h"
#include "threadpool.h"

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

}  // namespace
