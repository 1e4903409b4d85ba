// The Tone panel: gamma and brightness of a density picture, which re-tone
// the picture on show at once, and oversample, orbits and spread, which the
// next render uses.
#pragma once

#include <QWidget>
#include <cstdint>

#include "engine/parameterset.h"

class QDoubleSpinBox;
class QLabel;
class QSlider;
class QSpinBox;

class CTonePanel : public QWidget {
  Q_OBJECT

 public:
  explicit CTonePanel(QWidget* parent = nullptr);

  // Shows the five density fields of `p`, without emitting anything. In a
  // classic plot mode, which uses none of them, they are greyed out and a
  // note says so.
  void ShowParameters(const ParameterSet& p);

  // The values as the panel holds them: exactly those last shown, except for
  // the ones the user has changed since.
  double Gamma() const { return m_gamma; }
  double Brightness() const { return m_brightness; }

  // The slider positions (0 to kSliderSteps) of a gamma or brightness, and
  // back: both sliders run on a logarithmic scale over their ranges.
  static constexpr int kSliderSteps = 1000;
  static int SliderOf(double value, const FieldRange& range);
  static double ValueOf(int position, const FieldRange& range);

 signals:
  // The user changed gamma or brightness; the other keeps its exact value.
  void toneChanged(double gamma, double brightness);
  // The user changed oversample, orbits or spread.
  void densityOptionsChanged(std::int32_t oversample, std::int32_t orbits, double spread);

 private:
  void OnGammaEdited(double value);
  void OnBrightnessEdited(double value);
  void OnOptionsEdited();

  QSlider* m_gammaSlider;
  QDoubleSpinBox* m_gammaBox;
  QSlider* m_brightnessSlider;
  QDoubleSpinBox* m_brightnessBox;
  QSpinBox* m_oversampleBox;
  QSpinBox* m_orbitsBox;
  QDoubleSpinBox* m_spreadBox;
  QLabel* m_classicNote;
  double m_gamma = kDefaultGamma;
  double m_brightness = kDefaultBrightness;
  double m_spread = kDefaultSpread;
};
