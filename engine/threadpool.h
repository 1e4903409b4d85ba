// The program's one pool of worker threads. Density orbits, gallery
// thumbnails and batch jobs all run on it.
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
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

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
  // Grows the pool so that ParallelFor can use `threads` threads at once.
  void EnsureThreads(int threads);

 private:
  struct Job;
  void WorkerLoop();
  static void RunPieces(Job& job);

  mutable std::mutex m_mutex;
  std::condition_variable m_wake;
  std::deque<std::shared_ptr<Job>> m_queue;  // one entry per helper wanted
  std::vector<std::thread> m_workers;
  bool m_quit = false;
};
