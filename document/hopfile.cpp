/*
 * Turns a parameter set into a flat byte run and back. The format has no field names or tags, so
 * position alone tells what a value is, and the writer and the reader must list the same fields
 * with the same types in the same order. Reading stops at the first field that fails, and the
 * image sides are checked only once all fields are in.
 */
#include "hopfile.h"

// Moving, adding or retyping a line here changes the format: files already written would be read
// shifted from that point on. Note that the window goes top, left, bottom, right.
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
}

std::vector<std::uint8_t> HopBytes(const ParameterSet& p) {
  ArchiveWriter a;
  WriteHop(a, p);
  return a.Bytes();
}

namespace {
// Both ends are allowed: 1 and 16384 pass, 0 and 16385 are refused. Two sides at the limit give
// 268,435,456 pixels, which still fits a 32-bit int.
bool SideInRange(std::int32_t side, const char* what, std::string& error) {
  if (side >= 1 && side <= kMaxFileImageSide) return true;
  error = std::string("the image ") + what + " " + std::to_string(side) +
          " is out of range (1 to " + std::to_string(kMaxFileImageSide) + ")";
  return false;
}
}  // namespace

bool ReadHop(ArchiveReader& a, ParameterSet& p, std::string& error) {
  // The && chain fixes the reading order and skips the remaining reads after a failure. Each text
  // names its field for the error message.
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
  // The height is checked only when the width passed, so the error names one side. Bytes after the
  // formula name are not looked at.
  return SideInRange(p.m_width, "width", error) && SideInRange(p.m_height, "height", error);
}

bool ReadHop(std::span<const std::uint8_t> bytes, ParameterSet& p, std::string& error) {
  ArchiveReader a(bytes);
  return ReadHop(a, p, error);
}
