/*
 * Cuts a text after a given number of UTF-8 characters by stepping from one character start to the
 * next, so that the cut falls between characters: with a limit of 2, "aéb" becomes "aé…".
 */
#include "formats/messagetext.h"

namespace {

bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The length of the UTF-8 character at `at`: 1 for a byte that does not
// begin a valid one.
std::size_t CharacterLength(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  std::size_t length = 1;
  if ((lead & 0xE0) == 0xC0) {
    length = 2;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
  }
  // The length test keeps the loop below from reading past the end when the text stops inside a
  // character.
  if (length == 1 || text.size() - at < length) return 1;
  for (std::size_t i = 1; i < length; ++i) {
    if (!IsContinuation(static_cast<unsigned char>(text[at + i]))) return 1;
  }
  return length;
}

}  // namespace

std::string ShortenedForMessage(std::string_view text, std::size_t characters) {
  std::size_t at = 0;
  for (std::size_t count = 0; at < text.size() && count < characters; ++count) {
    at += CharacterLength(text, at);
  }
  if (at >= text.size()) return std::string(text);
  std::string shortened(text.substr(0, at));
  shortened += kEllipsis;
  return shortened;
}
