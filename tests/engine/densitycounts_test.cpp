// The compact counts of the density passes: counts that stop at UINT32_MAX
// through the spill, the arrays kept between passes, and the counts a
// reader sees while the pass runs.
#include "engine/densitycounts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "engine/density.h"
#include "engine/densitylanes.h"
#include "engine/densitypass.h"
#include "engine/explore.h"
#include "engine/formula.h"
#include "engine/formulasteps.h"
#include "engine/screening.h"
#include "engine/threadpool.h"
#include "tests/engine/densitylanescases.h"
#include "tests/support/gridcounts.h"

namespace {

using densitypass::LaneSet;
using densitypass::PassOptions;

TEST(DensityCountsTest, PackedWordsHoldEveryCountAndSumUntilTheySpill) {
  for (int os = 1; os <= 4; ++os) {
    SCOPED_TRACE("oversample " + std::to_string(os));
    const densitypass::PackedLayout layout = densitypass::PackedLayout::For(os);
    EXPECT_EQ(layout.cells, os * os);
    // The most hits a word holds, all white, spread over the cells: the
    // word stays below `full` until the last, and unpacks exactly.
    std::uint64_t word = 0;
    std::uint64_t counts[16] = {};
    for (std::uint64_t h = 0; h < layout.most; ++h) {
      EXPECT_LT(word, layout.full);
      const int cell = static_cast<int>((h * 7) % static_cast<std::uint64_t>(layout.cells));
      word += layout.cellIncrement[cell] + layout.Colour(0xFFFFFF);
      ++counts[cell];
    }
    EXPECT_GE(word, layout.full);
    std::uint64_t got[16];
    std::uint64_t sums[3];
    layout.Unpack(word, got, sums);
    for (int c = 0; c < layout.cells; ++c) EXPECT_EQ(got[c], counts[c]) << "cell " << c;
    for (int ch = 0; ch < 3; ++ch) EXPECT_EQ(sums[ch], 255 * layout.most);
    // Channels stay apart.
    layout.Unpack(layout.cellIncrement[0] + layout.Colour(0x030201), got, sums);
    EXPECT_EQ(sums[0], 1u);
    EXPECT_EQ(sums[1], 2u);
    EXPECT_EQ(sums[2], 3u);
    EXPECT_EQ(got[0], 1u);
  }
}

TEST(DensityCountsTest, ManyArraysSumToWhatTheirWordsAndBytesHold) {
  // The arrays summed several cells to a word give what unpacking each
  // word or byte gives: full words and bytes, more arrays than one batch
  // of sums holds, and a stretch that starts and ends off a word.
  std::uint64_t seed = 99;
  const auto next = [&seed](std::uint64_t n) {
    seed = seed * 6364136223846793005u + 1442695040888963407u;
    return (seed >> 33) % n;
  };
  for (int os = 1; os <= 4; ++os) {
    SCOPED_TRACE("oversample " + std::to_string(os));
    const densitypass::PackedLayout layout = densitypass::PackedLayout::For(os);
    const densitypass::PackedSums sums = densitypass::PackedSums::For(layout);
    EXPECT_GE(sums.batch, 16u);
    constexpr std::size_t kPixels = 11;
    const std::size_t arrayCount = 2 * sums.batch + 3;
    std::vector<std::vector<std::uint64_t>> arrays(arrayCount,
                                                   std::vector<std::uint64_t>(kPixels + 2));
    // 19 words to a pixel: the counts, then the sums at 16.
    std::vector<std::uint64_t> expected(kPixels * 19, 0);
    for (auto& a : arrays) {
      for (std::size_t i = 0; i < a.size(); ++i) {
        // Now and then a full word, else anything below a spill.
        std::uint64_t hits = next(5) == 0 ? layout.most : next(layout.most + 1);
        if (i == 0 || i > kPixels) hits = std::max<std::uint64_t>(hits, 1);
        std::uint64_t w = 0;
        for (std::uint64_t h = 0; h < hits; ++h) {
          const auto cell = static_cast<int>(next(static_cast<std::uint64_t>(layout.cells)));
          const Colorref c = next(3) == 0 ? 0xFFFFFF : static_cast<Colorref>(next(0x1000000));
          w += layout.cellIncrement[cell] + layout.Colour(c);
        }
        a[i] = w;
        if (i == 0 || i > kPixels) continue;  // outside the stretch
        std::uint64_t counts[16];
        std::uint64_t colour[3];
        layout.Unpack(w, counts, colour);
        for (int k = 0; k < layout.cells; ++k) expected[(i - 1) * 19 + k] += counts[k];
        for (int ch = 0; ch < 3; ++ch) expected[(i - 1) * 19 + 16 + ch] += colour[ch];
      }
    }
    std::vector<const void*> pointers;
    for (const auto& a : arrays) pointers.push_back(a.data());
    std::vector<std::uint64_t> blocks(kPixels * 19, 0);
    std::vector<std::uint64_t> room;
    densitypass::SumHeldWords(sums, pointers, 1, kPixels, true, blocks.data(), 19, 16, room);
    EXPECT_EQ(blocks, expected);
    for (const auto& a : arrays) {
      EXPECT_NE(a[0], 0u);
      EXPECT_EQ(std::count(a.begin() + 1, a.begin() + 1 + kPixels, 0u),
                static_cast<std::ptrdiff_t>(kPixels));
    }
  }
  // Bytes: more arrays than 16-bit lanes hold the sum of, all at 255, over
  // stretches shorter than a word, of whole tiles of words, and of tiles
  // with words and bytes left over at either end.
  struct Stretch {
    std::size_t from, cells;
  };
  for (const Stretch stretch : {Stretch{3, 45}, Stretch{0, 5}, Stretch{8, 512}, Stretch{5, 1200}}) {
    SCOPED_TRACE("cells " + std::to_string(stretch.from) + " + " + std::to_string(stretch.cells));
    const std::size_t size = stretch.from + stretch.cells + 9;
    std::vector<std::vector<std::uint8_t>> bytes(300, std::vector<std::uint8_t>(size));
    std::vector<std::uint32_t> expected(stretch.cells, 0);
    for (std::size_t a = 0; a < bytes.size(); ++a) {
      for (std::size_t i = 0; i < size; ++i) {
        bytes[a][i] = static_cast<std::uint8_t>(a < 280 ? 255 : next(256));
        if (i >= stretch.from && i < stretch.from + stretch.cells) {
          expected[i - stretch.from] += bytes[a][i];
        }
      }
    }
    std::vector<const void*> pointers;
    for (const auto& a : bytes) pointers.push_back(a.data());
    for (const bool empty : {false, true}) {
      std::vector<std::uint32_t> held(stretch.cells, 0);
      densitypass::SumHeldBytes(pointers, stretch.from, stretch.cells, empty, held.data());
      EXPECT_EQ(held, expected) << (empty ? "emptied" : "read");
    }
    // Emptied: the stretch and nothing else.
    for (const auto& a : bytes) {
      EXPECT_EQ(
          std::count(a.begin() + static_cast<std::ptrdiff_t>(stretch.from),
                     a.begin() + static_cast<std::ptrdiff_t>(stretch.from + stretch.cells), 0),
          static_cast<std::ptrdiff_t>(stretch.cells));
    }
    EXPECT_EQ(bytes[0][stretch.from + stretch.cells], 255);
    if (stretch.from > 0) {
      EXPECT_EQ(bytes[0][stretch.from - 1], 255);
    }
  }
}

TEST(DensityCountsTest, SimpleCountsStopAtTheLargestThroughTheSpill) {
  constexpr std::uint32_t kMost = std::numeric_limits<std::uint32_t>::max();
  struct Case {
    std::uint32_t start;
    int hits;
    bool withArray;
    std::uint32_t expected;
  };
  const Case cases[] = {
      {kMost - 1000, 700, true, kMost - 300},  // below the top: exact
      {kMost - 300, 1000, true, kMost},        // a spill passes the top
      {kMost - 10, 5, true, kMost - 5},        // only the merge adds
      {kMost - 3, 100, true, kMost},           // the merge passes the top
      {kMost, 600, true, kMost},
      {kMost - 300, 1000, false, kMost},  // straight into the grid
      {0x7FFFFF00u, 1000, true, 0x7FFFFF00u + 1000},
      {0, 256 * 20 + 5, true, 256 * 20 + 5},  // more spills than wait at once
      {kMost - 256 * 12, 256 * 20, true, kMost},
  };
  ParameterSet p;
  p.m_plotMode = std::string(kPlotDensitySimple);
  p.m_width = 3;
  p.m_height = 2;
  p.m_oversample = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.start << " + " << c.hits << (c.withArray ? "" : " direct"));
    DensityGrid grid;
    grid.Reset(p);
    SetCellHits(grid, 1, 1, c.start);
    densitypass::Shared s;
    s.counts = grid.Counts();
    s.kind = DensityKind::Simple;
    const std::shared_ptr<densitypass::CountSlots> slots =
        densitypass::CountSlots::Acquire(grid, 1);
    void* array = c.withArray ? slots->Array(0) : nullptr;
    ASSERT_TRUE(array != nullptr || !c.withArray);
    const densitypass::PackedLayout layout = densitypass::PackedLayout::For(1);
    {
      densitypass::CompactSink<DensityKind::Simple> sink(s, array, layout);
      for (int i = 0; i < c.hits; ++i) sink.Count(4, 0);
    }
    slots->Merge(grid, 1);
    EXPECT_EQ(grid.CellHits(1, 1), c.expected);
    EXPECT_EQ(grid.CellHits(0, 0), 0u);
    densitypass::CountSlots::Release(slots);
  }
}

