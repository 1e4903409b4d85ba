/*
 * Renders many inputs into one folder in three steps. Every input is first read and its output
 * path checked, and those that pass become jobs; then the jobs are run together; last, the
 * failures are printed in the order of the inputs. A failure is kept under its input's index, so
 * problems found before and during rendering end up in one list.
 */
#include "cli/batchrunner.h"

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <map>

#include "cli/jobprogress.h"
#include "fileio/picturejobs.h"
#include "formats/atomicfile.h"
#include "formats/paths.h"

int RunBatch(const Options& options, const std::function<bool()>& interrupted) {
  const BatchOptions& batch = options.batch;
  const std::string& dir = *batch.outDir;
  if (!PrepareBatchFolder(batch)) return 1;
  std::string error;
  const std::string extension = std::string(".") + BatchExtension(batch);

  const std::vector<std::string>& inputs = batch.inputs;
  // The failure of each input, "INPUT: reason"; empty: none.
  std::vector<std::string> failures(inputs.size());
  std::vector<PictureJob> jobs;
  // Grows in step with `jobs`, since a skipped input shifts the numbering: if the second of three
  // inputs cannot be read, jobs 0 and 1 are inputs 0 and 2.
  std::vector<std::size_t> inputOfJob;
  std::map<std::string, std::size_t> inputOfOutput;
  // Every input by its file (device and inode): no picture may replace
  // one, whatever name either is given by.
  std::map<std::pair<dev_t, ino_t>, std::size_t> inputOfFile;
  // Runs backwards so that, for a file given twice, the lowest index is written last and is the
  // one the messages name.
  for (std::size_t i = inputs.size(); i-- > 0;) {
    struct stat info {};
    if (::stat(inputs[i].c_str(), &info) == 0) inputOfFile[{info.st_dev, info.st_ino}] = i;
  }
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    ParameterSet p;
    if (!LoadInput(inputs[i], p, failures[i])) continue;
    for (const FieldAssignment& assignment : options.assignments) Apply(assignment, p);
    for (const std::string& warning : listing::UnknownNameWarnings(p)) {
      std::fprintf(stderr, "plivet-render: warning: %s: %s\n", inputs[i].c_str(), warning.c_str());
    }
    const std::string stem = std::filesystem::path(inputs[i]).stem().string();
    const std::string output = PathInFolder(dir, stem + extension);
    // stat follows links, so an output that is a link to an input is caught too. If the output
    // does not exist yet, there is nothing to replace.
    if (struct stat info{}; ::stat(output.c_str(), &info) == 0) {
      if (const auto input = inputOfFile.find({info.st_dev, info.st_ino});
          input != inputOfFile.end()) {
        failures[i] = inputs[i] + ": not rendered: " + output + " would replace the input " +
                      (input->second == i ? "itself" : inputs[input->second]);
        continue;
      }
    }
    // emplace keeps the first owner of a path and hands it back. Inputs a/x.txt and b/x.txt both
    // map to DIR/x.png, so the second is refused instead of overwriting the first one's picture.
    if (const auto [first, added] = inputOfOutput.emplace(output, i); !added) {
      failures[i] = inputs[i] + ": not rendered: " + output + " is the picture of " +
                    inputs[first->second] + ", given before it";
      continue;
    }
    // A picture that would be refused is refused before the render.
    if (!CheckOutputTarget(output, error)) {
      failures[i] = inputs[i] + ": " + error;
      continue;
    }
    jobs.push_back({inputs[i], output, p});
    inputOfJob.push_back(i);
  }

  const PictureJobsOutcome outcome = RunJobsAsAsked(jobs, options, interrupted);
  // Job numbers are turned back into input numbers here. These slots were still empty, as only
  // inputs without a failure became jobs.
  for (const PictureFailure& failure : outcome.failures) {
    const std::size_t i = inputOfJob[failure.job];
    failures[i] = inputs[i] + ": " + failure.reason;
  }

  bool failed = false;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    if (failures[i].empty()) continue;
    std::fprintf(stderr, "plivet-render: %s\n", failures[i].c_str());
    failed = true;
  }
  // The total is the number of inputs, including those refused before the run.
  if (outcome.interrupted) {
    ReportFailure(dir, "interrupted; " + std::to_string(outcome.written) + " of " +
                           std::to_string(inputs.size()) + " pictures written");
    failed = true;
  }
  return failed ? 1 : 0;
}
