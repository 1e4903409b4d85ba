// A small seeded random generator whose numbers are the same on every
// machine and with every library: xoshiro256** seeded through splitmix64,
// and doubles made from the top 53 bits by exact arithmetic. (The standard
// library's distributions may differ between versions, so none is used.)
#pragma once

#include <cstdint>

// One step of splitmix64: a well-mixed 64-bit value of `state`, which moves
// on by the golden-ratio increment.
inline std::uint64_t SplitMix64(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9E3779B97F4A7C15u);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
  return z ^ (z >> 31);
}

// The seed of stream `stream` of a search with seed `seed`: candidate k of
// a gallery has its own stream, so that it does not depend on how many
// candidates came before it or which thread screened them.
inline std::uint64_t StreamSeed(std::uint64_t seed, std::uint64_t stream) {
  std::uint64_t state = seed ^ (stream * 0xD1B54A32D192ED03u);
  SplitMix64(state);
  return SplitMix64(state);
}

class SeededRandom {
 public:
  explicit SeededRandom(std::uint64_t seed) {
    std::uint64_t state = seed;
    for (std::uint64_t& word : m_s) word = SplitMix64(state);
  }

  // A generator in the given state (not all zero), for checking the
  // generator against published values.
  static SeededRandom FromState(std::uint64_t s0, std::uint64_t s1, std::uint64_t s2,
                                std::uint64_t s3) {
    SeededRandom r(0);
    r.m_s[0] = s0;
    r.m_s[1] = s1;
    r.m_s[2] = s2;
    r.m_s[3] = s3;
    return r;
  }

  // xoshiro256**.
  std::uint64_t Next() {
    const std::uint64_t result = Rotl(m_s[1] * 5, 7) * 9;
    const std::uint64_t t = m_s[1] << 17;
    m_s[2] ^= m_s[0];
    m_s[3] ^= m_s[1];
    m_s[1] ^= m_s[2];
    m_s[0] ^= m_s[3];
    m_s[2] ^= t;
    m_s[3] = Rotl(m_s[3], 45);
    return result;
  }

  // A double in [0, 1): the top 53 bits times 2^-53, exact.
  double Uniform() { return static_cast<double>(Next() >> 11) * 0x1.0p-53; }
  // A double in [lo, hi).
  double Uniform(double lo, double hi) { return lo + (hi - lo) * Uniform(); }

 private:
  static std::uint64_t Rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
  std::uint64_t m_s[4];
};
