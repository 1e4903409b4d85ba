// What plivet-render's batch and animation runs print on stderr: one
// progress line for all the pictures, and one line per failure.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "fileio/picturejobs.h"

// "Rendering: 42% (5 of 12 pictures)", redrawn in place when a figure
// changes. The line goes to a copy of stderr taken at the start, which the
// PNG writer's muting of stderr while it encodes on another thread leaves
// alone.
class JobProgressLine {
 public:
  explicit JobProgressLine(bool enabled);
  ~JobProgressLine();
  JobProgressLine(const JobProgressLine&) = delete;
  JobProgressLine& operator=(const JobProgressLine&) = delete;

  // The callback for PictureJobSettings::progress; empty when the line is
  // off.
  std::function<void(const PictureJobsProgress&)> Callback();
  // Ends the line.
  void Finish();

 private:
  void Show(const PictureJobsProgress& now);

  std::FILE* m_out = nullptr;
  int m_shownPercent = -1;
  std::size_t m_shownFinished = static_cast<std::size_t>(-1);
};

struct Options;

// Whether the progress line is on: --progress, or stderr is a terminal.
bool ProgressLineWanted(const Options& options);

// Runs `jobs` as plivet-render's options ask: the format, --jobs, --threads
// and the progress line, which is ended before this returns. `interrupted`
// stops them.
// `failuresKept` as PictureJobSettings has it.
PictureJobsOutcome RunJobsAsAsked(const PictureJobList& jobs, const Options& options,
                                  const std::function<bool()>& interrupted,
                                  std::size_t failuresKept = SIZE_MAX);
PictureJobsOutcome RunJobsAsAsked(const std::vector<PictureJob>& jobs, const Options& options,
                                  const std::function<bool()>& interrupted);

// One failure line on stderr: "plivet-render: FILE: reason".
void ReportFailure(const std::string& file, const std::string& reason);
