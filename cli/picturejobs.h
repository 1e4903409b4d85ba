// Many pictures rendered side by side on the program's thread pool. Each
// pass stays on the thread that runs it, so that N jobs keep N processors
// busy, and every picture is the same whatever the number of jobs.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "parameterset.h"
#include "renderoptions.h"

struct PictureJob {
  std::string name;    // what a failure line names
  std::string output;  // the picture file to write
  ParameterSet p;
};

struct PictureFailure {
  std::size_t job;  // index into the jobs
  std::string reason;
};

struct PictureJobSettings {
  ImageFormat format = ImageFormat::Png;
  int jobs = 1;                       // pictures at once
  bool progress = false;              // one progress line on stderr for all of them
  int densityThreads = 0;             // --threads for a density picture; a classic pass uses one
  std::function<bool()> interrupted;  // polled; true stops every pass
};

struct PictureJobsOutcome {
  std::vector<PictureFailure> failures;  // in job order
  std::size_t written = 0;
  bool interrupted = false;  // some pictures were stopped or never started
};

PictureJobsOutcome RunPictureJobs(const std::vector<PictureJob>& jobs,
                                  const PictureJobSettings& settings);

// Makes `dir` and its parents if they do not exist, and checks that it is a
// folder this user may write into.
bool PrepareOutputFolder(const std::string& dir, std::string& error);

// "DIR/NAME": a single slash between the two, none added after a trailing
// one.
std::string PathInFolder(const std::string& dir, const std::string& name);

// Reads the parameter set of one input (a .hop file, a plivet PNG or a
// listing), as plivet-render reads its INPUT. On failure `error` is the
// whole message, "FILE: reason".
bool LoadInput(const std::string& path, ParameterSet& p, std::string& error);

// One failure line on stderr: "plivet-render: FILE: reason".
void ReportFailure(const std::string& file, const std::string& reason);
