// The names of the plot modes, as the program stores them in its files.
#pragma once

#include <string_view>

inline constexpr std::string_view kPlotOverwriteSimple = "Overwrite (Simple)";
inline constexpr std::string_view kPlotOverwriteGradient = "Overwrite (Gradient)";
inline constexpr std::string_view kPlotBlendSimple = "Blend (Simple)";
inline constexpr std::string_view kPlotBlendGradient = "Blend (Gradient)";
inline constexpr std::string_view kPlotModes[4] = {kPlotOverwriteSimple, kPlotOverwriteGradient,
                                                   kPlotBlendSimple, kPlotBlendGradient};
// The density modes count how often the orbit hits each pixel and tone-map
// the counts; they come after the four classic modes in every list.
inline constexpr std::string_view kPlotDensitySimple = "Density (Simple)";
inline constexpr std::string_view kPlotDensityGradient = "Density (Gradient)";
inline constexpr std::string_view kAllPlotModes[6] = {kPlotOverwriteSimple, kPlotOverwriteGradient,
                                                      kPlotBlendSimple,     kPlotBlendGradient,
                                                      kPlotDensitySimple,   kPlotDensityGradient};
inline bool IsDensityPlotMode(std::string_view name) {
  return name == kPlotDensitySimple || name == kPlotDensityGradient;
}
