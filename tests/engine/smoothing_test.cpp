// The spread of smoothing on each set of vector lanes the processor has,
// held to the plain reference filter value for value.
#include "engine/smoothing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "engine/tonemap.h"
#include "tests/support/smoothingreference.h"

namespace {

constexpr smoothing::Lanes kEveryLaneSet[] = {smoothing::Lanes::kPlain, smoothing::Lanes::kAvx2,
                                              smoothing::Lanes::kAvx512};

// The rule of DensitySmoothing::LevelOf written with the library's ilogb.
std::uint8_t LevelByIlogb(double hits, std::size_t levels) {
  if (!(hits >= 1.0)) return hits > 0.0 && levels > 0 ? 0 : DensitySmoothing::kNone;
  const int k = std::ilogb(hits);
  return k < static_cast<int>(levels) ? static_cast<std::uint8_t>(k) : DensitySmoothing::kNone;
}

TEST(SmoothingTest, ALevelIsTheWholePartOfLog2OfTheHits) {
  for (const double radius : {0.5, 1.0, 20.0, 40.0}) {
    const DensitySmoothing filter(radius);
    const std::size_t levels = filter.Kernels().size();
    std::vector<double> hits = {0.0,
                                -1.0,
                                0.25,
                                0.999,
                                std::numeric_limits<double>::infinity(),
                                std::numeric_limits<double>::quiet_NaN(),
                                std::numeric_limits<double>::max()};
    for (int e = 0; e < 70; ++e) {
      const double p = std::ldexp(1.0, e);
      hits.insert(hits.end(), {p, std::nextafter(p, 0.0), p + 1.0, p * 1.5});
    }
    for (const double n : hits) {
      EXPECT_EQ(filter.LevelOf(n), LevelByIlogb(n, levels)) << n << " hits, radius " << radius;
    }
  }
}

struct Field {
  int width, height;
  double radius;
  double density;  // the share of cells with hits
  bool hotCell;    // one cell of a million hits amid the others
};

// Four channels of a random field: the hits, and three that follow them
// loosely (colour sums, some of them 0 where there are hits).
std::vector<std::vector<float>> ChannelsOf(const Field& f, const DensitySmoothing& filter,
                                           std::vector<std::uint8_t>& levels,
                                           std::mt19937& random) {
  const std::size_t n = static_cast<std::size_t>(f.width) * static_cast<std::size_t>(f.height);
  std::vector<std::vector<float>> channels(4, std::vector<float>(n, 0.0f));
  std::uniform_real_distribution<double> share(0.0, 1.0);
  for (std::size_t i = 0; i < n; ++i) {
    if (share(random) >= f.density) continue;
    // Counts over every level, from one hit to far past the last.
    channels[0][i] = static_cast<float>(std::ldexp(1.0, static_cast<int>(random() % 14)) +
                                        static_cast<double>(random() % 5));
  }
  if (f.hotCell) channels[0][n / 2 + static_cast<std::size_t>(f.width) / 3] = 1e6f;
  levels.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    const float hits = channels[0][i];
    channels[1][i] = hits * 0.25f;
    channels[2][i] = random() % 3 == 0 ? 0.0f : hits * 3.0f;
    channels[3][i] = hits > 0.0f ? static_cast<float>(random() % 1000) : 0.0f;
    levels[i] = filter.LevelOf(hits);
  }
  return channels;
}

// Fields narrower and lower than a kernel, wider than a tile of columns and
// than several pieces of columns, higher than many pieces of rows, whole and fractional radii, a
// lone hot cell in an empty picture and amid sparse ones: on every set of lanes the processor has
// and on 1, 3 and all threads, each value is the reference's.
TEST(SmoothingTest, EveryLaneSetGivesTheReferenceValuesBitForBit) {
  const Field fields[] = {
      {3, 40, 20.0, 0.5, false},   {40, 3, 20.0, 0.5, false},    {1, 1, 10.0, 1.0, false},
      {97, 61, 1.5, 0.3, false},   {97, 61, 2.5, 0.05, true},    {600, 45, 7.5, 0.2, false},
      {700, 90, 20.0, 0.1, true},  {257, 130, 13.3, 0.6, false}, {120, 700, 3.0, 0.4, false},
      {64, 200, 40.0, 0.9, false}, {530, 70, 6.0, 0.0, true},    {300, 300, 20.0, 0.02, false},
      {1400, 50, 6.0, 0.2, false}, {2600, 70, 20.0, 0.05, true}, {1300, 40, 40.0, 0.3, false},
  };
  std::mt19937 random(11);
  for (const Field& f : fields) {
    SCOPED_TRACE(std::to_string(f.width) + " x " + std::to_string(f.height) + ", radius " +
                 std::to_string(f.radius));
    const DensitySmoothing filter(f.radius);
    std::vector<std::uint8_t> levels;
    const std::vector<std::vector<float>> channels = ChannelsOf(f, filter, levels, random);
    const std::size_t n = levels.size();
    std::vector<std::vector<float>> expected = channels;
    for (std::vector<float>& channel : expected) {
      ReferenceSpread(f.radius, f.width, f.height, levels, channel);
    }
    for (const smoothing::Lanes lanes : kEveryLaneSet) {
      if (!smoothing::LanesAvailable(lanes)) continue;
      for (const int threads : {1, 3, 0}) {
        std::vector<std::vector<float>> spread = channels;
        std::vector<std::span<float>> spans(spread.begin(), spread.end());
        smoothing::SpreadWith(lanes, filter, f.width, f.height, levels, spans, threads);
        for (std::size_t c = 0; c < 4; ++c) {
          EXPECT_EQ(std::memcmp(spread[c].data(), expected[c].data(), n * sizeof(float)), 0)
              << smoothing::LanesName(lanes) << ", channel " << c << ", " << threads << " threads";
        }
      }
    }
  }
}

}  // namespace
