// The AVX2 path of smoothing.h: eight floats to a register. Compiled for
// AVX2 only inside the target region (no FMA: a fused step would round
// differently), and called only where the processor has it.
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
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

namespace smoothing {
namespace avx2 {

constexpr std::size_t kLanes = 8;
#include "engine/smoothingkernel.inc"

}  // namespace avx2

void SpreadPieceAvx2(const PieceJob& job) { avx2::SpreadPieceOf(job); }

}  // namespace smoothing

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#else

namespace smoothing {
void SpreadPieceAvx2(const PieceJob& job) { SpreadPiecePlain(job); }
}  // namespace smoothing

#endif
