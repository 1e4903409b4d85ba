// The plain path of smoothing.h: four floats to a vector, which are SSE
// registers on x86-64 and what the processor has elsewhere.
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/smoothing.h"
#include "engine/tonemap.h"

namespace smoothing {
namespace plain {

constexpr std::size_t kLanes = 4;
#include "engine/smoothingkernel.inc"

}  // namespace plain

void SpreadPiecePlain(const PieceJob& job) { plain::SpreadPieceOf(job); }

}  // namespace smoothing
