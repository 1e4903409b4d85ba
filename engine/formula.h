// The formula catalogue and the iteration step.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

using FormulaId = std::int32_t;

inline constexpr int kFormulaCount = 18;

struct FormulaRow {
  FormulaId id;
  std::string_view label;
  // Which of A, B, C, D, E the formula reads: the settings dialog enables
  // exactly these edits.
  std::array<bool, 5> reads;
  // The orbits a group of a density pass steps together in vector lanes
  // at most: 16 where the steps gain by it (the ones that call no library
  // function), measured; else 8.
  int densityGroup = 8;
};

// clang-format off
inline constexpr std::array<FormulaRow, kFormulaCount> kFormulas = {{
    {1,  "Hopalong Formula 1",  {true, true, true, false, false}, 16},
    {2,  "Hopalong Formula 2",  {true, true, true, false, false}},
    {3,  "Varkell's Formula",   {true, true, true, true,  true }},
    {4,  "Three Ply",           {true, true, true, true,  false}},
    {5,  "Quadrup 2",           {true, true, true, false, false}},
    {6,  "Varkell Variant One", {true, true, true, true,  true }},
    {7,  "Tarnwell One",        {true, true, true, true,  false}},
    {8,  "Tarnwell Two",        {true, true, true, true,  false}},
    {9,  "Tarnwell Three",      {true, true, true, true,  false}},
    {10, "Tarnwell Four",       {true, true, true, true,  false}},
    {11, "Tarnwell Five",       {true, true, true, true,  false}},
    {12, "Tarnwell Six",        {true, true, true, true,  false}},
    {13, "Tarnwell Seven",      {true, true, true, true,  false}},
    {14, "Tarnwell Eight",      {true, true, true, true,  false}},
    {15, "Tarnwell Nine",       {true, true, true, true,  false}},
    {16, "Tarnwell Ten",        {true, true, true, true,  false}},
    {17, "Tarnwell Eleven",     {true, true, true, true,  false}},
    {18, "Tarnwell Twelve",     {true, true, true, true,  false}},
}};
// clang-format on

// Row i is formula i + 1: FormulaLabel and the dispatch of the steps count on it.
static_assert([] {
  for (int i = 0; i < kFormulaCount; ++i) {
    if (kFormulas[static_cast<std::size_t>(i)].id != i + 1) return false;
  }
  return true;
}());

// The id of the row whose label equals `name` byte for byte, or nothing.
std::optional<FormulaId> FormulaIdFromName(std::string_view name);

// The label of formula `id` (1 to 18); empty for any other id.
std::string_view FormulaLabel(FormulaId id);

// The names a formula and a plot mode are known by, in catalogue order.
std::vector<std::string_view> FormulaNames();
std::vector<std::string_view> PlotModeNames();

// The sign the step is given: -1 for x < 0, 0 for either zero, +1 otherwise.
inline double SignOf(double x) { return x < 0.0 ? -1.0 : (x == 0.0 ? 0.0 : 1.0); }
