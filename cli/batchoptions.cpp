/*
 * Turns the command line's batch and animation options into a BatchOptions in two stages, then
 * answers small questions about it for the runners. ParseBatchOption takes one option at a time
 * and judges its value alone, because the options may come in any order. FinishBatchOptions then
 * judges them together and, if all is well, moves the inputs in. The later helpers dereference
 * `outDir` without a test, so they rely on FinishBatchOptions having returned true.
 */
#include "cli/batchoptions.h"

#include <limits>

#include "cli/jobprogress.h"
#include "cli/renderoptions.h"
#include "formats/paths.h"

// An optional counts as given whatever it holds, so --frame 0 makes this true. `inputs` is left
// out because it holds positional arguments, not an option.
bool BatchOptions::Any() const {
  return outDir || format || jobs || animate || frames || frame || ease || video || fps;
}

namespace {

// Parses `text` as a whole number from `low` to `high`, both included; otherwise returns nothing
// and sets `error`.
std::optional<std::int32_t> WholeNumber(const std::string& name, const std::string& text,
                                        std::int32_t low, std::int32_t high, std::string& error) {
  std::string reason;
  const auto value = ParseInt32(text, reason);
  if (value && *value >= low && *value <= high) return value;
  // A number outside low to high and one that ParseInt32 itself calls out of range get the same
  // message, with this option's own limits. For example, --jobs 2000 parses but is above kMaxJobs,
  // so the message ends in "out of range (1 to 1024)". Any other bad text keeps the parser's
  // reason.
  error = "option " + name + " " + Shown(text) + ": " +
          (value || reason.starts_with("out of range")
               ? "out of range (" + std::to_string(low) + " to " + std::to_string(high) + ")"
               : reason);
  return std::nullopt;
}

}  // namespace

OptionMatch ParseBatchOption(const std::string& name,
                             const std::function<std::optional<std::string>()>& takeValue,
                             const std::function<bool()>& noValue, BatchOptions& batch,
                             std::string& error) {
  constexpr std::int32_t kMaxInt = std::numeric_limits<std::int32_t>::max();
  // Handled before the options below because it is a flag: asking takeValue for a value could
  // swallow the next argument.
  if (name == "--animate") {
    if (!noValue()) return OptionMatch::Failed;
    batch.animate = true;
    return OptionMatch::Taken;
  }
  // The name is tested before takeValue is called, since that call may use up the next argument,
  // which is not ours to take when the option belongs to another parser. A new option with a value
  // must be added here as well as in the chain below.
  const bool known = name == "--out-dir" || name == "--format" || name == "--jobs" ||
                     name == "--frames" || name == "--frame" || name == "--ease" ||
                     name == "--video" || name == "--fps";
  if (!known) return OptionMatch::NotBatch;
  const auto value = takeValue();
  // takeValue has already set the reason, so `error` is left alone.
  if (!value) return OptionMatch::Failed;
  // From here on a repeated option simply overwrites the earlier value, so the last one given
  // counts.
  if (name == "--out-dir" || name == "--video") {
    // An empty name would still count as given in the optional, so it is refused here, before
    // later code takes it for a path.
    if (value->empty()) {
      error = "option " + name + " needs a " + (name == "--video" ? "file" : "folder") + " name";
      return OptionMatch::Failed;
    }
    (name == "--out-dir" ? batch.outDir : batch.video) = *value;
  } else if (name == "--format") {
    if (*value == "png") {
      batch.format = ImageFormat::Png;
    } else if (*value == "bmp") {
      batch.format = ImageFormat::Bmp;
    } else {
      error = "option --format " + Shown(*value) + ": expected png or bmp";
      return OptionMatch::Failed;
    }
  } else if (name == "--ease") {
    if (*value == "smooth") {
      batch.ease = Ease::Smooth;
    } else if (*value == "linear") {
      batch.ease = Ease::Linear;
    } else {
      error = "option --ease " + Shown(*value) + ": expected linear or smooth";
      return OptionMatch::Failed;
    }
  } else if (name == "--jobs") {
    const auto jobs = WholeNumber(name, *value, 1, kMaxJobs, error);
    if (!jobs) return OptionMatch::Failed;
    batch.jobs = *jobs;
  } else if (name == "--frames") {
    const auto frames = WholeNumber(name, *value, 2, kMaxInt, error);
    if (!frames) return OptionMatch::Failed;
    batch.frames = *frames;
  } else if (name == "--frame") {
    // Only the lower limit can be checked yet, because --frames may still follow.
    // FinishBatchOptions compares the two.
    const auto frame = WholeNumber(name, *value, 0, kMaxInt, error);
    if (!frame) return OptionMatch::Failed;
    batch.frame = *frame;
  } else {  // --fps
    std::string reason;
    const auto fps = ParseDouble(*value, reason);
    // Written as negated comparisons so that a NaN, for which both comparisons are false, is
    // refused too.
    if (!fps || !(*fps > 0.0) || !(*fps <= 1000.0)) {
      error = "option --fps " + Shown(*value) + ": expected a number above 0 and at most 1000";
      return OptionMatch::Failed;
    }
    batch.fps = *fps;
  }
  return OptionMatch::Taken;
}

