/*
 * Works out what an orbit did and prints it. ReportOrbit picks the loop for the parameter set's
 * formula, which steps the orbit, maps each point to a pixel and feeds an OrbitTally. Finish then
 * counts the lit bits and, when a cycle was seen, has CycleStart run the orbit again to find where
 * it began. DensityReport fills the same struct from finished hit counts, and ReportLines turns
 * either into text.
 */
#include "engine/orbitreport.h"

#include <cinttypes>
#include <cstdio>

#include "engine/density.h"
#include "engine/formulasteps.h"
#include "engine/parameterset.h"

// One bit per pixel, rounded up to whole words: 100 pixels take (100 + 63) / 64 = 2 words. The
// product is formed in 64 bits, and a negative side counts as 0.
OrbitTally::OrbitTally(int width, int height)
    : m_pixels(static_cast<std::int64_t>(width > 0 ? width : 0) *
               static_cast<std::int64_t>(height > 0 ? height : 0)) {
  m_bits.assign(static_cast<std::size_t>((m_pixels + 63) / 64), 0);
}

OrbitReport OrbitTally::Finish(const ParameterSet& p, std::int64_t iterations,
                               const std::function<bool()>& stop) const {
  OrbitReport r;
  r.iterations = iterations;
  r.pixels = m_pixels;
  for (std::uint64_t word : m_bits) r.lit += std::popcount(word);
  r.outside = m_outside;
  r.escapedAt = m_escapedAt;
  // Track learns only the period. The start needs a second run, limited to the iterations the pass
  // computed.
  if (m_period != 0) {
    r.cyclePeriod = m_period;
    r.cycleStart = CycleStart(p, m_period, iterations, stop);
  }
  return r;
}

namespace {

// A name that isn't known falls back to formula 1.
FormulaId FormulaOf(const ParameterSet& p) {
  const auto id = FormulaIdFromName(p.m_formula);
  return id ? *id : 1;
}

// Walks two points of the orbit, `period` apart, in step until they are equal. With points 5, 7,
// 2, 4, 2, 4 and period 2 it compares 5 with 2, 7 with 4, then 2 with 2, and returns 3.
template <int Id>
std::int64_t CycleStartOf(const ParameterSet& p, std::int64_t period, std::int64_t limit,
                          const std::function<bool()>& stop) {
  const StepConstants k = MakeStepConstants(p.m_a, p.m_b, p.m_c, p.m_d, p.m_e, p.m_rotation);
  // a is point i, b point i + period.
  double ax = p.m_initialX;
  double ay = p.m_initialY;
  // The initial position is not a point of the orbit; point 1 comes after one step.
  StepOf<Id>(ax, ay, k, SignOf(ax));
  double bx = ax;
  double by = ay;
  // The lead may itself be long, so `stop` is asked here too.
  for (std::int64_t j = 0; j < period; ++j) {
    StepOf<Id>(bx, by, k, SignOf(bx));
    if ((j + 1) % kProgressInterval == 0 && stop && stop()) return 0;
  }
  for (std::int64_t i = 1; i + period <= limit; ++i) {
    if (ax == bx && ay == by) return i;
    StepOf<Id>(ax, ay, k, SignOf(ax));
    StepOf<Id>(bx, by, k, SignOf(bx));
    if (i % kProgressInterval == 0 && stop && stop()) return 0;
  }
  return 0;
}

template <int Id>
OrbitReport ReportOrbitOf(const ParameterSet& p, const RenderProgress& progress) {
  const int W = p.m_width;
  const int H = p.m_height;
  const std::int64_t total = p.m_iterations > 0 ? p.m_iterations : 0;
  const StepConstants k = MakeStepConstants(p.m_a, p.m_b, p.m_c, p.m_d, p.m_e, p.m_rotation);
  const WorldWindow window{p.m_left, p.m_top, p.m_right, p.m_bottom};
  OrbitTally tally(W, H);
  double x = p.m_initialX;
  double y = p.m_initialY;
  std::int64_t done = 0;
  // Runs in blocks of kProgressInterval so that the inner loop has no callback to test.
  while (done < total) {
    const std::int64_t end = std::min(total, done + kProgressInterval);
    for (std::int64_t i = done; i < end; ++i) {
      StepOf<Id>(x, y, k, SignOf(x));
      int column = 0;
      int row = 0;
      // An empty picture never reaches WorldToPixel; its points then all count as outside.
      if (W > 0 && H > 0 && WorldToPixel(window, W, H, x, y, column, row)) {
        tally.Hit(static_cast<std::size_t>(row) * static_cast<std::size_t>(W) +
                  static_cast<std::size_t>(column));
      } else {
        tally.Outside(i, x, y);
      }
      tally.Track(i, x, y);
    }
    done = end;
    if (progress && !progress(done, total)) break;
  }
  // The search for the cycle's start asks the same callback, inverted, with `done` standing still.
  return tally.Finish(p, done, [&] { return progress && !progress(done, total); });
}

}  // namespace

