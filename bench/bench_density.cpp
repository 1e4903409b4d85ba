// Density pictures: the cost of counting hits beside the bare orbit loop,
// how the orbits scale over threads, the re-toning of a large picture, and
// the peak memory of a whole pass.
//
// BM_DensityBare<F> is the bare step of formula F; BM_DensityPass<F> counts
// the same orbit (orbits 1) into a grid at oversample 1 and 2, in both
// density modes, with threads:1 all on one thread and with threads:0 as a
// one-orbit pass runs by default (its steps on a second thread beside the
// counting, wall-clock time: give it two idle cores). Their ratio
// (time/iter) should stay at or under 1.25.
//
// BM_DensityScaling/threads:T runs 4 x T orbits on T threads, "Density
// (Simple)" at oversample 2; items/s over the one-thread run is the
// speed-up, which should be at least 0.8 x T. BM_DensityScalingGradient is
// the same in "Density (Gradient)". For reference, BM_DensityScalingUnshared
// runs T separate one-thread passes at once, each on a grid of its own: the
// speed-up when no grid is shared; BM_BareScaling the bare steps on T
// threads with nothing counted: the most any pass can reach.
//
// BM_LineBetweenProcessors: how long a cache line takes to move between
// two processors, which the shared grid pays.
//
// BM_Retone tones a 1920 x 1080 picture at oversample 2 from its counts;
// it should take under 10 ms.
//
// BM_DensityPeakMemory runs a whole pass in a child process
// (plivet_density_probe) and reports its peak resident size: at 1920 x 1080,
// oversample 2, "Density (Gradient)" at most the grid plus 20 MiB per
// thread (each thread's own counts), and flat as the iterations grow.
//
// BM_ScreenInLanes screens candidates one at a time and in lanes.
//
// BM_DensityGroupSize steps 16 orbits on one thread in groups of 8 or 16.
//
// BM_DensityLanes puts the pass as it is beside the pass before (way 0),
// interleaved in one run; BM_RetoneDuringPass times the window's tone while
// a pass runs on every thread (under 10 ms), BM_RetoneLiveWork the same
// tone's work on one idle thread.
//
//   cmake --build build --target plivet_bench_density plivet_density_probe
//   build/bench/plivet_bench_density --benchmark_repetitions=3
//   bench/density_ratios.py (with --benchmark_out=density.json)
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "bench/benchorbits.h"
#include "engine/density.h"
#include "engine/densitycounts.h"
#include "engine/densitylanes.h"
#include "engine/densitypass.h"
#include "engine/explore.h"
#include "engine/formula.h"
#include "engine/formulasteps.h"
#include "engine/screening.h"
#include "engine/threadpool.h"
#include "tests/support/bandlockedpass.h"

extern char** environ;

