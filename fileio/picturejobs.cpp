#include "fileio/picturejobs.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <optional>

#include "document/animationkeys.h"
#include "engine/density.h"
#include "engine/memorybudget.h"
#include "engine/render.h"
#include "engine/threadpool.h"
#include "fileio/waitingpictures.h"
#include "formats/parameterfile.h"

namespace {

using picturejobs::EncodingCost;
using picturejobs::HeldBytes;
using picturejobs::kWaitingBytesPerJob;
using picturejobs::Pack;
using picturejobs::WaitingPictures;

// The figures of RunPictureJobs, handed to the settings' callback.
class JobsProgress {
 public:
  JobsProgress(const PictureJobSettings& settings, std::int64_t iterations, std::size_t pictures)
      : m_report(settings.progress), m_iterations(iterations), m_pictures(pictures) {}

  void Add(std::int64_t iterations) {
    if (!m_report) return;
    m_done.fetch_add(iterations, std::memory_order_relaxed);
    Report(false);
  }
  void PictureDone() {
    if (!m_report) return;
    m_finished.fetch_add(1, std::memory_order_relaxed);
    Report(true);
  }
  void Report(bool wait) {
    if (!m_report) return;
    std::unique_lock lock(m_mutex, std::defer_lock);
    if (wait) {
      lock.lock();
    } else if (!lock.try_lock()) {
      return;
    }
    PictureJobsProgress now;
    now.iterationsDone = std::min(m_done.load(std::memory_order_relaxed), m_iterations);
    now.iterations = m_iterations;
    now.finished = m_finished.load(std::memory_order_relaxed);
    now.pictures = m_pictures;
    m_report(now);
  }

 private:
  const std::function<void(const PictureJobsProgress&)>& m_report;
  const std::int64_t m_iterations;
  const std::size_t m_pictures;
  std::atomic<std::int64_t> m_done{0};
  std::atomic<std::size_t> m_finished{0};
  std::mutex m_mutex;
};

bool Interrupted(const PictureJobSettings& settings) {
  return settings.interrupted && settings.interrupted();
}

enum class JobResult { Written, Failed, Stopped };

// Pixel buffers to render into, kept from one picture to the next: a pass
// clears its buffer itself, and a fresh picture-sized buffer for every
// frame would cost the page faults of memory just handed back to the
// system. Once the last render has begun, a buffer handed back is let go
// at once, on the job's own thread, rather than all of them at the end on
// one.
class Buffers {
 public:
  std::unique_ptr<PixelBuffer> Take() {
    {
      std::lock_guard lock(m_mutex);
      if (!m_spare.empty()) {
        std::unique_ptr<PixelBuffer> buffer = std::move(m_spare.back());
        m_spare.pop_back();
        return buffer;
      }
    }
    return std::make_unique<PixelBuffer>();
  }
  void Give(std::unique_ptr<PixelBuffer> buffer) {
    std::unique_lock lock(m_mutex);
    if (!m_keep) {
      lock.unlock();
      buffer.reset();
      return;
    }
    m_spare.push_back(std::move(buffer));
  }
  // No picture is rendered any more: lets go of the buffers kept.
  void StopKeeping() {
    std::vector<std::unique_ptr<PixelBuffer>> spare;
    {
      std::lock_guard lock(m_mutex);
      m_keep = false;
      spare.swap(m_spare);
    }
  }

 private:
  std::mutex m_mutex;
  bool m_keep = true;  // under m_mutex
  std::vector<std::unique_ptr<PixelBuffer>> m_spare;
};

// Makes `pixels` `count` black pixels, allocated before the old ones go:
// a failure leaves them as they were.
void ReplacePixels(PixelBuffer& pixels, std::size_t count) {
  PixelBuffer fresh(count, 0);
  pixels.swap(fresh);
}

// The threads a job's density pass uses (0: all of the pool). Many orbits
// spread over the pool as the other jobs leave room. A single orbit would
// count on a second thread of its own, outside the pool: beside other jobs
// it stays on this one, as a classic pass does.
int DensityThreads(const ParameterSet& p, const PictureJobSettings& settings) {
  if (settings.densityThreads == 0 && p.m_orbits <= 1 && settings.jobs > 1) return 1;
  return settings.densityThreads;
}

// How a job's picture is rendered: a classic pass on the job's own thread,
// the iterations done added to the run's figures as they come.
PictureFileRender JobRender(const ParameterSet& p, const PictureJobSettings& settings,
                            JobsProgress& progress, std::int64_t& reported) {
  PictureFileRender how;
  how.format = settings.format;
  how.densityThreads = DensityThreads(p, settings);
  how.classicThreads = PassThreads::One;
  how.interrupted = settings.interrupted;
  how.progress = [&settings, &progress, &reported](std::int64_t done, std::int64_t) {
    if (Interrupted(settings)) return false;
    progress.Add(done - reported);
    reported = done;
    return true;
  };
  return how;
}

// Writes the picture of `job`, rendered into `pixels`.
JobResult WritePicture(const PictureJob& job, const PictureJobSettings& settings,
                       PixelBuffer& pixels, std::string& error) {
  PictureFileRender how;
  how.format = settings.format;
  how.interrupted = settings.interrupted;
  PictureFileResult written = WritePictureFile(pixels, job.p, job.output, how);
  if (written.status == PictureFileStatus::kDone) return JobResult::Written;
  // A stop asked for during the write is no failure of the picture.
  if (written.status == PictureFileStatus::kStopped || Interrupted(settings)) {
    return JobResult::Stopped;
  }
  error = std::move(written.message);
  return JobResult::Failed;
}

// The failures of a run as they come: those of the lowest jobs, at most
// `kept` of them, and the number of all.
class Failures {
 public:
  explicit Failures(std::size_t kept) : m_kept(kept) {}

