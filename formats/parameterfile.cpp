/*
 * Tells from a file's bytes whether they are a PNG, a listing or a .hop file, and sends them to
 * the matching reader. PNG and text both end up as listing text for one parser. The result is
 * gathered in a local value and moved to the caller only once nothing can fail any more.
 */
#include "formats/parameterfile.h"

#include <algorithm>
#include <optional>

#include "formats/hopfile.h"
#include "formats/inputfile.h"
#include "formats/parametertext.h"
#include "formats/pngfile.h"

namespace {

// Only ASCII letters are folded, without the locale: "A.TXT" matches.
bool EndsWithTxt(const std::string& path) {
  if (path.size() < 4) return false;
  std::string tail = path.substr(path.size() - 4);
  for (char& ch : tail) ch = (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch - 'A' + 'a') : ch;
  return tail == ".txt";
}

}  // namespace

bool ParseParameterFile(const std::string& path, std::span<const std::uint8_t> bytes,
                        LoadedParameters& out, ParameterFileError& error, bool withPicture) {
  error = ParameterFileError{};
  LoadedParameters loaded;
  std::optional<std::string> text;
  if (IsPng(bytes)) {
    loaded.kind = ParameterFileKind::Png;
    text = ReadPngParameterText(bytes, error.reason);
    // An empty reason means that the PNG has no listing, so this test needs `error` cleared
    // beforehand.
    if (!text && !error.reason.empty()) return false;
    if (!text) {
      error.noParameters = true;
      error.reason = "holds no plivet parameters";
      return false;
    }
  } else if (listing::LooksLikeParameterText(bytes) ||
             (EndsWithTxt(path) && !listing::HasHopStart(bytes))) {
    // A .txt file without a field line also comes here, so the parser refuses it with a line
    // number.
    loaded.kind = ParameterFileKind::Text;
    text.emplace(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }

  // Empty input passes both tests here and goes to ReadHop.
  if (text) {
    if (!listing::ParseParameterText(*text, loaded.parameters, error.reason)) return false;
  } else if (!bytes.empty() && !listing::HasHopStart(bytes)) {
    // Read as a .hop file, it would be refused for a nonsense width.
    error.reason =
        "neither a .hop file nor a text listing: its first line that is not blank or a comment "
        "does not read FIELD = VALUE";
    return false;
  } else if (!ReadHop(bytes, loaded.parameters, error.reason)) {
    return false;
  }
  loaded.warnings = listing::UnknownNameWarnings(loaded.parameters);
  if (withPicture && loaded.kind == ParameterFileKind::Png) {
    const int width = loaded.parameters.m_width;
    const int height = loaded.parameters.m_height;
    int storedWidth = 0;
    int storedHeight = 0;
    // The other size is kept only when it really differs: a PNG of the right size that fails to
    // decode leaves 0 x 0.
    if (!ReadPngPicture(bytes, width, height, loaded.picture) &&
        PngImageSize(bytes, storedWidth, storedHeight) &&
        (storedWidth != width || storedHeight != height)) {
      loaded.otherWidth = storedWidth;
      loaded.otherHeight = storedHeight;
    }
  }
  out = std::move(loaded);
  return true;
}

bool LoadParameterFile(const std::string& path, LoadedParameters& out, ParameterFileError& error,
                       bool withPicture) {
  std::vector<std::uint8_t> bytes;
  // Cleared here too, as ReadParameterFile writes its reason before ParseParameterFile resets it.
  error = ParameterFileError{};
  if (!ReadParameterFile(path, bytes, error.reason)) return false;
  return ParseParameterFile(path, bytes, out, error, withPicture);
}

std::string ParameterFileMessage(const std::string& path, const ParameterFileError& error) {
  if (error.noParameters) return path + " holds no plivet parameters";
  return path + ": " + error.reason;
}
