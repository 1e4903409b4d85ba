/*
 * Runs one job at a time through a State shared by the owner and the job's thread. Start creates
 * it, Stop and Ended use its atomics, and Wait blocks on its condition variable and then lets go
 * of it, which is what allows another Start.
 */
#include "engine/backgroundjob.h"

#include <utility>

#include "engine/threadpool.h"

BackgroundJob::BackgroundJob() : BackgroundJob(ThreadPool::Shared()) {}

BackgroundJob::BackgroundJob(ThreadPool& pool) : m_pool(pool) {}

BackgroundJob::~BackgroundJob() {
  Stop();
  Wait();
}

bool BackgroundJob::Start(std::function<void()> work, std::function<void()> ended) {
  if (m_state) return false;
  auto state = std::make_shared<State>();
  // Set before the thread starts, which may call Stopping() at once.
  m_state = state;
  // The thread holds the state, which thus outlives this object if need be.
  const bool started =
      m_pool.StartBackground([state, work = std::move(work), ended = std::move(ended)] {
        work();
        // Pairs with the acquire in Ended(), so an owner that sees true also sees what the work
        // wrote, even while `ended` is still running.
        state->workEnded.store(true, std::memory_order_release);
        if (ended) ended();
        std::lock_guard lock(state->mutex);
        state->done = true;
        state->finished.notify_all();
      });
  if (!started) m_state.reset();
  return started;
}

void BackgroundJob::Stop() {
  if (m_state) m_state->stop.store(true, std::memory_order_relaxed);
}

bool BackgroundJob::Stopping() const {
  return m_state && m_state->stop.load(std::memory_order_relaxed);
}

bool BackgroundJob::Ended() const {
  return m_state && m_state->workEnded.load(std::memory_order_acquire);
}

void BackgroundJob::Wait() {
  if (!m_state) return;
  {
    std::unique_lock lock(m_state->mutex);
    m_state->finished.wait(lock, [this] { return m_state->done; });
  }
  // Outside the lock's scope, since this may free the State and its mutex must be unlocked by
  // then.
  m_state.reset();
}
