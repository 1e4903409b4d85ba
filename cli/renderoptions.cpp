#include "cli/renderoptions.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iterator>
#include <limits>
#include <system_error>

#include "cli/thumbnail.h"
#include "engine/formula.h"
#include "engine/parameterset.h"
#include "formats/hopfile.h"
#include "formats/messagetext.h"
#include "formats/paletteformats.h"

std::string Shown(std::string_view argument) { return ShortenedForMessage(argument); }

std::optional<FieldAssignment> ParseAssignment(std::string_view text, std::string& error) {
  const std::size_t equals = text.find('=');
  if (equals == std::string_view::npos) {
    error = "--set " + Shown(text) + ": expected FIELD=VALUE";
    return std::nullopt;
  }
  const std::string_view name = text.substr(0, equals);
  const std::string_view value = text.substr(equals + 1);
  const FieldInfo* field = FindField(name);
  if (field == nullptr) {
    std::string known;
    for (const FieldInfo& f : Fields()) known += (known.empty() ? "" : ", ") + std::string(f.name);
    error = "--set: unknown field '" + Shown(name) + "' (fields: " + known + ")";
    return std::nullopt;
  }
  std::string reason;
  std::optional<FieldAssignment> result = listing::ParseFieldValue(*field, value, false, reason);
  if (result && !listing::NameIsKnown(*field, value, reason)) {
    error = "--set " + Shown(text) + ": " + reason;
    return std::nullopt;
  }
  if (result && field->name == "palette") {
    // On the command line a palette is named (a palette of the user's own
    // comes whole, with --palette FILE or --set paletteStops=...).
    ParameterSet named;
    named.m_palette = std::string(value);
    if (!listing::PaletteIsKnown(named, reason)) result.reset();
  }
  if (!result) error = "--set " + Shown(text) + ": " + reason;
  return result;
}

std::string GroupThousands(std::int64_t value) {
  const std::uint64_t magnitude = value < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(value)
                                            : static_cast<std::uint64_t>(value);
  const std::string digits = std::to_string(magnitude);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return value < 0 ? "-" + out : out;
}

std::optional<OrbitRange> ParseOrbitRange(std::string_view text) {
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const auto number = [](std::string_view digits) -> std::optional<int> {
    int value = 0;
    const char* end = digits.data() + digits.size();
    if (digits.empty() || digits.front() < '0' || digits.front() > '9') return std::nullopt;
    const auto result = std::from_chars(digits.data(), end, value);
    if (result.ec != std::errc{} || result.ptr != end) return std::nullopt;
    return value;
  };
  const auto first = number(text.substr(0, colon));
  const auto last = number(text.substr(colon + 1));
  if (!first || !last || *first >= *last || *last > static_cast<int>(kOrbitsRange.maximum)) {
    return std::nullopt;
  }
  return OrbitRange{*first, *last};
}

std::optional<ImageFormat> FormatOfOutput(std::string_view path) {
  const auto endsWith = [&](std::string_view ext) {
    if (path.size() <= ext.size()) return false;
    const std::string_view tail = path.substr(path.size() - ext.size());
    return std::equal(tail.begin(), tail.end(), ext.begin(), [](char a, char b) {
      return (a >= 'A' && a <= 'Z' ? a - 'A' + 'a' : a) == b;
    });
  };
  if (endsWith(".bmp")) return ImageFormat::Bmp;
  if (endsWith(".png")) return ImageFormat::Png;
  if (endsWith(".npy")) return ImageFormat::Npy;
  if (endsWith(".npz")) return ImageFormat::Npz;
  return std::nullopt;
}

std::string InputName(const std::string& name) { return name == kStandardStream ? "stdin" : name; }

std::string OutputName(const std::string& name) {
  return name == kStandardStream ? "stdout" : name;
}

