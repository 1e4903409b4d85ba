/*
 * Turns a file's bytes into parameters, picking the reader by content: PNG first, then text, with
 * the hop reader taking whatever is left. The path sways the choice only when the bytes are
 * neither PNG nor recognised as parameter text. Loading reads the bytes and hands them to the
 * parser; a failure comes back as an error that is worded together with the path.
 */
#include "parameterfile.h"

#include <algorithm>
#include <optional>

#include "hopfile.h"
#include "inputfile.h"
#include "parametertext.h"
#include "pngfile.h"

namespace {

bool EndsWithTxt(const std::string& path) {
  if (path.size() < 4) return false;
  std::string tail = path.substr(path.size() - 4);
  // Folds ASCII letters only, so "A.TXT" matches in any locale.
  for (char& ch : tail) ch = (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch - 'A' + 'a') : ch;
  return tail == ".txt";
}

// No NUL byte near the start: every .hop file has one in its first four
// bytes, no text has.
bool IsText(std::span<const std::uint8_t> bytes) {
  // Empty input gives a probe of 0 and passes as text.
  const std::size_t probe = std::min<std::size_t>(bytes.size(), 4096);
  return std::find(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(probe), 0) ==
         bytes.begin() + static_cast<std::ptrdiff_t>(probe);
}

}  // namespace

bool ParseParameterFile(const std::string& path, std::span<const std::uint8_t> bytes,
                        LoadedParameters& out, ParameterFileError& error) {
  error = ParameterFileError{};
  LoadedParameters loaded;
  std::optional<std::string> text;
  if (IsPng(bytes)) {
    loaded.kind = ParameterFileKind::Png;
    text = ReadPngParameterText(bytes, error.reason);
    // A filled reason is a failure to pass on; an empty one means there was no parameter text.
    if (!text && !error.reason.empty()) return false;
    if (!text) {
      error.noParameters = true;
      error.reason = "holds no plivet parameters";
      return false;
    }
  } else if (listing::LooksLikeParameterText(bytes) || (EndsWithTxt(path) && IsText(bytes))) {
    loaded.kind = ParameterFileKind::Text;
    text.emplace(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }

  if (text) {
    if (!listing::ParseParameterText(*text, loaded.parameters, error.reason)) return false;
  } else if (!ReadHop(bytes, loaded.parameters, error.reason)) {
    return false;
  }
  loaded.warnings = listing::UnknownNameWarnings(loaded.parameters);
  // Assigned only once parsing has succeeded, so a failure leaves the caller's `out` untouched.
  out = std::move(loaded);
  return true;
}

bool LoadParameterFile(const std::string& path, LoadedParameters& out, ParameterFileError& error) {
  std::vector<std::uint8_t> bytes;
  // Cleared here too, since a failed read returns before the parser's own reset.
  error = ParameterFileError{};
  if (!ReadParameterFile(path, bytes, error.reason)) return false;
  return ParseParameterFile(path, bytes, out, error);
}

std::string ParameterFileMessage(const std::string& path, const ParameterFileError& error) {
  if (error.noParameters) return path + " holds no plivet parameters";
  return path + ": " + error.reason;
}
