#include "animationrunner.h"

#include <cstdio>

#include "animationkeys.h"
#include "atomicfile.h"
#include "jobprogress.h"
#include "picturejobs.h"
#include "videoencoder.h"

int RunAnimation(const Options& options, const std::function<bool()>& interrupted) {
  const BatchOptions& batch = options.batch;
  const std::vector<std::string>& names = batch.inputs;

  std::vector<ParameterSet> keys(names.size());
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

  std::string ffmpeg;
  if (batch.video) {
    const auto found = FindOnPath("ffmpeg");
    if (!found) {
      ReportFailure(*batch.video, FfmpegMissingText());
      return 1;
    }
    ffmpeg = *found;
    std::string error;
    if (!CheckOutputTarget(*batch.video, error)) {
      ReportFailure(*batch.video, error);
      return 1;
    }
  }

  const std::string& dir = *batch.outDir;
  std::string error;
  if (!PrepareOutputFolder(dir, error)) {
    ReportFailure(dir, error);
    return 1;
  }

  const ImageFormat format = batch.format.value_or(ImageFormat::Png);
  const std::string extension = format == ImageFormat::Bmp ? "bmp" : "png";
  const std::int64_t frames = *batch.frames;
  const Ease ease = batch.ease.value_or(Ease::Smooth);
  std::vector<PictureJob> jobs;
  const std::int64_t first = batch.frame.value_or(0);
  const std::int64_t last = batch.frame ? first + 1 : frames;
  for (std::int64_t f = first; f < last; ++f) {
    const std::string output = PathInFolder(dir, FrameFileName(f, extension));
    // A frame that cannot be written is refused before any is rendered,
    // and so is one that would replace a key.
    if (!CheckOutputTarget(output, error)) {
      ReportFailure(output, error);
      return 1;
    }
    for (const std::string& key : names) {
      if (IsSameFile(key, output)) {
        ReportFailure(output, "would replace the key " + key + "; nothing rendered");
        return 1;
      }
    }
    jobs.push_back({output, output, FrameParameters(keys, f, frames, ease)});
  }

  const PictureJobsOutcome outcome = RunJobsAsAsked(jobs, options, interrupted);
  for (const PictureFailure& failure : outcome.failures) {
    ReportFailure(jobs[failure.job].name, failure.reason);
  }
  if (outcome.interrupted) {
    ReportFailure(dir, "interrupted; " + std::to_string(outcome.written) + " of " +
                           std::to_string(jobs.size()) + " frames written");
  }
  if (!outcome.failures.empty() || outcome.interrupted) {
    if (batch.video) ReportFailure(*batch.video, "not written, as some frames are missing");
    return 1;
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
