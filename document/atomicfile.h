// Writing a file so that it is replaced only by a complete one.
#pragma once

#include <cstdio>
#include <functional>
#include <string>

// Creates a temporary file beside `path`, lets `write` fill it, and renames
// it over `path` only when every write, the flush and the close succeeded.
// On failure the temporary file is removed, an existing `path` is left as it
// was, and `error` says what went wrong. A replaced file keeps its
// permissions; when `path` is a symbolic link, the file it points to is
// replaced and the link is kept.
bool WriteFileAtomically(const std::string& path, const std::function<bool(std::FILE*)>& write,
                         std::string& error);
