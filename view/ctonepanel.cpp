#include "view/ctonepanel.h"

#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QLabel>
#include <QLocale>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <initializer_list>

namespace {

QDoubleSpinBox* MakeDoubleBox(const FieldRange& range, int decimals, double step,
                              const QString& name, QWidget* parent) {
  auto* box = new QDoubleSpinBox(parent);
  box->setObjectName(name);
  box->setLocale(QLocale::c());  // numbers as everywhere else in the program
  box->setDecimals(decimals);
  box->setRange(range.minimum, range.maximum);
  box->setSingleStep(step);
  box->setKeyboardTracking(false);  // a typed number counts once it is entered
  box->setAccelerated(true);
  return box;
}

QSlider* MakeSlider(const QString& name, QWidget* parent) {
  auto* slider = new QSlider(Qt::Horizontal, parent);
  slider->setObjectName(name);
  slider->setRange(0, CTonePanel::kSliderSteps);
  slider->setPageStep(CTonePanel::kSliderSteps / 20);
  return slider;
}

QSpinBox* MakeIntBox(const FieldRange& range, const QString& name, QWidget* parent) {
  auto* box = new QSpinBox(parent);
  box->setObjectName(name);
  box->setLocale(QLocale::c());
  box->setRange(static_cast<int>(range.minimum), static_cast<int>(range.maximum));
  box->setKeyboardTracking(false);
  box->setAccelerated(true);
  return box;
}

}  // namespace

int CTonePanel::SliderOf(double value, const FieldRange& range) {
  const double t = std::log(value / range.minimum) / std::log(range.maximum / range.minimum);
  if (!(t > 0.0)) return 0;
  return std::min(kSliderSteps, static_cast<int>(std::lround(t * kSliderSteps)));
}

double CTonePanel::ValueOf(int position, const FieldRange& range) {
  const double t = static_cast<double>(std::clamp(position, 0, kSliderSteps)) / kSliderSteps;
  return std::clamp(range.minimum * std::pow(range.maximum / range.minimum, t), range.minimum,
                    range.maximum);
}

CTonePanel::CTonePanel(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("tonePanel"));
  auto* layout = new QVBoxLayout(this);

  auto* tone = new QFormLayout;
  m_gammaSlider = MakeSlider(QStringLiteral("gammaSlider"), this);
  m_gammaBox = MakeDoubleBox(kGammaRange, 2, 0.1, QStringLiteral("gamma"), this);
  m_brightnessSlider = MakeSlider(QStringLiteral("brightnessSlider"), this);
  m_brightnessBox = MakeDoubleBox(kBrightnessRange, 2, 0.1, QStringLiteral("brightness"), this);
  tone->addRow(QStringLiteral("&Gamma:"), m_gammaBox);
  tone->addRow(QString(), m_gammaSlider);
  tone->addRow(QStringLiteral("&Brightness:"), m_brightnessBox);
  tone->addRow(QString(), m_brightnessSlider);
  layout->addLayout(tone);

  auto* next = new QLabel(QStringLiteral("For the next render:"), this);
  layout->addWidget(next);
  auto* options = new QFormLayout;
  m_oversampleBox = MakeIntBox(kOversampleRange, QStringLiteral("oversample"), this);
  m_orbitsBox = MakeIntBox(kOrbitsRange, QStringLiteral("orbits"), this);
  m_spreadBox = MakeDoubleBox(kSpreadRange, 6, 0.01, QStringLiteral("spread"), this);
  options->addRow(QStringLiteral("&Oversample:"), m_oversampleBox);
  options->addRow(QStringLiteral("O&rbits:"), m_orbitsBox);
  options->addRow(QStringLiteral("S&pread:"), m_spreadBox);
  layout->addLayout(options);
  m_classicNote = new QLabel(this);
  m_classicNote->setObjectName(QStringLiteral("classicNote"));
  m_classicNote->setWordWrap(true);
  m_classicNote->setTextFormat(Qt::PlainText);
  layout->addWidget(m_classicNote);
  auto* note = new QLabel(
      QStringLiteral("Gamma and brightness re-tone a density picture at once. More orbits use "
                     "more processors."),
      this);
  note->setWordWrap(true);
  layout->addWidget(note);
  layout->addStretch(1);

  ShowParameters(ParameterSet{});

  connect(m_gammaSlider, &QSlider::valueChanged, this,
          [this](int position) { m_gammaBox->setValue(ValueOf(position, kGammaRange)); });
  connect(m_brightnessSlider, &QSlider::valueChanged, this,
          [this](int position) { m_brightnessBox->setValue(ValueOf(position, kBrightnessRange)); });
  connect(m_gammaBox, &QDoubleSpinBox::valueChanged, this, &CTonePanel::OnGammaEdited);
  connect(m_brightnessBox, &QDoubleSpinBox::valueChanged, this, &CTonePanel::OnBrightnessEdited);
  connect(m_oversampleBox, &QSpinBox::valueChanged, this, &CTonePanel::OnOptionsEdited);
  connect(m_orbitsBox, &QSpinBox::valueChanged, this, &CTonePanel::OnOptionsEdited);
  connect(m_spreadBox, &QDoubleSpinBox::valueChanged, this, [this](double value) {
    m_spread = value;
    OnOptionsEdited();
  });
}