namespace {

// The format of OUTPUT: by its extension, or for "-" (stdout) as --format
// names it, PNG by default. A --format that a named OUTPUT contradicts is a
// usage error, as is --format with no OUTPUT.
bool TakeOutputFormat(Options& options, bool hasOutput, bool merge, std::string& error) {
  std::optional<ImageFormat> named;
  if (options.formatName) {
    const std::string& f = *options.formatName;
    named = f == "png"   ? std::optional(ImageFormat::Png)
            : f == "bmp" ? std::optional(ImageFormat::Bmp)
            : f == "npy" ? std::optional(ImageFormat::Npy)
                         : std::nullopt;
    if (!named) {
      error = "option --format " + Shown(f) + ": expected png, bmp or npy";
      return false;
    }
  }
  if (!hasOutput) {
    if (named) {
      error = "option --format needs --out-dir DIR, or OUTPUT - (stdout), whose format it names";
      return false;
    }
    return true;
  }
  if (options.output == kStandardStream) {
    options.format = named.value_or(ImageFormat::Png);
    return true;
  }
  const auto format = FormatOfOutput(options.output);
  if (!format || (merge && *format == ImageFormat::Npz)) {
    error = merge ? "cannot tell what to merge into '" + Shown(options.output) +
                        "' (the output name must end in .bmp, .png or .npy, or be - for stdout)"
                  : "cannot tell the image format of '" + Shown(options.output) +
                        "' (the output name must end in .bmp, .png, .npy or .npz, or be - for "
                        "stdout)";
    return false;
  }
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
  if (options.depth == 8 || options.format == ImageFormat::Png) return true;
  error =
      "option --depth " + std::to_string(options.depth) + " writes a PNG: OUTPUT must end in .png";
  return false;
}

// The listing of --print and the lines of --report go to stdout: an
// output there as well would mix them into its bytes.
bool OneUseOfStdout(const Options& options, std::string& error) {
  const char* streamed = options.format != ImageFormat::None && options.output == kStandardStream
                             ? "OUTPUT -"
                         : options.saveHop == kStandardStream ? "--save-hop -"
                                                              : nullptr;
  const char* text = options.print ? "--print" : options.explore.report ? "--report" : nullptr;
  if (streamed == nullptr || text == nullptr) return true;
  error = std::string("option ") + text + " writes to stdout, where " + streamed + " writes";
  return false;
}

// The options that name an output or how it is written.
OptionMatch ParseOutputOption(const std::string& name,
                              const std::function<std::optional<std::string>()>& takeValue,
                              Options& options, std::string& error) {
  if (name == "--format") {
    // Of a batch's pictures, or of OUTPUT -: decided once every option
    // is read.
    const auto value = takeValue();
    if (!value) return OptionMatch::Failed;
    options.formatName = *value;
  } else if (name == "--save-hop") {
    const auto value = takeValue();
    if (!value) return OptionMatch::Failed;
    if (value->empty()) {
      error = "option --save-hop needs a file name";
      return OptionMatch::Failed;
    }
    options.saveHop = *value;
  } else if (name == "--counts") {
    const auto value = takeValue();
    if (!value) return OptionMatch::Failed;
    if (FormatOfOutput(*value) != ImageFormat::Npy) {
      error = "option --counts needs a file name ending in .npy";
      return OptionMatch::Failed;
    }
    options.counts = *value;
  } else if (name == "--orbit-range") {
    const auto value = takeValue();
    if (!value) return OptionMatch::Failed;
    const auto range = ParseOrbitRange(*value);
    if (!range) {
      error = "option --orbit-range " + Shown(*value) +
              ": expected FROM:TO, whole numbers with 0 <= FROM < TO <= " +
              std::to_string(static_cast<int>(kOrbitsRange.maximum));
      return OptionMatch::Failed;
    }
    options.orbitRange = *range;
  } else if (name == "--depth") {
    const auto value = takeValue();
    if (!value) return OptionMatch::Failed;
    if (*value != "8" && *value != "16") {
      error = "option --depth needs 8 or 16 (bits per channel)";
      return OptionMatch::Failed;
    }
    options.depth = *value == "8" ? 8 : 16;
  } else if (name == "--thumbnail") {
    const auto value = takeValue();
    if (!value) return OptionMatch::Failed;
    options.thumbnail = ParseThumbnailSize(*value);
    if (!options.thumbnail) {
      error = "option --thumbnail needs a whole number of pixels from 1 to " +
              std::to_string(kMaxImageSide);
      return OptionMatch::Failed;
    }
  } else {
    return OptionMatch::NotBatch;
  }
  return OptionMatch::Taken;
}

// The options that change the document or how it is rendered.
OptionMatch ParseDocumentOption(const std::string& name,
                                const std::function<std::optional<std::string>()>& takeValue,
                                Options& options, std::string& error) {
  if (name == "--set") {
    const auto value = takeValue();
    if (!value) return OptionMatch::Failed;
    auto assignment = ParseAssignment(*value, error);
    if (!assignment) return OptionMatch::Failed;
    const bool palette = assignment->field->name == "palette";
    options.assignments.push_back(std::move(*assignment));
    // A palette named is the built-in one, not stops the input keeps.
    if (palette) options.assignments.push_back(*ParseAssignment("paletteStops=", error));
  } else if (name == "--threads") {
    const auto value = takeValue();
    if (!value) return OptionMatch::Failed;
    std::string reason;
    const auto threads = ParseInt32(*value, reason);
    if (!threads || *threads < 1 || *threads > kMaxThreads) {
      error = "option --threads needs a whole number from 1 to " + std::to_string(kMaxThreads);
      return OptionMatch::Failed;
    }
    options.threads = *threads;
  } else if (name == "--palette") {
    const auto value = takeValue();
    if (!value) return OptionMatch::Failed;
    if (value->empty()) {
      error = "option --palette needs a file name";
      return OptionMatch::Failed;
    }
    options.paletteFiles.push_back({*value, options.assignments.size()});
  } else {
    return OptionMatch::NotBatch;
  }
  return OptionMatch::Taken;
}

// The options that take none.
OptionMatch ParseSwitch(const std::string& name, const std::function<bool()>& noValue,
                        Options& options) {
  if (name == "--merge") {
    if (!noValue()) return OptionMatch::Failed;
    options.merge = true;
  } else if (name == "--defaults") {
    if (!noValue()) return OptionMatch::Failed;
    options.defaults = true;
  } else if (name == "--print") {
    if (!noValue()) return OptionMatch::Failed;
    options.print = true;
  } else if (name == "--progress") {
    if (!noValue()) return OptionMatch::Failed;
    options.progress = true;
  } else if (name == "--no-progress") {
    if (!noValue()) return OptionMatch::Failed;
    options.progress = false;
  } else if (name == "--help" || name == "-h") {
    if (!noValue()) return OptionMatch::Failed;
    options.help = true;
  } else if (name == "--version") {
    if (!noValue()) return OptionMatch::Failed;
    options.version = true;
  } else {
    return OptionMatch::NotBatch;
  }
  return OptionMatch::Taken;
}

// The format of a batch's pictures.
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
  if (positional.size() < 2) {
    error = "--merge needs OUTPUT and at least one SHARD.npz";
    return false;
  }
  options.output = positional[0];
  if (!TakeOutputFormat(options, true, true, error)) return false;
  if (!DepthFitsOutput(options, error) || !OneUseOfStdout(options, error)) return false;
  options.shards.assign(positional.begin() + 1, positional.end());
  for (const std::string& shard : options.shards) {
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
  const std::string depth = conflicting.empty() && options.depth != 8 ? "--depth" : conflicting;
  return FinishBatchOptions(options.batch, std::move(positional), depth, error);
}

// One picture: INPUT (unless --defaults), then OUTPUT if any.
bool FinishRenderOptions(Options& options, const std::vector<std::string>& positional,
                         std::string& error) {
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
  if (options.orbitRange && options.format != ImageFormat::Npz) {
    error = "option --orbit-range writes a shard: OUTPUT must end in .npz";
    return false;
  }
  if (!DepthFitsOutput(options, error) || !OneUseOfStdout(options, error)) return false;
  if (options.thumbnail && (options.counts || (options.format != ImageFormat::Png &&
                                               options.format != ImageFormat::Bmp))) {
    error = "option --thumbnail writes a picture: OUTPUT must end in .png or .bmp";
    return false;
  }
  if (options.thumbnail && options.depth != 8) {
    error = "option --thumbnail writes 8 bits a channel: it cannot be used with --depth 16";
    return false;
  }
  if (options.counts && options.format == ImageFormat::Npz) {
    error = "option --counts cannot be used with a shard OUTPUT (the shard holds the counts)";
    return false;
  }
  return true;
}

}  // namespace

