/*
 * Holds the undo steps as two parallel lists, states and labels, with an index on the current
 * state; label i names the step from state i - 1 to state i. Record appends after the index,
 * dropping what lay ahead, or, while one gesture goes on, rewrites or drops the last state. Back
 * and Forward move only the index and end the gesture.
 */
#include "document/parameterhistory.h"

#include <bit>
#include <cstdint>
#include <utility>

#include "formats/parameterfields.h"

namespace {
bool SameBits(double a, double b) {
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}
}  // namespace

bool SameParameterBits(const ParameterSet& a, const ParameterSet& b) {
  for (const listing::FieldInfo& field : listing::Fields()) {
    if (!listing::SameBits(field, a, b)) return false;
  }
  return true;
}

std::string ChangeLabel(const ParameterSet& before, const ParameterSet& after) {
  ParameterSet same = after;
  same.m_top = before.m_top;
  same.m_left = before.m_left;
  same.m_bottom = before.m_bottom;
  same.m_right = before.m_right;
  // `same` is now the new set with the old window, so equality means that only the window changed.
  if (SameParameterBits(same, before)) {
    const double oldWidth = before.m_right - before.m_left;
    const double oldHeight = before.m_top - before.m_bottom;
    const double newWidth = after.m_right - after.m_left;
    const double newHeight = after.m_top - after.m_bottom;
    if (SameBits(oldWidth, newWidth) && SameBits(oldHeight, newHeight)) return "Recenter";
    const double oldArea = oldWidth * oldHeight;
    const double newArea = newWidth * newHeight;
    // Absolute areas are compared, as a flipped window can have a negative one. From 4 x 3 to 2 x
    // 1.5 is 12 to 3, a zoom in; an equal area of another shape, such as 6 x 2, counts as zooming
    // out.
    return (newArea < 0 ? -newArea : newArea) < (oldArea < 0 ? -oldArea : oldArea) ? "Zoom In"
                                                                                   : "Zoom Out";
  }
  same.m_formula = before.m_formula;
  if (SameParameterBits(same, before)) return "Formula";
  if (listing::SameGroupBits(listing::FieldGroup::Picture, before, after)) {
    if (listing::SameGroupBits(listing::FieldGroup::DensityOptions, before, after)) return "Tone";
    return "Density Options";
  }
  return "Settings";
}

void ParameterHistory::Reset(const ParameterSet& current) {
  m_states.assign(1, current);
  m_labels.assign(1, std::string());
  m_index = 0;
  m_gesture = 0;
}

bool ParameterHistory::Record(const ParameterSet& p, const std::string& label,
                              std::uint64_t gesture) {
  if (SameParameterBits(p, Current())) return false;
  if (gesture != 0 && gesture == m_gesture && m_index > 0 && m_index + 1 == m_states.size()) {
    const ParameterSet& before = m_states[m_index - 1];
    if (SameParameterBits(p, before)) {  // back where the step began
      m_states.pop_back();
      m_labels.pop_back();
      --m_index;
      // The state now current was made by an earlier step. Without the reset, the rest of the same
      // drag could overwrite it instead of starting a new step.
      m_gesture = 0;
    } else {
      m_states[m_index] = p;
      m_labels[m_index] = label.empty() ? ChangeLabel(before, p) : label;
    }
    return true;
  }
  m_gesture = gesture;
  std::string name = label.empty() ? ChangeLabel(Current(), p) : label;
  m_states.resize(m_index + 1);
  m_labels.resize(m_index + 1);
  m_states.push_back(p);
  m_labels.push_back(std::move(name));
  if (m_states.size() > kLimit) {
    m_states.erase(m_states.begin());
    m_labels.erase(m_labels.begin());
    // The first state has no step leading to it, so its label goes once its predecessor is
    // forgotten.
    m_labels.front().clear();
  }
  m_index = m_states.size() - 1;
  return true;
}

const ParameterSet& ParameterHistory::Back() {
  m_gesture = 0;
  if (m_index > 0) --m_index;
  return Current();
}

const ParameterSet& ParameterHistory::Forward() {
  m_gesture = 0;
  if (m_index + 1 < m_states.size()) ++m_index;
  return Current();
}
