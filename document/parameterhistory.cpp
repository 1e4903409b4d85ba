#include "document/parameterhistory.h"

#include <bit>
#include <cstdint>
#include <utility>

namespace {
bool SameBits(double a, double b) {
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}
}  // namespace

bool SameParameterBits(const ParameterSet& a, const ParameterSet& b) {
  return SameBits(a.m_initialY, b.m_initialY) && SameBits(a.m_initialX, b.m_initialX) &&
         SameBits(a.m_rotation, b.m_rotation) && a.m_formula == b.m_formula &&
         a.m_plotMode == b.m_plotMode && a.m_color1 == b.m_color1 && a.m_color2 == b.m_color2 &&
         a.m_color3 == b.m_color3 && a.m_color4 == b.m_color4 && SameBits(a.m_a, b.m_a) &&
         SameBits(a.m_b, b.m_b) && SameBits(a.m_c, b.m_c) && SameBits(a.m_d, b.m_d) &&
         SameBits(a.m_e, b.m_e) && a.m_iterations == b.m_iterations && SameBits(a.m_top, b.m_top) &&
         SameBits(a.m_left, b.m_left) && SameBits(a.m_bottom, b.m_bottom) &&
         SameBits(a.m_right, b.m_right) && a.m_height == b.m_height && a.m_width == b.m_width &&
         SameBits(a.m_gamma, b.m_gamma) && SameBits(a.m_brightness, b.m_brightness) &&
         a.m_oversample == b.m_oversample && a.m_orbits == b.m_orbits &&
         SameBits(a.m_spread, b.m_spread);
}

std::string ChangeLabel(const ParameterSet& before, const ParameterSet& after) {
  ParameterSet same = after;
  same.m_top = before.m_top;
  same.m_left = before.m_left;
  same.m_bottom = before.m_bottom;
  same.m_right = before.m_right;
  if (SameParameterBits(same, before)) {
    const double oldWidth = before.m_right - before.m_left;
    const double oldHeight = before.m_top - before.m_bottom;
    const double newWidth = after.m_right - after.m_left;
    const double newHeight = after.m_top - after.m_bottom;
    if (SameBits(oldWidth, newWidth) && SameBits(oldHeight, newHeight)) return "Recenter";
    const double oldArea = oldWidth * oldHeight;
    const double newArea = newWidth * newHeight;
    return (newArea < 0 ? -newArea : newArea) < (oldArea < 0 ? -oldArea : oldArea) ? "Zoom In"
                                                                                   : "Zoom Out";
  }
  same.m_formula = before.m_formula;
  if (SameParameterBits(same, before)) return "Formula";
  ParameterSet tone = after;
  tone.m_gamma = before.m_gamma;
  tone.m_brightness = before.m_brightness;
  if (SameParameterBits(tone, before)) return "Tone";
  tone.m_oversample = before.m_oversample;
  tone.m_orbits = before.m_orbits;
  tone.m_spread = before.m_spread;
  if (SameParameterBits(tone, before)) return "Density Options";
  return "Settings";
}

void ParameterHistory::Reset(const ParameterSet& current) {
  m_states.assign(1, current);
  m_labels.assign(1, std::string());
  m_index = 0;
}

bool ParameterHistory::Record(const ParameterSet& p, const std::string& label) {
  if (SameParameterBits(p, Current())) return false;
  std::string name = label.empty() ? ChangeLabel(Current(), p) : label;
  m_states.resize(m_index + 1);
  m_labels.resize(m_index + 1);
  m_states.push_back(p);
  m_labels.push_back(std::move(name));
  if (m_states.size() > kLimit) {
    m_states.erase(m_states.begin());
    m_labels.erase(m_labels.begin());
    m_labels.front().clear();
  }
  m_index = m_states.size() - 1;
  return true;
}

const ParameterSet& ParameterHistory::Back() {
  if (m_index > 0) --m_index;
  return Current();
}

const ParameterSet& ParameterHistory::Forward() {
  if (m_index + 1 < m_states.size()) ++m_index;
  return Current();
}
