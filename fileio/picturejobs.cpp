#include "fileio/picturejobs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <new>
#include <optional>

#include "document/animationkeys.h"
#include "document/cplivetdoc.h"
#include "engine/density.h"
#include "engine/memorybudget.h"
#include "engine/picture.h"
#include "engine/render.h"
#include "engine/threadpool.h"
#include "formats/atomicfile.h"
#include "formats/parameterfile.h"
#include "formats/pngfile.h"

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

// Documents to render into, kept from one picture to the next: a pass
// clears its buffer itself, and a fresh picture-sized buffer for every
// frame would cost the page faults of memory just handed back to the
// system. Once the last render has begun, a document handed back is let go
// at once, on the job's own thread, rather than all of them at the end on
// one.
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
    std::unique_lock lock(m_mutex);
    if (!m_keep) {
      lock.unlock();
      doc.reset();
      return;
    }
    m_spare.push_back(std::move(doc));
  }
  // No picture is rendered any more: lets go of the documents kept.
  void StopKeeping() {
    std::vector<std::unique_ptr<CPlivetDoc>> spare;
    {
      std::lock_guard lock(m_mutex);
      m_keep = false;
      spare.swap(m_spare);
    }
  }

 private:
  std::mutex m_mutex;
  bool m_keep = true;  // under m_mutex
  std::vector<std::unique_ptr<CPlivetDoc>> m_spare;
};

std::string NoPictureMemory(const ParameterSet& p) {
  return "not enough memory for a picture of " + std::to_string(p.m_width) + " x " +
         std::to_string(p.m_height) + " pixels";
}

std::string NoDensityMemory(const ParameterSet& p) {
  return "not enough memory for a density picture of " + std::to_string(p.m_width) + " x " +
         std::to_string(p.m_height) + " pixels at oversample " + std::to_string(p.m_oversample);
}

// The threads a job's density pass uses (0: all of the pool). Many orbits
// spread over the pool as the other jobs leave room. A single orbit would
// count on a second thread of its own, outside the pool: beside other jobs
// it stays on this one, as a classic pass does.
int DensityThreads(const ParameterSet& p, const PictureJobSettings& settings) {
  if (settings.densityThreads == 0 && p.m_orbits <= 1 && settings.jobs > 1) return 1;
  return settings.densityThreads;
}

