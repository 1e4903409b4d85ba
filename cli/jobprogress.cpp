/*
 * Runs a list of picture jobs and prints their progress and failures on stderr. RunJobsAsAsked
 * turns the options into job settings, hands the runner a callback into a JobProgressLine and ends
 * the line once the run returns. When the line is off or its stream cannot be opened, the callback
 * is empty and ending it does nothing.
 */
#include "cli/jobprogress.h"

#include <unistd.h>

#include "cli/renderoptions.h"
#include "engine/threadpool.h"

JobProgressLine::JobProgressLine(bool enabled) {
  if (!enabled) return;
  std::fflush(stderr);
  const int fd = ::dup(STDERR_FILENO);
  m_out = fd >= 0 ? ::fdopen(fd, "w") : nullptr;
  // fdopen owns the descriptor only when it succeeds, and fclose then closes it; after a failure
  // it would leak unless closed here.
  if (m_out == nullptr && fd >= 0) ::close(fd);
}

JobProgressLine::~JobProgressLine() {
  if (m_out != nullptr) std::fclose(m_out);
}

std::function<void(const PictureJobsProgress&)> JobProgressLine::Callback() {
  if (m_out == nullptr) return {};
  // The callback holds a bare `this`, so the line must outlive the run that calls it.
  return [this](const PictureJobsProgress& now) { Show(now); };
}

void JobProgressLine::Show(const PictureJobsProgress& now) {
  // Iterations give the finer figure. Without them finished pictures count, rounded down: 5 of 12
  // shows 41%. With no pictures either, it shows 100%.
  const int percent =
      now.iterations > 0
          ? static_cast<int>(now.iterationsDone * 100 / now.iterations)
          : static_cast<int>(now.pictures > 0 ? now.finished * 100 / now.pictures : 100);
  // The starting values, -1 and the largest size_t, match no real figures, so the first call
  // draws.
  if (percent == m_shownPercent && now.finished == m_shownFinished) return;
  m_shownPercent = percent;
  m_shownFinished = now.finished;
  std::fprintf(m_out, "\rRendering: %d%% (%zu of %zu picture%s)", percent, now.finished,
               now.pictures, now.pictures == 1 ? "" : "s");
  std::fflush(m_out);
}

void JobProgressLine::Finish() {
  if (m_out == nullptr) return;
  std::fputc('\n', m_out);
  std::fflush(m_out);
}

bool ProgressLineWanted(const Options& options) {
  return options.progress.value_or(::isatty(STDERR_FILENO) == 1);
}

PictureJobsOutcome RunJobsAsAsked(const PictureJobList& jobs, const Options& options,
                                  const std::function<bool()>& interrupted,
                                  std::size_t failuresKept) {
  const BatchOptions& batch = options.batch;
  PictureJobSettings settings;
  // Anything but Bmp, an unset format included, is written as PNG.
  settings.format = batch.format.value_or(ImageFormat::Png) == ImageFormat::Bmp
                        ? PictureFormat::Bmp
                        : PictureFormat::Png;
  settings.jobs = batch.jobs.value_or(UsableProcessors());
  JobProgressLine progress(ProgressLineWanted(options));
  settings.progress = progress.Callback();
  settings.densityThreads = options.threads;
  settings.interrupted = interrupted;
  settings.failuresKept = failuresKept;
  PictureJobsOutcome outcome = RunPictureJobs(jobs, settings);
  progress.Finish();
  return outcome;
}

PictureJobsOutcome RunJobsAsAsked(const std::vector<PictureJob>& jobs, const Options& options,
                                  const std::function<bool()>& interrupted) {
  return RunJobsAsAsked(JobsOf(jobs), options, interrupted);
}

void ReportFailure(const std::string& file, const std::string& reason) {
  std::fprintf(stderr, "plivet-render: %s: %s\n", file.c_str(), reason.c_str());
}
