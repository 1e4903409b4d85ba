// The plot modes: one table of what each does, read wherever the program
// decides by mode. Files keep a mode by its name; a name is looked up in
// the table once, where a set of parameters comes in, and the row answers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/densitykind.h"

struct ParameterSet;

// The names, as the program stores them in its files.
inline constexpr std::string_view kPlotOverwriteSimple = "Overwrite (Simple)";
inline constexpr std::string_view kPlotOverwriteGradient = "Overwrite (Gradient)";
inline constexpr std::string_view kPlotBlendSimple = "Blend (Simple)";
inline constexpr std::string_view kPlotBlendGradient = "Blend (Gradient)";
inline constexpr std::string_view kPlotDensitySimple = "Density (Simple)";
inline constexpr std::string_view kPlotDensityGradient = "Density (Gradient)";

// The rows of the table, in its order.
enum class PlotModeId : std::uint8_t {
  OverwriteSimple,
  OverwriteGradient,
  BlendSimple,
  BlendGradient,
  DensitySimple,
  DensityGradient,
  Unknown,  // no row: a name the table does not hold
};

// How a pass splits its iterations: four quarters, each in one of Colors 1
// to 4, or three thirds, each from one colour to the next.
enum class PlotSegments : std::uint8_t { Simple, Gradient };

// What a point does to its pixel: a classic mode overwrites it or blends
// with it (render.cpp, `Plotter`); a density mode counts the hit and tones
// the counts (density.h). A name the table does not hold draws nothing.
enum class PlotColourRule : std::uint8_t { Overwrite, Blend, Tone, Nothing };

struct PlotModeRow {
  PlotModeId id;
  std::string_view name;
  // What a density mode counts; none for a classic mode, whose points go
  // straight to the pixels.
  std::optional<DensityKind> density;
  PlotSegments segments;
  PlotColourRule colour;
  // Whether a palette other than "Classic" colours it (the Tone panel offers
  // the palettes for it).
  bool usesPalette;
  // Whether its picture is made from counts, which can be toned again with
  // another tone without a new pass.
  bool keepsCounts;

  constexpr bool Classic() const { return !density.has_value(); }
};

// Classic modes before the density ones: every list of modes shows them in
// this order.
inline constexpr PlotModeRow kPlotModeTable[] = {
    {PlotModeId::OverwriteSimple, kPlotOverwriteSimple, std::nullopt, PlotSegments::Simple,
     PlotColourRule::Overwrite, false, false},
    {PlotModeId::OverwriteGradient, kPlotOverwriteGradient, std::nullopt, PlotSegments::Gradient,
     PlotColourRule::Overwrite, true, false},
    {PlotModeId::BlendSimple, kPlotBlendSimple, std::nullopt, PlotSegments::Simple,
     PlotColourRule::Blend, false, false},
    {PlotModeId::BlendGradient, kPlotBlendGradient, std::nullopt, PlotSegments::Gradient,
     PlotColourRule::Blend, true, false},
    {PlotModeId::DensitySimple, kPlotDensitySimple, DensityKind::Simple, PlotSegments::Simple,
     PlotColourRule::Tone, true, true},
    {PlotModeId::DensityGradient, kPlotDensityGradient, DensityKind::Gradient,
     PlotSegments::Gradient, PlotColourRule::Tone, true, true},
};
inline constexpr std::size_t kPlotModeCount = std::size(kPlotModeTable);

// What a name the table does not hold does: classic, and draws nothing.
inline constexpr PlotModeRow kUnknownPlotMode = {
    PlotModeId::Unknown,     {},    std::nullopt, PlotSegments::Simple,
    PlotColourRule::Nothing, false, false};

// The names of the modes that keep counts, each in double quotes, the last
// two joined by "or": "Density (Simple)" or "Density (Gradient)".
std::string CountingPlotModeNames();

// The row named `name`, or null.
const PlotModeRow* PlotModeRowOf(std::string_view name);
// The row of `p`'s plot mode, or kUnknownPlotMode.
const PlotModeRow& PlotModeOf(const ParameterSet& p);

namespace plotmodes {

constexpr std::size_t ClassicCount() {
  std::size_t n = 0;
  for (const PlotModeRow& row : kPlotModeTable) n += row.Classic() ? 1 : 0;
  return n;
}

template <bool kClassicOnly>
constexpr auto Names() {
  std::array<std::string_view, kClassicOnly ? ClassicCount() : kPlotModeCount> names{};
  std::size_t n = 0;
  for (const PlotModeRow& row : kPlotModeTable) {
    if (!kClassicOnly || row.Classic()) names[n++] = row.name;
  }
  return names;
}

constexpr std::string_view LongestName() {
  std::string_view longest;
  for (const PlotModeRow& row : kPlotModeTable) {
    if (row.name.size() > longest.size()) longest = row.name;
  }
  return longest;
}

}  // namespace plotmodes

// The names of the classic modes, and of all modes, in the table's order.
inline constexpr auto kPlotModes = plotmodes::Names<true>();
inline constexpr auto kAllPlotModes = plotmodes::Names<false>();
// The longest name the table holds (the first of them): the Settings
// dialog's list is as wide as it, and takes no longer one.
inline constexpr std::string_view kLongestPlotModeName = plotmodes::LongestName();

namespace plotmodes {

// Each row's id is its place in the table, so that an id finds its row.
constexpr bool IdsInOrder() {
  for (std::size_t i = 0; i < kPlotModeCount; ++i) {
    if (static_cast<std::size_t>(kPlotModeTable[i].id) != i) return false;
  }
  return static_cast<std::size_t>(PlotModeId::Unknown) == kPlotModeCount;
}
static_assert(IdsInOrder(), "the rows of kPlotModeTable follow PlotModeId");

}  // namespace plotmodes
