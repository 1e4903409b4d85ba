// The options of plivet-render's batch and animation runs: many inputs into
// one output folder, and frames between keys.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/keyframe.h"

enum class ImageFormat;

struct BatchOptions {
  std::optional<std::string> outDir;   // --out-dir: a batch or animation run
  std::optional<ImageFormat> format;   // --format; PNG when not given
  std::optional<int> jobs;             // --jobs; the usable processors when not given
  bool animate = false;                // --animate
  std::optional<std::int32_t> frames;  // --frames N
  std::optional<std::int32_t> frame;   // --frame K: that frame alone
  std::optional<Ease> ease;            // --ease; smooth when not given
  std::optional<std::string> video;    // --video FILE
  std::optional<double> fps;           // --fps; 30 when not given
  std::vector<std::string> inputs;     // the inputs, or the keys in order

  // Whether any of these options was given.
  bool Any() const;
};

// The most jobs --jobs accepts.
inline constexpr int kMaxJobs = 1024;

enum class OptionMatch {
  NotBatch,  // not an option of these runs
  Taken,     // parsed into BatchOptions
  Failed,    // a batch option with a bad value; the reason is in `error`
};

// Parses the option `name`. `takeValue` gives its value (from "--name=value"
// or the next argument), or nothing with the reason already set; `noValue`
// is false, with the reason set, when a value was attached to a flag.
OptionMatch ParseBatchOption(const std::string& name,
                             const std::function<std::optional<std::string>()>& takeValue,
                             const std::function<bool()>& noValue, BatchOptions& batch,
                             std::string& error);

// Checks the batch options together once every argument is read, and takes
// `positional` as the inputs. `conflicting` names an option of a single
// render that was given too (or is empty). On a usage error returns false
// with the reason in `error`.
bool FinishBatchOptions(BatchOptions& batch, std::vector<std::string> positional,
                        const std::string& conflicting, std::string& error);

// The lines of --help about these runs.
std::string BatchUsageText();

// The output folder of a batch or an animation, made if need be; false,
// with the failure on stderr, when it cannot be.
bool PrepareBatchFolder(const BatchOptions& batch);
// The extension of the pictures they write, without its dot: "png" or "bmp".
const char* BatchExtension(const BatchOptions& batch);
