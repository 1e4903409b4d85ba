// Palettes: the lookup table a tone mapping would build once per picture
// (BM_PaletteTable/<entries>, from Viridis's 86 stops and from a two-colour
// ramp), and one colour evaluated directly, for comparison with a table
// lookup.
#include <benchmark/benchmark.h>

#include "engine/builtinpalettes.h"

namespace {

const Palette& Viridis() { return FindBuiltinPalette("Viridis")->palette; }
const Palette& Ramp() { return FindBuiltinPalette("Navy to Gold")->palette; }

void BM_PaletteTable(benchmark::State& state) {
  const Palette& p = state.range(1) != 0 ? Ramp() : Viridis();
  const auto entries = static_cast<std::size_t>(state.range(0));
  state.SetLabel(state.range(1) != 0 ? "two stops" : "86 stops");
  for (auto _ : state) benchmark::DoNotOptimize(p.Table(entries));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PaletteTable)->ArgsProduct({{256, 4096, 65536}, {0, 1}});

void BM_PaletteTable16(benchmark::State& state) {
  const auto entries = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(Viridis().Table16(entries));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PaletteTable16)->Arg(4096)->Arg(65536);

void BM_PaletteColourAt(benchmark::State& state) {
  const Palette& p = Viridis();
  double t = 0.0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(p.ColourAt(t));
    t += 0.000123;
    if (t > 1.0) t -= 1.0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PaletteColourAt);

}  // namespace
