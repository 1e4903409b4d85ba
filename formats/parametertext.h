// The text form of a parameter set: one "field = value" line per field, in
// the order of the field table. It is what `plivet-render --print` shows, what
// Copy Parameters puts on the clipboard, what a plivet PNG carries in its
// "plivet" text chunk, and a parameter file of its own (a .txt file).
//
// Writing and reading are exact: every double (NaN payloads, infinities, -0
// included), every stored colour and every byte of the texts read back as
// they were written.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/pixelbuffer.h"
#include "engine/numbertext.h"
#include "formats/parameterfields.h"

struct ParameterSet;

namespace listing {

// Reads a value for `field`. Texts are taken as they stand unless `quoted`,
// in which case they must be written as QuoteString writes them. On failure
// returns nothing with a reason in `error` ("not a number", ...).
std::optional<FieldAssignment> ParseFieldValue(const FieldInfo& field, std::string_view value,
                                               bool quoted, std::string& error);

// Value parsers (those of numbers, and FormatDouble, are in numbertext.h).
// "#RRGGBB", hex digits in either case, as 0x00BBGGRR; optionally followed
// by " (stored 0xAABBGGRR)", as FormatColour writes a colour with a top byte.
std::optional<Colorref> ParseColour(std::string_view text, std::string& error);
// The inverse of QuoteString.
std::optional<std::string> UnquoteString(std::string_view text, std::string& error);

// "#RRGGBB"; a non-zero top byte, which no picture uses but a file may hold,
// is shown after it as "(stored 0xAABBGGRR)".
std::string FormatColour(Colorref value);
// Double quotes around the text; '"' and '\' get a backslash, bytes outside
// printable ASCII are written \xHH (always two hex digits).
std::string QuoteString(std::string_view text);

// QuoteString for a message: at most about 200 characters of it, with an
// ellipsis (see messagetext.h).
std::string QuotedForMessage(std::string_view text);

// The listing: "field = value", one line per field, in table order, each
// ending in '\n'.
std::string FormatParameterSet(const ParameterSet& p);

// Reads a listing into `p`. A UTF-8 byte-order mark at the start, blank
// lines and lines whose first non-blank
// character is '#' are skipped; spaces around '=' and at the ends of a line
// (and a '\r' before the '\n') do not matter. A field that is left out keeps
// the value `p` has (the defaults, for a fresh ParameterSet), except in the
// listing of an earlier version: one that gives every field of the .hop
// extension block as first written and none added to it since reads those
// as a .hop file of that version does (exposure "max", vibrancy 0). An
// unknown field, a field given twice, a line without '=', a bad value, a
// palette that is neither built in nor given whole, or a NUL byte (on any
// line) is refused with "line N: ..." in `error`, and `p` is left as it was.
bool ParseParameterText(std::string_view text, ParameterSet& p, std::string& error);

// True when `bytes` start as a .hop file does: with a NUL byte among the
// first four (every .hop file has one, in the high bytes of its width; no
// text has). A file that does not is never a .hop file.
bool HasHopStart(std::span<const std::uint8_t> bytes);

// True when `bytes` read like a listing: not a .hop start (see
// HasHopStart), and the first line that is neither blank nor a comment,
// however long the lines before it, has the form "name = ...".
bool LooksLikeParameterText(std::span<const std::uint8_t> bytes);

// Sentences about the names in `p` that the program does not know, saying
// what a render draws instead: empty when the formula and the plot mode are
// both known.
std::vector<std::string> UnknownNameWarnings(const ParameterSet& p);

}  // namespace listing
