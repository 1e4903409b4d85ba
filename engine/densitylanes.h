// Several orbits of a density pass stepped together: a thread runs a group
// of orbits in the lanes of vector registers (4 doubles to an AVX2
// register, 8 to an AVX-512 one), or interleaved in plain doubles, so that
// the steps of different orbits overlap instead of waiting on each other.
// A lane does the same IEEE operations in the same order as one orbit on
// its own; the library's functions (sin, pow, ...) are called once per
// lane. The counts are therefore the same bits on every path. Not part of
// the engine's interface.
#pragma once

#include <cstdint>

#include "engine/densitypass.h"

namespace densitypass {

typedef double Lanes4 __attribute__((vector_size(32)));
typedef double Lanes8 __attribute__((vector_size(64)));
// Four lanes' comparison results (0 or all ones) and their 32-bit keys.
typedef std::int64_t Mask4 __attribute__((vector_size(32)));
typedef std::uint32_t Keys4 __attribute__((vector_size(16)));

// For each set of four lanes (bit j: lane j), the lanes of the set first,
// in order, then the rest: the order that packs the lanes of a set to the
// front of a register.
struct PackOrders {
  alignas(16) std::uint32_t order[16][4];
};
constexpr PackOrders MakePackOrders() {
  PackOrders t{};
  for (unsigned bits = 0; bits < 16; ++bits) {
    int k = 0;
    for (unsigned j = 0; j < 4; ++j) {
      if ((bits >> j) & 1u) t.order[bits][k++] = j;
    }
    for (unsigned j = 0; j < 4; ++j) {
      if (!((bits >> j) & 1u)) t.order[bits][k++] = j;
    }
  }
  return t;
}
inline constexpr PackOrders kPackOrders = MakePackOrders();

// The fastest set this processor has; the plain one when the environment
// sets PLIVET_DENSITY_PLAIN=1.
LaneSet ChosenLaneSet();
// The set a pass of formula `id` takes when `threads` threads count:
// ChosenLaneSet, but AVX-512 on one thread for the formulas measured
// faster so, where the processor has it and the plain set is not asked
// for. A lone thread's pass waits on the grid's lines, and half as many
// instructions a step leave room for more of them on their way; formulas
// 7 and 8 were slower with it, and on every thread AVX2 is the faster.
LaneSet PassLaneSet(int threads, FormulaId id);
// The orbits a group of `set` holds at most, for formula `id`.
int GroupOrbits(LaneSet set, FormulaId id);

// The sink a group's hits go to: a HitSink<kind> straight into the grid (a
// pass on one thread), or a CompactSink<kind>, for the pass's DensityKind.
enum class SinkKind { kDirect, kCompact };

// Runs orbits [first, first + count) of the pass together, their hits into
// `sink` (of `kind`, for the pass's mode); false if the pass was stopped.
bool CountGroup(LaneSet set, Shared& s, int first, int count, SinkKind kind, void* sink);

// Candidates of one formula for screening (engine/screening.h), stepped
// together as each alone would be. escapedAt[c] is the number of candidate
// c's first point beyond `far` (or not finite), counting from 1;
// cyclePeriod[c] the period Brent's search found; both 0 when it ran all
// `steps` points, and then `done` is called with them.
struct ScreenLaneJob {
  const StepConstants* constants;
  const double* x0;
  const double* y0;
  int count;
  int steps;
  double far;
  double* xs;  // room for ScreenLaneCount rows of `steps` points
  double* ys;
  std::int64_t* escapedAt;
  std::int64_t* cyclePeriod;
  void (*done)(void* context, int candidate, const double* xs, const double* ys);
  void* context;
};
// The candidates `set` steps together.
int ScreenLaneCount(LaneSet set);
void ScreenLanes(LaneSet set, FormulaId id, const ScreenLaneJob& job);
void ScreenLanesPlain(FormulaId id, const ScreenLaneJob& job);
void ScreenLanesAvx2(FormulaId id, const ScreenLaneJob& job);

bool CountGroupPlain(Shared& s, int first, int count, SinkKind kind, void* sink);
bool CountGroupAvx2(Shared& s, int first, int count, SinkKind kind, void* sink);
bool CountGroupAvx512(Shared& s, int first, int count, SinkKind kind, void* sink);

}  // namespace densitypass