namespace {

constexpr std::int32_t kIterations = 2'000'000;

ParameterSet ParametersOf(const BenchOrbit& o, std::string_view mode, int oversample, int orbits,
                          std::int32_t iterations) {
  ParameterSet p = BenchParameters(o, mode, iterations);
  p.m_oversample = oversample;
  p.m_orbits = orbits;
  p.m_spread = 0.01;
  return p;
}

template <int Id>
void BM_DensityBare(benchmark::State& state) {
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
void BM_DensityPass(benchmark::State& state) {
  const int oversample = static_cast<int>(state.range(0));
  const std::string_view mode = state.range(1) != 0 ? kPlotDensityGradient : kPlotDensitySimple;
  // 1: everything on the calling thread; 0: the orbit's steps on a second
  // thread beside the counting, as a pass with one orbit runs by default.
  const int threads = static_cast<int>(state.range(2));
  const ParameterSet p = ParametersOf(BenchOrbitOf(Id), mode, oversample, 1, kIterations);
  DensityGrid grid;
  grid.Reset(p);
  state.SetLabel(std::string(mode));
  for (auto _ : state) {
    benchmark::DoNotOptimize(AccumulateDensity(p, grid, kFirstFormula, {}, threads));
    benchmark::ClobberMemory();
  }
  SetPerIteration(state, kIterations);
}

void PassArgs(benchmark::internal::Benchmark* b) {
  for (const int threads : {1, 0}) {
    for (int gradient = 0; gradient <= 1; ++gradient) {
      for (int oversample = 1; oversample <= 2; ++oversample) {
        b->Args({oversample, gradient, threads});
      }
    }
  }
  b->ArgNames({"oversample", "gradient", "threads"})->Unit(benchmark::kMillisecond)->UseRealTime();
}

#define PLIVET_DENSITY_BENCH(N)                                                        \
  BENCHMARK_TEMPLATE(BM_DensityBare, N)->Unit(benchmark::kMillisecond)->UseRealTime(); \
  BENCHMARK_TEMPLATE(BM_DensityPass, N)->Apply(PassArgs);

PLIVET_DENSITY_BENCH(1)
PLIVET_DENSITY_BENCH(2)
PLIVET_DENSITY_BENCH(3)
PLIVET_DENSITY_BENCH(5)
PLIVET_DENSITY_BENCH(9)
PLIVET_DENSITY_BENCH(18)

// 4 x T orbits of formula F on T threads, in `mode` at oversample 2.
void DensityScaling(benchmark::State& state, std::string_view mode) {
  const int threads = static_cast<int>(state.range(0));
  const int formula = static_cast<int>(state.range(1));
  constexpr std::int32_t kPerOrbit = 500'000;
  const ParameterSet p = ParametersOf(BenchOrbitOf(formula), mode, 2, 4 * threads, kPerOrbit);
  DensityGrid grid;
  grid.Reset(p);
  ThreadPool::Shared().EnsureThreads(threads);
  const auto processCpu = [] {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
  };
  const double cpuBefore = processCpu();
  for (auto _ : state) {
    benchmark::DoNotOptimize(AccumulateDensity(p, grid, kFirstFormula, {}, threads));
  }
  const double cpu = processCpu() - cpuBefore;
  const std::int64_t perRun = std::int64_t{kPerOrbit} * 4 * threads;
  SetPerIteration(state, perRun);
  state.counters["threads"] = threads;
  // The processor time of all threads per step: on a busy machine, where
  // the threads cannot all run at once, this still shows what each step
  // costs with T threads sharing the grid.
  state.counters["cpu_ns/iter"] =
      cpu * 1e9 / (static_cast<double>(state.iterations()) * static_cast<double>(perRun));
}

void BM_DensityScaling(benchmark::State& state) { DensityScaling(state, kPlotDensitySimple); }
void BM_DensityScalingGradient(benchmark::State& state) {
  DensityScaling(state, kPlotDensityGradient);
}

// What the machine gives when nothing is shared: T one-thread passes at
// once, each with 4 orbits and a grid of its own (which a real pass could
// not afford in memory). Where this falls short of T times one pass, the
// processors are held up by memory, not by the sharing of the grid.
void BM_DensityScalingUnshared(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  const int formula = static_cast<int>(state.range(1));
  constexpr std::int32_t kPerOrbit = 500'000;
  const ParameterSet p = ParametersOf(BenchOrbitOf(formula), kPlotDensitySimple, 2, 4, kPerOrbit);
  std::vector<DensityGrid> grids(static_cast<std::size_t>(threads));
  for (DensityGrid& grid : grids) grid.Reset(p);
  ThreadPool& pool = ThreadPool::Shared();
  pool.EnsureThreads(threads);
  for (auto _ : state) {
    pool.ParallelFor(
        static_cast<std::size_t>(threads),
        [&](std::size_t i) {
          benchmark::DoNotOptimize(AccumulateDensity(p, grids[i], kFirstFormula, {}, 1));
        },
        threads);
  }
  SetPerIteration(state, std::int64_t{kPerOrbit} * 4 * threads);
  state.counters["threads"] = threads;
}

// The bare steps of formula F on T threads at once, 4 x T orbits of
// 500,000 steps with nothing counted: the speed-up the processors give to
// the steps alone, the most a shared pass could reach.
void BM_BareScaling(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  const int formula = static_cast<int>(state.range(1));
  constexpr std::int32_t kPerOrbit = 500'000;
  const BenchOrbit& o = BenchOrbitOf(formula);
  const StepConstants k = MakeStepConstants(o.a, o.b, o.c, o.d, o.e, 0.0);
  ThreadPool& pool = ThreadPool::Shared();
  pool.EnsureThreads(threads);
  for (auto _ : state) {
    pool.ParallelFor(
        static_cast<std::size_t>(4 * threads),
        [&](std::size_t orbit) {
          double x = 0.1 + 1e-3 * static_cast<double>(orbit), y = -0.05;
          DispatchFormula(formula, [&](auto f) {
            constexpr int kId = decltype(f)::value;
            for (std::int32_t i = 0; i < kPerOrbit; ++i) StepOf<kId>(x, y, k, SignOf(x));
          });
          benchmark::DoNotOptimize(x);
          benchmark::DoNotOptimize(y);
        },
        threads);
  }
  SetPerIteration(state, std::int64_t{kPerOrbit} * 4 * threads);
  state.counters["threads"] = threads;
}

void ScalingArgs(benchmark::internal::Benchmark* b) {
  const int all = UsableProcessors();
  for (const int formula : {1, 3}) {
    for (const int t : {1, 2, 4, 8}) {
      if (t <= all) b->Args({t, formula});
    }
    if (all != 1 && all != 2 && all != 4 && all != 8) b->Args({all, formula});
  }
  b->ArgNames({"threads", "formula"})->Unit(benchmark::kMillisecond)->UseRealTime();
}
BENCHMARK(BM_DensityScaling)->Apply(ScalingArgs);
BENCHMARK(BM_DensityScalingGradient)->Apply(ScalingArgs);
BENCHMARK(BM_DensityScalingUnshared)->Apply(ScalingArgs);
BENCHMARK(BM_BareScaling)->Apply(ScalingArgs);

// The pass as the program runs it (way 1: several orbits per thread in
// vector lanes, per-thread compact counts) beside the pass before it
// (way 0: one orbit after another on each thread, band-locked buffers),
// interleaved in one run: 1920 x 1080 at oversample 2, 8 orbits per
// thread of 1,000,000 steps each. way 2 is the lanes with every thread
// adding to the grid directly, way 3 the compact counts on the plain path.
// One pass of `p` on `threads` threads by `way`, timed, with the counters
// and label of the pass benchmarks.
void RunPassWay(benchmark::State& state, const ParameterSet& p, int threads, int way,
                std::int64_t steps) {
  DensityGrid grid;
  grid.Reset(p);
  ThreadPool::Shared().EnsureThreads(threads);
  densitypass::PassOptions options;
  if (way == 0) options = BandLockedPass();
  options.compact = way != 2;
  if (way == 3) options.lanes = densitypass::LaneSet::kPlain;
  if (way == 4) options.lanes = densitypass::LaneSet::kAvx512;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        densitypass::AccumulateDensityWith(p, grid, kFirstFormula, {}, threads, {}, options));
  }
  SetPerIteration(state, steps);
  state.counters["threads"] = threads;
  static const char* const kWays[] = {"before", "lanes", "lanes, direct", "plain lanes",
                                      "AVX-512 lanes"};
  state.SetLabel(std::string(p.m_plotMode == kPlotDensityGradient ? "Gradient, " : "Simple, ") +
                 kWays[way]);
}

