// The orbit report: what an orbit did in its window. How many pixels it lit,
// how many of its points fell outside the picture, whether it escaped to
// infinity, and whether it fell into a fixed point or a cycle.
//
// The report is gathered beside the render pass (RenderAttractor with a
// report) without changing a pixel, or by ReportOrbit, which runs the same
// orbit and mapping without drawing.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/render.h"

struct ParameterSet;

struct OrbitReport {
  std::int64_t iterations = 0;   // the points computed (iteration i gives point i, from 1)
  std::int64_t pixels = 0;       // W x H
  std::int64_t lit = 0;          // pixels hit at least once
  std::int64_t outside = 0;      // iterations whose point was not drawn
  std::int64_t escapedAt = 0;    // the first iteration whose point is not finite; 0: none
  std::int64_t cyclePeriod = 0;  // the orbit repeats with this period; 0: no cycle seen
  std::int64_t cycleStart = 0;   // from this iteration on (the first point of the cycle)

  bool operator==(const OrbitReport&) const = default;
};

// Collects a report point by point, in the orbit's order. Inline, for the
// render pass's loops; the cost per point is a few instructions.
class OrbitTally {
 public:
  // An image of width x height pixels.
  OrbitTally(int width, int height);

  // Point i (from 0) was drawn into pixel `index`.
  void Hit(std::size_t index) { Hit(m_bits.data(), index); }
  // The same into Bits(), for a loop that keeps the pointer in a register.
  static void Hit(std::uint64_t* bits, std::size_t index) {
    bits[index >> 6] |= std::uint64_t{1} << (index & 63);
  }
  std::uint64_t* Bits() { return m_bits.data(); }
  // Point i (from 0) fell outside the picture.
  void Outside(std::int64_t i, double x, double y) {
    ++m_outside;
    if (m_escapedAt == 0 && !(std::isfinite(x) && std::isfinite(y))) m_escapedAt = i + 1;
  }
  // Every point, after Hit or Outside: Brent's cycle search on the exact
  // doubles. A point equal to the one saved `lambda` steps before closes a
  // cycle of that period; the saved point moves on at every power of two.
  void Track(std::int64_t i, double x, double y) {
    if (m_period != 0) return;
    if (x == m_savedX && y == m_savedY) {
      m_period = m_lambda + 1;
      return;
    }
    if (++m_lambda == m_power) {
      m_savedX = x;
      m_savedY = y;
      m_power *= 2;
      m_lambda = 0;
    }
    (void)i;
  }

  // The report after `iterations` points. The start of a cycle is found by
  // running the orbit of `p` again up to it, which costs at most twice the
  // iterations that led to the cycle.
  // `stop` is asked every kProgressInterval iterations of that run; a
  // stopped search leaves the start 0.
  OrbitReport Finish(const ParameterSet& p, std::int64_t iterations,
                     const std::function<bool()>& stop = {}) const;

 private:
  std::vector<std::uint64_t> m_bits;
  std::int64_t m_pixels;
  std::int64_t m_outside = 0;
  std::int64_t m_escapedAt = 0;
  // Brent: the saved point, its distance from the present one, and the
  // distance at which it moves on. NaN saves nothing: no NaN equals it.
  double m_savedX = std::nan("");
  double m_savedY = std::nan("");
  std::int64_t m_lambda = 0;
  std::int64_t m_power = 1;
  std::int64_t m_period = 0;
};

// The report of the orbit of `p` in its window, without drawing: the counts
// a render pass of `p` gives. Stops early (with the counts so far) when
// `progress` returns false.
OrbitReport ReportOrbit(const ParameterSet& p, const RenderProgress& progress = {});

// The report of a density pass from its counts: the pixels with hits, and
// the iterations that hit none. Escapes and cycles are not looked for.
class DensityGrid;
OrbitReport DensityReport(const DensityGrid& grid, std::int64_t iterations);

// The first iteration (from 1) from which the orbit of `p` repeats with
// period `period`, looking no further than `limit` iterations; 0 when it
// does not within that, or when `stop` returns true (asked every
// kProgressInterval iterations).
std::int64_t CycleStart(const ParameterSet& p, std::int64_t period, std::int64_t limit,
                        const std::function<bool()>& stop = {});

// The four lines of plivet-render --report, each ending in a newline, with
// plain digits for scripts to read:
//   lit = N pixels (P%)
//   outside = M points (Q%)
//   escaped = none | at iteration I
//   cycle = none | period K from iteration J
std::string ReportLines(const OrbitReport& r);
// "1,234,567"
std::string GroupDigits(std::int64_t n);
// The share n / total as a percentage with two decimals ("12.34"); "0.00"
// when total is 0.
std::string Percent(std::int64_t n, std::int64_t total);
