// A palette: 2 to 256 stops, each a position from 0 to 1 and an 8-bit sRGB
// colour, with the colours in between interpolated in OKLab (Björn
// Ottosson's perceptual colour space), so that a ramp between two colours
// changes lightness evenly and passes through no muddy grey.
//
// Or a GIMP gradient: 1 to 4096 segments, each with its own blending
// function, middle point and colouring, evaluated as GIMP evaluates them
// (app/core/gimpgradient.c), so that a gradient imported from GIMP gives
// GIMP's colours, hard edges and all.
//
// Everything here is plain double arithmetic in a fixed order with std::cbrt
// and std::pow: the same palette gives the same colours on every machine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/pixelbuffer.h"

struct PaletteStop {
  double position;  // 0 to 1
  Colorref colour;  // 0x00BBGGRR
};

// A colour with 16 bits a channel, for a 16-bit picture; 0xFFFF is full.
struct Rgb16 {
  std::uint16_t red;
  std::uint16_t green;
  std::uint16_t blue;
  bool operator==(const Rgb16&) const = default;
};

// A colour in OKLab: L the lightness (0 black, 1 white), a and b the two
// opponent axes.
struct OkLab {
  double L;
  double a;
  double b;
};

// The sRGB transfer function and its inverse, on channels from 0 to 1.
double SrgbToLinear(double channel);
double LinearToSrgb(double channel);

// An 8-bit sRGB colour in OKLab.
OkLab ColourToOkLab(Colorref colour);
// The sRGB colour (channels from 0 to 1, before rounding) of an OKLab
// colour; a colour outside the sRGB gamut is clipped channel by channel in
// linear light.
void OkLabToSrgb(const OkLab& lab, double& red, double& green, double& blue);
// The nearest 8-bit sRGB colour of an OKLab colour.
Colorref OkLabToColour(const OkLab& lab);

inline constexpr std::size_t kMinPaletteStops = 2;
inline constexpr std::size_t kMaxPaletteStops = 256;

// A segment of a GIMP gradient, as a .ggr file has it: from `left` to
// `right`, its middle point, the colours at its two ends (sRGB, channels
// from 0 to 1), how the colour goes from one to the other (GIMP's numbers:
// 0 linear, 1 curved, 2 sine, 3 sphere increasing, 4 sphere decreasing,
// 5 step) and in which space (0 RGB, 1 HSV counter-clockwise, 2 HSV
// clockwise).
enum class GradientBlending : std::uint8_t {
  Linear,
  Curved,
  Sine,
  SphereIncreasing,
  SphereDecreasing,
  Step
};
enum class GradientColouring : std::uint8_t { Rgb, HsvCounterClockwise, HsvClockwise };

struct GradientColour {
  double red, green, blue;  // 0 to 1
};

struct GradientSegment {
  double left, middle, right;
  GradientColour leftColour, rightColour;
  GradientBlending blending = GradientBlending::Linear;
  GradientColouring colouring = GradientColouring::Rgb;
};

inline constexpr std::size_t kMaxGradientSegments = 4096;

// The colour of `segment` at `t` (from its left to its right end), as GIMP
// computes it; channels from 0 to 1.
GradientColour GradientSegmentColour(const GradientSegment& segment, double t);

class Palette {
 public:
  // A palette of `stops`. Refused (nothing, with the reason in `error`):
  // fewer than 2 or more than 256 stops, a position that is not a number
  // from 0 to 1, positions out of order, a colour with bits above 0xFFFFFF.
  // Two stops may share a position: the colour then changes there at once
  // (the later stop holds from that position on). Below the first stop and
  // above the last the colour is that of the end stop.
  static std::optional<Palette> Make(std::vector<PaletteStop> stops, std::string& error);
  // A GIMP gradient of `segments`. Refused (with "segment N: ..."): none or
  // more than 4096, a position that is not a number from 0 to 1, positions
  // not left <= middle <= right, a first segment that does not begin at 0,
  // a segment that does not begin exactly where the one before it ends, a
  // last one that does not end at 1, a colour channel that is not a number
  // from 0 to 1.
  static std::optional<Palette> MakeGradient(std::vector<GradientSegment> segments,
                                             std::string& error);

  // A palette of stops: its stops. A gradient: the colours at its segments'
  // ends (8-bit, the segments' own end colours, a pair where two meet with
  // different colours), as a rough outline: there may be more than 256, and
  // they are not the palette.
  const std::vector<PaletteStop>& Stops() const { return m_stops; }
  // A gradient's segments, in the order of the file (not reversed); empty
  // for a palette of stops.
  const std::vector<GradientSegment>& Segments() const { return m_segments; }
  bool IsGradient() const { return !m_segments.empty(); }
  // A gradient taken the other way round (Reversed).
  bool IsReversedGradient() const { return m_reversedGradient; }

  // The same stops the other way round: a stop at p moves to 1 - p (a
  // gradient is evaluated at 1 - t, as GIMP reverses one). Twice
  // reversed is the palette itself only where 1 - (1 - p) is p exactly (0,
  // 1, 0.25, 0.75, ...; not 0.1): a setting that reverses a palette should
  // keep the palette and a flag, not the reversed stops.
  Palette Reversed() const;

  // The colour at t, clamped to 0..1 (NaN is taken as 0). At a stop's
  // position it is exactly that stop's colour.
  Colorref ColourAt(double t) const;
  // The same colour with 16 bits a channel: a stop's colour c is c x 257.
  Rgb16 ColourAt16(double t) const;

  // `entries` colours (at least 2) at t = i / (entries - 1), i = 0 to
  // entries - 1: the first is the colour at 0, the last the colour at 1.
  std::vector<Colorref> Table(std::size_t entries) const;
  std::vector<Rgb16> Table16(std::size_t entries) const;

  // Bit for bit: the same positions and colours in the same order (Make
  // takes a position of -0 as 0), or the same segments the same way round.
  bool operator==(const Palette& other) const;

 private:
  Palette() = default;
  // The colour at t before rounding, channels from 0 to 1; `stop` is set to
  // the index of the stop at t when t is at a stop (or beyond an end), else
  // to -1.
  void Evaluate(double t, double& red, double& green, double& blue, int& stop) const;

  void OutlineGradient();

  std::vector<PaletteStop> m_stops;
  std::vector<OkLab> m_labs;  // of each stop's colour
  std::vector<GradientSegment> m_segments;
  bool m_reversedGradient = false;
};

// Few stops (at least 2) whose palette gives `palette`'s 8-bit colours at
// 256 evenly spaced positions within `tolerance` (on the 8-bit scale) in
// every channel: stops at some of those positions, with the colours there,
// each as far from the one before as the colours between allow.
std::vector<PaletteStop> FewStops(const Palette& palette, int tolerance);
