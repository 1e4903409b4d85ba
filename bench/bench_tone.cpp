// The density tone's choices beside one another: a 1920 x 1080 picture at
// oversample 2 toned from its counts with each exposure, with a palette,
// with a background and vibrancy, and with smoothing. Every tone but
// smoothing should take under 10 ms on all threads, the pass over the counts
// that "auto" and "equalize" need included; smoothing 10 under 25 ms in
// "Density (Simple)" and 45 in "Density (Gradient)" (load 3 to 10 on 15
// threads; the build before its spread ran in vector lanes took 45 to 115
// and 105 to 215).
//
//   cmake --build build --target plivet_bench_tone && build/bench/plivet_bench_tone
#include <benchmark/benchmark.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "bench/benchorbits.h"
#include "engine/builtinpalettes.h"
#include "engine/density.h"
#include "engine/smoothing.h"
#include "engine/tonemap.h"

namespace {

// The counts of a 1920 x 1080 pass at oversample 2 (16 orbits of formula 1,
// 32,000,000 points), made once.
const DensityGrid& LargeGrid(bool gradient) {
  static DensityGrid grids[2];
  DensityGrid& grid = grids[gradient ? 1 : 0];
  if (!grid.Empty()) return grid;
  ParameterSet p = BenchParameters(BenchOrbitOf(1),
                                   gradient ? kPlotDensityGradient : kPlotDensitySimple, 2'000'000);
  p.m_width = 1920;
  p.m_height = 1080;
  p.m_orbits = 16;
  p.m_spread = 1.0;
  grid.Reset(p);
  AccumulateDensity(p, grid, kFirstFormula);
  return grid;
}

enum Choice : int { kMax, kAuto, kEqualize, kPaletteAuto, kVividBackground, kSmoothing };

const char* NameOf(int choice) {
  switch (choice) {
    case kMax:
      return "max";
    case kAuto:
      return "auto";
    case kEqualize:
      return "equalize";
    case kPaletteAuto:
      return "auto, Magma";
    case kVividBackground:
      return "auto, vibrancy 1, a background";
    default:
      return "auto, vibrancy 1, smoothing 10";
  }
}

void BM_Tone(benchmark::State& state) {
  const int choice = static_cast<int>(state.range(0));
  const bool gradient = state.range(1) != 0;
  const int threads = static_cast<int>(state.range(2));
  const DensityGrid& grid = LargeGrid(gradient);
  ToneOptions o;
  o.exposure = choice == kMax        ? Exposure::Max
               : choice == kEqualize ? Exposure::Equalize
                                     : Exposure::Auto;
  if (choice == kPaletteAuto) {
    o.palette = std::make_shared<const Palette>(FindBuiltinPalette("Magma")->palette);
  }
  if (choice >= kVividBackground) {
    o.vibrancy = 1.0;
    o.background = 0x301808;
  }
  if (choice == kSmoothing) o.smoothing = kMaxSmoothing;
  PixelBuffer pixels(static_cast<std::size_t>(1920) * 1080);
  double gamma = 1.0;
  for (auto _ : state) {
    o.gamma = gamma;  // a new tone every time, as a slider gives
    gamma = gamma < 9.0 ? gamma + 0.25 : 1.0;
    ToneDensity(grid, o, pixels, threads);
    benchmark::ClobberMemory();
  }
  state.SetLabel(std::string(NameOf(choice)) + (gradient ? ", gradient" : ", simple") +
                 (threads == 0 ? ", all threads" : ", " + std::to_string(threads) + " thread"));
}

void ToneArgs(benchmark::internal::Benchmark* b) {
  for (int choice = kMax; choice <= kSmoothing; ++choice) {
    for (int gradient = 0; gradient <= 1; ++gradient) {
      if (choice == kPaletteAuto && gradient) continue;
      b->Args({choice, gradient, 0});
    }
  }
  b->Args({kAuto, 0, 1});
  b->Args({kSmoothing, 0, 1});
  b->Args({kSmoothing, 1, 1});
  b->ArgNames({"choice", "gradient", "threads"});
}

BENCHMARK(BM_Tone)->Apply(ToneArgs)->Unit(benchmark::kMillisecond)->UseRealTime();

// The fine cells of the simple grid spread by smoothing 10 (20 cells at
// oversample 2), as a tone spreads them, from a fresh copy each time.
void BM_SmoothingSpread(benchmark::State& state) {
  const auto lanes = static_cast<smoothing::Lanes>(state.range(0));
  const int threads = static_cast<int>(state.range(1));
  if (!smoothing::LanesAvailable(lanes)) {
    state.SkipWithError("the processor lacks these lanes");
    return;
  }
  const DensityGrid& grid = LargeGrid(false);
  const int width = grid.Width() * grid.Oversample();
  const int height = grid.Height() * grid.Oversample();
  const auto n = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  const DensitySmoothing filter(kMaxSmoothing * grid.Oversample());
  std::vector<float> cells(n);
  std::vector<std::uint8_t> levels(n);
  for (std::size_t i = 0; i < n; ++i) {
    cells[i] = static_cast<float>(grid.Counts()[i]);
    levels[i] = filter.LevelOf(cells[i]);
  }
  std::vector<float> spread(n);
  const std::span<float> channels[] = {spread};
  for (auto _ : state) {
    state.PauseTiming();
    spread = cells;
    state.ResumeTiming();
    smoothing::SpreadWith(lanes, filter, width, height, levels, channels, threads);
    benchmark::ClobberMemory();
  }
  state.SetLabel(std::string(smoothing::LanesName(lanes)) +
                 (threads == 0 ? ", all threads" : ", " + std::to_string(threads) + " thread"));
}

BENCHMARK(BM_SmoothingSpread)
    ->ArgsProduct({{static_cast<int>(smoothing::Lanes::kPlain),
                    static_cast<int>(smoothing::Lanes::kAvx2),
                    static_cast<int>(smoothing::Lanes::kAvx512)},
                   {0, 1}})
    ->ArgNames({"lanes", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
