// The plain path of densitylanes.h: up to four orbits interleaved in plain
// doubles, on any processor.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "engine/densitycounts.h"
#include "engine/densitylanes.h"
#include "engine/densityorbit.h"

namespace densitypass {
namespace plain {

inline double LaneSqrt(double v) { return std::sqrt(v); }
// Only the vector lanes use these; plain doubles have a lane each.
template <class M>
unsigned LaneBits(M m) {
  std::int64_t lanes[4];
  std::memcpy(lanes, &m, sizeof lanes);
  unsigned bits = 0;
  for (int j = 0; j < 4; ++j) bits |= (lanes[j] != 0 ? 1u : 0u) << j;
  return bits;
}
template <class K>
void PackLanes(K keys, unsigned bits, std::uint32_t* out) {
  std::uint32_t lanes[4];
  std::memcpy(lanes, &keys, sizeof lanes);
  for (int j = 0; j < 4; ++j) out[j] = lanes[kPackOrders.order[bits][j]];
}

#include "engine/densitylaneskernel.inc"
#include "engine/densitylanesscreen.inc"

}  // namespace plain

bool CountGroupPlain(Shared& s, int first, int count, SinkKind kind, void* sink) {
  for (int done = 0; done < count;) {
    const int n = std::min(count - done, 4);
    const bool finished = n == 1   ? plain::CountGroupAs<double, 1>(s, first + done, n, kind, sink)
                          : n == 2 ? plain::CountGroupAs<double, 2>(s, first + done, n, kind, sink)
                                   : plain::CountGroupAs<double, 4>(s, first + done, n, kind, sink);
    if (!finished) return false;
    done += n;
  }
  return true;
}

void ScreenLanesPlain(FormulaId id, const ScreenLaneJob& job) {
  plain::ScreenGroupAs<double, 4>(id, job);
}

}  // namespace densitypass
