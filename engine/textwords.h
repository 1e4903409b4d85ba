// Blank-separated words of a line of text, as the palette text and the
// palette files of other programs are read.
#pragma once

#include <cstddef>
#include <string_view>

namespace textwords {

inline bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The next blank-separated word of `s`, removed from it; empty at the end.
inline std::string_view NextWord(std::string_view& s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  std::size_t n = 0;
  while (n < s.size() && !IsBlank(s[n])) ++n;
  const std::string_view word = s.substr(0, n);
  s.remove_prefix(n);
  return word;
}

}  // namespace textwords
