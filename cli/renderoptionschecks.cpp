/*
 * Settles, after parsing, whether the options of a run fit together, and fills in the fields of
 * Options that depend on the positional arguments. Each check stops at the first conflict,
 * returning false with the reason in `error`. A merge and a single picture share the three helpers
 * of the unnamed namespace, and the format has to be taken first because the checks of depth and
 * of stdout read options.format. A batch or an animation only has its conflicting options looked
 * for here, and its positional arguments go on to FinishBatchOptions.
 */
#include "cli/renderoptionschecks.h"

#include <optional>
#include <utility>

#include "cli/batchoptions.h"

namespace {

// The format of OUTPUT: by its extension, or for "-" (stdout) as --format
// names it, PNG by default. A --format that a named OUTPUT contradicts is a
// usage error, as is --format with no OUTPUT.
bool TakeOutputFormat(Options& options, bool hasOutput, bool merge, std::string& error) {
  std::optional<ImageFormat> named;
  if (options.formatName) {
    const std::string& f = *options.formatName;
    // The names are compared exactly, in lower case. npz is not among them, so a shard can be
    // asked for only by the extension of a named OUTPUT and cannot go to stdout.
    named = f == "png"   ? std::optional(ImageFormat::Png)
            : f == "bmp" ? std::optional(ImageFormat::Bmp)
            : f == "npy" ? std::optional(ImageFormat::Npy)
                         : std::nullopt;
    if (!named) {
      error = "option --format " + Shown(f) + ": expected png, bmp or npy";
      return false;
    }
  }
  // options.format keeps its default None here, which the later checks and the writing code read
  // as no OUTPUT.
  if (!hasOutput) {
    if (named) {
      error = "option --format needs --out-dir DIR, or OUTPUT - (stdout), whose format it names";
      return false;
    }
    return true;
  }
  // Tested before the extension because "-" has none, and FormatOfOutput would give nothing for
  // it.
  if (options.output == kStandardStream) {
    options.format = named.value_or(ImageFormat::Png);
    return true;
  }
  const auto format = FormatOfOutput(options.output);
  // With --merge, sum.png passes but sum.npz is refused: shards are summed into a picture or plain
  // counts, not into another shard.
  if (!format || (merge && *format == ImageFormat::Npz)) {
    error = merge ? "cannot tell what to merge into '" + Shown(options.output) +
                        "' (the output name must end in .bmp, .png or .npy, or be - for stdout)"
                  : "cannot tell the image format of '" + Shown(options.output) +
                        "' (the output name must end in .bmp, .png, .npy or .npz, or be - for "
                        "stdout)";
    return false;
  }
  // A --format that agrees is merely redundant: "--format png a.png" passes, "--format png a.bmp"
  // fails. `named` is set only when formatName is, so formatName can be dereferenced here.
  if (named && *named != *format) {
    error = "option --format " + Shown(*options.formatName) + " does not match the OUTPUT '" +
            Shown(options.output) + "'";
    return false;
  }
  options.format = *format;
  return true;
}

// Only a PNG has 16 bits a channel to write.
bool DepthFitsOutput(const Options& options, std::string& error) {
  // Needs options.format as TakeOutputFormat left it. Depth 8 passes with any format, even None.
  // Depth 16 passes with OUTPUT "-" unless --format names another format, since stdout defaults to
  // PNG, but fails when there is no OUTPUT.
  if (options.depth == 8 || options.format == ImageFormat::Png) return true;
  error =
      "option --depth " + std::to_string(options.depth) + " writes a PNG: OUTPUT must end in .png";
  return false;
}

// The listing of --print and the lines of --report go to stdout: an
// output there as well would mix them into its bytes.
bool OneUseOfStdout(const Options& options, std::string& error) {
  // saveHop may be empty: an empty optional compares unequal to any string, so no separate test is
  // needed. If OUTPUT and --save-hop both name stdout, the message mentions OUTPUT only.
  const char* streamed = options.format != ImageFormat::None && options.output == kStandardStream
                             ? "OUTPUT -"
                         : options.saveHop == kStandardStream ? "--save-hop -"
                                                              : nullptr;
  const char* text = options.print ? "--print" : options.explore.report ? "--report" : nullptr;
  if (streamed == nullptr || text == nullptr) return true;
  error = std::string("option ") + text + " writes to stdout, where " + streamed + " writes";
  return false;
}

}  // namespace

// Acts only on a batch or an animation; for a single picture formatName is left to
// TakeOutputFormat. Without --format, batch.format stays as it was. Unlike a single OUTPUT, npy is
// refused here.
bool TakeBatchFormat(Options& options, std::string& error) {
  if (options.formatName && (options.batch.Any() || options.batch.animate)) {
    if (*options.formatName == "png" || *options.formatName == "bmp") {
      options.batch.format = *options.formatName == "png" ? ImageFormat::Png : ImageFormat::Bmp;
    } else {
      error = "option --format " + Shown(*options.formatName) + ": expected png or bmp";
      return false;
    }
  }
  return true;
}

