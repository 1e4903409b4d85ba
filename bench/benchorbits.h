// The orbits the benchmarks run, and the parameter sets made from them.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/formula.h"
#include "engine/parameterset.h"

struct BenchOrbit {
  int id;
  double a, b, c, d, e;
  double extent;  // the window is -extent to extent on both axes
};

// Found by trying parameter sets and keeping ones whose 2,000,000-point
// orbit stays finite and falls almost entirely inside the window.
inline constexpr BenchOrbit kBenchOrbits[] = {
    {1, 0.1, 1.8, 0.1, 0.3, 0.3, 20.0},  {2, -0.5, 2.5, -0.9, 0.3, 0.3, 5.0},
    {3, 0.3, 0.3, 0.3, 0.3, 0.3, 50.0},  {5, -0.2, 0.4, 0.1, 0.3, 0.3, 10.0},
    {9, -1.7, 0.3, 0.0, 0.7, 0.3, 10.0}, {18, -0.3, 0.4, -0.9, -1.8, 0.3, 20.0},
};

// The orbit of formula `id`; formula 1's for one not in the table.
inline const BenchOrbit& BenchOrbitOf(int id) {
  for (const BenchOrbit& o : kBenchOrbits) {
    if (o.id == id) return o;
  }
  return kBenchOrbits[0];
}

// The orbit's formula and parameters from (0.1, -0.05), its window at
// 800 x 600, in `mode`.
inline ParameterSet BenchParameters(const BenchOrbit& o, std::string_view mode,
                                    std::int32_t iterations) {
  ParameterSet p;
  p.m_formula = std::string(FormulaLabel(o.id));
  p.m_plotMode = std::string(mode);
  p.m_a = o.a;
  p.m_b = o.b;
  p.m_c = o.c;
  p.m_d = o.d;
  p.m_e = o.e;
  p.m_initialX = 0.1;
  p.m_initialY = -0.05;
  p.m_iterations = iterations;
  p.m_left = p.m_bottom = -o.extent;
  p.m_right = p.m_top = o.extent;
  p.m_width = 800;
  p.m_height = 600;
  return p;
}

// Items per second, and the counter time/iter, for `perRun` iterations of
// the orbit in each run of the benchmark.
inline void SetPerIteration(benchmark::State& state, std::int64_t perRun) {
  state.SetItemsProcessed(state.iterations() * perRun);
  state.counters["time/iter"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * static_cast<double>(perRun),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
