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
#include "engine/picture.h"
#include "engine/render.h"
#include "engine/threadpool.h"
#include "fileio/waitingpictures.h"
#include "formats/bmpwriter.h"
#include "formats/parameterfile.h"
#include "formats/pngfile.h"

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

// Renders one job's picture into `pixels`: Written when it is there to be
// written, otherwise Failed with `error`, or Stopped.
JobResult RenderJob(const PictureJob& job, const PictureJobSettings& settings,
                    JobsProgress& progress, PixelBuffer& pixels, std::string& error) {
  const ParameterSet& p = job.p;
  const std::size_t count =
      static_cast<std::size_t>(p.m_width) * static_cast<std::size_t>(p.m_height);
  try {
    if (pixels.size() != count) ReplacePixels(pixels, count);
  } catch (const std::bad_alloc&) {
    error = PictureMemoryMessage(p);
    return JobResult::Failed;
  }
  std::int64_t reported = 0;
  const RenderProgress hook = [&](std::int64_t done, std::int64_t) {
    if (Interrupted(settings)) return false;
    progress.Add(done - reported);
    reported = done;
    return true;
  };
  PictureRender how;
  how.progress = hook;
  how.densityThreads = DensityThreads(p, settings);
  how.classicThreads = PassThreads::One;
  RenderOutcome outcome;
  try {
    outcome = RenderPicture(p, kFirstFormula, pixels, how);
  } catch (const std::bad_alloc&) {
    // The counts of a density picture; anything else fails the job below.
    if (!PictureHasCounts(p)) throw;
    error = DensityMemoryMessage(p);
    return JobResult::Failed;
  }
  if (outcome.stopped || Interrupted(settings)) return JobResult::Stopped;
  progress.Add(PassIterations(p) - reported);
  return JobResult::Written;
}

// Writes the picture of `job`, rendered into `pixels`.
JobResult WritePicture(const PictureJob& job, const PictureJobSettings& settings,
                       PixelBuffer& pixels, std::string& error) {
  if (Interrupted(settings)) return JobResult::Stopped;
  const ParameterSet& p = job.p;
  const bool written = settings.format == PictureFormat::Bmp
                           ? WriteBmpFile(job.output, pixels, p.m_width, p.m_height, error)
                           : WritePng(pixels, p.m_width, p.m_height, p, job.output, error);
  if (written) return JobResult::Written;
  // A stop asked for during the write is no failure of the picture.
  return Interrupted(settings) ? JobResult::Stopped : JobResult::Failed;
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

}  // namespace

