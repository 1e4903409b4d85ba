#include "picturejobs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <new>

#include "cplivetdoc.h"
#include "density.h"
#include "parameterfile.h"
#include "pngfile.h"
#include "render.h"
#include "threadpool.h"

namespace {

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

// Documents to render into, one for each job running at the time, kept from
// one picture to the next: a pass clears its buffer itself, and a fresh
// picture-sized buffer for every frame would cost the page faults of
// memory just handed back to the system.
class Documents {
 public:
  std::unique_ptr<CPlivetDoc> Take() {
    {
      std::lock_guard lock(m_mutex);
      if (!m_spare.empty()) {
        std::unique_ptr<CPlivetDoc> doc = std::move(m_spare.back());
        m_spare.pop_back();
        return doc;
      }
    }
    return std::make_unique<CPlivetDoc>();
  }
  void Give(std::unique_ptr<CPlivetDoc> doc) {
    std::lock_guard lock(m_mutex);
    m_spare.push_back(std::move(doc));
  }

 private:
  std::mutex m_mutex;
  std::vector<std::unique_ptr<CPlivetDoc>> m_spare;
};

JobResult RenderOne(const PictureJob& job, const PictureJobSettings& settings,
                    JobsProgress& progress, CPlivetDoc& doc, std::string& error) {
  const ParameterSet& p = job.p;
  doc.SetParameterSet(p);
  const std::size_t count =
      static_cast<std::size_t>(p.m_width) * static_cast<std::size_t>(p.m_height);
  try {
    if (doc.m_pixels.size() != count) doc.ReplacePixelBuffer(count);
  } catch (const std::bad_alloc&) {
    error = "not enough memory for a picture of " + std::to_string(p.m_width) + " x " +
            std::to_string(p.m_height) + " pixels";
    return JobResult::Failed;
  }
  RenderView view;
  std::int64_t reported = 0;
  const RenderProgress hook = [&](std::int64_t done, std::int64_t) {
    if (Interrupted(settings)) return false;
    progress.Add(done - reported);
    reported = done;
    return true;
  };
  RenderOutcome outcome;
  if (IsDensityPlotMode(p.m_plotMode)) {
    // Many orbits spread over the pool as the other jobs leave room. A
    // single orbit would count on a second thread of its own, outside the
    // pool: beside other jobs it stays on this one, as a classic pass does.
    int threads = settings.densityThreads;
    if (threads == 0 && p.m_orbits <= 1 && settings.jobs > 1) threads = 1;
    try {
      outcome = RenderDensity(p, doc.m_pixels, view, hook, threads);
    } catch (const std::bad_alloc&) {
      error = "not enough memory for a density picture of " + std::to_string(p.m_width) + " x " +
              std::to_string(p.m_height) + " pixels at oversample " +
              std::to_string(p.m_oversample);
      return JobResult::Failed;
    }
  } else {
    outcome = RenderAttractor(p, doc.m_pixels, nullptr, view, hook, PassThreads::One);
  }
  if (outcome.stopped || Interrupted(settings)) return JobResult::Stopped;
  progress.Add(PassIterations(p) - reported);
  const bool written =
      settings.format == PictureFormat::Bmp
          ? doc.WriteBmp(job.output, error)
          : WritePng(doc.m_pixels, doc.m_width, doc.m_height, p, job.output, error);
  if (!written) return JobResult::Failed;
  return JobResult::Written;
}

}  // namespace

PictureJobsOutcome RunPictureJobs(const std::vector<PictureJob>& jobs,
                                  const PictureJobSettings& settings) {
  std::int64_t iterations = 0;
  for (const PictureJob& job : jobs) iterations += PassIterations(job.p);
  JobsProgress progress(settings, iterations, jobs.size());
  progress.Report(true);

  std::vector<JobResult> results(jobs.size(), JobResult::Stopped);
  std::vector<std::string> errors(jobs.size());
  Documents documents;
  ThreadPool& pool = ThreadPool::Shared();
  pool.EnsureThreads(settings.jobs);
  pool.ParallelFor(
      jobs.size(),
      [&](std::size_t i) {
        if (Interrupted(settings)) return;
        try {
          std::unique_ptr<CPlivetDoc> doc = documents.Take();
          results[i] = RenderOne(jobs[i], settings, progress, *doc, errors[i]);
          documents.Give(std::move(doc));
        } catch (const std::bad_alloc&) {
          results[i] = JobResult::Failed;
          errors[i] = "not enough memory";
        }
        if (results[i] != JobResult::Stopped) progress.PictureDone();
      },
      settings.jobs);
  progress.Report(true);

  PictureJobsOutcome outcome;
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    switch (results[i]) {
      case JobResult::Written:
        ++outcome.written;
        break;
      case JobResult::Failed:
        outcome.failures.push_back({i, errors[i]});
        break;
      case JobResult::Stopped:
        outcome.interrupted = true;
        break;
    }
  }
  return outcome;
}

bool PrepareOutputFolder(const std::string& dir, std::string& error) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  struct stat info {};
  if (::stat(dir.c_str(), &info) != 0) {
    error = "cannot make the folder: " + (ec ? ec.message() : std::string(std::strerror(errno)));
    return false;
  }
  if (!S_ISDIR(info.st_mode)) {
    error = std::strerror(ENOTDIR);
    return false;
  }
  if (::access(dir.c_str(), W_OK | X_OK) != 0) {
    error = std::strerror(errno);
    return false;
  }
  return true;
}

std::string PathInFolder(const std::string& dir, const std::string& name) {
  if (dir.ends_with('/')) return dir + name;
  return dir + "/" + name;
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

bool IsSameFile(const std::string& a, const std::string& b) {
  struct stat sa {};
  struct stat sb {};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}