TEST(DensityCountsTest, KeptArraysGiveTheBytesOfAFreshProgram) {
  // Another size between two passes of one size, and the same size twice:
  // each the same as with no arrays kept from before.
  for (const std::string_view mode : {kPlotDensitySimple, kPlotDensityGradient}) {
    SCOPED_TRACE(std::string(mode));
    ParameterSet small = Picture(CaseOf(1), mode, 2, 12);
    ParameterSet large = small;
    large.m_width = 71;
    large.m_height = 29;
    const PassOptions options = Lanes(densitypass::ChosenLaneSet());
    FreeKeptCountSlots();
    const std::vector<std::uint64_t> freshSmall = Accumulate(small, 3, options);
    FreeKeptCountSlots();
    const std::vector<std::uint64_t> freshLarge = Accumulate(large, 3, options);
    FreeKeptCountSlots();
    EXPECT_TRUE(Accumulate(small, 3, options) == freshSmall);
    EXPECT_TRUE(Accumulate(small, 3, options) == freshSmall);
    EXPECT_TRUE(Accumulate(large, 3, options) == freshLarge);
    EXPECT_TRUE(Accumulate(small, 3, options) == freshSmall);
    EXPECT_TRUE(Accumulate(large, 3, options) == freshLarge);
    // A stopped pass leaves its arrays zeroed too.
    DensityGrid grid;
    grid.Reset(small);
    int calls = 0;
    densitypass::AccumulateDensityWith(
        small, grid, kFirstFormula, [&](std::int64_t, std::int64_t) { return ++calls < 2; }, 3, {},
        options);
    EXPECT_TRUE(Accumulate(small, 3, options) == freshSmall);
  }
}

