// Back and Forward: the parameter sets a document has had in this session,
// oldest first, with the one it has now marked. Recording a new state drops
// the states ahead of the mark, as a browser's history does. Plain data, no
// Qt: the document owns one, New and Open start it afresh.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/parameterset.h"

// Whether two parameter sets are the same picture bit for bit: doubles are
// compared by their bits, so a NaN equals itself and -0.0 differs from 0.0
// (they are different file bytes).
bool SameParameterBits(const ParameterSet& a, const ParameterSet& b);

// What a change from `before` to `after` did, in the words of the Edit
// menu's "Undo ..." and "Redo ...": "Zoom In", "Zoom Out" or "Recenter" when
// only the window moved (smaller, larger, or the same size elsewhere),
// "Formula" when the formula changed and at most the window with it, "Tone"
// when only the gamma and brightness did, "Density Options" for the
// oversampling, orbits and spread, and "Settings" for anything else.
std::string ChangeLabel(const ParameterSet& before, const ParameterSet& after);

class ParameterHistory {
 public:
  // The states kept; recording beyond it forgets the oldest.
  static constexpr std::size_t kLimit = 500;

  ParameterHistory() : m_states{ParameterSet{}}, m_labels{std::string()} {}

  // A fresh history holding only `current`.
  void Reset(const ParameterSet& current);
  // `p` becomes the current state, after the present one; the states that
  // Forward would have restored are dropped. Returns false (and changes
  // nothing) when `p` is the current state already. `label` names the
  // change that made `p` (see ChangeLabel); empty: ChangeLabel's words.
  //
  // A change of one gesture (a slider drag, a held spin button: `gesture`
  // not 0) that follows a change of the same gesture, with no other change,
  // Back or Forward between them, is part of the same step: it takes the
  // place of the current state, named anew from the state before it, and
  // the step is dropped when `p` comes back to that state. Gesture 0 is a
  // step of its own.
  bool Record(const ParameterSet& p, const std::string& label = std::string(),
              std::uint64_t gesture = 0);

  bool CanGoBack() const { return m_index > 0; }
  bool CanGoForward() const { return m_index + 1 < m_states.size(); }
  // Step to the previous or next state and return it. Only when the
  // matching Can... is true.
  const ParameterSet& Back();
  const ParameterSet& Forward();

  const ParameterSet& Current() const { return m_states[m_index]; }
  std::size_t Size() const { return m_states.size(); }
  // State `i` of Size(), oldest first.
  const ParameterSet& At(std::size_t i) const { return m_states[i]; }
  std::size_t Index() const { return m_index; }
  // The change that made state `i` (empty for the first state).
  const std::string& LabelAt(std::size_t i) const { return m_labels[i]; }
  // What Back would undo and Forward would redo; empty at either end.
  std::string BackLabel() const { return CanGoBack() ? m_labels[m_index] : std::string(); }
  std::string ForwardLabel() const {
    return CanGoForward() ? m_labels[m_index + 1] : std::string();
  }

 private:
  std::vector<ParameterSet> m_states;  // never empty
  std::vector<std::string> m_labels;   // one per state
  std::size_t m_index = 0;
  // The gesture that made the current state (0: none goes on it).
  std::uint64_t m_gesture = 0;
};
