// A palette as text: its stops, "POSITION:#RRGGBB", separated by spaces, as
// in "0:#440154 0.25:#3B528B 1:#FDE725". This is what a listing and a .hop
// file keep of a palette of the user's own, and what the tone reads back
// from a document: each position is written as the shortest text that reads
// back to the same double (as the listing writes a number), so a palette
// reads back bit for bit.
//
// A GIMP gradient is kept as its segments: "gimp-gradient" (or
// "gimp-gradient-reversed") and then one word a segment,
// "LEFT,MIDDLE,RIGHT:R,G,B:R,G,B:BLENDING:COLOURING", the end colours' channels
// from 0 to 1, BLENDING one of linear, curved, sine, sphere-increasing,
// sphere-decreasing and step, COLOURING one of rgb, hsv-ccw and hsv-cw, as in
// "gimp-gradient 0,0.5,1:1,1,1:0,0,0:linear:rgb". Every number is again the
// shortest text that reads back to it, so the segments read back bit for bit.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "engine/palette.h"

// The text form of `palette`.
std::string FormatPalette(const Palette& palette);
// Reads the text form; blanks (spaces and tabs) around and between stops do
// not matter, and a position may be written with a leading '+'. On failure
// returns nothing with "stop N: ..." (a gradient: "segment N: ...") or the
// reason the stops are not a palette in `error`.
std::optional<Palette> ParsePalette(std::string_view text, std::string& error);
