/*
 * Edits one ParameterSet, m_values, through number boxes, two logarithmic sliders and a palette
 * panel. A moved slider writes to its box; the box's valueChanged goes through Edited, which
 * stores the number, settles the gesture number and emits the tone or the density-options signal.
 * Follow carries those signals to a controller and brings the document's values back through
 * ShowParameters, which blocks the widgets' signals so that showing is not taken for editing. An
 * application-wide event filter groups the changes of one mouse press into one gesture. The
 * bindings must exist before the first ShowParameters, which walks them.
 */
#include "view/ctonepanel.h"

#include <QApplication>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QMouseEvent>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "document/cplivetdoc.h"
#include "formats/parameterfields.h"
#include "view/cpalettepanel.h"
#include "view/cplivetcontroller.h"

namespace {

// With keyboard tracking off, a typed number gives one valueChanged and so one gesture: typing
// 2.75 does not also report 2 and 2.7 on the way.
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
  // A twentieth of the track. Since the track is logarithmic, a page step multiplies the value by
  // a constant factor: about 1.26 for a range of 0.1 to 10.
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

// Places the value by its logarithm, so equal distances on the track are equal ratios. The range's
// minimum must be above zero. With a range of 0.1 to 10, the value 1 gives t = log 10 / log 100 =
// 0.5, the middle of the track.
int CTonePanel::SliderOf(double value, const FieldRange& range) {
  const double t = std::log(value / range.minimum) / std::log(range.maximum / range.minimum);
  // Written as a negation so that NaN, which the logarithm of a negative ratio gives, also ends at
  // 0 and never reaches lround. A value of zero gives minus infinity and ends here too.
  if (!(t > 0.0)) return 0;
  return std::min(kSliderSteps, static_cast<int>(std::lround(t * kSliderSteps)));
}

// The inverse of SliderOf, up to the rounding to whole steps: halfway on a range of 0.1 to 10
// gives 0.1 * 100^0.5 = 1. The outer clamp keeps a rounding error of pow from leaving the range at
// the ends.
double CTonePanel::ValueOf(int position, const FieldRange& range) {
  const double t = static_cast<double>(std::clamp(position, 0, kSliderSteps)) / kSliderSteps;
  return std::clamp(range.minimum * std::pow(range.maximum / range.minimum, t), range.minimum,
                    range.maximum);
}

CTonePanel::CTonePanel(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("tonePanel"));
  auto* layout = new QVBoxLayout(this);

  auto* tone = new QFormLayout;
  auto* gammaSlider = MakeSlider(QStringLiteral("gammaSlider"), this);
  auto* gammaBox = MakeDoubleBox(kGammaRange, 2, 0.1, QStringLiteral("gamma"), this);
  auto* brightnessSlider = MakeSlider(QStringLiteral("brightnessSlider"), this);
  auto* brightnessBox = MakeDoubleBox(kBrightnessRange, 2, 0.1, QStringLiteral("brightness"), this);
  tone->addRow(QStringLiteral("&Gamma:"), gammaBox);
  tone->addRow(QString(), gammaSlider);
  tone->addRow(QStringLiteral("&Brightness:"), brightnessBox);
  tone->addRow(QString(), brightnessSlider);
  layout->addLayout(tone);

  auto* next = new QLabel(QStringLiteral("For the next render:"), this);
  layout->addWidget(next);
  auto* options = new QFormLayout;
  auto* oversampleBox = MakeIntBox(kOversampleRange, QStringLiteral("oversample"), this);
  auto* orbitsBox = MakeIntBox(kOrbitsRange, QStringLiteral("orbits"), this);
  auto* spreadBox = MakeDoubleBox(kSpreadRange, 6, 0.01, QStringLiteral("spread"), this);
  options->addRow(QStringLiteral("&Oversample:"), oversampleBox);
  options->addRow(QStringLiteral("O&rbits:"), orbitsBox);
  options->addRow(QStringLiteral("S&pread:"), spreadBox);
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
  // The palette and the look of the counts, which re-tone as gamma does.
  m_palettePanel = new CPalettePanel(this);
  layout->addWidget(m_palettePanel);
  connect(m_palettePanel, &CPalettePanel::lookChanged, this, [this](const ParameterSet& look) {
    // TakeLook comes first so that the set sent out holds the new look together with the panel's
    // own numbers; the gesture is settled before the emit because Follow's handler reads it during
    // the emit.
    TakeLook(look);
    NextGesture();
    emit toneChanged(m_values);
  });
  layout->addStretch(1);

