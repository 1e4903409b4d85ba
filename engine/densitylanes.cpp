/*
 * Chooses at run time which lane code counts or screens orbits, and hands the work to it. The
 * choice rests on the processor's features and one environment variable. The two dispatchers take
 * a set as an argument and test the processor again, so a set it lacks ends in the plain code.
 */
#include "engine/densitylanes.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "engine/formula.h"

namespace densitypass {

bool LaneSetAvailable(LaneSet set) {
#if defined(__x86_64__)
  switch (set) {
    case LaneSet::kPlain:
      return true;
    case LaneSet::kAvx2:
      return __builtin_cpu_supports("avx2");
    case LaneSet::kAvx512:
      return __builtin_cpu_supports("avx512f");
  }
  return false;
#else
  return set == LaneSet::kPlain;
#endif
}

bool PlainLanesAsked() {
  const char* plain = std::getenv("PLIVET_DENSITY_PLAIN");
  return plain != nullptr && std::strcmp(plain, "1") == 0;
}

LaneSet ChosenLaneSet() {
  // Worked out on the first call and kept: a later change to the environment has no effect.
  static const LaneSet chosen = [] {
    if (PlainLanesAsked()) return LaneSet::kPlain;
    if (LaneSetAvailable(LaneSet::kAvx2)) return LaneSet::kAvx2;
    return LaneSet::kPlain;
  }();
  return chosen;
}

LaneSet PassLaneSet(int threads, FormulaId id) {
  // The formulas whose one-thread pass was faster in AVX-512 lanes
  // (BM_DensityEveryFormula).
  constexpr std::uint32_t kWider =
      1u << 1 | 1u << 10 | 1u << 11 | 1u << 12 | 1u << 13 | 1u << 16 | 1u << 17;
  // Bit `id` answers for formula `id`: 10 gives 1, 7 gives 0. The range test comes first, so an id
  // below 1 never reaches the shift.
  const bool wider = id >= 1 && id <= kFormulaCount && ((kWider >> id) & 1u) != 0;
  const LaneSet chosen = ChosenLaneSet();
  // Requiring kAvx2 here keeps a plain set the environment asked for from being widened.
  if (threads == 1 && wider && chosen == LaneSet::kAvx2 && LaneSetAvailable(LaneSet::kAvx512)) {
    return LaneSet::kAvx512;
  }
  return chosen;
}

int GroupOrbits(LaneSet set, FormulaId id) {
  switch (set) {
    case LaneSet::kPlain:
      return 4;
    case LaneSet::kAvx2:
    case LaneSet::kAvx512:
      // Ids count from 1, the table from 0.
      return id >= 1 && id <= kFormulaCount
                 ? kFormulas[static_cast<std::size_t>(id - 1)].densityGroup
                 : 8;
  }
  return 4;
}

int ScreenLaneCount(LaneSet set) { return set == LaneSet::kPlain ? 4 : 8; }

void ScreenLanes(LaneSet set, FormulaId id, const ScreenLaneJob& job) {
  // kAvx512 screens in the AVX2 code too.
  if (set != LaneSet::kPlain && LaneSetAvailable(LaneSet::kAvx2)) {
    ScreenLanesAvx2(id, job);
  } else {
    ScreenLanesPlain(id, job);
  }
}

bool CountGroup(LaneSet set, Shared& s, int first, int count, SinkKind kind, void* sink) {
  // Every path gives the same counts, so falling back costs only speed.
  if (!LaneSetAvailable(set)) set = LaneSet::kPlain;
  switch (set) {
    case LaneSet::kAvx2:
      return CountGroupAvx2(s, first, count, kind, sink);
    case LaneSet::kAvx512:
      return CountGroupAvx512(s, first, count, kind, sink);
    case LaneSet::kPlain:
      break;
  }
  return CountGroupPlain(s, first, count, kind, sink);
}

}  // namespace densitypass