std::optional<Options> ParseCommandLine(const std::vector<std::string>& args, std::string& error) {
  Options options;
  std::vector<std::string> positional;
  bool optionsEnded = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-") {
      positional.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    // "--name=value" or "--name value" for the options that take a value.
    std::string name = arg;
    std::optional<std::string> inlineValue;
    if (const std::size_t equals = arg.find('=');
        arg.starts_with("--") && equals != std::string::npos) {
      name = arg.substr(0, equals);
      inlineValue = arg.substr(equals + 1);
    }
    const auto takeValue = [&]() -> std::optional<std::string> {
      if (inlineValue) return inlineValue;
      if (i + 1 < args.size()) return args[++i];
      error = "option " + Shown(name) + " needs an argument";
      return std::nullopt;
    };
    const auto noValue = [&]() {
      if (!inlineValue) return true;
      error = "option " + Shown(name) + " takes no argument";
      return false;
    };
    OptionMatch match = ParseOutputOption(name, takeValue, options, error);
    if (match == OptionMatch::NotBatch)
      match = ParseDocumentOption(name, takeValue, options, error);
    if (match == OptionMatch::NotBatch) match = ParseSwitch(name, noValue, options);
    if (match == OptionMatch::NotBatch) {
      match = ParseBatchOption(name, takeValue, noValue, options.batch, error);
    }
    if (match == OptionMatch::NotBatch) {
      match = ParseExploreOption(name, takeValue, noValue, options.explore, error);
    }
    if (match == OptionMatch::Failed) return std::nullopt;
    if (match == OptionMatch::NotBatch) {
      error = "unknown option '" + Shown(arg) + "'";
      return std::nullopt;
    }
  }
  if (options.help || options.version) return options;
  if (!TakeBatchFormat(options, error)) return std::nullopt;
  if (options.merge) {
    if (!FinishMergeOptions(options, positional, error)) return std::nullopt;
    return options;
  }
  if (options.batch.Any()) {
    if (!FinishBatchRunOptions(options, std::move(positional), error)) return std::nullopt;
    return options;
  }
  if (!FinishRenderOptions(options, positional, error)) return std::nullopt;
  return options;
}