// Renders one job's picture into `doc`: Written when it is there to be
// written, otherwise Failed with `error`, or Stopped.
JobResult RenderJob(const PictureJob& job, const PictureJobSettings& settings,
                    JobsProgress& progress, CPlivetDoc& doc, std::string& error) {
  const ParameterSet& p = job.p;
  doc.SetParameterSet(p);
  const std::size_t count =
      static_cast<std::size_t>(p.m_width) * static_cast<std::size_t>(p.m_height);
  try {
    if (doc.m_pixels.size() != count) doc.ReplacePixelBuffer(count);
  } catch (const std::bad_alloc&) {
    error = NoPictureMemory(p);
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
  PictureRender how;
  how.progress = hook;
  how.densityThreads = DensityThreads(p, settings);
  how.classicThreads = PassThreads::One;
  RenderOutcome outcome;
  try {
    outcome = RenderPicture(p, doc.m_pixels, view, how);
  } catch (const std::bad_alloc&) {
    // The counts of a density picture; anything else fails the job below.
    if (!PictureHasCounts(p)) throw;
    error = NoDensityMemory(p);
    return JobResult::Failed;
  }
  if (outcome.stopped || Interrupted(settings)) return JobResult::Stopped;
  progress.Add(PassIterations(p) - reported);
  return JobResult::Written;
}

JobResult WritePicture(const PictureJob& job, const PictureJobSettings& settings, CPlivetDoc& doc,
                       std::string& error) {
  if (Interrupted(settings)) return JobResult::Stopped;
  const bool written =
      settings.format == PictureFormat::Bmp
          ? doc.WriteBmp(job.output, error)
          : WritePng(doc.m_pixels, doc.m_width, doc.m_height, job.p, job.output, error);
  if (written) return JobResult::Written;
  // A stop asked for during the write is no failure of the picture.
  return Interrupted(settings) ? JobResult::Stopped : JobResult::Failed;
}

// Memory that pictures waiting to be written may take: a MiB for each job
// beyond the second. A single render spends about 2 MiB beyond its picture
// on things done once (the program's set-up, the encoder's first use),
// which N jobs spend only once between them; the waiting pictures take less
// than that leaves, so that N jobs stay within the memory of N single
// renders. Two jobs have little to spare, and little to gain: each writes
// half the pictures, and their ends come out nearly even anyway. A MiB
// holds two pictures of 800 x 600 in a few colours; a picture too large for
// the whole allowance is written as soon as it is rendered.
constexpr std::size_t kWaitingBytesPerJob = std::size_t{1} << 20;

// A picture of at most 256 colours, a byte a pixel: a quarter of its
// pixels' memory while it waits.
struct PackedPixels {
  std::vector<std::uint8_t> indices;
  std::vector<Colorref> palette;

  std::size_t Bytes() const { return indices.size() + palette.size() * sizeof(Colorref); }
  void UnpackInto(PixelBuffer& pixels) const {
    for (std::size_t i = 0; i < indices.size(); ++i) pixels[i] = palette[indices[i]];
  }
};

// Packs `pixels`, false when they hold more than 256 colours. `changes`:
// the number of places where the colour changes from one pixel to the
// next, counted on the way (all of them only when it succeeds).
bool Pack(const PixelBuffer& pixels, PackedPixels& packed, std::size_t& changes) {
  changes = 0;
  packed.indices.resize(pixels.size());
  packed.palette.clear();
  if (pixels.empty()) return true;
  // Colours seen so far, by a hash of the colour: slot + 1 of the palette
  // entry, 0 for none.
  constexpr std::size_t kSlots = 1024;
  std::array<std::uint16_t, kSlots> slots{};
  const auto find = [&](Colorref c) -> int {
    std::size_t h = (static_cast<std::uint32_t>(c) * 2654435761u) >> 22;
    for (;; h = (h + 1) % kSlots) {
      if (slots[h] == 0) {
        if (packed.palette.size() == 256) return -1;
        packed.palette.push_back(c);
        slots[h] = static_cast<std::uint16_t>(packed.palette.size());
        return slots[h] - 1;
      }
      if (packed.palette[slots[h] - 1u] == c) return slots[h] - 1;
    }
  };
  // The colour last met at each of 64 places, chosen by the top bits of the
  // same hash, with its index: most pixels find their colour there, so that
  // the loop seldom branches on what the picture holds (a branch at every
  // change of colour is slow for scattered points). Every place starts out
  // with the first pixel's colour.
  constexpr int kSeenShift = 26;  // 64 places
  std::array<Colorref, std::size_t{1} << (32 - kSeenShift)> seen;
  std::array<std::uint8_t, std::size_t{1} << (32 - kSeenShift)> seenIndex;
  seen.fill(pixels[0]);
  seenIndex.fill(static_cast<std::uint8_t>(find(pixels[0])));
  Colorref last = pixels[0];
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    const Colorref c = pixels[i];
    changes += c != last;
    last = c;
    const std::size_t at = (static_cast<std::uint32_t>(c) * 2654435761u) >> kSeenShift;
    if (seen[at] != c) {
      const int index = find(c);
      if (index < 0) return false;
      seen[at] = c;
      seenIndex[at] = static_cast<std::uint8_t>(index);
    }
    packed.indices[i] = seenIndex[at];
  }
  return true;
}

// How long a PNG of these pixels takes to compress, roughly: the encoder's
// time follows the number of places where the colour changes (a plain
// background costs next to nothing, scattered points the most).
std::size_t EncodingCost(const PixelBuffer& pixels) {
  std::size_t changes = 0;
  for (std::size_t i = 1; i < pixels.size(); ++i) changes += pixels[i] != pixels[i - 1];
  return changes;
}

// Rendered pictures waiting to be written. A PNG takes from a fraction of
// its render's time to several times it, depending on the picture, which
// is known only once it is rendered. Keeping some rendered pictures back
// and writing the costliest first leaves the cheap ones for the end, where
// they fill the gaps beside the last long ones instead of one long write
// running on alone.
class WaitingPictures {
 public:
  struct Picture {
    std::size_t job = 0;  // its number
    PictureJob work;
    std::size_t cost = 0;
    std::size_t bytes = 0;
    std::unique_ptr<CPlivetDoc> doc;  // the rendered document, or null when
    PackedPixels packed;              // the pixels are packed here
  };

  // `budget`: the bytes pictures may take while they wait. `renders`: how
  // many pictures are to be rendered in all.
  WaitingPictures(std::size_t budget, std::size_t renders) : m_budget(budget), m_renders(renders) {}

  bool Keeps() const { return m_budget > 0; }

  // Counts a render begun; true for the last one. From then on, every
  // picture waiting is written as soon as a thread is free for it.
  bool RenderStarted() {
    return m_started.fetch_add(1, std::memory_order_relaxed) + 1 == m_renders;
  }

  void Add(Picture picture) {
    std::lock_guard lock(m_mutex);
    m_bytes += picture.bytes;
    m_waiting.push_back(std::move(picture));
  }

