// The Tone panel: gamma and brightness of a density picture, which re-tone
// the picture on show at once, and oversample, orbits and spread, which the
// next render uses.
#pragma once

#include <QWidget>
#include <cstdint>
#include <functional>
#include <vector>

#include "engine/parameterset.h"

class CPalettePanel;
class CPlivetController;
class PlatformDialogs;
class QDoubleSpinBox;
class QLabel;
class QSlider;
class QSpinBox;

class CTonePanel : public QWidget {
  Q_OBJECT

 public:
  explicit CTonePanel(QWidget* parent = nullptr);

  // Shows the fields of `p`, without emitting anything. In a classic plot
  // mode, which uses none of them, they are greyed out and a note says so.
  void ShowParameters(const ParameterSet& p);

  // The values as the panel holds them: exactly those last shown, except for
  // the ones the user has changed since.
  const ParameterSet& Values() const { return m_values; }

  // Ties the panel to `controller`: it shows the document's values after
  // every change of its parameters, and its own changes go to the document
  // through the controller (ApplyTone, ApplyDensityOptions) with Gesture().
  void Follow(CPlivetController& controller);

  // The dialogs the palette, exposure, vibrancy, background and smoothing
  // controls ask through (their changes come as toneChanged).
  void SetDialogs(PlatformDialogs* dialogs);

  // The slider positions (0 to kSliderSteps) of a gamma or brightness, and
  // back: both sliders run on a logarithmic scale over their ranges.
  static constexpr int kSliderSteps = 1000;
  static int SliderOf(double value, const FieldRange& range);
  static double ValueOf(int position, const FieldRange& range);

  // The gesture of the last change signalled, for the history: changes made
  // while one press of a mouse button on the panel is held (a slider drag, a
  // held spin button, a drag of a stop) share it; any other change (a typed
  // value, a pick, a key) has one of its own. Never 0.
  std::uint64_t Gesture() const { return m_gesture; }

 signals:
  // The user changed a field of the tone (gamma, brightness): `values` is
  // Values(), every other field exactly as it was shown.
  void toneChanged(const ParameterSet& values);
  // The user changed oversample, orbits or spread.
  void densityOptionsChanged(const ParameterSet& values);

 protected:
  // Mouse presses on the panel start a gesture (see Gesture()); in a number
  // box whose value is applied, the undo and redo keys go to the window.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // The gesture a change signalled now belongs to.
  void NextGesture();
  // A widget that shows a field of Values() and edits it: `show` puts the
  // field on the widget; the widget's own signal writes it back, and the
  // panel emits the signal of the field's group (see Edited). `keep` copies
  // the field from one parameter set into another.
  struct Binding {
    QWidget* widget;
    std::function<void(const ParameterSet&)> show;
    std::function<void(const ParameterSet& from, ParameterSet& to)> keep;
  };
  // Takes the palette panel's look into Values(): every field of the tone
  // (as the field table groups them) but those this panel binds itself.
  void TakeLook(const ParameterSet& look);
  void Bind(QDoubleSpinBox* box, double ParameterSet::*member);
  void Bind(QSpinBox* box, std::int32_t ParameterSet::*member);
  // A logarithmic slider beside the box of the same field.
  void Bind(QSlider* slider, QDoubleSpinBox* box, double ParameterSet::*member,
            const FieldRange& range);
  // After the user changed `member` in Values(): toneChanged for a field of
  // the tone (as the field table groups them), else densityOptionsChanged.
  template <typename Value>
  void Edited(Value ParameterSet::*member, Value value);

  std::vector<Binding> m_bindings;
  QLabel* m_classicNote;
  CPalettePanel* m_palettePanel;
  ParameterSet m_values;
  std::uint64_t m_gesture = 0;
  bool m_held = false;  // a mouse button pressed on the panel is down
};
