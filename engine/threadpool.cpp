#include "engine/threadpool.h"

#ifdef __linux__
#include <pthread.h>
#include <sched.h>
#endif
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <string>
#include <utility>

int UsableProcessors() {
#ifdef __linux__
  cpu_set_t set;
  // If the call fails, the hardware count below is used; that one may be 0 when unknown, hence the
  // floor of 1.
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(CPU_COUNT(&set), 1);
#endif
  return std::max(static_cast<int>(std::thread::hardware_concurrency()), 1);
}

namespace {
// Starts still allowed; -1 means no limit.
std::atomic<int> g_threadStarts{-1};
}  // namespace

bool threadstart::Allowed() noexcept {
  int left = g_threadStarts.load(std::memory_order_relaxed);
  while (left >= 0) {
    if (left == 0) return false;
    // A failed exchange reloads left, so two threads racing for the last start cannot both get it:
    // the loser sees 0 and is refused.
    if (g_threadStarts.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) break;
  }
  return true;
}

void LimitThreadStartsForTesting(int starts) noexcept {
  g_threadStarts.store(starts < 0 ? -1 : starts, std::memory_order_relaxed);
}

namespace {

// The address-space limit (ulimit -v, RLIMIT_AS) in bytes; 0 for none.
std::uint64_t AddressSpaceLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 0;
  return static_cast<std::uint64_t>(limit.rlim_cur);
}

// The address space this process has mapped (VmSize), in bytes; 0 when it
// cannot be read.
std::uint64_t AddressSpaceInUse() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmSize:")) return std::strtoull(line.c_str() + 7, nullptr, 10) * 1024;
  }
  return 0;
}

// The address space a new thread maps for its stack.
std::uint64_t ThreadStackBytes() {
#if defined(__GLIBC__)
  pthread_attr_t attr;
  std::size_t size = 0;
  if (::pthread_getattr_default_np(&attr) == 0) {
    ::pthread_attr_getstacksize(&attr, &size);
    ::pthread_attr_destroy(&attr);
  }
  if (size > 0) return size;
#endif
  return std::uint64_t{8} << 20;
}

// Under an address-space limit the threads' stacks and the C library's
// heaps for them (64 MiB of address space each) come out of the room the
// pictures need: a thread starts only while half of the limit stays free
// after its stack, and the heaps are capped at an eighth of the limit. The
// pool then runs its pieces on fewer threads, with the same results, as
// under a limit on processes.
bool AddressSpaceForAThread(std::uint64_t limit) {
  if (limit == 0) return true;
  const std::uint64_t used = AddressSpaceInUse();
  return used == 0 || used + ThreadStackBytes() + limit / 2 <= limit;
}

void CapHeapsUnderALimit(std::uint64_t limit) {
#if defined(__GLIBC__)
  static std::once_flag once;
  if (limit == 0 || std::getenv("MALLOC_ARENA_MAX") != nullptr) return;
  std::call_once(once, [limit] {
    const std::uint64_t heaps = limit / 8 / (std::uint64_t{64} << 20);
    ::mallopt(M_ARENA_MAX, static_cast<int>(std::clamp<std::uint64_t>(heaps, 1, 64)));
  });
#else
  (void)limit;
#endif
}

}  // namespace

int ThreadsThatStartTogether(int wanted) {
  std::mutex mutex;
  std::condition_variable release;
  bool go = false;
  std::vector<std::thread> threads;
  for (int i = 0; i < wanted; ++i) {
    std::thread t = TryStartThread([&] {
      std::unique_lock lock(mutex);
      release.wait(lock, [&] { return go; });
    });
    if (!t.joinable()) break;
    threads.push_back(std::move(t));
  }
  {
    std::lock_guard lock(mutex);
    go = true;
  }
  release.notify_all();
  for (std::thread& t : threads) t.join();
  return static_cast<int>(threads.size());
}

struct ThreadPool::Job {
  // Borrowed from the caller of ParallelFor. A worker that dequeues the job after that call
  // returned finds next >= count and never follows the pointer.
  const std::function<void(std::size_t)>* piece = nullptr;
  std::size_t count = 0;
  std::atomic<std::size_t> next{0};
  std::mutex mutex;
  std::condition_variable finished;
  std::size_t done = 0;  // under mutex
  std::size_t errorIndex = 0;
  std::exception_ptr error;
};

ThreadPool::ThreadPool(int workers) { EnsureThreads(workers + 1); }

ThreadPool::~ThreadPool() {
  {
    std::lock_guard lock(m_mutex);
    m_quit = true;
  }
  m_wake.notify_all();
  for (std::thread& t : m_workers) t.join();
  // Joined without m_mutex, which a job's thread needs to set ended before it can finish.
  for (Background& b : m_background) b.thread.join();
}

ThreadPool& ThreadPool::Shared() {
  static ThreadPool pool(UsableProcessors() - 1);
  return pool;
}

int ThreadPool::ThreadCount() const {
  std::lock_guard lock(m_mutex);
  return static_cast<int>(m_workers.size()) + 1;
}