  Bind(gammaSlider, gammaBox, &ParameterSet::m_gamma, kGammaRange);
  Bind(gammaBox, &ParameterSet::m_gamma);
  Bind(brightnessSlider, brightnessBox, &ParameterSet::m_brightness, kBrightnessRange);
  Bind(brightnessBox, &ParameterSet::m_brightness);
  Bind(oversampleBox, &ParameterSet::m_oversample);
  Bind(orbitsBox, &ParameterSet::m_orbits);
  Bind(spreadBox, &ParameterSet::m_spread);
  // Must follow the Bind calls and the making of the note and the palette panel, all of which it
  // uses.
  ShowParameters(ParameterSet{});
  // The number boxes of the palette panel too.
  for (QAbstractSpinBox* box : findChildren<QAbstractSpinBox*>()) box->installEventFilter(this);
  // The filter sits on the application because a press that began in the panel may be released
  // over another widget, and m_held has to be cleared then as well.
  qApp->installEventFilter(this);
}

namespace {
// A box being edited: its text is not the text of the value it holds.
bool BeingEdited(const QAbstractSpinBox* box) {
  // Compares text, not numbers: with 2.00 held, a typed "2.5" counts as being edited, and so does
  // "2.0".
  if (const auto* d = qobject_cast<const QDoubleSpinBox*>(box))
    return d->cleanText() != d->textFromValue(d->value());
  if (const auto* i = qobject_cast<const QSpinBox*>(box)) {
    QString shown = i->locale().toString(i->value());  // as QSpinBox writes it
    // A locale that groups digits writes 1000 as "1,000", while a box with separators off shows
    // "1000"; without the removal such a box would look edited all the time.
    if (!i->isGroupSeparatorShown()) shown.remove(i->locale().groupSeparator());
    return i->cleanText() != shown;
  }
  // For another kind of spin box the answer is unknown, so it counts as edited and keeps its undo
  // keys.
  return true;
}

bool IsUndoOrRedo(const QKeyEvent& key) {
  const QKeyCombination keys = key.keyCombination();
  return key.matches(QKeySequence::Undo) || key.matches(QKeySequence::Redo) ||
         keys == QKeyCombination(Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_Z) ||
         keys == QKeyCombination(Qt::ControlModifier, Qt::Key_Y);
}
}  // namespace

bool CTonePanel::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
      if (auto* widget = qobject_cast<QWidget*>(watched); widget && isAncestorOf(widget)) {
        // One press can pass here several times: through the filters of the application and of the
        // box, and again for a parent when a child ignores it. m_held makes it count once, and a
        // second button pressed during a drag adds nothing.
        if (!m_held) ++m_gesture;
        m_held = true;
      }
      break;
    case QEvent::MouseButtonRelease:
      // buttons() holds those still down after this release, so the gesture lasts until the last
      // one is up.
      if (static_cast<QMouseEvent*>(event)->buttons() == Qt::NoButton) m_held = false;
      break;
    case QEvent::ShortcutOverride:
      // Not taken by the box: the window's Edit "Undo" and "Redo" get the key.
      if (auto* box = qobject_cast<QAbstractSpinBox*>(watched);
          box && !BeingEdited(box) && IsUndoOrRedo(*static_cast<QKeyEvent*>(event))) {
        // An accepted override would hand the key to the box. It is left ignored, and returning
        // true keeps the box from seeing the event and accepting it. A box with unfinished text is
        // passed over above, so there the keys still undo typing.
        event->ignore();
        return true;
      }
      break;
    default:
      break;
  }
  return QWidget::eventFilter(watched, event);
}

// Changes made while a button is down share the number taken at the press; others get a new one
// each. From 4, a press makes it 5, the whole drag stays at 5, and a number typed afterwards is 6.
void CTonePanel::NextGesture() {
  if (!m_held) ++m_gesture;
}

// The field listing, not the widget, decides which signal goes out; a member the listing does not
// know goes out as a density option. Either signal carries the whole set, not just the changed
// field.
template <typename Value>
void CTonePanel::Edited(Value ParameterSet::*member, Value value) {
  m_values.*member = value;
  NextGesture();
  const listing::FieldInfo* field = listing::FindField(member);
  if (field != nullptr && field->group == listing::FieldGroup::Tone) {
    emit toneChanged(m_values);
  } else {
    emit densityOptionsChanged(m_values);
  }
}

