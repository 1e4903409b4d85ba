// Many pictures rendered side by side on the program's thread pool and
// written as files: the jobs of a batch or of an animation's frames, for
// plivet-render and for the window's Export Animation alike. Each classic
// pass stays on the thread that runs it, so that N jobs keep N processors
// busy, and every picture is the same whatever the number of jobs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/parameterset.h"
#include "fileio/picturefile.h"

class FramePlan;

struct PictureJob {
  std::string name;    // what a failure names
  std::string output;  // the picture file to write
  ParameterSet p;
};

struct PictureFailure {
  std::size_t job;  // index into the jobs
  std::string reason;
};

// How far the jobs have got: iterations of all passes, and pictures done
// (written or failed).
struct PictureJobsProgress {
  std::int64_t iterationsDone = 0;
  std::int64_t iterations = 0;
  std::size_t finished = 0;
  std::size_t pictures = 0;
};

struct PictureJobSettings {
  PictureFormat format = PictureFormat::Png;
  int jobs = 1;  // pictures at once
  int densityThreads =
      0;  // threads of a density picture's orbits (0: all); a classic pass uses one
  // Polled by every pass; true stops them all. May be empty.
  std::function<bool()> interrupted;
  // Called from the job threads, one call at a time: once at the start,
  // whenever a pass reports (a report that would wait for another is
  // dropped), after every picture, and once at the end. May be empty.
  std::function<void(const PictureJobsProgress&)> progress;
  // The failures kept for the outcome, those of the lowest jobs: a long
  // run that fails at every picture does not grow with them.
  std::size_t failuresKept = SIZE_MAX;
};

struct PictureJobsOutcome {
  std::vector<PictureFailure> failures;  // in job order; the first failuresKept of them
  std::size_t failed = 0;                // every failure, kept or not
  std::size_t written = 0;
  bool interrupted = false;  // some pictures were stopped or never started
};

// The jobs of a run, each made as it is started: a run of any length holds
// only the jobs being rendered or waiting to be written.
struct PictureJobList {
  std::size_t count = 0;
  // Job i, for i in [0, count); called from the job threads at once.
  std::function<PictureJob(std::size_t)> make;
  // PassIterations of every job together, for the progress figures.
  std::int64_t iterations = 0;
};

// The most iterations the progress figures count: a share of them times
// 1000 still fits an int64_t.
inline constexpr std::int64_t kMostIterationsCounted = INT64_MAX / 1000;

PictureJobsOutcome RunPictureJobs(const PictureJobList& jobs, const PictureJobSettings& settings);

// The jobs of `jobs`, which must outlive the list.
PictureJobList JobsOf(const std::vector<PictureJob>& jobs);

// The frames [first, last) of an animation as jobs, each named by its file;
// `iterations` as FramePlan::Iterations counts them. `plan` must outlive
// the list.
PictureJobList FrameJobs(const FramePlan& plan, std::int64_t first, std::int64_t last,
                         std::int64_t iterations);

// Reads the parameter set of one input (a .hop file, a plivet PNG or a
// listing) as every input is read. On failure `error` is the whole
// message, "FILE: reason".
bool LoadInput(const std::string& path, ParameterSet& p, std::string& error);
