// The parameter set of one picture, the pixel buffer it renders into, and
// the names the program stores as text (formula labels, plot modes).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// A colour as 0x00BBGGRR: red in the lowest byte.
using Colorref = std::uint32_t;

// W x H entries, row-major, top row first; entry y * W + x; 0 is black.
using PixelBuffer = std::vector<Colorref>;

inline constexpr std::string_view kPlotOverwriteSimple = "Overwrite (Simple)";
inline constexpr std::string_view kPlotOverwriteGradient = "Overwrite (Gradient)";
inline constexpr std::string_view kPlotBlendSimple = "Blend (Simple)";
inline constexpr std::string_view kPlotBlendGradient = "Blend (Gradient)";
inline constexpr std::string_view kPlotModes[4] = {kPlotOverwriteSimple, kPlotOverwriteGradient,
                                                   kPlotBlendSimple, kPlotBlendGradient};

// The twenty-one rendering parameters, in the order the document declares
// them. The defaults are those of File New.
struct ParameterSet {
  double m_initialY = 0.0;
  double m_initialX = 0.0;
  double m_rotation = 0.0;
  std::string m_formula = "Hopalong Formula 1";
  std::string m_plotMode = std::string(kPlotOverwriteSimple);
  Colorref m_color1 = 0xFFFFFF;  // white
  Colorref m_color2 = 0xFF0000;  // blue
  Colorref m_color3 = 0x00FFFF;  // yellow
  Colorref m_color4 = 0x0000FF;  // red
  double m_a = 0.3;
  double m_b = 0.3;
  double m_c = 0.3;
  double m_d = 0.3;
  double m_e = 0.3;
  std::int32_t m_iterations = 10000;
  double m_top = 5.0;
  double m_left = -5.0;
  double m_bottom = -5.0;
  double m_right = 5.0;
  std::int32_t m_height = 600;
  std::int32_t m_width = 800;

  // Field-by-field equality; doubles compare by value (so -0.0 == 0.0 and
  // NaN != NaN). Tests that need bit equality compare the file bytes.
  bool operator==(const ParameterSet&) const = default;
};

// The buffer size of New and of a freshly constructed document: 800 x 600.
inline constexpr std::size_t kDefaultPixelCount = 480000;
