// Names and values from files, shortened for messages: never more than the
// limit, never a multibyte character cut in two.

#include "formats/messagetext.h"

#include <gtest/gtest.h>

#include "engine/parameterset.h"
#include "formats/parametertext.h"

namespace {

const std::string kDots = kEllipsis;

struct ShortenCase {
  const char* name;
  std::string text;
  std::size_t characters;
  std::string shown;
};

// "é" is two bytes, "€" three, "𝄞" four.
const ShortenCase kShortened[] = {
    {"empty", "", 5, ""},
    {"shorter", "abc", 5, "abc"},
    {"exactly the limit", "abcde", 5, "abcde"},
    {"one more", "abcdef", 5, "abcde" + kDots},
    {"two-byte characters", "\xC3\xA9\xC3\xA9\xC3\xA9", 2, "\xC3\xA9\xC3\xA9" + kDots},
    {"two-byte characters at the limit", "\xC3\xA9\xC3\xA9", 2, "\xC3\xA9\xC3\xA9"},
    {"three-byte character across the cut", "abcd\xE2\x82\xAC", 4, "abcd" + kDots},
    {"three-byte character at the cut",
     "abc\xE2\x82\xAC"
     "d",
     4, "abc\xE2\x82\xAC" + kDots},
    {"four-byte character at the cut",
     "a\xF0\x9D\x84\x9E"
     "bc",
     2, "a\xF0\x9D\x84\x9E" + kDots},
    // Bytes that begin no valid character count one each.
    {"stray continuation bytes", "\x80\x80\x80", 2, "\x80\x80" + kDots},
    {"lead byte without its continuation",
     "\xE2\x82"
     "abc",
     2, "\xE2\x82" + kDots},
    {"lead byte at the very end", "ab\xE2", 3, "ab\xE2"},
};

TEST(MessageTextTest, ShortensByCharactersAndKeepsThemWhole) {
  for (const ShortenCase& c : kShortened) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ShortenedForMessage(c.text, c.characters), c.shown);
  }
}

TEST(MessageTextTest, DefaultLimitIsAboutTwoHundredCharacters) {
  EXPECT_EQ(ShortenedForMessage(std::string(200, 'n')), std::string(200, 'n'));
  EXPECT_EQ(ShortenedForMessage(std::string(60 << 20, 'n')), std::string(200, 'n') + kDots);
  // 300 "é": 200 of them, 400 bytes.
  std::string accents;
  for (int i = 0; i < 300; ++i) accents += "\xC3\xA9";
  EXPECT_EQ(ShortenedForMessage(accents), accents.substr(0, 400) + kDots);
}

// What the readers say about a file's names: at most about 200 characters
// of any of them, however long the name.
TEST(MessageTextTest, ReadersShortenTheNamesTheyQuote) {
  const std::string huge(1 << 20, 'q');
  ParameterSet p;
  std::string error;
  EXPECT_FALSE(listing::ParseParameterText("a = 1\n" + huge + " = 2\n", p, error));
  EXPECT_EQ(error, "line 2: unknown field '" + std::string(200, 'q') + kDots + "'");

  p.m_formula = huge;
  p.m_plotMode = std::string(100000, '\x01');  // quoted as \x01, four characters each
  const std::vector<std::string> warnings = listing::UnknownNameWarnings(p);
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_EQ(warnings[0], "unknown formula \"" + std::string(199, 'q') + kDots +
                             "; drawing Hopalong Formula 1 instead");
  std::string escapes = "\"";
  for (int i = 0; i < 50; ++i) escapes += "\\x01";
  EXPECT_EQ(warnings[1], "unknown plot mode " + escapes.substr(0, 200) + kDots +
                             "; nothing is drawn, the picture stays black");
}

}  // namespace