// --merge OUTPUT SHARD...
bool FinishMergeOptions(Options& options, const std::vector<std::string>& positional,
                        std::string& error) {
  // The order of this chain only decides which option the message names: with both --defaults and
  // --set given, it names --defaults. An empty string means no conflict. A further option that
  // makes no sense in a merge needs its own branch here.
  const std::string conflicting = options.batch.Any()             ? "--out-dir"
                                  : options.defaults              ? "--defaults"
                                  : options.orbitRange            ? "--orbit-range"
                                  : !options.assignments.empty()  ? "--set"
                                  : !options.paletteFiles.empty() ? "--palette"
                                  : options.explore.fit           ? "--fit"
                                  : options.explore.randomSeed    ? "--random"
                                  : options.explore.report        ? "--report"
                                  : options.thumbnail             ? "--thumbnail"
                                                                  : "";
  if (!conflicting.empty()) {
    error = "option " + conflicting +
            " cannot be used with --merge (the shards hold the document that was counted)";
    return false;
  }
  // One name for OUTPUT and one for a shard at the least; positional[0] and begin() + 1 below rely
  // on this.
  if (positional.size() < 2) {
    error = "--merge needs OUTPUT and at least one SHARD.npz";
    return false;
  }
  options.output = positional[0];
  if (!TakeOutputFormat(options, true, true, error)) return false;
  if (!DepthFitsOutput(options, error) || !OneUseOfStdout(options, error)) return false;
  options.shards.assign(positional.begin() + 1, positional.end());
  for (const std::string& shard : options.shards) {
    // Only the name is tested here, not the contents. "-" fails too, because FormatOfOutput gives
    // nothing for it and nothing is unequal to Npz, so a shard cannot be read from stdin.
    if (FormatOfOutput(shard) != ImageFormat::Npz) {
      error = "--merge: '" + Shown(shard) + "' is not a shard (a shard's name ends in .npz)";
      return false;
    }
  }
  return true;
}

// The pictures of a batch or an animation.
bool FinishBatchRunOptions(Options& options, std::vector<std::string> positional,
                           std::string& error) {
  const std::string conflicting = options.counts               ? "--counts"
                                  : options.orbitRange         ? "--orbit-range"
                                  : options.defaults           ? "--defaults"
                                  : options.print              ? "--print"
                                  : options.saveHop            ? "--save-hop"
                                  : options.explore.fit        ? "--fit"
                                  : options.explore.randomSeed ? "--random"
                                  : options.explore.report     ? "--report"
                                  : options.thumbnail          ? "--thumbnail"
                                                               : "";
  // The depth comes last, so it is named only if nothing else conflicts. An explicit "--depth 8"
  // equals the default and goes unnoticed.
  const std::string depth = conflicting.empty() && options.depth != 8 ? "--depth" : conflicting;
  return FinishBatchOptions(options.batch, std::move(positional), depth, error);
}

// One picture: INPUT (unless --defaults), then OUTPUT if any.
bool FinishRenderOptions(Options& options, const std::vector<std::string>& positional,
                         std::string& error) {
  // Counts the positional arguments used so far. "in.hop a.png" gives INPUT index 0 and OUTPUT
  // index 1; with --defaults no INPUT is taken, so "a.png" at index 0 is the OUTPUT. Whatever is
  // left after that is an error.
  std::size_t next = 0;
  if (!options.defaults) {
    if (positional.empty()) {
      error = "no input file (give INPUT.hop or --defaults)";
      return false;
    }
    options.input = positional[next++];
    if (options.input.empty()) {
      error = "the input file name is empty";
      return false;
    }
  }
  const bool hasOutput = next < positional.size();
  if (hasOutput) options.output = positional[next++];
  if (next < positional.size()) {
    error = "unexpected argument '" + Shown(positional[next]) + "'";
    return false;
  }
  if (!TakeOutputFormat(options, hasOutput, false, error)) return false;
  // The rule runs one way: a range needs a shard, but a shard without a range is accepted. A range
  // with no OUTPUT fails as well, since the format is then None.
  if (options.orbitRange && options.format != ImageFormat::Npz) {
    error = "option --orbit-range writes a shard: OUTPUT must end in .npz";
    return false;
  }
  if (!DepthFitsOutput(options, error) || !OneUseOfStdout(options, error)) return false;
  // A missing OUTPUT is refused here too, its format being None, while "-" passes as a PNG or BMP.
  // --counts gets the same message, as it asks for more than a picture.
  if (options.thumbnail && (options.counts || (options.format != ImageFormat::Png &&
                                               options.format != ImageFormat::Bmp))) {
    error = "option --thumbnail writes a picture: OUTPUT must end in .png or .bmp";
    return false;
  }
  if (options.thumbnail && options.depth != 8) {
    error = "option --thumbnail writes 8 bits a channel: it cannot be used with --depth 16";
    return false;
  }
  // --counts beside a picture, an .npy OUTPUT or no OUTPUT at all is allowed; only a shard makes
  // it redundant.
  if (options.counts && options.format == ImageFormat::Npz) {
    error = "option --counts cannot be used with a shard OUTPUT (the shard holds the counts)";
    return false;
  }
  return true;
}
