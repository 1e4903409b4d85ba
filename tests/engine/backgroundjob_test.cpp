#include "engine/backgroundjob.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/threadpool.h"

namespace {

// Waits up to a minute for `flag`; false when it never came (the test then
// fails instead of hanging).
bool AwaitFlag(const std::atomic<bool>& flag) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!flag.load()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace

TEST(BackgroundJob, RunsTheWorkThenTheEndAndIsTakenOverByWait) {
  ThreadPool pool(2);
  BackgroundJob job(pool);
  int result = 0;
  std::atomic<int> endedSaw{-1};
  ASSERT_TRUE(job.Start([&] { result = 42; }, [&] { endedSaw = result; }));
  EXPECT_TRUE(job.Running());
  job.Wait();
  EXPECT_FALSE(job.Running());
  EXPECT_EQ(result, 42);
  EXPECT_EQ(endedSaw.load(), 42);
  // Waiting again, or stopping, with no job is nothing.
  job.Wait();
  job.Stop();
  EXPECT_FALSE(job.Stopping());
  // And the next job runs as the first did.
  ASSERT_TRUE(job.Start([&] { result = 7; }));
  job.Wait();
  EXPECT_EQ(result, 7);
}

TEST(BackgroundJob, StopEndsTheWorkAndASecondStartWaitsForTheFirst) {
  ThreadPool pool(1);
  BackgroundJob job(pool);
  std::atomic<bool> looping{false};
  ASSERT_TRUE(job.Start([&] {
    looping = true;
    while (!job.Stopping()) std::this_thread::yield();
  }));
  ASSERT_TRUE(AwaitFlag(looping));
  EXPECT_FALSE(job.Ended());
  EXPECT_FALSE(job.Start([] {}));  // one job at a time
  job.Stop();
  EXPECT_TRUE(job.Stopping());
  job.Wait();
  EXPECT_FALSE(job.Running());
}

TEST(BackgroundJob, TheDestructorStopsAndWaits) {
  ThreadPool pool(1);
  std::atomic<bool> ended{false};
  {
    BackgroundJob job(pool);
    ASSERT_TRUE(job.Start([&] {
      while (!job.Stopping()) std::this_thread::yield();
      ended = true;
    }));
  }
  EXPECT_TRUE(ended.load());
}

// A job's own parallel pass finishes while every worker of the pool is
// held by a pass that waits for it: the job has a thread of its own, and
// runs the pieces no worker takes.
TEST(BackgroundJob, ItsParallelPassFinishesWhileEveryWorkerIsBusy) {
  for (int workers : {0, 1, 3}) {
    SCOPED_TRACE(workers);
    ThreadPool pool(workers);
    std::atomic<bool> jobPassDone{false};
    std::atomic<bool> timedOut{false};
    std::atomic<long> sum{0};
    BackgroundJob job(pool);
    std::thread holder([&] {
      pool.ParallelFor(static_cast<std::size_t>(workers + 1), [&](std::size_t) {
        if (!AwaitFlag(jobPassDone)) timedOut = true;
      });
    });
    ASSERT_TRUE(job.Start([&] {
      pool.ParallelFor(100, [&](std::size_t i) { sum += static_cast<long>(i); });
      jobPassDone = true;
    }));
    holder.join();
    job.Wait();
    EXPECT_FALSE(timedOut.load());
    EXPECT_EQ(sum.load(), 4950);
  }
}

// Under a limit on processes the job does not start, nothing of it runs,
// and the owner can try again once threads can be had.
// Without a thread of its own (a limit on processes), a job goes to a
// worker of the pool that runs no other such job; with none left, nothing
// starts.
TEST(BackgroundJob, WithoutAThreadAWorkerRunsItUntilNoneIsLeft) {
  ThreadPool pool(1);
  BackgroundJob first(pool);
  BackgroundJob second(pool);
  std::atomic<int> runs{0};
  std::mutex mutex;
  std::condition_variable released;
  bool go = false;
  LimitThreadStartsForTesting(0);
  const bool firstStarted = first.Start(
      [&] {
        std::unique_lock lock(mutex);
        released.wait(lock, [&] { return go; });
        ++runs;
      },
      [&] { ++runs; });
  const bool secondStarted = second.Start([&] { ++runs; });
  LimitThreadStartsForTesting(-1);
  EXPECT_TRUE(firstStarted);
  EXPECT_FALSE(secondStarted);
  EXPECT_FALSE(second.Running());
  EXPECT_FALSE(second.Ended());
  {
    std::lock_guard lock(mutex);
    go = true;
  }
  released.notify_all();
  first.Wait();
  EXPECT_EQ(runs.load(), 2);
  // The worker is free again, and a parallel pass still runs beside it.
  ASSERT_TRUE(second.Start([&] { ++runs; }));
  second.Wait();
  EXPECT_EQ(runs.load(), 3);

  ThreadPool none(0);
  BackgroundJob job(none);
  LimitThreadStartsForTesting(0);
  const bool started = job.Start([&] { ++runs; });
  LimitThreadStartsForTesting(-1);
  EXPECT_FALSE(started);
  EXPECT_FALSE(job.Running());
  EXPECT_EQ(runs.load(), 3);
}

// Many jobs at once, each with a parallel pass, on a pool of one worker:
// every one ends with its own sum.
TEST(BackgroundJob, ManyJobsAtOnceAllEnd) {
  ThreadPool pool(1);
  std::vector<std::unique_ptr<BackgroundJob>> jobs;
  std::vector<std::atomic<long>> sums(8);
  for (std::size_t k = 0; k < sums.size(); ++k) {
    jobs.push_back(std::make_unique<BackgroundJob>(pool));
    ASSERT_TRUE(jobs.back()->Start([&, k] {
      pool.ParallelFor(50, [&, k](std::size_t i) { sums[k] += static_cast<long>(k * i); });
    }));
  }
  for (auto& job : jobs) job->Wait();
  for (std::size_t k = 0; k < sums.size(); ++k)
    EXPECT_EQ(sums[k].load(), static_cast<long>(k) * 1225);
}
