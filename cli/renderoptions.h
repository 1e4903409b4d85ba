// The command line of plivet-render: its options and --set.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cli/batchoptions.h"
#include "cli/exploreoptions.h"
#include "engine/density.h"
#include "formats/parametertext.h"

// What OUTPUT asks for by its extension: a picture, the counts of a density
// picture (.npy), or a shard of them (.npz).
enum class ImageFormat { None, Bmp, Png, Npy, Npz };

// The field table, the value forms and the listing live with the document,
// so that the program reads and writes the same text.
using listing::Apply;
using listing::FieldAssignment;
using listing::FieldInfo;
using listing::Fields;
using listing::FindField;
using listing::FormatColour;
using listing::FormatDouble;
using listing::FormatParameterSet;
using listing::ParseColour;
using listing::ParseDouble;
using listing::ParseInt32;
using listing::QuoteString;

// Parses "FIELD=VALUE". On failure returns nothing with a reason in `error`.
// A formula, plot mode or palette must be one of the known names; a palette
// named on the command line is the built-in one (ParseCommandLine then
// empties paletteStops).
std::optional<FieldAssignment> ParseAssignment(std::string_view text, std::string& error);

// An argument as a usage error echoes it: at most kMessageTextCharacters
// characters of it (messagetext.h).
std::string Shown(std::string_view argument);

// Digits in groups of three: 10,000,000.
std::string GroupThousands(std::int64_t value);

// The most threads --threads accepts.
inline constexpr int kMaxThreads = 1024;

struct Options {
  bool help = false;
  bool version = false;
  bool defaults = false;
  std::string input;
  std::string output;
  ImageFormat format = ImageFormat::None;
  std::vector<FieldAssignment> assignments;
  std::optional<std::string> saveHop;
  bool print = false;
  std::optional<bool> progress;          // nothing: on when stderr is a terminal
  int threads = 0;                       // density orbits on at most this many threads; 0: all
  BatchOptions batch;                    // many pictures: a batch or an animation
  ExploreOptions explore;                // --fit, --random, --report
  std::optional<std::string> counts;     // --counts FILE.npy
  std::optional<OrbitRange> orbitRange;  // --orbit-range FROM:TO
  bool merge = false;                    // --merge: OUTPUT from `shards`
  std::vector<std::string> shards;
  int depth = 8;  // --depth: bits per channel of a PNG OUTPUT, 8 or 16
  // --thumbnail SIZE: the picture fitted into SIZE x SIZE pixels
  std::optional<int> thumbnail;
  // --format as given: of OUTPUT - (stdout), or of the pictures of --out-dir.
  std::optional<std::string> formatName;
  // --palette FILE: each file with the number of --set assignments before
  // it, so that its palette takes its place among them (see
  // ReadPaletteOptions).
  struct PaletteFile {
    std::string path;
    std::size_t before;
  };
  std::vector<PaletteFile> paletteFiles;
};

// The format an output name asks for by its extension (.bmp, .png, .npy or
// .npz, in any case); nothing for any other name.
std::optional<ImageFormat> FormatOfOutput(std::string_view path);

// The name of the standard input and output ("-"), and how messages name
// them.
inline constexpr const char* kStandardStream = "-";
// "stdin" for an INPUT of "-", "stdout" for an output of "-", else `name`.
std::string InputName(const std::string& name);
std::string OutputName(const std::string& name);

// "FROM:TO" with 0 <= FROM < TO <= the most orbits; nothing otherwise.
std::optional<OrbitRange> ParseOrbitRange(std::string_view text);

// Parses argv[1..]. On a usage error returns nothing with the reason in
// `error`.
std::optional<Options> ParseCommandLine(const std::vector<std::string>& args, std::string& error);

// Reads the files of --palette and puts each one's palette among the
// assignments, in its place: the field palette takes the file's "Name:" (or
// the file's name without its extension) and paletteStops the whole palette,
// so that the document holds it. On failure returns false with the file in
// `file` and the reason in `error` ("line 4: ...").
bool ReadPaletteOptions(Options& options, std::string& file, std::string& error);

// The text of --help, and its lines on the fields of --set, one for each
// set of values, made from the field table.
std::string UsageText();
std::string FieldsUsageText();
