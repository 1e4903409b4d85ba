// The program as it runs under a tight limit on processes: no new thread
// can be had, and every worker of the shared pool is taken by a background
// job that waits until this object goes. Then a job that asks for a thread
// of its own gets none at all.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>

#include "engine/threadpool.h"

class BusyWorkers {
 public:
  BusyWorkers() {
    LimitThreadStartsForTesting(0);
    // Each job takes a worker, until none is left.
    for (;;) {
      const bool started = ThreadPool::Shared().StartBackground([state = m_state] {
        std::unique_lock lock(state->mutex);
        ++state->waiting;
        state->changed.notify_all();
        state->changed.wait(lock, [&] { return state->go; });
        --state->waiting;
        state->changed.notify_all();
      });
      if (!started) break;
      ++m_jobs;
    }
    std::unique_lock lock(m_state->mutex);
    m_state->changed.wait(lock, [&] { return m_state->waiting == m_jobs; });
  }
  ~BusyWorkers() {
    {
      std::unique_lock lock(m_state->mutex);
      m_state->go = true;
      m_state->changed.notify_all();
      m_state->changed.wait(lock, [&] { return m_state->waiting == 0; });
    }
    LimitThreadStartsForTesting(-1);
  }
  BusyWorkers(const BusyWorkers&) = delete;
  BusyWorkers& operator=(const BusyWorkers&) = delete;

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    int waiting = 0;
    bool go = false;
  };
  std::shared_ptr<State> m_state = std::make_shared<State>();
  int m_jobs = 0;
};
