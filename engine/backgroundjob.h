// One piece of work in the background, on the program's thread pool
// (ThreadPool::StartBackground), that its owner can ask to stop and wait
// for: a render of the window, a fit, a gallery, an export.
//
// The owner starts it, polls Ended() or is told by the `ended` callback
// (which runs on the job's thread: a window queues its own call from
// there), and takes the results over after Wait(). The work looks at
// Stopping() often enough to end promptly once Stop() has been called.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

class ThreadPool;

class BackgroundJob {
 public:
  // Jobs on `pool`; by default the program's pool.
  BackgroundJob();
  explicit BackgroundJob(ThreadPool& pool);
  // Asks a running job to stop and waits for it.
  ~BackgroundJob();
  BackgroundJob(const BackgroundJob&) = delete;
  BackgroundJob& operator=(const BackgroundJob&) = delete;

  // Starts `work`, then `ended` (may be empty) once it has returned, on a
  // thread of their own; neither may throw. False, with nothing run, while
  // a job started before has not been waited for, or when the system gives
  // no thread (kNoThreadReason in threadpool.h says why).
  bool Start(std::function<void()> work, std::function<void()> ended = {});
  // Asks the work to stop; returns at once.
  void Stop();
  // Stop() has been called since the job started (for the work).
  bool Stopping() const;
  // From a Start that succeeded until Wait().
  bool Running() const { return m_state != nullptr; }
  // The work has returned: what it wrote is visible to the caller.
  bool Ended() const;
  // Waits until the work and `ended` have returned; then not Running().
  // Nothing happens when no job runs.
  void Wait();

 private:
  struct State {
    std::atomic<bool> stop{false};
    std::atomic<bool> workEnded{false};
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;  // under mutex: `ended` has returned too
  };
  ThreadPool& m_pool;
  std::shared_ptr<State> m_state;
};
