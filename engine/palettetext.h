// A palette as text: its stops, "POSITION:#RRGGBB", separated by spaces, as
// in "0:#440154 0.25:#3B528B 1:#FDE725". This is what a listing and a .hop
// file keep of a palette of the user's own, and what the tone reads back
// from a document: each position is written as the shortest text that reads
// back to the same double (as the listing writes a number), so a palette
// reads back bit for bit.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "engine/palette.h"

// The text form of `palette`.
std::string FormatPalette(const Palette& palette);
// Reads the text form; blanks (spaces and tabs) around and between stops do
// not matter, and a position may be written with a leading '+'. On failure
// returns nothing with "stop N: ..." or the reason the stops are not a
// palette in `error`.
std::optional<Palette> ParsePalette(std::string_view text, std::string& error);