void BM_DensityLanes(benchmark::State& state) {
  const int formula = static_cast<int>(state.range(0));
  const bool gradient = state.range(1) != 0;
  const int threads = state.range(2) == 0 ? UsableProcessors() : static_cast<int>(state.range(2));
  const int way = static_cast<int>(state.range(3));
  constexpr std::int32_t kPerOrbit = 1'000'000;
  ParameterSet p =
      ParametersOf(BenchOrbitOf(formula), gradient ? kPlotDensityGradient : kPlotDensitySimple, 2,
                   8 * threads, kPerOrbit);
  p.m_width = 1920;
  p.m_height = 1080;
  RunPassWay(state, p, threads, way, std::int64_t{kPerOrbit} * 8 * threads);
}

// Every formula, the pass as it is beside the pass before, on one thread
// and on all: a screened pick of plivet-render --random 7 for each (its
// parameters, start point and fitted window), at 1920 x 1080, oversample
// 2, 8 orbits per thread of 1,000,000 steps.
struct EveryFormulaOrbit {
  int id;
  double a, b, c, d, e, x, y, left, right, top, bottom;
};
constexpr EveryFormulaOrbit kEveryFormula[] = {
    {1, -2.7361814158990176, -1.5552826004931726, -2.047339044318959, 0.3, 0.3, -0.3034454085276739,
     0.7907799760000744, -178.82214879989624, 176.95396423339844, 131.5582935810089,
     -135.1624720096588},
    {2, -1.250898076648893, -2.359335328627955, -0.8063831038038831, 0.3, 0.3, -0.7892914041816428,
     0.41372518253024504, -8.419555246829987, -0.883557565510273, -2.177014410495758,
     -7.826654724776745},
    {3, 0.266975156978134, 2.7070238776721043, -0.6509345729072753, -1.4507456457674057,
     -0.5754652464735068, 0.8069464739075454, 0.5557126276131696, -134.61923813819885,
     134.91418147087097, 101.22344017028809, -100.84228992462158},
    {4, 0.4393607151962007, 2.106894969500016, 0.4277021816259099, 2.030710639280798, 0.3,
     -0.6741938912015368, -0.5078725239567656, -2149.1877479553223, 2294.990676879883,
     1595.000877380371, -1736.7423973083496},
    {5, -0.842100363487619, -1.1561423206280093, -1.5386236951046668, 0.3, 0.3, 0.4760095594851359,
     0.10566051125388598, -109.52096581459045, 108.56755542755127, 81.38368105888367,
     -82.11447191238403},
    {6, 2.3771854168685707, 1.850943523670109, 2.199760462625628, -0.08723791189467711,
     1.1778406268169808, -0.401535576494626, -0.39175702880464125, -551.7305278778076,
     554.1325750350952, 441.7339506149292, -387.31736183166504},
    {7, -0.726600631526285, -0.32311497547910983, 0.3052884211612126, 0.33570855589249327, 0.3,
     -0.899843011364071, -0.5117756287808821, -2.9527647234499454, 2.211924284696579,
     1.5797699689865112, -2.2921308018267155},
    {8, 1.4752280794936636, -0.6673964186248553, 0.021323959647917334, -1.0822944876273517, 0.3,
     0.1480550658778914, -0.27817066925246725, -17.054567635059357, 18.678064912557602,
     14.08036857843399, -12.707925409078598},
    {9, -2.2720983397472008, -0.0784572615313972, 0.9121592831468455, -1.0796524713859372, 0.3,
     -0.5934128346542802, 0.9889130547497813, -7.119404591619968, 4.765567392110825,
     3.3598253950476646, -5.550184890627861},
    {10, 1.1372312390675487, -0.03070881767303435, -1.8912569352053858, 2.9439007178842367, 0.3,
     -0.33627917185761746, 0.03690864555587736, -1.8811755515635014, 2.9509215466678143,
     2.413638688623905, -1.2089222148060799},
    {11, 1.711955197521851, -0.8025215347276742, 2.0212350453682317, 0.1609069178688758, 0.3,
     0.5656315561913048, -0.043968187745172305, -1.0369105227291584, 2.743577741086483,
     2.2757132463157177, -0.5584700703620911},
    {12, -0.6332201856322515, -1.2920177363868015, 1.3898379541623314, 0.7417860152907094, 0.3,
     0.7734431032284004, -0.009164664878323237, -843.6706199645996, 842.9574699401855,
     631.9450206756592, -632.4983158111572},
    {13, 0.6878689808435348, 1.8347855710893812, -0.13579661954822786, 0.36696550420227236, 0.3,
     -0.044617729414380136, -0.6409110336495749, -3.600743070244789, 4.164695672690868,
     3.3167173340916634, -2.5049319863319397},
    {14, 2.8253988831228014, 1.7593974479666779, -1.4878518987604685, -0.3365239778120075, 0.3,
     0.34858319431080464, -0.8545693062794297, -3.0535522177815437, 5.879486858844757,
     4.7609236761927605, -1.9360605627298355},
    {15, 1.3479884909123143, -1.017054094301935, 0.8219352380245173, 0.7656258524534536, 0.3,
     -0.207180841417125, 0.6330795977681243, -4.384921170771122, 5.723439298570156,
     4.467783182859421, -3.11032435297966},
    {16, 0.49000006003018104, -1.9489363705162779, 2.4952118371878402, -1.0152002515926595, 0.3,
     -0.43229995745055194, 0.3524197952048209, -1.0835576448589563, 1.5677450839430094,
     1.2417300771921873, -0.7459174003452063},
    {17, 1.5781942865706267, 0.057737540027394285, 1.4892489603252663, 2.000922672251936, 0.3,
     0.8118879674174451, -0.450516901886058, -5.175256431102753, 6.651554606854916,
     5.273249082267284, -3.5931586921215057},
    {18, -2.220137334052785, 1.8598674669608615, 0.9786033063227153, 0.8809418989592812, 0.3,
     -0.8216157386375385, 0.7999577503199027, -3776.511863708496, 5525.426483154297,
     2613.1952590942383, -4360.348007202148},
};

