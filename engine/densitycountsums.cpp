// Sums of the per-thread arrays of a density pass (densitycounts.h): the
// bytes of "Density (Simple)" and the packed words of "Density (Gradient)",
// many arrays at a time, for the merge at the end of a pass and for the
// tone while it runs.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/densitycounts.h"

namespace densitypass {

namespace {

constexpr std::uint64_t kEvenBytes = 0x00FF00FF00FF00FFu;

std::uint64_t LoadWord(const std::uint64_t* w) { return __atomic_load_n(w, __ATOMIC_RELAXED); }

// Adds the even and odd bytes of `eight` to two words of four 16-bit lanes.
void AddToLanes(std::uint64_t eight, std::uint64_t* lanes) {
  lanes[0] += eight & kEvenBytes;
  lanes[1] += (eight >> 8) & kEvenBytes;
}

// Adds two words of lanes (as AddToLanes fills them) to 8 cells.
void AddLanes(const std::uint64_t* lanes, std::uint32_t* cell) {
  for (int j = 0; j < 4; ++j) {
    cell[2 * j] += static_cast<std::uint32_t>((lanes[0] >> (16 * j)) & 0xFFFF);
    cell[2 * j + 1] += static_cast<std::uint32_t>((lanes[1] >> (16 * j)) & 0xFFFF);
  }
}

// The bytes of 8 x kTileWords cells at word `k` of every array, lane by
// lane: `arrays` at most 256 at a time, so that no 16-bit lane overflows.
constexpr std::size_t kTileWords = 8;

// Adds `words` (at most kTileWords) words of bytes at `byteOffset` of
// every array to 8 x `words` cells, in lanes of 16 bits.
void SumWords(const std::vector<const void*>& arrays, std::size_t byteOffset, std::size_t words,
              bool empty, std::uint32_t* cell) {
  for (std::size_t first = 0; first < arrays.size(); first += 256) {
    const std::size_t last = std::min(arrays.size(), first + 256);
    std::uint64_t lanes[2 * kTileWords] = {};
    for (std::size_t a = first; a < last; ++a) {
      auto* eights = reinterpret_cast<std::uint64_t*>(
          static_cast<std::uint8_t*>(const_cast<void*>(arrays[a])) + byteOffset);
      for (std::size_t k = 0; k < words; ++k) {
        const std::uint64_t eight = LoadWord(eights + k);
        if (eight == 0) continue;
        if (empty) __atomic_store_n(eights + k, std::uint64_t{0}, __ATOMIC_RELAXED);
        AddToLanes(eight, lanes + 2 * k);
      }
    }
    for (std::size_t k = 0; k < words; ++k) AddLanes(lanes + 2 * k, cell + 8 * k);
  }
}

#if defined(__SSE2__)
void SumTile(const std::vector<const void*>& arrays, std::size_t byteOffset, bool empty,
             std::uint32_t* cell) {
  const __m128i zero = _mm_setzero_si128();
  for (std::size_t first = 0; first < arrays.size(); first += 256) {
    const std::size_t last = std::min(arrays.size(), first + 256);
    __m128i acc[kTileWords];
    for (__m128i& a : acc) a = zero;
    for (std::size_t a = first; a < last; ++a) {
      auto* words = reinterpret_cast<std::uint64_t*>(
          static_cast<std::uint8_t*>(const_cast<void*>(arrays[a])) + byteOffset);
      // A few lines on, which the processor's own prefetching does not see
      // coming over this many arrays.
      __builtin_prefetch(words + 64, 0, 0);
      for (std::size_t j = 0; j < kTileWords; ++j) {
        const std::uint64_t eight = LoadWord(words + j);
        if (empty && eight != 0) __atomic_store_n(words + j, std::uint64_t{0}, __ATOMIC_RELAXED);
        const __m128i v = _mm_cvtsi64_si128(static_cast<long long>(eight));
        acc[j] = _mm_add_epi16(acc[j], _mm_unpacklo_epi8(v, zero));
      }
    }
    for (std::size_t j = 0; j < kTileWords; ++j) {
      __m128i* out = reinterpret_cast<__m128i*>(cell + 8 * j);
      _mm_storeu_si128(out, _mm_add_epi32(_mm_loadu_si128(out), _mm_unpacklo_epi16(acc[j], zero)));
      _mm_storeu_si128(out + 1,
                       _mm_add_epi32(_mm_loadu_si128(out + 1), _mm_unpackhi_epi16(acc[j], zero)));
    }
  }
}
#else
void SumTile(const std::vector<const void*>& arrays, std::size_t byteOffset, bool empty,
             std::uint32_t* cell) {
  SumWords(arrays, byteOffset, kTileWords, empty, cell);
}
#endif

}  // namespace

void SumHeldBytes(const std::vector<const void*>& arrays, std::size_t from, std::size_t n,
                  bool empty, std::uint32_t* held) {
  const std::size_t head = std::min(n, (8 - from % 8) % 8);
  const std::size_t words = (n - head) / 8;
  const std::size_t tiles = words / kTileWords;
  // Cells off a word, one at a time.
  const auto oneByOne = [&](std::size_t begin, std::size_t end) {
    for (const void* array : arrays) {
      auto* bytes = static_cast<std::uint8_t*>(const_cast<void*>(array)) + from;
      for (std::size_t i = begin; i < end; ++i) {
        held[i] += Load(bytes[i]);
        if (empty) Put(bytes[i], std::uint8_t{0});
      }
    }
  };
  oneByOne(0, head);
  // Whole tiles, every array's words in registers.
  for (std::size_t t = 0; t < tiles; ++t) {
    const std::size_t cell = head + 8 * kTileWords * t;
    SumTile(arrays, from + cell, empty, held + cell);
  }
  // The words after the last tile.
  const std::size_t restCell = head + 8 * kTileWords * tiles;
  SumWords(arrays, from + restCell, words - tiles * kTileWords, empty, held + restCell);
  oneByOne(head + 8 * words, n);
}

namespace {

// Adds one pixel's summed words (as PackedSums::Add leaves them) to its
// block, as PackedSums::Unpack reads them, with the pixel's cells known.
template <int kParts, int kCells>
void AddSummedPixel(const PackedSums& sums, const std::uint64_t* acc, std::uint64_t* block,
                    std::size_t sumsOffset) {
  if (acc[kParts] == 0) return;
  // Stored one by one (release: the words were emptied first), as a reader
  // may be toning the grid. Every field, none or not: a branch a cell
  // costs more than the add.
  const auto add = [](std::uint64_t& to, std::uint64_t v) {
    std::atomic_ref<std::uint64_t>(to).store(Load(to) + v, std::memory_order_release);
  };
  std::uint64_t rest = acc[kParts];
  for (int c = 0; c + 1 < kCells; ++c) {
    const PackedSums::Field& f = sums.counts[c];
    const std::uint64_t n = (acc[f.part] >> f.shift) & f.mask;
    add(block[c], n);
    rest -= n;
  }
  add(block[kCells - 1], rest);
  for (int ch = 0; ch < 3; ++ch) {
    const PackedSums::Field& f = sums.sums[ch];
    add(block[sumsOffset + static_cast<std::size_t>(ch)], (acc[f.part] >> f.shift) & f.mask);
  }
}

#if defined(__SSE2__)
// The pixels of SumHeldWordsIn four at a time, two to a register, every
// array's words summed in registers; returns the pixels done.
template <int kParts, int kCells>
std::size_t SumWordTiles(const PackedSums& sums, const std::vector<const void*>& arrays,
                         std::size_t from, std::size_t n, bool empty, std::uint64_t* blocks,
                         std::size_t words, std::size_t sumsOffset) {
  constexpr std::size_t kStride = kParts + 1;
  constexpr std::size_t kTile = 4;
  const std::size_t tiled = n / kTile * kTile;
  __m128i mask[kParts];
  for (int part = 0; part < kParts; ++part) {
    mask[part] = _mm_set1_epi64x(static_cast<long long>(sums.partMask[part]));
  }
  const __m128i shift = _mm_cvtsi32_si128(sums.totalShift);
  const __m128i zero = _mm_setzero_si128();
  for (std::size_t t = 0; t < tiled; t += kTile) {
    for (std::size_t first = 0; first < arrays.size(); first += sums.batch) {
      const std::size_t last = std::min(arrays.size(), first + sums.batch);
      // Parts 0 to 2 and the total, for pixels 0 and 1 (a) and 2 and 3 (b).
      __m128i p0a = zero, p0b = zero, p1a = zero, p1b = zero, p2a = zero, p2b = zero;
      __m128i ta = zero, tb = zero;
      for (std::size_t a = first; a < last; ++a) {
        auto* held = static_cast<std::uint64_t*>(const_cast<void*>(arrays[a])) + from + t;
        // The lines a few tiles on, which the processor's own prefetching
        // does not see coming over this many arrays.
        __builtin_prefetch(held + 64, 0, 0);
        const std::uint64_t w0 = LoadWord(held);
        const std::uint64_t w1 = LoadWord(held + 1);
        const std::uint64_t w2 = LoadWord(held + 2);
        const std::uint64_t w3 = LoadWord(held + 3);
        if (empty && (w0 | w1 | w2 | w3) != 0) {
          for (int i = 0; i < 4; ++i)
            __atomic_store_n(held + i, std::uint64_t{0}, __ATOMIC_RELAXED);
        }
        const __m128i va = _mm_set_epi64x(static_cast<long long>(w1), static_cast<long long>(w0));
        const __m128i vb = _mm_set_epi64x(static_cast<long long>(w3), static_cast<long long>(w2));
        p0a = _mm_add_epi64(p0a, _mm_and_si128(va, mask[0]));
        p0b = _mm_add_epi64(p0b, _mm_and_si128(vb, mask[0]));
        p1a = _mm_add_epi64(p1a, _mm_and_si128(va, mask[1]));
        p1b = _mm_add_epi64(p1b, _mm_and_si128(vb, mask[1]));
        if constexpr (kParts == 3) {
          p2a = _mm_add_epi64(p2a, _mm_and_si128(va, mask[2]));
          p2b = _mm_add_epi64(p2b, _mm_and_si128(vb, mask[2]));
        }
        ta = _mm_add_epi64(ta, _mm_srl_epi64(va, shift));
        tb = _mm_add_epi64(tb, _mm_srl_epi64(vb, shift));
      }
      alignas(16) std::uint64_t out[4][kTile];
      const __m128i* const parts[4][2] = {{&p0a, &p0b}, {&p1a, &p1b}, {&p2a, &p2b}, {&ta, &tb}};
      for (std::size_t k = 0; k < kStride; ++k) {
        const std::size_t from = k == kParts ? 3 : k;
        _mm_store_si128(reinterpret_cast<__m128i*>(out[k]), *parts[from][0]);
        _mm_store_si128(reinterpret_cast<__m128i*>(out[k] + 2), *parts[from][1]);
      }
      for (std::size_t i = 0; i < kTile; ++i) {
        std::uint64_t one[kStride];
        for (std::size_t k = 0; k < kStride; ++k) one[k] = out[k][i];
        AddSummedPixel<kParts, kCells>(sums, one, blocks + (t + i) * words, sumsOffset);
      }
    }
  }
  return tiled;
}
#endif

template <int kParts, int kCells>
void SumHeldWordsIn(const PackedSums& sums, const std::vector<const void*>& arrays,
                    std::size_t from, std::size_t n, bool empty, std::uint64_t* blocks,
                    std::size_t words, std::size_t sumsOffset, std::vector<std::uint64_t>& packed) {
  constexpr std::size_t kStride = kParts + 1;
  std::size_t done = 0;
#if defined(__SSE2__)
  done = SumWordTiles<kParts, kCells>(sums, arrays, from, n, empty, blocks, words, sumsOffset);
#endif
  // The pixels after the last tile.
  const std::size_t rest = n - done;
  packed.assign(rest * kStride, 0);
  for (std::size_t first = 0; rest != 0 && first < arrays.size(); first += sums.batch) {
    const std::size_t last = std::min(arrays.size(), first + sums.batch);
    std::fill(packed.begin(), packed.end(), 0);
    for (std::size_t a = first; a < last; ++a) {
      auto* held = static_cast<std::uint64_t*>(const_cast<void*>(arrays[a])) + from + done;
      for (std::size_t i = 0; i < rest; ++i) {
        const std::uint64_t w = Load(held[i]);
        if (w == 0) continue;
        if (empty) Put(held[i], std::uint64_t{0});
        sums.Add<kParts>(w, packed.data() + i * kStride);
      }
    }
    for (std::size_t i = 0; i < rest; ++i) {
      AddSummedPixel<kParts, kCells>(sums, packed.data() + i * kStride, blocks + (done + i) * words,
                                     sumsOffset);
    }
  }
}

}  // namespace

void SumHeldWords(const PackedSums& sums, const std::vector<const void*>& arrays, std::size_t from,
                  std::size_t n, bool empty, std::uint64_t* blocks, std::size_t words,
                  std::size_t sumsOffset, std::vector<std::uint64_t>& packed) {
  const auto in = [&]<int kParts, int kCells>() {
    SumHeldWordsIn<kParts, kCells>(sums, arrays, from, n, empty, blocks, words, sumsOffset, packed);
  };
  // Each oversample's cells, with two or three parts.
  const auto parts = [&]<int kCells>() {
    if (sums.parts == 2) {
      in.template operator()<2, kCells>();
    } else {
      in.template operator()<3, kCells>();
    }
  };
  switch (sums.cells) {
    case 1:
      parts.template operator()<1>();
      break;
    case 4:
      parts.template operator()<4>();
      break;
    case 9:
      parts.template operator()<9>();
      break;
    default:
      parts.template operator()<16>();
      break;
  }
}

}  // namespace densitypass
