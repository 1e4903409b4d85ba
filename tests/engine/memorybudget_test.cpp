#include "engine/memorybudget.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <thread>

#include "engine/density.h"
#include "engine/parameterset.h"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

TEST(MemoryBudgetTest, MemAvailableIsReadInBytes) {
  struct Case {
    const char* text;
    std::size_t bytes;
  };
  const Case cases[] = {
      {"MemTotal:       24000000 kB\nMemFree:  100 kB\nMemAvailable:   19026984 kB\n",
       std::size_t{19026984} * 1024},
      {"MemAvailable: 0 kB\n", 0},
      // Neither a line of another name that starts the same, nor none at all.
      {"MemAvailableX: 5 kB\nMemTotal: 7 kB\n", kNone},
      {"", kNone},
      {"MemAvailable: lots\n", kNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(MemAvailableFrom(c.text), c.bytes);
  }
}

// A control-group tree made of plain files.
class CgroupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "plivet-cgroup-test.XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    m_root = pattern;
  }
  void TearDown() override { fs::remove_all(m_root); }
  void Put(const std::string& file, const std::string& text) {
    const fs::path path = m_root / file;
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
  }
  std::size_t Room(const std::string& procCgroup) const {
    return CgroupRoom(procCgroup, m_root.string());
  }
  fs::path m_root;
};

TEST_F(CgroupTest, UnifiedHierarchyTakesTheLeastRoomOfTheGroupAndItsParents) {
  Put("cgroup.controllers", "cpu memory\n");
  Put("user/app/memory.max", "max\n");
  Put("user/app/memory.current", "1000\n");
  EXPECT_EQ(Room("0::/user/app\n"), kNone);
  // A parent's limit counts too.
  Put("user/memory.max", "5000\n");
  Put("user/memory.current", "3000\n");
  EXPECT_EQ(Room("0::/user/app\n"), 2000u);
  // The group's own, when it leaves less.
  Put("user/app/memory.max", "1500\n");
  EXPECT_EQ(Room("0::/user/app\n"), 500u);
  // Usage beyond the limit leaves nothing.
  Put("user/app/memory.current", "2000\n");
  EXPECT_EQ(Room("0::/user/app/\n"), 0u);
}

TEST_F(CgroupTest, VersionOneMemoryControllerAndUnifiedBesideIt) {
  Put("memory/job/memory.limit_in_bytes", "8000\n");
  Put("memory/job/memory.usage_in_bytes", "6000\n");
  Put("memory/memory.limit_in_bytes", "9223372036854771712\n");  // no limit
  Put("unified/cgroup.procs", "");
  EXPECT_EQ(Room("4:memory:/job\n0::/\n"), 2000u);
  EXPECT_EQ(Room("5:cpu,memory:/job\n"), 2000u);
  EXPECT_EQ(Room("3:cpuset:/job\n"), kNone);
  // The unified group beside them, when its limit leaves less.
  Put("unified/job/memory.max", "7000\n");
  Put("unified/job/memory.current", "6500\n");
  EXPECT_EQ(Room("4:memory:/job\n0::/job\n"), 500u);
  // Nothing to read: no limit.
  EXPECT_EQ(Room("4:memory:/elsewhere\n"), kNone);
  EXPECT_EQ(Room(""), kNone);
}

TEST(MemoryBudgetTest, AvailableMemoryCanBeGivenForTests) {
  ::setenv("PLIVET_AVAILABLE_MEMORY", "123456789", 1);
  EXPECT_EQ(AvailableMemory(), 123456789u);
  // Not a number: the system's figure.
  ::setenv("PLIVET_AVAILABLE_MEMORY", "12x", 1);
  EXPECT_NE(AvailableMemory(), 12u);
  ::unsetenv("PLIVET_AVAILABLE_MEMORY");
  EXPECT_GT(AvailableMemory(), 0u);
}