TEST(DensityCountsTest, AReaderDuringThePassSeesTheHitsHeldInTheArrays) {
  // At the pass's last progress call every step has been counted, in the
  // grid or in a thread's array; only the few hits each thread still holds
  // back (while it waits for their lines) are not yet in either.
  for (const std::string_view mode : {kPlotDensitySimple, kPlotDensityGradient}) {
    SCOPED_TRACE(std::string(mode));
    ParameterSet p = Picture(CaseOf(1), mode, 2, 12);
    p.m_iterations = 70000;  // two progress intervals
    const std::vector<std::uint64_t> final = Accumulate(p, 3, PassOptions{});
    const std::uint64_t total = TotalHits(final, p);
    ASSERT_GT(total, 100000u);
    DensityGrid grid;
    grid.Reset(p);
    std::uint64_t seen = 0;
    std::vector<Colorref> pixels(static_cast<std::size_t>(p.m_width) * p.m_height);
    std::size_t litSeen = 0;
    std::size_t litShared = 0;
    int calls = 0;
    const auto litOf = [](const std::vector<Colorref>& px) {
      return static_cast<std::size_t>(
          std::count_if(px.begin(), px.end(), [](Colorref c) { return c != 0; }));
    };
    densitypass::AccumulateDensityWith(
        p, grid, kFirstFormula,
        [&](std::int64_t done, std::int64_t all) {
          // Now and then a tone on all threads, which the pass's threads
          // help with between their steps.
          if (++calls % 4 == 0 || done == all) ToneDensity(grid, p, pixels);
          if (done == all) {
            litShared = litOf(pixels);
            seen = TotalHits(Contents(grid), p);
            ToneDensity(grid, p, pixels, 1);
            litSeen = litOf(pixels);
          }
          return true;
        },
        3, {}, PassOptions{});
    EXPECT_LE(seen, total);
    EXPECT_GE(seen + 3 * 16, total);
    ToneDensity(grid, p, pixels, 1);
    const auto lit = static_cast<std::size_t>(
        std::count_if(pixels.begin(), pixels.end(), [](Colorref c) { return c != 0; }));
    EXPECT_GE(litSeen + 3 * 16, lit);
    EXPECT_GE(litShared + 3 * 16, lit);
  }
}