void CTonePanel::ShowParameters(const ParameterSet& p) {
  const QSignalBlocker b1(m_gammaSlider), b2(m_gammaBox), b3(m_brightnessSlider),
      b4(m_brightnessBox), b5(m_oversampleBox), b6(m_orbitsBox), b7(m_spreadBox);
  m_gamma = p.m_gamma;
  m_brightness = p.m_brightness;
  m_spread = p.m_spread;
  // Widgets that show the value already are left alone, so that a drag in
  // progress is not moved under the pointer.
  m_gammaBox->setValue(m_gamma);
  if (m_gammaSlider->value() != SliderOf(m_gamma, kGammaRange) && !m_gammaSlider->isSliderDown()) {
    m_gammaSlider->setValue(SliderOf(m_gamma, kGammaRange));
  }
  m_brightnessBox->setValue(m_brightness);
  if (m_brightnessSlider->value() != SliderOf(m_brightness, kBrightnessRange) &&
      !m_brightnessSlider->isSliderDown()) {
    m_brightnessSlider->setValue(SliderOf(m_brightness, kBrightnessRange));
  }
  m_oversampleBox->setValue(p.m_oversample);
  m_orbitsBox->setValue(p.m_orbits);
  m_spreadBox->setValue(m_spread);

  const bool density = IsDensityPlotMode(p.m_plotMode);
  for (QWidget* w : std::initializer_list<QWidget*>{m_gammaSlider, m_gammaBox, m_brightnessSlider,
                                                    m_brightnessBox, m_oversampleBox, m_orbitsBox,
                                                    m_spreadBox}) {
    w->setEnabled(density);
  }
  const QString mode = p.m_plotMode.empty()
                           ? QStringLiteral("This plot mode")
                           : QStringLiteral("\"%1\"").arg(QString::fromStdString(p.m_plotMode));
  m_classicNote->setText(
      density ? QString()
              : QStringLiteral("%1 uses none of these: choose a density plot mode with Set "
                               "parameters to use them.")
                    .arg(mode));
  m_classicNote->setVisible(!density);
}

void CTonePanel::OnGammaEdited(double value) {
  m_gamma = value;
  if (!m_gammaSlider->isSliderDown()) {
    const QSignalBlocker block(m_gammaSlider);
    m_gammaSlider->setValue(SliderOf(value, kGammaRange));
  }
  emit toneChanged(m_gamma, m_brightness);
}

void CTonePanel::OnBrightnessEdited(double value) {
  m_brightness = value;
  if (!m_brightnessSlider->isSliderDown()) {
    const QSignalBlocker block(m_brightnessSlider);
    m_brightnessSlider->setValue(SliderOf(value, kBrightnessRange));
  }
  emit toneChanged(m_gamma, m_brightness);
}

void CTonePanel::OnOptionsEdited() {
  emit densityOptionsChanged(m_oversampleBox->value(), m_orbitsBox->value(), m_spread);
}