namespace {
template <typename Value>
std::function<void(const ParameterSet&, ParameterSet&)> Keep(Value ParameterSet::*member) {
  return [member](const ParameterSet& from, ParameterSet& to) { to.*member = from.*member; };
}
}  // namespace

// Takes the Tone group from the look, then puts back the fields bound to this panel's own widgets.
// If m_values has gamma 2.5 and the look has 1.0, gamma is 2.5 afterwards. The copy in `own` must
// be made before CopyGroup overwrites m_values.
void CTonePanel::TakeLook(const ParameterSet& look) {
  const ParameterSet own = m_values;
  listing::CopyGroup(listing::FieldGroup::Tone, look, m_values);
  for (const Binding& binding : m_bindings) binding.keep(own, m_values);
}

void CTonePanel::Bind(QDoubleSpinBox* box, double ParameterSet::*member) {
  m_bindings.push_back(
      {box, [box, member](const ParameterSet& p) { box->setValue(p.*member); }, Keep(member)});
  connect(box, &QDoubleSpinBox::valueChanged, this,
          [this, member](double value) { Edited(member, value); });
}

void CTonePanel::Bind(QSpinBox* box, std::int32_t ParameterSet::*member) {
  m_bindings.push_back(
      {box, [box, member](const ParameterSet& p) { box->setValue(p.*member); }, Keep(member)});
  connect(box, &QSpinBox::valueChanged, this,
          [this, member](int value) { Edited(member, std::int32_t{value}); });
}

void CTonePanel::Bind(QSlider* slider, QDoubleSpinBox* box, double ParameterSet::*member,
                      const FieldRange& range) {
  // Widgets that show the value already are left alone, so that a drag in
  // progress is not moved under the pointer.
  const auto follow = [slider, range](double value) {
    // The signals are blocked because the slider's own valueChanged would write the value of the
    // nearest step back into the box, over the number just entered.
    if (slider->value() != SliderOf(value, range) && !slider->isSliderDown()) {
      const QSignalBlocker block(slider);
      slider->setValue(SliderOf(value, range));
    }
  };
  m_bindings.push_back(
      {slider, [follow, member](const ParameterSet& p) { follow(p.*member); }, Keep(member)});
  // The box rounds to its decimals, and it is the box's number that gets stored. A move too small
  // to change the rounded number gives no valueChanged, hence no edit.
  connect(slider, &QSlider::valueChanged, this,
          [box, range](int position) { box->setValue(ValueOf(position, range)); });
  connect(box, &QDoubleSpinBox::valueChanged, this, follow);
}

// Nothing is shown at the moment of connecting: the panel keeps its present values until the
// controller's next parametersChanged.
void CTonePanel::Follow(CPlivetController& controller) {
  CPlivetController* c = &controller;
  connect(this, &CTonePanel::toneChanged, c,
          [this, c](const ParameterSet& v) { c->ApplyTone(v, Gesture()); });
  connect(this, &CTonePanel::densityOptionsChanged, c,
          [this, c](const ParameterSet& v) { c->ApplyDensityOptions(v, Gesture()); });
  // Back, Forward, Settings OK, a zoom: the panel shows what the document
  // now holds.
  connect(c, &CPlivetController::parametersChanged, this,
          [this, c] { ShowParameters(c->Document().GetParameterSet()); });
}

void CTonePanel::ShowParameters(const ParameterSet& p) {
  // Kept at full precision. The boxes may show rounded numbers, but with their signals blocked the
  // rounding does not get back into m_values.
  m_values = p;
  const bool density = PlotModeOf(p).density.has_value();
  // A slider has a binding of its own because the blocked box cannot move it here. Without the
  // blocking, each setValue that changed a number would run Edited and send the document's own
  // values back as a new edit.
  for (const Binding& binding : m_bindings) {
    const QSignalBlocker block(binding.widget);
    binding.show(p);
    binding.widget->setEnabled(density);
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
  m_palettePanel->ShowParameters(p);
}

void CTonePanel::SetDialogs(PlatformDialogs* dialogs) { m_palettePanel->SetDialogs(dialogs); }
