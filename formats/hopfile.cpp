#include "formats/hopfile.h"

#include <algorithm>
#include <bit>

#include "formats/numbertext.h"

void WriteHop(ArchiveWriter& a, const ParameterSet& p) {
  a.WriteInt32(p.m_width);
  a.WriteInt32(p.m_height);
  a.WriteDouble(p.m_a);
  a.WriteDouble(p.m_b);
  a.WriteDouble(p.m_c);
  a.WriteDouble(p.m_d);
  a.WriteDouble(p.m_e);
  a.WriteDouble(p.m_rotation);
  a.WriteDouble(p.m_initialX);
  a.WriteDouble(p.m_initialY);
  a.WriteInt32(p.m_iterations);
  a.WriteDouble(p.m_top);
  a.WriteDouble(p.m_left);
  a.WriteDouble(p.m_bottom);
  a.WriteDouble(p.m_right);
  a.WriteUInt32(p.m_color1);
  a.WriteUInt32(p.m_color2);
  a.WriteUInt32(p.m_color3);
  a.WriteUInt32(p.m_color4);
  a.WriteString(p.m_plotMode);
  a.WriteString(p.m_formula);
  if (!NeedsHopExtension(p)) return;
  a.WriteUInt32(static_cast<std::uint32_t>(kHopExtensionTag[0]) |
                static_cast<std::uint32_t>(kHopExtensionTag[1]) << 8 |
                static_cast<std::uint32_t>(kHopExtensionTag[2]) << 16 |
                static_cast<std::uint32_t>(kHopExtensionTag[3]) << 24);
  a.WriteUInt32(kHopExtensionLength);
  a.WriteDouble(p.m_gamma);
  a.WriteDouble(p.m_brightness);
  a.WriteInt32(p.m_oversample);
  a.WriteInt32(p.m_orbits);
  a.WriteDouble(p.m_spread);
}

bool NeedsHopExtension(const ParameterSet& p) {
  const auto same = [](double a, double b) {
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
  };
  return IsDensityPlotMode(p.m_plotMode) || !same(p.m_gamma, kDefaultGamma) ||
         !same(p.m_brightness, kDefaultBrightness) || p.m_oversample != kDefaultOversample ||
         p.m_orbits != kDefaultOrbits || !same(p.m_spread, kDefaultSpread);
}

std::vector<std::uint8_t> HopBytes(const ParameterSet& p) {
  ArchiveWriter a;
  WriteHop(a, p);
  return a.Bytes();
}

namespace {
bool SideInRange(std::int32_t side, const char* what, std::string& error) {
  if (side >= 1 && side <= kMaxFileImageSide) return true;
  error = std::string("the image ") + what + " " + std::to_string(side) +
          " is out of range (1 to " + std::to_string(kMaxFileImageSide) + ")";
  return false;
}

using listing::ShortestDouble;

bool InRange(double value, const FieldRange& range, const char* what, std::string& error) {
  if (range.Contains(value)) return true;
  error = std::string(what) + " " + ShortestDouble(value) + " is out of range (" +
          ShortestDouble(range.minimum) + " to " + ShortestDouble(range.maximum) + ")";
  return false;
}

// The extension block, if the bytes after the formula name start with its
// tag.
bool ReadExtension(ArchiveReader& a, ParameterSet& p, std::string& error) {
  const ParameterSet defaults;
  p.m_gamma = defaults.m_gamma;
  p.m_brightness = defaults.m_brightness;
  p.m_oversample = defaults.m_oversample;
  p.m_orbits = defaults.m_orbits;
  p.m_spread = defaults.m_spread;
  const std::span<const std::uint8_t> rest = a.Rest();
  if (rest.size() < 4 || !std::equal(rest.begin(), rest.begin() + 4, kHopExtensionTag)) {
    return true;
  }
  std::uint32_t tag = 0;
  std::uint32_t length = 0;
  if (!a.ReadUInt32(tag, "the extension block") ||
      !a.ReadUInt32(length, "the extension block's length")) {
    error = "unexpected end of file: " + a.Error();
    return false;
  }
  if (length < kHopExtensionLength) {
    error = "unexpected end of file: the extension block holds " + std::to_string(length) +
            " bytes, " + std::to_string(kHopExtensionLength) + " needed";
    return false;
  }
  if (length > a.Rest().size()) {
    error = "unexpected end of file: the extension block claims " + std::to_string(length) +
            " bytes, " + std::to_string(a.Rest().size()) + " left";
    return false;
  }
  ArchiveReader block(a.Rest().first(length));
  const bool complete =
      block.ReadDouble(p.m_gamma, "gamma") && block.ReadDouble(p.m_brightness, "brightness") &&
      block.ReadInt32(p.m_oversample, "oversample") && block.ReadInt32(p.m_orbits, "orbits") &&
      block.ReadDouble(p.m_spread, "spread");
  if (!complete) {  // cannot happen with length >= kHopExtensionLength
    error = "unexpected end of file: " + block.Error();
    return false;
  }
  return InRange(p.m_gamma, kGammaRange, "the gamma", error) &&
         InRange(p.m_brightness, kBrightnessRange, "the brightness", error) &&
         InRange(p.m_oversample, kOversampleRange, "the oversample", error) &&
         InRange(p.m_orbits, kOrbitsRange, "the orbit count", error) &&
         InRange(p.m_spread, kSpreadRange, "the spread", error);
}
}  // namespace

bool ReadHop(ArchiveReader& a, ParameterSet& p, std::string& error) {
  const bool complete =
      a.ReadInt32(p.m_width, "the image width") && a.ReadInt32(p.m_height, "the image height") &&
      a.ReadDouble(p.m_a, "parameter A") && a.ReadDouble(p.m_b, "parameter B") &&
      a.ReadDouble(p.m_c, "parameter C") && a.ReadDouble(p.m_d, "parameter D") &&
      a.ReadDouble(p.m_e, "parameter E") && a.ReadDouble(p.m_rotation, "the rotation") &&
      a.ReadDouble(p.m_initialX, "the initial X") && a.ReadDouble(p.m_initialY, "the initial Y") &&
      a.ReadInt32(p.m_iterations, "the iteration count") && a.ReadDouble(p.m_top, "the top edge") &&
      a.ReadDouble(p.m_left, "the left edge") && a.ReadDouble(p.m_bottom, "the bottom edge") &&
      a.ReadDouble(p.m_right, "the right edge") && a.ReadUInt32(p.m_color1, "colour 1") &&
      a.ReadUInt32(p.m_color2, "colour 2") && a.ReadUInt32(p.m_color3, "colour 3") &&
      a.ReadUInt32(p.m_color4, "colour 4") && a.ReadString(p.m_plotMode, "the plot mode") &&
      a.ReadString(p.m_formula, "the formula name");
  if (!complete) {
    error = "unexpected end of file: " + a.Error();
    return false;
  }
  return SideInRange(p.m_width, "width", error) && SideInRange(p.m_height, "height", error) &&
         ReadExtension(a, p, error);
}

bool ReadHop(std::span<const std::uint8_t> bytes, ParameterSet& p, std::string& error) {
  ArchiveReader a(bytes);
  return ReadHop(a, p, error);
}