  // The picture to write now, if one should be: the costliest, while the
  // waiting ones take more than the budget or no render is left to begin.
  std::optional<Picture> TakeToWrite() {
    std::lock_guard lock(m_mutex);
    if (m_waiting.empty()) return std::nullopt;
    if (m_bytes <= m_budget && m_started.load(std::memory_order_relaxed) < m_renders) {
      return std::nullopt;
    }
    // Among equal costs, the earlier job.
    auto costliest = m_waiting.begin();
    for (auto it = m_waiting.begin(); it != m_waiting.end(); ++it) {
      if (it->cost > costliest->cost || (it->cost == costliest->cost && it->job < costliest->job))
        costliest = it;
    }
    Picture picture = std::move(*costliest);
    m_waiting.erase(costliest);
    m_bytes -= picture.bytes;
    return picture;
  }

 private:
  const std::size_t m_budget;
  const std::size_t m_renders;
  std::atomic<std::size_t> m_started{0};
  std::mutex m_mutex;
  std::vector<Picture> m_waiting;  // under m_mutex
  std::size_t m_bytes = 0;         // under m_mutex
};

// What a waiting picture takes besides its pixels: its job with its names,
// the entry itself, and the allocator's own share of each block, roughly.
// Small pictures wait by the thousand, and this is most of their memory.
std::size_t HeldBytes(const PictureJob& job) {
  constexpr std::size_t kBlocks = 6;          // the four strings and the packed pixels
  constexpr std::size_t kBytesPerBlock = 16;  // glibc's header and rounding
  return sizeof(WaitingPictures::Picture) + job.name.capacity() + job.output.capacity() +
         job.p.m_formula.capacity() + job.p.m_plotMode.capacity() + kBlocks * kBytesPerBlock;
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
  Documents documents;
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
  // Writes one waiting picture; `doc` is this thread's document, which a
  // packed picture is unpacked into.
  const auto write = [&](WaitingPictures::Picture& picture, std::unique_ptr<CPlivetDoc>& doc) {
    const PictureJob& job = picture.work;
    std::string error;
    if (picture.doc) {
      const JobResult result = WritePicture(job, settings, *picture.doc, error);
      finish(picture.job, result, error);
      if (doc) {
        documents.Give(std::move(picture.doc));
      } else {
        doc = std::move(picture.doc);
      }
      return;
    }
    if (!doc) doc = documents.Take();
    doc->SetParameterSet(job.p);
    if (doc->m_pixels.size() != picture.packed.indices.size()) {
      doc->ReplacePixelBuffer(picture.packed.indices.size());
    }
    picture.packed.UnpackInto(doc->m_pixels);
    picture.packed = {};
    const JobResult result = WritePicture(job, settings, *doc, error);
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
      std::unique_ptr<CPlivetDoc> doc;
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
          if (last) documents.StopKeeping();
          if (grant == MemoryBudget::Grant::kRefused) {
            std::string error = PictureHasCounts(p) ? NoDensityMemory(p) : NoPictureMemory(p);
            finish(i, JobResult::Failed, error);
          }
        } else {
          doc = documents.Take();
          if (last) documents.StopKeeping();
          std::string error;
          const JobResult rendered = RenderJob(job, settings, progress, *doc, error);
          memory.ShrinkTo(doc->m_pixels.size() * sizeof(Colorref));
          if (rendered != JobResult::Written) {
            finish(i, rendered, error);
          } else if (!waiting.Keeps()) {
            WaitingPictures::Picture picture;
            picture.job = i;
            picture.work = std::move(job);
            picture.bytes = doc->m_pixels.size() * sizeof(Colorref);
            picture.doc = std::move(doc);
            waiting.Add(std::move(picture));
          } else {
            WaitingPictures::Picture picture;
            picture.job = i;
            picture.work = std::move(job);
            // Packed, a picture takes a byte a pixel; one that would not
            // fit the budget even so is written at once.
            bool packed = false;
            try {
              packed = doc->m_pixels.size() <= budget &&
                       Pack(doc->m_pixels, picture.packed, picture.cost);
            } catch (const std::bad_alloc&) {
            }
            if (packed) {
              picture.bytes = picture.packed.Bytes();
            } else {
              picture.packed = {};
              picture.cost = EncodingCost(doc->m_pixels);
              picture.bytes = doc->m_pixels.size() * sizeof(Colorref);
              picture.doc = std::move(doc);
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
          write(*picture, doc);
        } catch (const std::bad_alloc&) {
          fail(picture->job);
        }
      }
      if (doc) documents.Give(std::move(doc));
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

PictureJobsOutcome RunPictureJobs(const std::vector<PictureJob>& jobs,
                                  const PictureJobSettings& settings) {
  return RunPictureJobs(JobsOf(jobs), settings);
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
