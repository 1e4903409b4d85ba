// Names and values from a file, as a message shows them.
//
// A message that quotes what a file holds (an unknown field's name, a
// formula's name, a value) shows at most kMessageTextCharacters characters
// of it, followed by an ellipsis, so that a hostile or broken file cannot
// make a message box wider than the screen, a label lay out megabytes of
// text, or plivet-render print a line of megabytes. The readers' own
// reasons go through it, so the window and plivet-render show the same.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

inline constexpr std::size_t kMessageTextCharacters = 200;

// "…", in UTF-8.
inline constexpr const char* kEllipsis = "\xE2\x80\xA6";

// `text` itself when it has at most `characters` characters, otherwise its
// first `characters` characters and kEllipsis. Characters are counted as
// UTF-8: a multibyte character is kept whole or left out whole, never cut;
// a byte that does not belong to a valid character counts as one.
std::string ShortenedForMessage(std::string_view text,
                                std::size_t characters = kMessageTextCharacters);