PictureJobsOutcome RunPictureJobs(const PictureJobList& jobs, const PictureJobSettings& settings) {
  JobsProgress progress(
      settings, std::clamp<std::int64_t>(jobs.iterations, 0, kMostIterationsCounted), jobs.count);
  progress.Report(true);

  Failures failures(settings.failuresKept);
  std::atomic<std::size_t> written{0};
  Buffers buffers;
  // A BMP takes the same time whatever its pixels: BMPs, like the pictures
  // of one or two jobs, are written as they come.
  const std::size_t budget = settings.jobs > 2 && settings.format == PictureFormat::Png
                                 ? static_cast<std::size_t>(settings.jobs - 2) * kWaitingBytesPerJob
                                 : 0;
  WaitingPictures waiting(budget, jobs.count);
  const auto finish = [&](std::size_t i, JobResult result, std::string& error) {
    if (result == JobResult::Stopped) return;
    if (result == JobResult::Written) {
      written.fetch_add(1, std::memory_order_relaxed);
    } else {
      failures.Add(i, std::move(error));
    }
    progress.PictureDone();
  };
  const auto fail = [&](std::size_t i) {
    std::string error = "not enough memory";
    finish(i, JobResult::Failed, error);
  };
  // Writes one waiting picture; `buffer` is this thread's buffer, which a
  // packed picture is unpacked into.
  const auto write = [&](WaitingPictures::Picture& picture, std::unique_ptr<PixelBuffer>& buffer) {
    const PictureJob& job = picture.work;
    std::string error;
    if (picture.pixels) {
      const JobResult result = WritePicture(job, settings, *picture.pixels, error);
      finish(picture.job, result, error);
      if (buffer) {
        buffers.Give(std::move(picture.pixels));
      } else {
        buffer = std::move(picture.pixels);
      }
      return;
    }
    if (!buffer) buffer = buffers.Take();
    if (buffer->size() != picture.packed.indices.size()) {
      ReplacePixels(*buffer, picture.packed.indices.size());
    }
    picture.packed.UnpackInto(*buffer);
    picture.packed = {};
    const JobResult result = WritePicture(job, settings, *buffer, error);
    finish(picture.job, result, error);
  };
  // Each thread takes the next job until none is left, or a stop is asked
  // for: the jobs not begun by then are never made.
  std::atomic<std::size_t> next{0};
  const auto runJobs = [&](std::size_t) {
    while (!Interrupted(settings)) {
      const std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
      if (i >= jobs.count) break;
      const bool last = waiting.RenderStarted();
      std::unique_ptr<PixelBuffer> buffer;
      // The memory of the whole render, asked for before any of it is
      // taken: a job waits while others hold what it would need, and fails
      // when it does not fit even alone. Its pixels stay reserved until they
      // are written.
      MemoryReservation memory;
      try {
        PictureJob job = jobs.make(i);
        const ParameterSet& p = job.p;
        const MemoryBudget::Grant grant =
            MemoryBudget::Shared().Reserve(PictureMemoryBytes(p, DensityThreads(p, settings)),
                                           memory, [&] { return Interrupted(settings); });
        if (grant != MemoryBudget::Grant::kGranted) {
          if (last) buffers.StopKeeping();
          if (grant == MemoryBudget::Grant::kRefused) {
            std::string error =
                PictureHasCounts(p) ? DensityMemoryMessage(p) : PictureMemoryMessage(p);
            finish(i, JobResult::Failed, error);
          }
        } else {
          buffer = buffers.Take();
          if (last) buffers.StopKeeping();
          std::string error;
          const JobResult rendered = RenderJob(job, settings, progress, *buffer, error);
          memory.ShrinkTo(buffer->size() * sizeof(Colorref));
          if (rendered != JobResult::Written) {
            finish(i, rendered, error);
          } else if (!waiting.Keeps()) {
            WaitingPictures::Picture picture;
            picture.job = i;
            picture.work = std::move(job);
            picture.bytes = buffer->size() * sizeof(Colorref);
            picture.pixels = std::move(buffer);
            waiting.Add(std::move(picture));
          } else {
            WaitingPictures::Picture picture;
            picture.job = i;
            picture.work = std::move(job);
            // Packed, a picture takes a byte a pixel; one that would not
            // fit the budget even so is written at once.
            bool packed = false;
            try {
              packed = buffer->size() <= budget && Pack(*buffer, picture.packed, picture.cost);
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
            waiting.Add(std::move(picture));
          }
        }
      } catch (const std::bad_alloc&) {
        fail(i);
      }
      // An interruption leaves the pictures still waiting unwritten.
      while (std::optional<WaitingPictures::Picture> picture = waiting.TakeToWrite()) {
        try {
          write(*picture, buffer);
        } catch (const std::bad_alloc&) {
          fail(picture->job);
        }
      }
      if (buffer) buffers.Give(std::move(buffer));
    }
  };
  ThreadPool& pool = ThreadPool::Shared();
  pool.EnsureThreads(settings.jobs);
  const std::size_t threads =
      std::min(static_cast<std::size_t>(std::max(settings.jobs, 1)), jobs.count);
  pool.ParallelFor(threads, runJobs, settings.jobs);
  progress.Report(true);

  PictureJobsOutcome outcome;
  outcome.failed = failures.Count();
  outcome.failures = failures.Take();
  outcome.written = written.load();
  outcome.interrupted = outcome.written + outcome.failed < jobs.count;
  return outcome;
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
