// The AVX-512 path of densitylanes.h: eight orbits to a register, up to
// two registers. Compiled for AVX-512 only inside the target region, and
// called only where the processor has it. The target brings FMA with it;
// the build's -ffp-contract=off keeps every multiply and add apart.
#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "engine/densitycounts.h"
#include "engine/densitylanes.h"
#include "engine/densityorbit.h"

#if defined(__x86_64__)

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx512f"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx512f")
#endif

namespace densitypass {
namespace avx512 {

inline double LaneSqrt(double v) { return std::sqrt(v); }
inline Lanes4 LaneSqrt(Lanes4 v) { return _mm256_sqrt_pd(v); }
inline unsigned LaneBits(Mask4 m) {
  return static_cast<unsigned>(_mm256_movemask_pd(_mm256_castsi256_pd((__m256i)m)));
}
inline void PackLanes(Keys4 keys, unsigned bits, std::uint32_t* out) {
  const __m128i order = _mm_load_si128(reinterpret_cast<const __m128i*>(kPackOrders.order[bits]));
  const __m128 packed = _mm_permutevar_ps(_mm_castsi128_ps((__m128i)keys), order);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_castps_si128(packed));
}
// (The masked form: the plain one trips a false warning in GCC 12's header.)
inline Lanes8 LaneSqrt(Lanes8 v) { return _mm512_maskz_sqrt_pd(0xFF, v); }

#include "engine/densitylaneskernel.inc"

}  // namespace avx512

bool CountGroupAvx512(Shared& s, int first, int count, SinkKind kind, void* sink) {
  for (int done = 0; done < count;) {
    const int n = std::min(count - done, 16);
    bool finished;
    if (n <= 2) {
      finished = CountGroupPlain(s, first + done, n, kind, sink);
    } else if (n <= 4) {
      finished = avx512::CountGroupAs<Lanes4, 1>(s, first + done, n, kind, sink);
    } else if (n <= 8) {
      finished = avx512::CountGroupAs<Lanes8, 1>(s, first + done, n, kind, sink);
    } else {
      finished = avx512::CountGroupAs<Lanes8, 2>(s, first + done, n, kind, sink);
    }
    if (!finished) return false;
    done += n;
  }
  return true;
}

}  // namespace densitypass

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#else

namespace densitypass {
bool CountGroupAvx512(Shared& s, int first, int count, SinkKind kind, void* sink) {
  return CountGroupPlain(s, first, count, kind, sink);
}
}  // namespace densitypass

#endif