// The tone's smoothing buffers: a float and a level a fine cell, and in
// "Density (Gradient)" four floats and a level a pixel; none when the
// smoothing spreads less than a cell, and none in a classic mode.
TEST(MemoryBudgetTest, ToneMemoryCountsTheSmoothingBuffers) {
  struct Case {
    const char* name;
    std::string_view mode;
    int oversample;
    double smoothing;
    std::size_t bytes;  // for a 4096 x 4096 picture
  };
  constexpr std::size_t kPixels = std::size_t{4096} * 4096;
  const Case cases[] = {
      {"classic", kPlotBlendGradient, 4, 1.0, 0},
      {"no smoothing", kPlotDensitySimple, 4, 0.0, 0},
      {"less than a cell", kPlotDensitySimple, 2, 0.25, 0},
      {"a cell exactly", kPlotDensitySimple, 2, 0.5, kPixels * 4 * 5},
      {"simple, oversample 4", kPlotDensitySimple, 4, 1.0, kPixels * 16 * 5},
      {"gradient, oversample 4", kPlotDensityGradient, 4, 1.0, kPixels * (16 * 5 + 17)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ParameterSet p;
    p.m_plotMode = std::string(c.mode);
    p.m_width = 4096;
    p.m_height = 4096;
    p.m_oversample = c.oversample;
    p.m_smoothing = c.smoothing;
    EXPECT_EQ(ToneMemoryBytes(p), c.bytes);
    ParameterSet unsmoothed = p;
    unsmoothed.m_smoothing = 0.0;
    EXPECT_EQ(PictureMemoryBytes(p), PictureMemoryBytes(unsmoothed) + c.bytes);
  }
}

TEST(MemoryBudgetTest, PictureMemoryCountsPixelsGridAndThreadBuffers) {
  ParameterSet p;
  p.m_width = 1000;
  p.m_height = 500;
  const std::size_t classic = PictureMemoryBytes(p);
  EXPECT_GE(classic, std::size_t{1000} * 500 * 4);
  EXPECT_LT(classic, std::size_t{1000} * 500 * 4 + (std::size_t{64} << 20));

  p.m_plotMode = std::string(kPlotDensitySimple);
  p.m_oversample = 4;
  p.m_orbits = 1;
  EXPECT_EQ(PictureMemoryBytes(p, 1), classic + DensityGrid::BytesFor(p));
  // Orbits that share the grid add the buffers of every thread that runs
  // one.
  p.m_orbits = 8;
  EXPECT_GT(PictureMemoryBytes(p, 4), PictureMemoryBytes(p, 1));
  EXPECT_GT(PictureMemoryBytes(p, 8), PictureMemoryBytes(p, 4));
  EXPECT_EQ(PictureMemoryBytes(p, 16), PictureMemoryBytes(p, 8));

  p.m_width = 0;
  EXPECT_EQ(PictureMemoryBytes(p), 0u);
}

TEST(MemoryBudgetTest, ReservationsSumAndAreHandedBack) {
  MemoryBudget budget([] { return std::size_t{1000}; });
  MemoryReservation a;
  MemoryReservation b;
  EXPECT_TRUE(budget.TryReserve(600, a));
  EXPECT_FALSE(budget.TryReserve(401, b));
  EXPECT_TRUE(budget.TryReserve(400, b));
  EXPECT_EQ(budget.Held(), 1000u);
  a.ShrinkTo(100);
  EXPECT_EQ(budget.Held(), 500u);
  {
    MemoryReservation moved = std::move(b);
    EXPECT_EQ(b.Bytes(), 0u);
  }
  EXPECT_EQ(budget.Held(), 100u);
  a.Release();
  EXPECT_EQ(budget.Held(), 0u);
  // Alone and still too large: refused, not waited for.
  EXPECT_EQ(budget.Reserve(1001, a), MemoryBudget::Grant::kRefused);
  EXPECT_EQ(budget.Reserve(1000, a), MemoryBudget::Grant::kGranted);
}

TEST(MemoryBudgetTest, TheSystemFigureIsReadOnlyWhenNothingIsHeld) {
  // The memory a reservation takes leaves the system's figure once it is
  // used; read again then, it would be counted twice.
  std::size_t figure = 1000;
  int reads = 0;
  MemoryBudget budget([&] {
    ++reads;
    return figure;
  });
  MemoryReservation a;
  MemoryReservation b;
  ASSERT_TRUE(budget.TryReserve(700, a));
  figure = 300;  // as the system sees it once the 700 are in use
  EXPECT_TRUE(budget.TryReserve(300, b));
  EXPECT_EQ(reads, 1);
  a.Release();
  b.Release();
  figure = 200;
  EXPECT_FALSE(budget.TryReserve(300, a));
  EXPECT_EQ(reads, 2);
}

TEST(MemoryBudgetTest, AReservationThatDoesNotFitWaitsForOthersInTurn) {
  MemoryBudget budget([] { return std::size_t{1000}; });
  MemoryReservation held;
  ASSERT_TRUE(budget.TryReserve(800, held));
  std::atomic<int> granted{0};
  MemoryReservation waiting;
  std::thread waiter([&] {
    if (budget.Reserve(500, waiting) == MemoryBudget::Grant::kGranted) granted = 1;
  });
  for (int i = 0; i < 20000 && budget.Waiting() == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(budget.Waiting(), 1u);
  // While it waits, no one gets ahead of it, even with room to spare.
  MemoryReservation small;
  EXPECT_FALSE(budget.TryReserve(100, small));
  EXPECT_EQ(granted, 0);
  held.Release();
  waiter.join();
  EXPECT_EQ(granted, 1);
  EXPECT_EQ(budget.Held(), 500u);
}

TEST(MemoryBudgetTest, AWaitEndsWhenInterrupted) {
  MemoryBudget budget([] { return std::size_t{1000}; });
  MemoryReservation held;
  ASSERT_TRUE(budget.TryReserve(800, held));
  std::atomic<bool> stop{false};
  MemoryBudget::Grant grant = MemoryBudget::Grant::kGranted;
  MemoryReservation waiting;
  std::thread waiter([&] { grant = budget.Reserve(500, waiting, [&] { return stop.load(); }); });
  stop = true;
  waiter.join();
  EXPECT_EQ(grant, MemoryBudget::Grant::kInterrupted);
  EXPECT_EQ(waiting.Bytes(), 0u);
  // Gone from the turn: the next one is served.
  MemoryReservation next;
  EXPECT_TRUE(budget.TryReserve(200, next));
}

}  // namespace