bool ReadPaletteOptions(Options& options, std::string& file, std::string& error) {
  const FieldInfo* name = FindField("palette");
  const FieldInfo* stops = FindField("paletteStops");
  std::size_t inserted = 0;
  for (const Options::PaletteFile& palette : options.paletteFiles) {
    file = palette.path;
    if (name == nullptr || stops == nullptr) {
      error = "this build keeps no palettes in its documents";
      return false;
    }
    const std::optional<NamedPalette> read = ReadPaletteFile(palette.path, error);
    if (!read) return false;
    const std::string label =
        read->name.empty() ? std::filesystem::path(palette.path).stem().string() : read->name;
    const auto at =
        options.assignments.begin() + static_cast<std::ptrdiff_t>(palette.before + inserted);
    options.assignments.insert(
        at, {FieldAssignment{name, label}, FieldAssignment{stops, FormatPalette(read->palette)}});
    inserted += 2;
  }
  options.paletteFiles.clear();
  return true;
}

std::string FieldsUsageText() {
  // The fields that take the same values share a line, in table order.
  std::vector<std::pair<std::string, std::string>> groups;  // values, names
  for (const FieldInfo& field : Fields()) {
    const std::string values = listing::FieldValuesText(field);
    const auto same = std::find_if(groups.begin(), groups.end(),
                                   [&](const auto& group) { return group.first == values; });
    if (same == groups.end()) {
      groups.emplace_back(values, std::string(field.name));
    } else {
      same->second += ", " + std::string(field.name);
    }
  }
  // Wrapped at 79 columns, the lines after the first indented further.
  std::string text;
  for (const auto& [values, names] : groups) {
    std::string line = " ";
    const std::string all = names + ": " + values;
    for (std::string_view words = all; !words.empty();) {
      const std::size_t space = words.find(' ');
      const std::string_view word = words.substr(0, space);
      if (line.size() + 1 + word.size() > 79 && line.size() > 6) {
        text += line + "\n";
        line = "     ";
      }
      line += ' ';
      line += word;
      words = space == std::string_view::npos ? std::string_view() : words.substr(space + 1);
    }
    text += line + "\n";
  }
  return text;
}