TEST(DensityCountsTest, TonesFromAnotherThreadDuringAPassOnEveryThreadLeaveItsCounts) {
  // As the window tones while a pass keeps every processor busy: the pass's
  // threads take the tone's pieces between their steps, and one of them
  // waits the tone out. The counts end as a pass alone makes them, and the
  // tones while it runs show what it has counted so far.
  for (const std::string_view mode : {kPlotDensitySimple, kPlotDensityGradient}) {
    SCOPED_TRACE(std::string(mode));
    // Enough orbits for a group on every thread.
    ParameterSet p = Picture(CaseOf(1), mode, 2, 8 * ThreadPool::Shared().ThreadCount() + 3);
    p.m_iterations = 100000;
    const std::vector<std::uint64_t> alone = Accumulate(p, 0, PassOptions{});
    DensityGrid grid;
    grid.Reset(p);
    std::atomic<bool> running{true};
    std::atomic<int> progress{0};
    std::thread pass([&] {
      densitypass::AccumulateDensityWith(
          p, grid, kFirstFormula,
          [&](std::int64_t, std::int64_t) {
            progress.fetch_add(1);
            return true;
          },
          0, {}, PassOptions{});
      running.store(false);
    });
    std::vector<Colorref> pixels(static_cast<std::size_t>(p.m_width) * p.m_height);
    const auto litOf = [&pixels] {
      return static_cast<std::size_t>(
          std::count_if(pixels.begin(), pixels.end(), [](Colorref c) { return c != 0; }));
    };
    // (A count on its way from an array to the grid may be in neither for
    // a moment, so a tone can show a little less than the one before.)
    std::vector<std::size_t> lit;
    while (running.load()) {
      if (progress.load() == 0) {
        std::this_thread::yield();
        continue;
      }
      ToneDensity(grid, p, pixels);
      lit.push_back(litOf());
    }
    pass.join();
    ASSERT_FALSE(lit.empty());
    ToneDensity(grid, p, pixels, 1);
    const std::size_t litAtTheEnd = litOf();
    EXPECT_GT(*std::max_element(lit.begin(), lit.end()), 0u);
    EXPECT_LE(*std::max_element(lit.begin(), lit.end()), litAtTheEnd);
    EXPECT_EQ(Contents(grid), alone);
  }
}