void BM_DensityEveryFormula(benchmark::State& state) {
  const EveryFormulaOrbit& o = kEveryFormula[state.range(0) - 1];
  const bool gradient = state.range(1) != 0;
  const int threads = state.range(2) == 0 ? UsableProcessors() : static_cast<int>(state.range(2));
  const int way = static_cast<int>(state.range(3));
  constexpr std::int32_t kPerOrbit = 1'000'000;
  ParameterSet p =
      ParametersOf(BenchOrbitOf(1), gradient ? kPlotDensityGradient : kPlotDensitySimple, 2,
                   8 * threads, kPerOrbit);
  p.m_formula = std::string(FormulaLabel(o.id));
  p.m_a = o.a;
  p.m_b = o.b;
  p.m_c = o.c;
  p.m_d = o.d;
  p.m_e = o.e;
  p.m_initialX = o.x;
  p.m_initialY = o.y;
  p.m_left = o.left;
  p.m_right = o.right;
  p.m_top = o.top;
  p.m_bottom = o.bottom;
  p.m_width = 1920;
  p.m_height = 1080;
  RunPassWay(state, p, threads, way, std::int64_t{kPerOrbit} * 8 * threads);
}
BENCHMARK(BM_DensityEveryFormula)
    ->Apply([](benchmark::internal::Benchmark* b) {
      // The two passes of a case one after the other.
      for (int formula = 1; formula <= 18; ++formula) {
        for (const int gradient : {0, 1}) {
          for (const int threads : {0, 1}) {
            for (const int way : {0, 1}) b->Args({formula, gradient, threads, way});
          }
        }
      }
    })
    ->ArgNames({"formula", "gradient", "threads", "way"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The orbits of a group: formula F with 16 orbits of 1,000,000 steps on
// one thread, 1920 x 1080 at oversample 2, stepped in groups of at most 8
// or of 16 (the catalogue's densityGroup is chosen from this).
void BM_DensityGroupSize(benchmark::State& state) {
  const int formula = static_cast<int>(state.range(0));
  const bool gradient = state.range(1) != 0;
  const int group = static_cast<int>(state.range(2));
  constexpr std::int32_t kPerOrbit = 1'000'000;
  ParameterSet p =
      ParametersOf(BenchOrbitOf(formula), gradient ? kPlotDensityGradient : kPlotDensitySimple, 2,
                   16, kPerOrbit);
  p.m_width = 1920;
  p.m_height = 1080;
  DensityGrid grid;
  grid.Reset(p);
  densitypass::PassOptions options;
  options.groupOrbits = group;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        densitypass::AccumulateDensityWith(p, grid, kFirstFormula, {}, 1, {}, options));
  }
  SetPerIteration(state, std::int64_t{kPerOrbit} * 16);
}
BENCHMARK(BM_DensityGroupSize)
    ->Apply([](benchmark::internal::Benchmark* b) {
      for (const int formula : {1, 3, 2, 5, 9, 18}) {
        for (const int gradient : {0, 1}) {
          for (const int group : {8, 16}) b->Args({formula, gradient, group});
        }
      }
    })
    ->ArgNames({"formula", "gradient", "group"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void LanesArgs(benchmark::internal::Benchmark* b) {
  for (const int formula : {1, 3, 2, 5, 9, 18}) {
    for (const int gradient : {0, 1}) {
      for (const int threads : {0, 1}) {
        for (const int way : {0, 1}) b->Args({formula, gradient, threads, way});
      }
    }
  }
  // The scaling curve, formula 1 "Density (Simple)", both passes.
  const int all = UsableProcessors();
  for (const int t : {2, 4, 8}) {
    if (t < all) {
      for (const int way : {0, 1}) b->Args({1, 0, t, way});
    }
  }
  // The other ways, on all threads and on one.
  for (const int formula : {1, 3, 2}) {
    for (const int gradient : {0, 1}) {
      for (const int threads : {0, 1}) {
        for (const int way : {2, 3, 4}) b->Args({formula, gradient, threads, way});
      }
    }
  }
  b->ArgNames({"formula", "gradient", "threads", "way"})
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
}
BENCHMARK(BM_DensityLanes)->Apply(LanesArgs);

// The time a cache line takes to move from one processor to another: two
// threads hand a counter back and forth, and a round trip is two moves.
// Orbits that share a grid pay this whenever one adds to a line another
// has just written; it is why the cheap formulas scale least.
void BM_LineBetweenProcessors(benchmark::State& state) {
  struct alignas(64) Line {
    std::atomic<std::int64_t> value{0};
  };
  Line line;
  std::atomic<bool> quit{false};
  std::thread other([&] {
    std::int64_t seen = 0;
    while (!quit.load(std::memory_order_relaxed)) {
      const std::int64_t v = line.value.load(std::memory_order_acquire);
      if (v != seen && v % 2 == 1) {
        line.value.store(v + 1, std::memory_order_release);
        seen = v + 1;
      }
    }
  });
  std::int64_t next = 1;
  for (auto _ : state) {
    line.value.store(next, std::memory_order_release);
    while (line.value.load(std::memory_order_acquire) != next + 1) {
    }
    next += 2;
  }
  quit.store(true);
  other.join();
  state.counters["ns/move"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * 2.0,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_LineBetweenProcessors)->UseRealTime();

// The counts of a real 1920 x 1080 pass at oversample 2, made once.
const DensityGrid& LargeGrid(bool gradient) {
  static DensityGrid grids[2];
  DensityGrid& grid = grids[gradient ? 1 : 0];
  if (grid.Empty()) {
    ParameterSet p = ParametersOf(
        BenchOrbitOf(1), gradient ? kPlotDensityGradient : kPlotDensitySimple, 2, 16, 2'000'000);
    p.m_width = 1920;
    p.m_height = 1080;
    p.m_spread = 1.0;
    grid.Reset(p);
    AccumulateDensity(p, grid, kFirstFormula);
  }
  return grid;
}

void BM_Retone(benchmark::State& state) {
  const bool gradient = state.range(0) != 0;
  const int threads = static_cast<int>(state.range(1));
  const DensityGrid& grid = LargeGrid(gradient);
  ParameterSet p;
  p.m_plotMode = std::string(gradient ? kPlotDensityGradient : kPlotDensitySimple);
  p.m_width = 1920;
  p.m_height = 1080;
  p.m_oversample = 2;
  PixelBuffer pixels(static_cast<std::size_t>(1920) * 1080);
  double gamma = 1.0;
  for (auto _ : state) {
    p.m_gamma = gamma;  // a new tone every time, as a slider gives
    gamma = gamma < 9.0 ? gamma + 0.25 : 1.0;
    ToneDensity(grid, p, pixels, threads);
    benchmark::ClobberMemory();
  }
  state.SetLabel(std::string(p.m_plotMode) +
                 (threads == 0 ? ", all threads" : ", " + std::to_string(threads) + " thread"));
}
BENCHMARK(BM_Retone)
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({1, 1})
    ->ArgNames({"gradient", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The window's live tone while a pass runs: a 1920 x 1080 pass at
// oversample 2 of formula 1 counts on every thread of the pool (8 orbits
// each) while this thread tones the grid, with the counts the pass's
// threads still hold in their own arrays added, as the view does on its
// refresh timer. It should take under 10 ms.
void BM_RetoneDuringPass(benchmark::State& state) {
  const bool gradient = state.range(0) != 0;
  densitypass::PassOptions options;
  if (state.range(1) == 0) options = BandLockedPass();  // way 0: the pass before
  const int threads = ThreadPool::Shared().ThreadCount();
  ParameterSet p =
      ParametersOf(BenchOrbitOf(1), gradient ? kPlotDensityGradient : kPlotDensitySimple, 2,
                   8 * threads, 2'000'000'000);
  p.m_width = 1920;
  p.m_height = 1080;
  DensityGrid grid;
  grid.Reset(p);
  std::atomic<bool> done{false};
  std::atomic<std::int64_t> counted{0};
  std::thread pass([&] {
    densitypass::AccumulateDensityWith(
        p, grid, kFirstFormula,
        [&](std::int64_t n, std::int64_t) {
          counted.store(n, std::memory_order_relaxed);
          return !done.load(std::memory_order_relaxed);
        },
        0, {}, options);
  });
  // Until every thread has counted a while into its array.
  while (counted.load(std::memory_order_relaxed) <
         std::int64_t{threads} * 8 * 4 * kProgressInterval) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  PixelBuffer pixels(static_cast<std::size_t>(1920) * 1080);
  const bool live = grid.Live() != nullptr;
  for (auto _ : state) {
    ToneDensity(grid, p, pixels);
    benchmark::ClobberMemory();
  }
  done.store(true);
  pass.join();
  state.SetLabel(std::string(gradient ? "Gradient" : "Simple") +
                 (live ? ", arrays read" : ", no arrays"));
}
BENCHMARK(BM_RetoneDuringPass)
    ->Args({0, 1})
    ->Args({1, 1})
    ->Args({0, 0})
    ->Args({1, 0})
    ->ArgNames({"gradient", "way"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The work of the live tone alone, on this one thread with nothing else
// running: the grid of BM_Retone with 15 threads' arrays holding counts
// where the grid has them, as they would midway through a pass. The
// during-pass time above shares this work out among the pass's threads.
void BM_RetoneLiveWork(benchmark::State& state) {
  const bool gradient = state.range(0) != 0;
  constexpr int kThreads = 15;
  auto& grid = const_cast<DensityGrid&>(LargeGrid(gradient));
  ParameterSet p;
  p.m_plotMode = std::string(gradient ? kPlotDensityGradient : kPlotDensitySimple);
  p.m_width = 1920;
  p.m_height = 1080;
  p.m_oversample = 2;
  {
    const std::shared_ptr<densitypass::CountSlots> slots =
        densitypass::CountSlots::Acquire(grid, kThreads);
    const densitypass::PackedLayout& layout = slots->Layout();
    for (int t = 0; t < kThreads; ++t) {
      void* a = slots->Array(t);
      if (a == nullptr) {
        state.SkipWithError("no room for the arrays");
        return;
      }
      for (std::size_t i = 0; i < slots->Elements(); ++i) {
        if (gradient) {
          const std::uint64_t* block = grid.Blocks() + i * grid.BlockWords();
          if (block[0] + block[1] + block[2] + block[3] == 0) continue;
          const std::uint64_t hits = 1 + (i + static_cast<std::size_t>(t)) % (layout.most - 1);
          static_cast<std::uint64_t*>(a)[i] =
              hits * (layout.cellIncrement[i % 4] + layout.Colour(0x405060));
        } else if (grid.Counts()[i] != 0) {
          static_cast<std::uint8_t*>(a)[i] =
              static_cast<std::uint8_t>(grid.Counts()[i] + static_cast<std::uint32_t>(t));
        }
      }
    }
    grid.SetLive(slots);
  }
  PixelBuffer pixels(static_cast<std::size_t>(1920) * 1080);
  for (auto _ : state) {
    ToneDensity(grid, p, pixels, 1);
    benchmark::ClobberMemory();
  }
  grid.SetLive(nullptr);  // the arrays are freed with the slots
  state.SetLabel(gradient ? "Gradient" : "Simple");
}
BENCHMARK(BM_RetoneLiveWork)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("gradient")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Screening the candidates of the gallery and of --random: a block of 32
// random candidates of formula F one at a time (lanes:0) and stepped
// together in lanes (lanes:1), as the search screens them; items/s is
// candidates per second on one thread.
void BM_ScreenInLanes(benchmark::State& state) {
  ParameterSet base;
  base.m_formula = std::string(FormulaLabel(static_cast<int>(state.range(0))));
  const bool lanes = state.range(1) != 0;
  constexpr int kBlock = 32;
  std::vector<ParameterSet> candidates(kBlock);
  std::vector<Screening> screenings(kBlock);
  std::uint64_t index = 0;
  for (auto _ : state) {
    for (ParameterSet& p : candidates) p = RandomCandidate(base, 12345, index++);
    if (lanes) {
      ScreenCandidates(candidates, screenings);
    } else {
      for (int i = 0; i < kBlock; ++i) screenings[i] = ScreenCandidate(candidates[i]);
    }
    benchmark::DoNotOptimize(screenings.data());
  }
  state.SetItemsProcessed(state.iterations() * kBlock);
  state.SetLabel(base.m_formula);
}
BENCHMARK(BM_ScreenInLanes)
    ->ArgsProduct({benchmark::CreateDenseRange(1, kFormulaCount, 1), {0, 1}})
    ->ArgNames({"formula", "lanes"})
    ->Unit(benchmark::kMillisecond);

// Runs the probe on one pass and returns its peak resident size in KiB, or
// -1 if it could not be run.
long ProbePeak(const std::vector<std::string>& args) {
  int out[2];
  if (::pipe(out) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::vector<std::string> all = {PLIVET_DENSITY_PROBE};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (spawned != 0) {
    ::close(out[0]);
    return -1;
  }
  std::string text;
  char buffer[256];
  for (ssize_t got; (got = ::read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, got);
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return std::stol(text);
}

// threads (0: all), iterations per orbit, orbits.
void BM_DensityPeakMemory(benchmark::State& state) {
  const std::string threads = std::to_string(state.range(0));
  const std::string iterations = std::to_string(state.range(1));
  const std::string orbits = std::to_string(state.range(2));
  long peak = -1;
  for (auto _ : state) {
    peak = ProbePeak({"1920", "1080", "2", "gradient", iterations, orbits, threads});
    if (peak < 0) {
      state.SkipWithError("the probe could not be run");
      return;
    }
  }
  state.counters["peak_MiB"] = static_cast<double>(peak) / 1024.0;
  state.counters["threads"] = state.range(0) == 0 ? UsableProcessors() : state.range(0);
}
void MemoryArgs(benchmark::internal::Benchmark* b) {
  const int all = UsableProcessors();
  for (const int t : {1, 2, 4, 8}) {
    if (t <= all) b->Args({t, 200'000, 64});
  }
  b->Args({0, 200'000, 64});
  // Flat as the iterations grow: one thread, one orbit.
  for (const int n : {100'000, 1'000'000, 10'000'000}) b->Args({1, n, 1});
  b->ArgNames({"threads", "steps", "orbits"})
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->Iterations(1);
}
BENCHMARK(BM_DensityPeakMemory)->Apply(MemoryArgs);

}  // namespace
