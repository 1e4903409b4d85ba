/*
 * Drives a thread pool through its parallel loop and counts what ran. The counters are atomic
 * because pieces run on several threads, and they are read once ParallelFor has returned.
 * ThreadCount includes the calling thread, so a pool without workers reports one. The last test
 * sets a limit on thread starts that outlives its pools, so it has to lift the limit before it
 * ends.
 */
#include "engine/threadpool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <numeric>
#include <stdexcept>
#include <vector>

TEST(ThreadPool, RunsEveryPieceOnceWhateverTheThreadCount) {
  ThreadPool pool(5);
  for (int threads : {0, 1, 2, 6}) {
    SCOPED_TRACE(threads);
    std::vector<std::atomic<int>> runs(1000);
    pool.ParallelFor(runs.size(), [&](std::size_t i) { runs[i].fetch_add(1); }, threads);
    for (auto& r : runs) ASSERT_EQ(r.load(), 1);
  }
  pool.ParallelFor(0, [](std::size_t) { FAIL(); });
}

TEST(ThreadPool, NestedCallsFinishEvenWhenEveryWorkerIsBusy) {
  ThreadPool pool(2);
  std::atomic<long> sum = 0;
  pool.ParallelFor(8, [&](std::size_t outer) {
    // Inner stays below 50, so the 400 pairs give 400 different numbers. The expected sum is
    // 149800, and a lost or repeated piece moves it.
    pool.ParallelFor(50, [&](std::size_t inner) { sum += static_cast<long>(outer * 100 + inner); });
  });
  long expected = 0;
  for (long o = 0; o < 8; ++o)
    for (long i = 0; i < 50; ++i) expected += o * 100 + i;
  EXPECT_EQ(sum.load(), expected);
}

TEST(ThreadPool, RethrowsTheLowestFailingPieceAfterAllHaveRun) {
  ThreadPool pool(3);
  std::atomic<int> ran = 0;
  try {
    pool.ParallelFor(64, [&](std::size_t i) {
      ++ran;
      // Piece 7 must be the one reported even if 40 throws first in time, and neither exception
      // may cancel the remaining pieces.
      if (i == 40 || i == 7) throw std::runtime_error(std::to_string(i));
    });
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "7");
  }
  EXPECT_EQ(ran.load(), 64);
}

TEST(ThreadPool, GrowsOnRequest) {
  ThreadPool pool(0);
  EXPECT_EQ(pool.ThreadCount(), 1);
  pool.EnsureThreads(4);
  EXPECT_EQ(pool.ThreadCount(), 4);
  EXPECT_GE(UsableProcessors(), 1);
}

// Under a limit on processes a thread may not start: the pool keeps the
// threads it got (at least the caller) and every piece still runs, once.
TEST(ThreadPool, RunsOnTheThreadsItCouldStart) {
  for (int starts : {0, 2}) {
    SCOPED_TRACE(starts);
    LimitThreadStartsForTesting(starts);
    ThreadPool pool(7);
    EXPECT_EQ(pool.ThreadCount(), 1 + starts);
    EXPECT_EQ(pool.EnsureThreads(16), 1 + starts);
    std::vector<std::atomic<int>> runs(500);
    pool.ParallelFor(
        runs.size(), [&](std::size_t i) { runs[i].fetch_add(1); }, 16);
    for (auto& r : runs) ASSERT_EQ(r.load(), 1);
    // Once threads can be had again, the pool grows as asked.
    LimitThreadStartsForTesting(-1);
    EXPECT_EQ(pool.EnsureThreads(5), 5);
    EXPECT_EQ(pool.ThreadCount(), 5);
  }
  LimitThreadStartsForTesting(0);
  EXPECT_FALSE(TryStartThread([] {}).joinable());
  LimitThreadStartsForTesting(-1);
}
