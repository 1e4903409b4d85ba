// Screening a candidate for the gallery and for plivet-render --random: a
// short run of its orbit, judged by the picture it would make. The Hopalong
// maps preserve area, so a Lyapunov exponent says little about them; what
// the orbit draws says more: how much of its box it fills, how evenly its
// hits spread, its box-counting dimension, and whether it escapes or falls
// into a fixed point or a cycle.
//
// Every measure is computed from integer counts with + - * / and sqrt only,
// which IEEE arithmetic rounds the same everywhere, so that a seed picks
// the same candidates on every machine.
#pragma once

#include <cstdint>
#include <span>

struct ParameterSet;

struct Screening {
  bool passed = false;
  const char* reason = "";     // why it did not pass: "escapes", "cycle", "a point", "empty"
  std::int64_t escapedAt = 0;  // iteration of the first point not finite (or beyond 1e10)
  std::int64_t cyclePeriod = 0;
  // Of the grid over the box of the points after a warm-up, their outer 1%
  // left out on each side (square cells, 64 along the longer side): the share of cells hit, and the
  // share of cells the hits would cover if they were spread evenly over as many cells (N^2 / sum of
  // squared counts, over all cells).
  double fill = 0.0;
  double spread = 0.0;
  // 2^d for the box-counting dimension d: the square root of the ratio of
  // occupied cells at one cell and at four cells per box side.
  double dimensionFactor = 0.0;
  double score = 0.0;  // higher is better; 0 for a candidate that failed
};

// Screens the orbit of `p` (formula, A to E, rotation, start point); its
// window, size and iteration count play no part.
Screening ScreenCandidate(const ParameterSet& p);

// ScreenCandidate for each of `candidates` into `out` (as many): the
// candidates that follow one another with the same formula are stepped
// together in vector lanes where the processor has them, with the same
// bits as one at a time.
void ScreenCandidates(std::span<const ParameterSet> candidates, std::span<Screening> out);

// The box-counting dimension for display: log2 of the factor.
double DimensionOf(const Screening& s);

// The iterations one screening runs.
inline constexpr int kScreenWarmup = 1024;
inline constexpr int kScreenPoints = 4096;
