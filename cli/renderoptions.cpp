/*
 * Turns the command line into an Options and then reads the palette files it names.
 * ParseCommandLine offers each option to a chain of parsers until one takes it or fails, and
 * leaves the checks that need the whole line to the Finish function of the mode asked for.
 * ReadPaletteOptions has to run afterwards and before the assignments are applied, since it puts
 * what the palette files hold among the --set assignments, at the places recorded while parsing.
 */
#include "cli/renderoptions.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iterator>
#include <limits>
#include <system_error>

#include "cli/renderoptionschecks.h"
#include "cli/thumbnail.h"
#include "engine/formula.h"
#include "engine/parameterset.h"
#include "formats/hopfile.h"
#include "formats/messagetext.h"
#include "formats/paletteformats.h"

std::string Shown(std::string_view argument) { return ShortenedForMessage(argument); }

// Splits at the first equals sign, so the value may hold more of them or be empty, as in
// `paletteStops=`. Every failure gives nullopt and a message starting with --set.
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
  // The name check below runs only on a value that parsed, so `reason` still tells why the parsing
  // failed when it did.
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
    // PaletteIsKnown takes a whole ParameterSet, so the name is tried in a fresh one. Resetting
    // `result` sends an unknown palette to the message below.
    if (!listing::PaletteIsKnown(named, reason)) result.reset();
  }
  if (!result) error = "--set " + Shown(text) + ": " + reason;
  return result;
}

std::string GroupThousands(std::int64_t value) {
  // Negating in unsigned arithmetic gives the right magnitude for the smallest int64 too, where
  // -value would overflow.
  const std::uint64_t magnitude = value < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(value)
                                            : static_cast<std::uint64_t>(value);
  const std::string digits = std::to_string(magnitude);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in where a multiple of three digits is still to come: 4200000 gets one at index
    // 1 (6 left) and at index 4 (3 left), giving 4,200,000.
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return value < 0 ? "-" + out : out;
}

// Splits at the first colon; a second one lands in the TO part and fails there, as in 1:2:3. FROM
// must be below TO, so the empty range 5:5 is refused.
std::optional<OrbitRange> ParseOrbitRange(std::string_view text) {
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const auto number = [](std::string_view digits) -> std::optional<int> {
    int value = 0;
    const char* end = digits.data() + digits.size();
    // from_chars would accept a leading minus, so the first character must be a digit. Below, a
    // number too big for an int comes back as an error code, and a pointer short of `end` means
    // trailing text, as in 12x.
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
    // A path that is nothing but the extension is refused as well: a.png has a format, .png has
    // none.
    if (path.size() <= ext.size()) return false;
    const std::string_view tail = path.substr(path.size() - ext.size());
    return std::equal(tail.begin(), tail.end(), ext.begin(), [](char a, char b) {
      // Only the path's letters are lowered, so the extensions passed in must be lower case
      // themselves.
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
    // An empty value does get this far: `--save-hop=` gives one, and so does an empty next
    // argument.
    if (value->empty()) {
      error = "option --save-hop needs a file name";
      return OptionMatch::Failed;
    }
    options.saveHop = *value;
  } else if (name == "--counts") {
    const auto value = takeValue();
    if (!value) return OptionMatch::Failed;
    // FormatOfOutput wants something before the extension, so this also refuses an empty value, a
    // bare .npy and `-`.
    if (FormatOfOutput(*value) != ImageFormat::Npy) {
      error = "option --counts needs a file name ending in .npy";
      return OptionMatch::Failed;
    }
    options.counts = *value;
  } else if (name == "--orbit-range") {
    const auto value = takeValue();
    if (!value) return OptionMatch::Failed;
    // Only the form and the fixed limit are checked here. The document's own orbit count is known
    // once it is loaded, and CheckCountsRequest compares the range with it then.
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
    // NotBatch here means just that the name is not in this group. takeValue has not been called
    // by then, so the next parser finds the argument after the name still unread.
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
    // Looked up before the assignment is moved from on the next line.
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
    // The second member is the number of assignments stored so far, which keeps the file's place
    // among the --set options: those before it are applied first, and later ones can still
    // override it. ReadPaletteOptions opens the file.
    options.paletteFiles.push_back({*value, options.assignments.size()});
  } else {
    return OptionMatch::NotBatch;
  }
  return OptionMatch::Taken;
}

// The options that take none.
OptionMatch ParseSwitch(const std::string& name, const std::function<bool()>& noValue,
                        Options& options) {
  // Each branch calls noValue only once its name has matched. Called up front, it would refuse
  // `--name=value` for options that belong to the parsers still to come.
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
    // Left unset, `progress` lets the caller decide by whether stderr is a terminal. Of --progress
    // and --no-progress, the last one given wins.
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

}  // namespace

// `args` leaves out the program name. What the positional arguments mean depends on the mode,
// which may be named after them, so the loop only collects them and the Finish functions judge
// them.
std::optional<Options> ParseCommandLine(const std::vector<std::string>& args, std::string& error) {
  Options options;
  std::vector<std::string> positional;
  bool optionsEnded = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // A lone `-` names a standard stream and so counts as positional, as does an empty argument.
    // After `--` everything does, even words that start with a dash.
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
    // Only names with two dashes are split, and at the first equals sign: `--set=palette=x` gives
    // the name --set and the value palette=x, while `-h=1` stays whole.
    if (const std::size_t equals = arg.find('=');
        arg.starts_with("--") && equals != std::string::npos) {
      name = arg.substr(0, equals);
      inlineValue = arg.substr(equals + 1);
    }
    // Taking the next argument moves the loop's own `i` on, so a parser may call this once at
    // most, and only after matching the name. That argument is taken whatever it looks like:
    // `--save-hop --print` names a file called --print.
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
      // Shows `arg` and not `name`, so the message holds what was typed, an inline value included.
      error = "unknown option '" + Shown(arg) + "'";
      return std::nullopt;
    }
  }
  // Returning ahead of the Finish checks lets --help and --version work without an input or
  // output. A malformed option anywhere on the line still fails, as the loop has read them all by
  // now.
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

// Each file becomes two assignments, the palette's name and its stops. `file` is set before each
// read so that the caller can name the one that failed. After a failure the earlier files'
// assignments are already in and the list is not cleared, so `options` should not be used further.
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
    // A palette without a name of its own is called after its file, less the folder and last
    // extension: maps/fire.map gives fire.
    const std::string label =
        read->name.empty() ? std::filesystem::path(palette.path).stem().string() : read->name;
    // `before` was counted without any insertions, so it is shifted by the two made for each
    // earlier file: with files at 1 and 3, the second goes in at 3 + 2 = 5. The iterator is worked
    // out anew each time because insert invalidates it.
    const auto at =
        options.assignments.begin() + static_cast<std::ptrdiff_t>(palette.before + inserted);
    options.assignments.insert(
        at, {FieldAssignment{name, label}, FieldAssignment{stops, FormatPalette(read->palette)}});
    inserted += 2;
  }
  // With the list emptied, a second call inserts nothing twice.
  options.paletteFiles.clear();
  return true;
}