bool FinishBatchOptions(BatchOptions& batch, std::vector<std::string> positional,
                        const std::string& conflicting, std::string& error) {
  // True when the check passes. It returns false and sets `error` only if `given`, so the || chain
  // below stops at the first option that lacks its partner and reports that one.
  const auto needs = [&](bool given, const char* option, const char* what) {
    if (given) error = std::string("option ") + option + " needs " + what;
    return !given;
  };
  // The chain names the first option found and falls back to --fps without testing it, so this
  // function should be called only when Any() is true.
  if (!batch.outDir) {
    const char* first = batch.animate  ? "--animate"
                        : batch.format ? "--format"
                        : batch.jobs   ? "--jobs"
                        : batch.frames ? "--frames"
                        : batch.frame  ? "--frame"
                        : batch.ease   ? "--ease"
                        : batch.video  ? "--video"
                                       : "--fps";
    error = std::string("option ") + first + " needs --out-dir DIR";
    return false;
  }
  if (!conflicting.empty()) {
    error = "option " + conflicting + " cannot be used with --out-dir";
    return false;
  }
  if (!batch.animate) {
    if (!needs(batch.frames.has_value(), "--frames", "--animate") ||
        !needs(batch.frame.has_value(), "--frame", "--animate") ||
        !needs(batch.ease.has_value(), "--ease", "--animate") ||
        !needs(batch.video.has_value(), "--video", "--animate")) {
      return false;
    }
  }
  // A video without --animate was refused just above, so asking for --video here also ties --fps
  // to an animation.
  if (!needs(batch.fps.has_value() && !batch.video, "--fps", "--video FILE")) return false;
  for (const std::string& input : positional) {
    if (input.empty()) {
      error = "an input file name is empty";
      return false;
    }
  }
  if (batch.animate) {
    if (!batch.frames) {
      error = "option --animate needs --frames N";
      return false;
    }
    if (positional.size() < 2) {
      error = "an animation needs at least two key files";
      return false;
    }
    // Frames are numbered from 0: with --frames 10 the last is 9, and --frame 10 gives "out of
    // range (0 to 9)". `frames` was checked above, so it can be dereferenced.
    if (batch.frame && *batch.frame >= *batch.frames) {
      error = "option --frame " + std::to_string(*batch.frame) + ": out of range (0 to " +
              std::to_string(*batch.frames - 1) + ")";
      return false;
    }
    if (batch.frame && batch.video) {
      error = "option --video cannot be used with --frame: a video needs every frame";
      return false;
    }
  } else if (positional.empty()) {
    error = "no input file (give one or more INPUT files after --out-dir DIR)";
    return false;
  }
  // Moved in only after every check has passed, so a failed call leaves `batch.inputs` as it was.
  batch.inputs = std::move(positional);
  return true;
}

// The limits and defaults in this text are typed by hand and must follow the code: 2 or more
// frames in ParseBatchOption, png in BatchExtension.
std::string BatchUsageText() {
  return R"(
Many pictures:
  plivet-render [OPTIONS] --out-dir DIR INPUT...
  plivet-render [OPTIONS] --animate --frames N --out-dir DIR KEY1 KEY2 [KEY...]

  --out-dir DIR            render every INPUT into DIR/NAME.png, NAME being the
                           input's name without its extension; DIR is made if
                           it does not exist. --set applies to every input
  --format png|bmp         the format of the pictures in DIR (default png)
  --jobs N                 render N pictures at once (default: one for each
                           usable processor)
  --animate                render N frames between the keys, evenly spaced,
                           into DIR/frame-00000.png, DIR/frame-00001.png, ...
                           Every number is interpolated; width, height,
                           formula and plotMode must be the same in every key
  --frames N               the number of frames, 2 or more
  --frame K                render frame K (0 to N-1) alone: the same file as
                           frame K of the whole run
  --ease linear|smooth     how frames move between keys (default smooth: slow
                           at every key)
  --video FILE             also encode the frames as an H.264 video with ffmpeg
  --fps RATE               frames a second of the video (default 30)
)";
}

bool PrepareBatchFolder(const BatchOptions& batch) {
  std::string error;
  if (PrepareOutputFolder(*batch.outDir, error)) return true;
  ReportFailure(*batch.outDir, error);
  return false;
}

const char* BatchExtension(const BatchOptions& batch) {
  return batch.format.value_or(ImageFormat::Png) == ImageFormat::Bmp ? "bmp" : "png";
}