OrbitReport DensityReport(const DensityGrid& grid, std::int64_t iterations) {
  OrbitReport r;
  r.iterations = iterations;
  r.pixels = std::int64_t{grid.Width()} * std::int64_t{grid.Height()};
  std::int64_t hits = 0;
  for (int y = 0; y < grid.Height(); ++y) {
    for (int x = 0; x < grid.Width(); ++x) {
      const std::uint64_t h = grid.PixelHits(x, y);
      if (h == 0) continue;
      ++r.lit;
      hits += static_cast<std::int64_t>(h);
    }
  }
  // Points not found in the grid fell outside: 1000 iterations with pixels of 3 and 900 hits give
  // lit 2 and outside 97.
  r.outside = iterations > hits ? iterations - hits : 0;
  return r;
}

std::int64_t CycleStart(const ParameterSet& p, std::int64_t period, std::int64_t limit,
                        const std::function<bool()>& stop) {
  std::int64_t start = 0;
  DispatchFormula(FormulaOf(p), [&](auto formula) {
    start = CycleStartOf<decltype(formula)::value>(p, period, limit, stop);
  });
  return start;
}

OrbitReport ReportOrbit(const ParameterSet& p, const RenderProgress& progress) {
  OrbitReport r;
  DispatchFormula(FormulaOf(p),
                  [&](auto formula) { r = ReportOrbitOf<decltype(formula)::value>(p, progress); });
  return r;
}

std::string GroupDigits(std::int64_t n) {
  const std::string digits = std::to_string(n < 0 ? -n : n);
  std::string out;
  if (n < 0) out.push_back('-');
  const std::size_t len = digits.size();
  for (std::size_t i = 0; i < len; ++i) {
    // A comma goes before a digit when the digits left, itself included, are a multiple of three:
    // in 1234567 before the 2 and the 5.
    if (i > 0 && (len - i) % 3 == 0) out.push_back(',');
    out.push_back(digits[i]);
  }
  return out;
}

std::string Percent(std::int64_t n, std::int64_t total) {
  if (total <= 0 || n < 0) return "0.00";
  // In integers, so that every machine prints the same digits: hundredths
  // of a percent, rounded half up. Counts stay far below 2^48.
  const auto scaled = static_cast<std::uint64_t>(n) * 20000u / static_cast<std::uint64_t>(total);
  // `scaled` is in half hundredths, so adding 1 and halving rounds: 2 of 3 gives 13333, then 6667,
  // printed as 66.67.
  const std::uint64_t hundredths = (scaled + 1) / 2;
  char text[32];
  std::snprintf(text, sizeof text, "%" PRIu64 ".%02" PRIu64, hundredths / 100, hundredths % 100);
  return text;
}

// Lit is a share of the pixels, outside a share of the iterations. Iterations count from 1, which
// leaves 0 free to mean "none".
std::string ReportLines(const OrbitReport& r) {
  std::string out;
  out.append("lit = ").append(std::to_string(r.lit)).append(" pixels (");
  out.append(Percent(r.lit, r.pixels)).append("%)\n");
  out.append("outside = ").append(std::to_string(r.outside)).append(" points (");
  out.append(Percent(r.outside, r.iterations)).append("%)\n");
  out.append("escaped = ");
  if (r.escapedAt == 0) {
    out.append("none\n");
  } else {
    out.append("at iteration ").append(std::to_string(r.escapedAt)).append("\n");
  }
  out.append("cycle = ");
  if (r.cyclePeriod == 0) {
    out.append("none\n");
  } else {
    out.append("period ").append(std::to_string(r.cyclePeriod));
    out.append(" from iteration ").append(std::to_string(r.cycleStart)).append("\n");
  }
  return out;
}