TEST(DensityCountsTest, ALiveToneShowsTheGridWithTheArraysAdded) {
  // The tone while a pass runs adds each thread's array to the grid; it
  // must give the picture of a grid that holds the sums. More rows than one
  // piece of the tone, an odd width, and a simple count near the top that
  // the arrays take past it.
  constexpr std::uint32_t kMost = std::numeric_limits<std::uint32_t>::max();
  for (const std::string_view mode : {kPlotDensitySimple, kPlotDensityGradient}) {
    for (int os = 1; os <= 4; ++os) {
      SCOPED_TRACE(std::string(mode) + ", oversample " + std::to_string(os));
      ParameterSet p;
      p.m_plotMode = std::string(mode);
      p.m_width = 37;
      p.m_height = 70;
      p.m_oversample = os;
      p.m_gamma = 2.2;
      p.m_color1 = 0x102030;
      p.m_color4 = 0xF0E0D0;
      const bool gradient = mode == kPlotDensityGradient;
      const int fw = p.m_width * os;
      const int fh = p.m_height * os;
      DensityGrid live;
      live.Reset(p);
      DensityGrid sums;
      sums.Reset(p);
      constexpr int kThreads = 3;
      const std::shared_ptr<densitypass::CountSlots> slots =
          densitypass::CountSlots::Acquire(live, kThreads);
      std::vector<void*> arrays;
      for (int t = 0; t < kThreads; ++t) {
        arrays.push_back(slots->Array(t));
        ASSERT_NE(arrays.back(), nullptr);
      }
      std::uint64_t seed = 12345;
      const auto next = [&seed](std::uint64_t n) {
        seed = seed * 6364136223846793005u + 1442695040888963407u;
        return (seed >> 33) % n;
      };
      std::vector<std::uint64_t> cells(static_cast<std::size_t>(fw) * fh);
      for (std::size_t i = 0; i < cells.size(); ++i) {
        cells[i] = next(3) == 0 ? 0 : next(2000);
      }
      if (!gradient) cells[static_cast<std::size_t>(fw) * (fh - 1) + 5] = kMost - 100;
      for (int fy = 0; fy < fh; ++fy) {
        for (int fx = 0; fx < fw; ++fx) {
          SetCellHits(live, fx, fy, cells[static_cast<std::size_t>(fy) * fw + fx]);
        }
      }
      const densitypass::PackedLayout& layout = slots->Layout();
      std::vector<std::uint64_t> colour(3 * static_cast<std::size_t>(p.m_width) * p.m_height);
      for (int y = 0; y < p.m_height; ++y) {
        for (int x = 0; x < p.m_width; ++x) {
          const std::size_t pixel = static_cast<std::size_t>(y) * p.m_width + x;
          const std::uint64_t n = live.PixelHits(x, y);
          for (int ch = 0; ch < 3; ++ch) colour[3 * pixel + ch] = n * (0x30 + 0x40 * ch);
          SetColourSums(live, x, y, colour[3 * pixel], colour[3 * pixel + 1],
                        colour[3 * pixel + 2]);
        }
      }
      // What the threads still hold.
      for (int t = 0; t < kThreads; ++t) {
        if (!gradient) {
          auto* bytes = static_cast<std::uint8_t*>(arrays[static_cast<std::size_t>(t)]);
          for (std::size_t i = 0; i < cells.size(); ++i) {
            const auto b = static_cast<std::uint8_t>(next(4) == 0 ? 255 : next(256));
            bytes[i] = b;
            cells[i] = std::min<std::uint64_t>(cells[i] + b, kMost);
          }
          continue;
        }
        auto* words = static_cast<std::uint64_t*>(arrays[static_cast<std::size_t>(t)]);
        for (int y = 0; y < p.m_height; ++y) {
          for (int x = 0; x < p.m_width; ++x) {
            const std::size_t pixel = static_cast<std::size_t>(y) * p.m_width + x;
            const std::uint64_t hits = next(layout.most);  // below a spill
            for (std::uint64_t h = 0; h < hits; ++h) {
              const auto cell = static_cast<int>(next(static_cast<std::uint64_t>(os * os)));
              const auto c = static_cast<Colorref>(next(0x1000000));
              words[pixel] += layout.cellIncrement[cell] + layout.Colour(c);
              ++cells[static_cast<std::size_t>(y * os + cell / os) * fw + x * os + cell % os];
              for (int ch = 0; ch < 3; ++ch) colour[3 * pixel + ch] += (c >> (8 * ch)) & 0xFF;
            }
          }
        }
      }
      for (int fy = 0; fy < fh; ++fy) {
        for (int fx = 0; fx < fw; ++fx) {
          SetCellHits(sums, fx, fy, cells[static_cast<std::size_t>(fy) * fw + fx]);
        }
      }
      for (int y = 0; y < p.m_height; ++y) {
        for (int x = 0; x < p.m_width; ++x) {
          const std::size_t pixel = static_cast<std::size_t>(y) * p.m_width + x;
          SetColourSums(sums, x, y, colour[3 * pixel], colour[3 * pixel + 1],
                        colour[3 * pixel + 2]);
        }
      }
      const std::size_t n = static_cast<std::size_t>(p.m_width) * p.m_height;
      // The tone as it was first, the defaults, and one that smooths.
      ParameterSet first = p;
      first.m_exposure = "max";
      first.m_vibrancy = 0.0;
      ParameterSet smooth = p;
      smooth.m_exposure = "equalize";
      smooth.m_smoothing = 2.5;
      for (const ParameterSet& tone : {first, p, smooth}) {
        SCOPED_TRACE("exposure " + tone.m_exposure + ", smoothing " +
                     std::to_string(tone.m_smoothing));
        std::vector<Colorref> expected(n);
        ToneDensity(sums, tone, expected, 1);
        live.SetLive(slots);
        // On this thread alone and spread over the (idle) pass's threads;
        // the second tone uses the most the first found.
        for (const int threads : {1, 0, 0}) {
          std::vector<Colorref> pixels(n, 0xDEAD);
          ToneDensity(live, tone, pixels, threads);
          EXPECT_EQ(pixels, expected) << "threads " << threads;
        }
        live.SetLive(nullptr);
      }
    }
  }
}

}  // namespace
