// The one way a parameter set is read from a file. File Open, the recent
// files, a drop onto the window, `plivet FILE`, and every input of
// plivet-render go through LoadParameterFile, so that they all accept the
// same files and refuse the others with the same reasons.
//
// The kind of file is told by its content, never by its name alone:
//   - a PNG (by its signature): the listing in its "plivet" text chunk;
//     a PNG without one is refused ("FILE holds no plivet parameters");
//   - a text listing, as `plivet-render --print` writes it: a file whose
//     first line that is neither blank nor a '#' comment reads
//     "name = ...", or any text file whose name ends in ".txt";
//   - anything else is read as a .hop file.
//
// Typical use:
//
//   LoadedParameters loaded;
//   ParameterFileError error;
//   if (!LoadParameterFile(path, loaded, error)) {
//     std::fprintf(stderr, "%s\n", ParameterFileMessage(path, error).c_str());
//   } else {
//     for (const std::string& w : loaded.warnings) ...;  // unknown names
//     use(loaded.parameters);
//   }
//
// The function is safe to call from any thread: it touches no shared state
// and needs no QGuiApplication.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "engine/parameterset.h"

enum class ParameterFileKind { Hop, Png, Text };

struct LoadedParameters {
  ParameterSet parameters;
  ParameterFileKind kind = ParameterFileKind::Hop;
  // What a render of `parameters` draws instead of an unknown formula or
  // plot mode; such a file still loads.
  std::vector<std::string> warnings;
  // With `withPicture`: a PNG's pixels, when its image is the parameters'
  // width x height and decodes; else empty (and the file still loads).
  PixelBuffer picture;
  // With `withPicture`, for a PNG whose image is of another size than the
  // parameters' width x height (another tool resized it), so that its
  // picture was not taken: that size, as its header gives it; else 0 x 0.
  int otherWidth = 0;
  int otherHeight = 0;
};

struct ParameterFileError {
  // Why the file was refused: the system's reason ("No such file or
  // directory"), or the reader's ("line 3: unknown field 'gama'").
  std::string reason;
  // The file is a PNG without plivet parameters.
  bool noParameters = false;
};

// Reads the parameter set in the file at `path` (a regular file of at most
// kMaxParameterFileBytes, read through ReadParameterFile in inputfile.h).
// On failure returns false, leaves `out` as it was and says why in `error`.
// `withPicture` reads a PNG's pixels too (File Open shows them).
bool LoadParameterFile(const std::string& path, LoadedParameters& out, ParameterFileError& error,
                       bool withPicture = false);

// The same for a file's contents; `path` only decides whether a ".txt" name
// makes the bytes a listing.
bool ParseParameterFile(const std::string& path, std::span<const std::uint8_t> bytes,
                        LoadedParameters& out, ParameterFileError& error, bool withPicture = false);

// "FILE: reason", or "FILE holds no plivet parameters".
std::string ParameterFileMessage(const std::string& path, const ParameterFileError& error);