std::string UsageText() {
  std::string text = R"(Usage:
  plivet-render [OPTIONS] INPUT [OUTPUT]
  plivet-render [OPTIONS] --defaults [OUTPUT]
  plivet-render [OPTIONS] --merge OUTPUT SHARD.npz...

Renders a Hopalong attractor from a parameter file (or from the defaults of
File New) without a window, and writes the picture. INPUT is a .hop file, a
PNG written by plivet, or a text listing as --print writes it; - reads it
from stdin.

  OUTPUT ending in .bmp    the 24-bit Windows bitmap that "Save BMP" writes
  OUTPUT ending in .png    a PNG of the same pixels (lossless, 24-bit RGB)
  OUTPUT ending in .npy    the counts of a density picture, for NumPy
  OUTPUT ending in .npz    a shard: the counts with the document and range
  OUTPUT -                 the picture on stdout, as --format says
  no OUTPUT                nothing is rendered or written

Options:
  --defaults               start from the defaults of File New instead of a file
  --set FIELD=VALUE        change one field after loading; repeatable, applied
                           in order (the fields are listed below)
  --palette FILE           use the palette of a GIMP gradient (.ggr) or GIMP
                           palette (.gpl), stored whole in the document and
                           named by the file's Name line (else its name)
  --depth 8|16             bits per channel of a PNG OUTPUT (default 8); 16
                           tones a density picture at 16 bits, so that smooth
                           gradients do not band
  --format png|bmp|npy     the format of OUTPUT - (default png)
  --save-hop FILE          write the resulting parameter set as a .hop file
                           (- for stdout)
  --thumbnail SIZE         render the picture fitted into SIZE x SIZE pixels in
                           a bounded number of steps, for a file manager
  --print                  print the parameter set to stdout, one
                           "field = value" line per field
  --threads N              run the orbits of a density picture on at most N
                           threads (default: every usable processor); the
                           picture is the same for any N
  --counts FILE.npy        also write the counts of a density picture as a
                           NumPy .npy file
  --orbit-range FROM:TO    count only orbits FROM to TO - 1 of a density
                           picture into a shard (OUTPUT ending in .npz)
  --merge                  sum shards that count every orbit of one document
                           once into OUTPUT (.bmp, .png or .npy): the same
                           bytes as one render of the whole document
  --progress               show a progress line on stderr
  --no-progress            do not (the default when stderr is not a terminal)
  -h, --help               show this help and exit
  --version                show the version and exit

)" + ExploreUsageText() +
                     "\n" + BatchUsageText() + R"(
Exit status: 0 on success, 1 when a file cannot be read or written or the
render is interrupted (with many pictures: when any of them failed), 2 for a
usage error or animation keys that differ in width, height, formula or
plotMode.
)";
  const auto list = [&](const char* title, const std::vector<std::string_view>& names) {
    text += "\n";
    text += title;
    text += ":\n";
    for (const std::string_view name : names) {
      text += "  ";
      text += name;
      text += '\n';
    }
  };
  text += "\nFields of --set, with their values:\n" + FieldsUsageText();
  list("Formulas", FormulaNames());
  list("Plot modes", PlotModeNames());
  return text;
}