int ThreadPool::EnsureThreads(int threads) {
  std::lock_guard lock(m_mutex);
  if (threads > 1) m_workers.reserve(static_cast<std::size_t>(threads - 1));
  const std::uint64_t limit = AddressSpaceLimit();
  CapHeapsUnderALimit(limit);
  while (static_cast<int>(m_workers.size()) + 1 < threads) {
    if (!AddressSpaceForAThread(limit)) break;  // tried again at the next call
    std::thread worker = TryStartThread([this] { WorkerLoop(); });
    if (!worker.joinable()) break;  // tried again at the next call
    m_workers.push_back(std::move(worker));
  }
  return static_cast<int>(m_workers.size()) + 1;
}

bool ThreadPool::StartBackground(std::function<void()> job) {
  std::list<Background> ended;
  std::unique_lock lock(m_mutex);
  // The threads of jobs that have returned are joined here, outside the
  // lock (each has nothing left to do but end).
  for (auto it = m_background.begin(); it != m_background.end();) {
    const auto next = std::next(it);
    if (it->ended) ended.splice(ended.end(), m_background, it);
    it = next;
  }
  m_background.emplace_back();
  const auto entry = std::prev(m_background.end());
  // Shared, so that the job is still here when its thread cannot be had.
  const auto shared = std::make_shared<std::function<void()>>(std::move(job));
  entry->thread = TryStartThread([this, entry, shared] {
    (*shared)();
    std::lock_guard done(m_mutex);
    entry->ended = true;
  });
  bool started = entry->thread.joinable();
  if (!started) {
    m_background.erase(entry);
    // No thread of its own: a worker that runs no other such job takes it.
    if (m_workers.size() > m_workersOnJobs + m_workerJobs.size()) {
      m_workerJobs.push_back(std::move(*shared));
      started = true;
    }
  }
  lock.unlock();
  if (started) m_wake.notify_all();
  for (Background& b : ended) b.thread.join();
  return started;
}

void ThreadPool::WorkerLoop() {
  for (;;) {
    std::shared_ptr<Job> job;
    {
      std::unique_lock lock(m_mutex);
      m_wake.wait(lock, [this] { return m_quit || !m_queue.empty() || !m_workerJobs.empty(); });
      if (!m_workerJobs.empty()) {
        // A background job that got no thread of its own; it runs even
        // when the pool is closing, which waits for it.
        const std::function<void()> background = std::move(m_workerJobs.front());
        m_workerJobs.pop_front();
        ++m_workersOnJobs;
        lock.unlock();
        background();
        lock.lock();
        --m_workersOnJobs;
        continue;
      }
      if (m_quit) return;
      job = std::move(m_queue.front());
      m_queue.pop_front();
    }
    RunPieces(*job);
  }
}

void ThreadPool::RunPieces(Job& job) {
  std::size_t ran = 0;
  std::exception_ptr error;
  std::size_t errorIndex = 0;
  for (;;) {
    const std::size_t i = job.next.fetch_add(1, std::memory_order_relaxed);
    if (i >= job.count) break;
    try {
      (*job.piece)(i);
    } catch (...) {
      // A thread's indices only rise, so its first exception is its lowest.
      if (!error) {
        error = std::current_exception();
        errorIndex = i;
      }
    }
    ++ran;
  }
  if (ran == 0) return;
  std::lock_guard lock(job.mutex);
  if (error && (!job.error || errorIndex < job.errorIndex)) {
    job.error = std::move(error);
    job.errorIndex = errorIndex;
  }
  // An exception not kept is let go here, under the lock: the last owner of
  // an exception object must not race the caller that rethrows another.
  error = nullptr;
  job.done += ran;
  if (job.done == job.count) job.finished.notify_all();
}

void ThreadPool::ParallelFor(std::size_t count, const std::function<void(std::size_t)>& piece,
                             int threads) {
  if (count == 0) return;
  auto job = std::make_shared<Job>();
  job->piece = &piece;
  job->count = count;
  std::size_t helpers = 0;
  {
    std::lock_guard lock(m_mutex);
    const std::size_t available = m_workers.size();
    const std::size_t wanted = threads > 0 ? static_cast<std::size_t>(threads - 1) : available;
    // The caller takes a share, so 3 pieces with 8 workers need only 2 helpers.
    helpers = std::min({wanted, available, count - 1});
    for (std::size_t h = 0; h < helpers; ++h) m_queue.push_back(job);
  }
  if (helpers == 1) m_wake.notify_one();
  if (helpers > 1) m_wake.notify_all();
  RunPieces(*job);
  std::unique_lock lock(job->mutex);
  job->finished.wait(lock, [&] { return job->done == job->count; });
  // Taken out of the job, which a worker may be the last to release: the
  // exception then lives and dies on this thread.
  std::exception_ptr error = std::exchange(job->error, nullptr);
  lock.unlock();
  if (error) std::rethrow_exception(error);
}