  void Add(std::size_t job, std::string reason) {
    std::lock_guard lock(m_mutex);
    ++m_count;
    if (m_kept == 0) return;
    if (m_kept <= m_heap.size()) {
      if (m_heap.front().job < job) return;
      std::pop_heap(m_heap.begin(), m_heap.end(), Earlier);
      m_heap.pop_back();
    }
    m_heap.push_back({job, std::move(reason)});
    std::push_heap(m_heap.begin(), m_heap.end(), Earlier);
  }
  std::size_t Count() const { return m_count; }
  // In job order.
  std::vector<PictureFailure> Take() {
    std::sort_heap(m_heap.begin(), m_heap.end(), Earlier);
    return std::move(m_heap);
  }

 private:
  static bool Earlier(const PictureFailure& a, const PictureFailure& b) { return a.job < b.job; }

  const std::size_t m_kept;
  std::mutex m_mutex;
  std::vector<PictureFailure> m_heap;  // the latest job on top; under m_mutex
  std::size_t m_count = 0;             // under m_mutex
};

// total + more, held at kMostIterationsCounted.
std::int64_t AddCounted(std::int64_t total, std::int64_t more) {
  return more > kMostIterationsCounted - total ? kMostIterationsCounted : total + more;
}

// One run of RunPictureJobs: what its threads share.
class JobsRun {
 public:
  JobsRun(const PictureJobList& jobs, const PictureJobSettings& settings)
      : m_jobs(jobs),
        m_settings(settings),
        m_progress(settings, std::clamp<std::int64_t>(jobs.iterations, 0, kMostIterationsCounted),
                   jobs.count),
        m_failures(settings.failuresKept),
        // A BMP takes the same time whatever its pixels: BMPs, like the
        // pictures of one or two jobs, are written as they come.
        m_budget(settings.jobs > 2 && settings.format == PictureFormat::Png
                     ? static_cast<std::size_t>(settings.jobs - 2) * kWaitingBytesPerJob
                     : 0),
        m_waiting(m_budget, jobs.count) {
    m_progress.Report(true);
  }

  // One thread's part: it takes the next job until none is left, or a stop
  // is asked for; the jobs not begun by then are never made.
  void RunJobs() {
    while (!Interrupted(m_settings)) {
      const std::size_t i = m_next.fetch_add(1, std::memory_order_relaxed);
      if (i >= m_jobs.count) break;
      std::unique_ptr<PixelBuffer> buffer;
      MemoryReservation memory;
      try {
        RenderJob(i, buffer, memory);
      } catch (const std::bad_alloc&) {
        Fail(i);
      }
      // An interruption leaves the pictures still waiting unwritten.
      while (std::optional<WaitingPictures::Picture> picture = m_waiting.TakeToWrite()) {
        try {
          Write(*picture, buffer);
        } catch (const std::bad_alloc&) {
          Fail(picture->job);
        }
      }
      if (buffer) m_buffers.Give(std::move(buffer));
    }
  }

  PictureJobsOutcome Outcome() {
    m_progress.Report(true);
    PictureJobsOutcome outcome;
    outcome.failed = m_failures.Count();
    outcome.failures = m_failures.Take();
    outcome.written = m_written.load();
    outcome.interrupted = outcome.written + outcome.failed < m_jobs.count;
    return outcome;
  }

 private:
  void Finish(std::size_t i, JobResult result, std::string& error) {
    if (result == JobResult::Stopped) return;
    if (result == JobResult::Written) {
      m_written.fetch_add(1, std::memory_order_relaxed);
    } else {
      m_failures.Add(i, std::move(error));
    }
    m_progress.PictureDone();
  }
  void Fail(std::size_t i) {
    std::string error = "not enough memory";
    Finish(i, JobResult::Failed, error);
  }

