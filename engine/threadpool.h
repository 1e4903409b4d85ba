// The program's one pool of worker threads. Density orbits, gallery
// thumbnails and batch jobs run on it, and so does every job the window
// runs in the background (BackgroundJob, backgroundjob.h).
//
// Work is handed over as `count` numbered pieces; what a piece computes must
// depend only on its number, never on which thread runs it or when, and the
// caller combines the results in index order. That way every output is the
// same whatever the number of threads.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace threadstart {
bool Allowed() noexcept;
}  // namespace threadstart

// A new thread running `f`, or an empty (not joinable) one when the system
// refuses a thread (EAGAIN: a limit on processes, or no memory for a
// stack). Every thread of the program starts here, so that none of them
// ends the program when it cannot be had.
template <class F>
std::thread TryStartThread(F&& f) {
  if (!threadstart::Allowed()) return {};
  try {
    return std::thread(std::forward<F>(f));
  } catch (const std::system_error&) {
    return {};
  }
}

// Why a job that needs a thread of its own did not run, for messages.
inline constexpr char kNoThreadReason[] =
    "the system would not start another thread (too many processes or threads are running)";

// How many of `wanted` threads the system starts at once (they wait for
// one another, then end): whether a program that needs that many threads
// besides its own can run under the limits it has.
int ThreadsThatStartTogether(int wanted);

// For tests: the next `starts` threads start and every later one is
// refused, as under a limit on processes; negative: no such limit.
void LimitThreadStartsForTesting(int starts) noexcept;

// The processors this process may run on (taskset and cpusets narrow them);
// at least 1.
int UsableProcessors();

class ThreadPool {
 public:
  // A pool with `workers` threads besides the callers.
  explicit ThreadPool(int workers);
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // The program's pool, made on first use with UsableProcessors() - 1
  // workers.
  static ThreadPool& Shared();

  // Runs piece(i) for every i in [0, count) on at most `threads` threads,
  // the calling one included (0: the pool's workers plus the caller), and
  // returns when every piece has run. The caller runs pieces too, so a
  // piece may itself call ParallelFor without deadlock, even when every
  // worker is busy. If pieces throw, the exception of the lowest index is
  // rethrown after all pieces have ended.
  void ParallelFor(std::size_t count, const std::function<void(std::size_t)>& piece,
                   int threads = 0);

  // Threads a ParallelFor with threads = 0 uses: the workers and the caller.
  int ThreadCount() const;
  // Grows the pool so that ParallelFor can use `threads` threads at once,
  // as far as the system gives threads; returns the threads it can use,
  // at least 1 (the caller). ParallelFor runs every piece all the same,
  // on fewer threads.
  int EnsureThreads(int threads);

  // Runs `job` once in the background and returns at once: true when it
  // started, false (nothing run) when the system gave no thread for it. A
  // background job takes a thread that the pool adds for it and lets go of
  // when it ends, so that it never waits for a worker and the workers stay
  // free for ParallelFor: a job's own parallel pass (it calls ParallelFor as
  // any caller does) gets every worker, and any number of jobs and passes
  // at once neither deadlock nor starve one another. `job` must not throw.
  // When the system gives no new thread (a limit on processes), the job
  // goes to one of the workers instead, as long as some worker is not
  // already running such a job; false only when none is left.
  // The pool's destructor waits for the jobs still running.
  bool StartBackground(std::function<void()> job);

 private:
  struct Job;
  struct Background {
    std::thread thread;
    bool ended = false;  // under m_mutex: the job has returned
  };
  void WorkerLoop();
  static void RunPieces(Job& job);

  mutable std::mutex m_mutex;
  std::condition_variable m_wake;
  std::deque<std::shared_ptr<Job>> m_queue;  // one entry per helper wanted
  std::vector<std::thread> m_workers;
  std::list<Background> m_background;  // the threads of background jobs
  // Background jobs that got no thread of their own, for the workers, and
  // the workers running such a job.
  std::deque<std::function<void()>> m_workerJobs;
  std::size_t m_workersOnJobs = 0;
  bool m_quit = false;
};
