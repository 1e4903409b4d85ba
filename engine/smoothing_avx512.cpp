// The AVX-512 path of smoothing.h: sixteen floats to a register. Compiled
// for AVX-512 only inside the target region, and called only where the
// processor has it. The target brings FMA with it; the build's
// -ffp-contract=off keeps every multiply and add apart.
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/smoothing.h"
#include "engine/tonemap.h"

#if defined(__x86_64__)

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx512f"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx512f")
#endif

namespace smoothing {
namespace avx512 {

constexpr std::size_t kLanes = 16;
#include "engine/smoothingkernel.inc"

}  // namespace avx512

void SpreadPieceAvx512(const PieceJob& job) { avx512::SpreadPieceOf(job); }

}  // namespace smoothing

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#else

namespace smoothing {
void SpreadPieceAvx512(const PieceJob& job) { SpreadPiecePlain(job); }
}  // namespace smoothing

#endif
