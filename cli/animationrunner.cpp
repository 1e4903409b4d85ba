#include "cli/animationrunner.h"

#include <cstdio>

#include "cli/jobprogress.h"
#include "cli/videoencoder.h"
#include "document/animationkeys.h"
#include "fileio/picturejobs.h"
#include "formats/atomicfile.h"
#include "formats/paths.h"

namespace {

// The failed frames listed one by one; the rest are counted.
constexpr std::size_t kFailuresListed = 100;

// Reads every key, each with the --set assignments; 0, or the exit status.
int LoadKeys(const Options& options, std::vector<ParameterSet>& keys) {
  const std::vector<std::string>& names = options.batch.inputs;
  keys.assign(names.size(), ParameterSet{});
  bool unreadable = false;
  for (std::size_t k = 0; k < names.size(); ++k) {
    std::string error;
    if (!LoadInput(names[k], keys[k], error)) {
      std::fprintf(stderr, "plivet-render: %s\n", error.c_str());
      unreadable = true;
      continue;
    }
    for (const FieldAssignment& assignment : options.assignments) Apply(assignment, keys[k]);
  }
  if (unreadable) return 1;
  if (const auto mismatch = FindKeyMismatch(keys)) {
    std::fprintf(stderr, "plivet-render: %s\n", KeyMismatchMessage(*mismatch, keys, names).c_str());
    return 2;
  }
  // Every key has the same names, so one key's warnings are those of all.
  for (const std::string& warning : listing::UnknownNameWarnings(keys[0])) {
    std::fprintf(stderr, "plivet-render: warning: %s: %s\n", names[0].c_str(), warning.c_str());
  }
  return 0;
}

// The video of --video: ffmpeg found into `ffmpeg`, and a target that can
// be written and is no key; 0, or the exit status.
int CheckVideo(const BatchOptions& batch, std::string& ffmpeg) {
  const auto found = FindOnPath("ffmpeg");
  if (!found) {
    ReportFailure(*batch.video, FfmpegMissingText());
    return 1;
  }
  ffmpeg = *found;
  std::string error;
  if (!CheckVideoTarget(*batch.video, error)) {
    ReportFailure(*batch.video, error);
    return 1;
  }
  for (const std::string& key : batch.inputs) {
    if (IsSameFile(key, *batch.video)) {
      ReportFailure(*batch.video, "would replace the key " + key + "; nothing rendered");
      return 1;
    }
  }
  return 0;
}

// Frames [first, last) of `plan`: a frame that cannot be written is refused
// before any is rendered, and so is one that would replace a key or the
// video; 0, or the exit status.
int CheckFrames(const BatchOptions& batch, const FramePlan& plan, std::int64_t first,
                std::int64_t last, const std::function<bool()>& interrupted) {
  const std::vector<std::string>& names = batch.inputs;
  if (batch.video) {
    if (const auto frame = plan.FrameOfPath(*batch.video)) {
      ReportFailure(*batch.video, "would replace the frame " + plan.Path(*frame) +
                                      " of this run; nothing rendered");
      return 1;
    }
  }
  FrameRefusal refusal;
  switch (CheckFrameTargets(plan, first, last, names, interrupted, refusal)) {
    case FrameCheck::Fine:
      return 0;
    case FrameCheck::Refused:
      ReportFailure(plan.Path(refusal.frame),
                    refusal.key
                        ? "would replace the key " + names[*refusal.key] + "; nothing rendered"
                        : refusal.reason);
      return 1;
    case FrameCheck::Interrupted:
      break;
  }
  ReportFailure(*batch.outDir, "interrupted; nothing rendered");
  return 1;
}

// The failed and missing frames of a run, reported; 0 when every frame of
// [first, first + count) was written, otherwise the exit status.
int ReportFrames(const BatchOptions& batch, const FramePlan& plan, std::int64_t first,
                 std::size_t count, const PictureJobsOutcome& outcome) {
  const std::string& dir = *batch.outDir;
  for (const PictureFailure& failure : outcome.failures) {
    ReportFailure(plan.Path(first + static_cast<std::int64_t>(failure.job)), failure.reason);
  }
  if (outcome.failed > outcome.failures.size()) {
    ReportFailure(dir,
                  std::to_string(outcome.failed - outcome.failures.size()) + " more frames failed");
  }
  if (outcome.interrupted) {
    ReportFailure(dir, "interrupted; " + std::to_string(outcome.written) + " of " +
                           std::to_string(count) + " frames written");
  }
  if (outcome.failed == 0 && !outcome.interrupted) return 0;
  if (batch.video) ReportFailure(*batch.video, "not written, as some frames are missing");
  return 1;
}

}  // namespace

int RunAnimation(const Options& options, const std::function<bool()>& interrupted) {
  const BatchOptions& batch = options.batch;
  std::vector<ParameterSet> keys;
  if (const int status = LoadKeys(options, keys); status != 0) return status;
  std::string ffmpeg;
  if (batch.video) {
    if (const int status = CheckVideo(batch, ffmpeg); status != 0) return status;
  }

  const std::string& dir = *batch.outDir;
  if (!PrepareBatchFolder(batch)) return 1;
  std::string error;

  const std::string extension = BatchExtension(batch);
  const std::int64_t frames = *batch.frames;
  const FramePlan plan(keys, frames, batch.ease.value_or(Ease::Smooth), dir, extension);
  const std::int64_t first = batch.frame.value_or(0);
  const std::int64_t last = batch.frame ? first + 1 : frames;
  if (const int status = CheckFrames(batch, plan, first, last, interrupted); status != 0) {
    return status;
  }
  const std::optional<std::int64_t> iterations = plan.Iterations(first, last, interrupted);
  if (!iterations) {
    ReportFailure(dir, "interrupted; nothing rendered");
    return 1;
  }

  const PictureJobsOutcome outcome = RunJobsAsAsked(FrameJobs(plan, first, last, *iterations),
                                                    options, interrupted, kFailuresListed);
  const std::size_t count = static_cast<std::size_t>(last - first);
  if (const int status = ReportFrames(batch, plan, first, count, outcome); status != 0) {
    return status;
  }

  if (batch.video) {
    if (ProgressLineWanted(options)) {
      std::fprintf(stderr, "Encoding %s with ffmpeg\n", batch.video->c_str());
    }
    VideoJob video{ffmpeg, dir, extension, frames, batch.fps.value_or(30.0), *batch.video};
    if (!EncodeVideo(video, interrupted, error)) {
      ReportFailure(*batch.video, error);
      return 1;
    }
  }
  return 0;
}
