#include "parameterhistory.h"

#include <bit>
#include <cstdint>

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

void ParameterHistory::Reset(const ParameterSet& current) {
  m_states.assign(1, current);
  m_index = 0;
}

bool ParameterHistory::Record(const ParameterSet& p) {
  if (SameParameterBits(p, Current())) return false;
  m_states.resize(m_index + 1);
  m_states.push_back(p);
  if (m_states.size() > kLimit) m_states.erase(m_states.begin());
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