  // Job i rendered into `buffer` and kept to be written. The memory of the
  // whole render is asked for before any of it is taken: a job waits while
  // others hold what it would need, and fails when it does not fit even
  // alone. Its pixels stay reserved in `memory` until they are written.
  void RenderJob(std::size_t i, std::unique_ptr<PixelBuffer>& buffer, MemoryReservation& memory) {
    const bool last = m_waiting.RenderStarted();
    PictureJob job = m_jobs.make(i);
    buffer = m_buffers.Take();
    if (last) m_buffers.StopKeeping();
    std::int64_t reported = 0;
    PictureFileResult rendered =
        RenderForFile(job.p, *buffer, memory, JobRender(job.p, m_settings, m_progress, reported));
    memory.ShrinkTo(buffer->size() * sizeof(Colorref));
    if (rendered.status == PictureFileStatus::kStopped) return;
    if (rendered.status != PictureFileStatus::kDone) {
      Finish(i, JobResult::Failed, rendered.message);
      return;
    }
    m_progress.Add(PassIterations(job.p) - reported);
    Keep(i, std::move(job), buffer);
  }

  // The rendered picture of job i, waiting to be written: as it is, or
  // packed at a byte a pixel while the waiting pictures have a budget.
  void Keep(std::size_t i, PictureJob job, std::unique_ptr<PixelBuffer>& buffer) {
    WaitingPictures::Picture picture;
    picture.job = i;
    picture.work = std::move(job);
    if (!m_waiting.Keeps()) {
      picture.bytes = buffer->size() * sizeof(Colorref);
      picture.pixels = std::move(buffer);
      m_waiting.Add(std::move(picture));
      return;
    }
    // One that would not fit the budget even packed is written at once.
    bool packed = false;
    try {
      packed = buffer->size() <= m_budget && Pack(*buffer, picture.packed, picture.cost);
    } catch (const std::bad_alloc&) {
    }
    if (packed) {
      picture.bytes = picture.packed.Bytes();
    } else {
      picture.packed = {};
      picture.cost = EncodingCost(*buffer);
      picture.bytes = buffer->size() * sizeof(Colorref);
      picture.pixels = std::move(buffer);
    }
    picture.bytes += HeldBytes(picture.work);
    m_waiting.Add(std::move(picture));
  }

  // Writes one waiting picture; `buffer` is this thread's buffer, which a
  // packed picture is unpacked into.
  void Write(WaitingPictures::Picture& picture, std::unique_ptr<PixelBuffer>& buffer) {
    const PictureJob& job = picture.work;
    std::string error;
    if (picture.pixels) {
      const JobResult result = WritePicture(job, m_settings, *picture.pixels, error);
      Finish(picture.job, result, error);
      if (buffer) {
        m_buffers.Give(std::move(picture.pixels));
      } else {
        buffer = std::move(picture.pixels);
      }
      return;
    }
    if (!buffer) buffer = m_buffers.Take();
    if (buffer->size() != picture.packed.indices.size()) {
      ReplacePixels(*buffer, picture.packed.indices.size());
    }
    picture.packed.UnpackInto(*buffer);
    picture.packed = {};
    const JobResult result = WritePicture(job, m_settings, *buffer, error);
    Finish(picture.job, result, error);
  }

  const PictureJobList& m_jobs;
  const PictureJobSettings& m_settings;
  JobsProgress m_progress;
  Failures m_failures;
  std::atomic<std::size_t> m_written{0};
  Buffers m_buffers;
  const std::size_t m_budget;
  WaitingPictures m_waiting;
  std::atomic<std::size_t> m_next{0};
};

}  // namespace

PictureJobsOutcome RunPictureJobs(const PictureJobList& jobs, const PictureJobSettings& settings) {
  JobsRun run(jobs, settings);
  ThreadPool& pool = ThreadPool::Shared();
  pool.EnsureThreads(settings.jobs);
  const std::size_t threads =
      std::min(static_cast<std::size_t>(std::max(settings.jobs, 1)), jobs.count);
  pool.ParallelFor(
      threads, [&run](std::size_t) { run.RunJobs(); }, settings.jobs);
  return run.Outcome();
}

PictureJobList JobsOf(const std::vector<PictureJob>& jobs) {
  PictureJobList list;
  list.count = jobs.size();
  list.make = [&jobs](std::size_t i) { return jobs[i]; };
  for (const PictureJob& job : jobs) {
    list.iterations = AddCounted(list.iterations, PassIterations(job.p));
  }
  return list;
}

PictureJobList FrameJobs(const FramePlan& plan, std::int64_t first, std::int64_t last,
                         std::int64_t iterations) {
  PictureJobList list;
  list.count = static_cast<std::size_t>(last - first);
  list.make = [&plan, first](std::size_t i) {
    const std::int64_t frame = first + static_cast<std::int64_t>(i);
    std::string path = plan.Path(frame);
    return PictureJob{path, path, plan.Parameters(frame)};
  };
  list.iterations = iterations;
  return list;
}

bool LoadInput(const std::string& path, ParameterSet& p, std::string& error) {
  LoadedParameters loaded;
  ParameterFileError failure;
  if (!LoadParameterFile(path, loaded, failure)) {
    error = ParameterFileMessage(path, failure);
    return false;
  }
  p = loaded.parameters;
  return true;
}
