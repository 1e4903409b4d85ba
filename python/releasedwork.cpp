// The work of the module's calls, run on a thread of the pool while the
// caller waits without the interpreter lock.
#include <pybind11/pybind11.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>

#include "engine/density.h"
#include "engine/plotmodes.h"
#include "engine/threadpool.h"
#include "formats/parametertext.h"
#include "python/plivetmodule.h"

namespace pyplivet {

namespace {

// Runs a call's work without the interpreter lock and brings its result back to Python, beside
// helpers that reserve memory and check arguments. The job stores any exception and sets the
// finished flag under the mutex, while the caller polls that flag between signal checks and
// progress calls. The caller must hold the interpreter lock on entry and may leave only once the
// job has finished, because the job refers to the caller's `run` and `work`.
struct Sync {
  std::mutex mutex;
  std::condition_variable ended;
  bool finished = false;
  std::exception_ptr error;
};

// How often the calling thread looks at the signals and the progress.
constexpr auto kPollInterval = std::chrono::milliseconds(20);

}  // namespace

void RunReleased(const py::object& progress, const std::function<void(Run&)>& work) {
  auto sync = std::make_shared<Sync>();
  Run run;
  auto job = [sync, &run, &work] {
    std::exception_ptr error;
    try {
      work(run);
    } catch (...) {
      error = std::current_exception();
    }
    std::lock_guard lock(sync->mutex);
    sync->error = error;
    sync->finished = true;
    sync->ended.notify_all();
  };
  // The interpreter lock is released before the mutex is taken and retaken after the mutex is
  // dropped, so neither thread waits for Python while holding the mutex.
  const auto waitFor = [&](bool forever) {
    py::gil_scoped_release release;
    std::unique_lock lock(sync->mutex);
    if (forever) {
      sync->ended.wait(lock, [&] { return sync->finished; });
      return true;
    }
    return sync->ended.wait_for(lock, kPollInterval, [&] { return sync->finished; });
  };
  bool started = false;
  {
    py::gil_scoped_release release;
    started = ThreadPool::Shared().StartBackground(job);
  }
  if (!started) {
    // No thread for it: the work runs here, still without the lock.
    py::gil_scoped_release release;
    // The job sets the finished flag itself, so the loop below ends at its first check, without
    // polling signals or progress.
    job();
  }
  const auto stopAndWait = [&] {
    run.stop.store(true, std::memory_order_relaxed);
    waitFor(true);
  };
  // No fraction is negative, so the first poll reports even 0.0.
  double shown = -1.0;
  while (!waitFor(false)) {
    if (PyErr_CheckSignals() != 0) {
      // Takes the pending exception out of the interpreter before the wait releases the lock.
      py::error_already_set pending;
      stopAndWait();
      throw pending;
    }
    if (!progress.is_none()) {
      const std::int64_t total = run.total.load(std::memory_order_relaxed);
      const std::int64_t done = run.done.load(std::memory_order_relaxed);
      // With 50 of 200 done this gives 0.25; until a total is known it stays 0.0.
      const double fraction =
          total > 0 ? std::min(1.0, static_cast<double>(done) / static_cast<double>(total)) : 0.0;
      if (fraction != shown) {
        shown = fraction;
        try {
          progress(fraction);
        } catch (...) {
          stopAndWait();
          throw;
        }
      }
    }
  }
  if (sync->error) std::rethrow_exception(sync->error);
  // Work that ends between two polls still reports 1.0, once.
  if (!progress.is_none() && !run.Stopped() && shown != 1.0) progress(1.0);
}

void ReserveMemory(const ParameterSet& p, int threads, Run& run, MemoryReservation& memory) {
  switch (MemoryBudget::Shared().Reserve(PictureMemoryBytes(p, threads), memory, run.StopHook())) {
    case MemoryBudget::Grant::kGranted:
    case MemoryBudget::Grant::kInterrupted:  // the caller raises what stopped it
      return;
    case MemoryBudget::Grant::kRefused:
      throw MemoryFailure(MemoryMessage(p));
  }
}

std::string TypeName(py::handle value) {
  return py::str(py::type::handle_of(value).attr("__name__"));
}

int ThreadsOf(const py::object& threads) {
  if (threads.is_none()) return 0;
  // Python's bool is a subclass of int, so True would otherwise pass as 1.
  if (PyBool_Check(threads.ptr()) || !PyLong_Check(threads.ptr())) {
    throw py::type_error("threads takes a whole number or None, not " + TypeName(threads));
  }
  const int t = threads.cast<int>();
  if (t < 1) throw ValueFailure("threads needs a whole number of at least 1, or None for all");
  return t;
}

void WarnAboutNames(const ParameterSet& p) {
  for (const std::string& warning : listing::UnknownNameWarnings(p)) {
    // A nonzero result means the warning filters turned the warning into an exception.
    if (PyErr_WarnEx(PyExc_UserWarning, warning.c_str(), 2) != 0) throw py::error_already_set();
  }
}

}  // namespace pyplivet
