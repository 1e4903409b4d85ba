/*
 * Keeps one ParameterSet, m_values, in step with the widgets that edit a picture's palette and
 * look. Data comes in through ShowParameters, which fills the widgets with their signals blocked,
 * and goes out through the handlers, which write m_values and then emit lookChanged by way of
 * Changed. Edited and imported palettes both pass through TakeOwnPalette, which stores them as
 * text and shows the whole set again. The gradient editor holds the stops being worked on, so code
 * that blocks its signals has to call ShowStopPosition itself to bring the stop controls up to
 * date.
 */
#include "view/cpalettepanel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QLocale>
#include <QPixmap>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <optional>

#include "engine/builtinpalettes.h"
#include "formats/paletteformats.h"
#include "framework/platformdialogs.h"
#include "view/gradienteditor.h"
#include "view/palettestrip.h"

namespace {

// Slider steps of vibrancy (0.01 each) and smoothing (0.1 pixel each).
constexpr int kVibrancySteps = 100;
constexpr int kSmoothingSteps = 100;

constexpr int kStripWidth = 96;
constexpr int kStripHeight = 14;
// The list's entry of the document's own palette carries this in its data.
constexpr int kOwnRole = Qt::UserRole + 1;
// A palette of more stops than this (a published map has 86) is shown whole
// in the editor until the user asks to edit it; so is a GIMP gradient.
constexpr std::size_t kMostStopsShown = 24;
// The stops it is then edited as give its colours to within this, of 255.
constexpr int kEditTolerance = 2;

// The C locale makes the decimal sign a point whatever the system uses. With keyboard tracking
// off, a typed number is signalled when it is finished, not at each digit, so typing 0.25 does not
// re-tone the picture for 0.2 on the way.
QDoubleSpinBox* MakeBox(const FieldRange& range, int decimals, double step, const QString& name,
                        QWidget* parent) {
  auto* box = new QDoubleSpinBox(parent);
  box->setObjectName(name);
  box->setLocale(QLocale::c());
  box->setDecimals(decimals);
  box->setRange(range.minimum, range.maximum);
  box->setSingleStep(step);
  box->setKeyboardTracking(false);
  return box;
}

QSlider* MakeSlider(int steps, const QString& name, QWidget* parent) {
  auto* slider = new QSlider(Qt::Horizontal, parent);
  slider->setObjectName(name);
  slider->setRange(0, steps);
  slider->setPageStep(steps / 10);
  return slider;
}

// A box and its linear slider move together; the box's value is the field's.
void Couple(QSlider* slider, QDoubleSpinBox* box, const FieldRange& range, int steps) {
  // Position 25 of 100 on a range from 0 to 1 sets the box to 0.25. The box then signals its own
  // change, and that is how a drag reaches m_values. The capture copies the range, so the
  // connection does not depend on the caller's reference.
  QObject::connect(slider, &QSlider::valueChanged, box, [=](int position) {
    box->setValue(range.minimum + (range.maximum - range.minimum) * position / steps);
  });
  QObject::connect(box, &QDoubleSpinBox::valueChanged, slider, [=](double value) {
    // During a drag the user's hand holds the slider, so the box leaves it where it is.
    if (slider->isSliderDown()) return;
    // Without the block the slider would send its rounded position back to the box, and a value
    // lying between two steps would snap to the nearer one.
    const QSignalBlocker block(slider);
    slider->setValue(static_cast<int>(
        std::lround((value - range.minimum) / (range.maximum - range.minimum) * steps)));
  });
}

// Both widgets are blocked, so the connections made by Couple do not run, and the slider has to be
// placed here by the same formula. A slider being dragged stays put, as ShowParameters may be
// called in answer to that very drag.
void ShowCoupled(QSlider* slider, QDoubleSpinBox* box, double value, const FieldRange& range,
                 int steps) {
  const QSignalBlocker b1(slider), b2(box);
  box->setValue(value);
  if (!slider->isSliderDown()) {
    slider->setValue(static_cast<int>(
        std::lround((value - range.minimum) / (range.maximum - range.minimum) * steps)));
  }
}

// The palette the picture of `p` gets, before any reversing; nothing for
// "Classic".
std::optional<Palette> PaletteOfFields(const ParameterSet& p) {
  // The document's own stops win over the name, which is then just a label. A name that matches no
  // built-in palette also gives nothing, and ShowInEditor then falls back to ClassicStops.
  if (!p.m_paletteStops.empty()) {
    std::string error;
    return ParsePalette(p.m_paletteStops, error);
  }
  if (const BuiltinPalette* builtin = FindBuiltinPalette(p.m_palette)) return builtin->palette;
  return std::nullopt;
}

// Positions are compared by their bits, so 0.0 and -0.0 count as different, and lists of different
// length are never the same. ShowInEditor uses this to recognise its own edit coming back, which
// needs FormatPalette and ParsePalette to return each position exactly.
bool SameStops(const std::vector<PaletteStop>& a, const std::vector<PaletteStop>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](const PaletteStop& x, const PaletteStop& y) {
                      return std::bit_cast<std::uint64_t>(x.position) ==
                                 std::bit_cast<std::uint64_t>(y.position) &&
                             x.colour == y.colour;
                    });
}

}  // namespace

// The signals are connected last, so filling the widgets cannot reach the handlers. Adding the
// first entry to the exposure box, for one, already changes its current index. AddPaletteControls
// has to come first because it looks up its label as item 0 of the layout.
CPalettePanel::CPalettePanel(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("palettePanel"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  AddPaletteControls(*layout);
  AddLookControls(*layout);
  ShowParameters(ParameterSet{});
  ConnectControls();
}

void CPalettePanel::AddPaletteControls(QVBoxLayout& layout) {
  layout.addWidget(new QLabel(QStringLiteral("Pa&lette:"), this));
  m_list = new QListWidget(this);
  m_list->setObjectName(QStringLiteral("palettes"));
  m_list->setIconSize(QSize(kStripWidth, kStripHeight));
  m_list->setUniformItemSizes(true);
  m_list->setMinimumHeight(120);
  // The label was added before the list existed, so it is fetched back here. The cast holds as
  // long as nothing is put into the layout ahead of the label.
  static_cast<QLabel*>(layout.itemAt(0)->widget())->setBuddy(m_list);
  for (const std::string_view name : BuiltinPaletteNames()) {
    auto* item = new QListWidgetItem(QString::fromUtf8(name.data(), name.size()), m_list);
    // The name in UserRole is what OnPicked, ShowStrips and ShowParameters look up. The own
    // palette's entry has no such name and is known by kOwnRole instead.
    item->setData(Qt::UserRole, item->text());
  }
  layout.addWidget(m_list);

  auto* row = new QHBoxLayout;
  m_editStops = new QPushButton(QStringLiteral("Edit Stops"), this);
  m_editStops->setObjectName(QStringLiteral("editStops"));
  m_editStops->setToolTip(
      QStringLiteral("Edit this palette as a few stops that give the same colours"));
  m_reversed = new QCheckBox(QStringLiteral("Rever&sed"), this);
  m_reversed->setObjectName(QStringLiteral("paletteReversed"));
  m_import = new QPushButton(QStringLiteral("&Import..."), this);
  m_import->setObjectName(QStringLiteral("importPalette"));
  m_import->setToolTip(QStringLiteral("Read a GIMP gradient (.ggr) or GIMP palette (.gpl)"));
  row->addWidget(m_reversed);
  row->addStretch(1);
  row->addWidget(m_editStops);
  row->addWidget(m_import);
  layout.addLayout(row);

  m_editor = new CGradientEditor(this);
  layout.addWidget(m_editor);
  auto* stopRow = new QHBoxLayout;
  m_stopPosition = MakeBox(FieldRange{0.0, 1.0}, 4, 0.01, QStringLiteral("stopPosition"), this);
  m_stopPosition->setToolTip(QStringLiteral("The position of the picked stop"));
  m_stopColour = new QPushButton(QStringLiteral("Colo&ur..."), this);
  m_stopColour->setObjectName(QStringLiteral("stopColour"));
  m_addStop = new QPushButton(QStringLiteral("A&dd"), this);
  m_addStop->setObjectName(QStringLiteral("addStop"));
  m_addStop->setToolTip(QStringLiteral("Add a stop after the picked one"));
  m_removeStop = new QPushButton(QStringLiteral("Re&move"), this);
  m_removeStop->setObjectName(QStringLiteral("removeStop"));
  stopRow->addWidget(new QLabel(QStringLiteral("Stop:"), this));
  stopRow->addWidget(m_stopPosition);
  stopRow->addWidget(m_stopColour);
  stopRow->addWidget(m_addStop);
  stopRow->addWidget(m_removeStop);
  layout.addLayout(stopRow);
}

void CPalettePanel::AddLookControls(QVBoxLayout& layout) {
  auto* look = new QFormLayout;
  m_exposure = new QComboBox(this);
  m_exposure->setObjectName(QStringLiteral("exposure"));
  // The item data is the text stored in m_exposure and searched for by ShowParameters, so a label
  // can change freely but the data cannot.
  m_exposure->addItem(QStringLiteral("Max"), QStringLiteral("max"));
  m_exposure->addItem(QStringLiteral("Auto"), QStringLiteral("auto"));
  m_exposure->addItem(QStringLiteral("Equalize"), QStringLiteral("equalize"));
  m_exposure->setItemData(0, QStringLiteral("Relative to the most-hit cell"), Qt::ToolTipRole);
  m_exposure->setItemData(1, QStringLiteral("White at a high percentile of the lit cells"),
                          Qt::ToolTipRole);
  m_exposure->setItemData(2, QStringLiteral("By rank among the lit cells"), Qt::ToolTipRole);
  look->addRow(QStringLiteral("E&xposure:"), m_exposure);
  m_vibrancy = MakeBox(kVibrancyRange, 2, 0.05, QStringLiteral("vibrancy"), this);
  m_vibrancySlider = MakeSlider(kVibrancySteps, QStringLiteral("vibrancySlider"), this);
  look->addRow(QStringLiteral("Vibranc&y:"), m_vibrancy);
  look->addRow(QString(), m_vibrancySlider);
  m_background = new QPushButton(this);
  m_background->setObjectName(QStringLiteral("background"));
  look->addRow(QStringLiteral("Bac&kground:"), m_background);
  m_smoothing = MakeBox(kSmoothingRange, 1, 0.5, QStringLiteral("smoothing"), this);
  m_smoothing->setSuffix(QStringLiteral(" px"));
  m_smoothingSlider = MakeSlider(kSmoothingSteps, QStringLiteral("smoothingSlider"), this);
  look->addRow(QStringLiteral("Smoo&thing:"), m_smoothing);
  look->addRow(QString(), m_smoothingSlider);
  layout.addLayout(look);
  m_note = new QLabel(this);
  m_note->setObjectName(QStringLiteral("paletteNote"));
  m_note->setWordWrap(true);
  m_note->setTextFormat(Qt::PlainText);
  layout.addWidget(m_note);
  Couple(m_vibrancySlider, m_vibrancy, kVibrancyRange, kVibrancySteps);
  Couple(m_smoothingSlider, m_smoothing, kSmoothingRange, kSmoothingSteps);
}

void CPalettePanel::ConnectControls() {
  connect(m_list, &QListWidget::currentRowChanged, this, &CPalettePanel::OnPicked);
  // The strips are drawn reversed and need redrawing. The editor does not, since it shows the
  // stops in their stored order before any reversing.
  connect(m_reversed, &QCheckBox::toggled, this, [this](bool on) {
    m_values.m_paletteReversed = on ? 1 : 0;
    ShowStrips();
    Changed();
  });
  connect(m_import, &QPushButton::clicked, this, [this] { ImportPalette(); });
  connect(m_editor, &CGradientEditor::stopsEdited, this, &CPalettePanel::OnStopsEdited);
  connect(m_editor, &CGradientEditor::selectionChanged, this, &CPalettePanel::ShowStopPosition);
  // Nothing is written to m_values here. A moved, added, removed or recoloured stop enters it
  // through OnStopsEdited, when the editor signals stopsEdited.
  connect(m_stopPosition, &QDoubleSpinBox::valueChanged, m_editor,
          [this](double value) { m_editor->MoveSelected(value); });
  connect(m_stopColour, &QPushButton::clicked, m_editor, [this] { m_editor->ChooseColour(); });
  connect(m_editor, &CGradientEditor::editRequested, this, &CPalettePanel::OnEditRequested);
  connect(m_editStops, &QPushButton::clicked, this, &CPalettePanel::OnEditRequested);
  connect(m_addStop, &QPushButton::clicked, m_editor, [this] { OnAddStop(); });
  connect(m_removeStop, &QPushButton::clicked, m_editor, [this] { m_editor->RemoveSelected(); });
  connect(m_exposure, &QComboBox::currentIndexChanged, this, [this](int index) {
    m_values.m_exposure = m_exposure->itemData(index).toString().toStdString();
    Changed();
  });
  connect(m_vibrancy, &QDoubleSpinBox::valueChanged, this, [this](double value) {
    m_values.m_vibrancy = value;
    Changed();
  });
  connect(m_smoothing, &QDoubleSpinBox::valueChanged, this, [this](double value) {
    m_values.m_smoothing = value;
    Changed();
  });
  connect(m_background, &QPushButton::clicked, this, [this] { ChooseBackground(); });
}

// A palette shown whole is first turned into a few stops, and the stops are read after that. With
// no stop picked the first one counts as picked. Between stops at 0.25 and 0.75 the new one lands
// at 0.5; after a last stop at 0.8, with 1.0 as the end, it lands at 0.9.
void CPalettePanel::OnAddStop() {
  if (m_editor->Whole()) OnEditRequested();
  const auto& stops = m_editor->Stops();
  const int picked = std::max(m_editor->Selected(), 0);
  const auto i = static_cast<std::size_t>(picked);
  if (stops.empty()) return;
  const double next = i + 1 < stops.size() ? stops[i + 1].position : 1.0;
  m_editor->AddStop(stops[i].position + (next - stops[i].position) / 2.0);
}

// The panel and the editor share this pointer and do not own it, so the dialogs must outlive their
// use by either.
void CPalettePanel::SetDialogs(PlatformDialogs* dialogs) {
  m_dialogs = dialogs;
  m_editor->SetDialogs(dialogs);
}

// The order matters: the own entry is brought up to date before a row is chosen, the editor is
// filled before its selected stop is read, and the strips are drawn once m_values and the own
// stops are set. The spin boxes and sliders are blocked in ShowCoupled and ShowStopPosition rather
// than here.
void CPalettePanel::ShowParameters(const ParameterSet& p) {
  const QSignalBlocker b1(m_list), b2(m_reversed), b3(m_editor), b4(m_exposure);
  // TakeOwnPalette passes m_values itself, so `p` may be the same object; m_values must not be
  // altered further down while `p` is still being read.
  m_values = p;
  // A set without stops leaves the own palette as it was, so it stays in the list after a built-in
  // one is picked and can be picked again.
  if (!p.m_paletteStops.empty()) {
    m_ownName = p.m_palette;
    m_ownStops = p.m_paletteStops;
  }
  // The list's last entry is the own palette, when there is one.
  QListWidgetItem* own =
      m_list->count() > 0 && m_list->item(m_list->count() - 1)->data(kOwnRole).toBool()
          ? m_list->item(m_list->count() - 1)
          : nullptr;
  if (!m_ownStops.empty()) {
    if (own == nullptr) {
      // Making the item with the list as its parent appends it. The built-in entries are all added
      // in the constructor, so this one stays last, as the lookup above expects.
      own = new QListWidgetItem(m_list);
      own->setData(kOwnRole, true);
      own->setToolTip(QStringLiteral("A palette of the document's own, kept whole in its file"));
      QFont font = own->font();
      font.setItalic(true);
      own->setFont(font);
    }
    own->setText(QString::fromStdString(m_ownName));
  }
  // A name found nowhere in the list leaves the first row chosen.
  int row = 0;
  if (!p.m_paletteStops.empty()) {
    row = m_list->count() - 1;
  } else {
    const QString name = QString::fromStdString(p.m_palette);
    for (int i = 0; i < m_list->count(); ++i) {
      QListWidgetItem* item = m_list->item(i);
      // The own entry has no UserRole text, so without this test an empty palette name could match
      // it. Case is ignored when names are compared.
      if (!item->data(kOwnRole).toBool() &&
          item->data(Qt::UserRole).toString().compare(name, Qt::CaseInsensitive) == 0) {
        row = i;
        break;
      }
    }
  }
  m_list->setCurrentRow(row);
  m_reversed->setChecked(p.m_paletteReversed != 0);
  ShowInEditor(p);
  ShowStopPosition();
  ShowStrips();

  const int exposure = m_exposure->findData(QString::fromStdString(p.m_exposure));
  // An unknown exposure gives -1 from findData and is shown as the first entry, "Max"; m_values
  // keeps the text it was given.
  m_exposure->setCurrentIndex(std::max(exposure, 0));
  ShowCoupled(m_vibrancySlider, m_vibrancy, p.m_vibrancy, kVibrancyRange, kVibrancySteps);
  ShowCoupled(m_smoothingSlider, m_smoothing, p.m_smoothing, kSmoothingRange, kSmoothingSteps);
  ShowBackground();

  // The palette colours the density modes and the classic gradient modes;
  // the rest only the density modes.
  const PlotModeRow& mode = PlotModeOf(p);
  const bool density = mode.density.has_value();
  const bool palettes = mode.usesPalette;
  for (QWidget* w :
       std::initializer_list<QWidget*>{m_list, m_reversed, m_editor, m_stopPosition, m_stopColour,
                                       m_addStop, m_removeStop, m_editStops, m_import}) {
    w->setEnabled(palettes);
  }
  for (QWidget* w : std::initializer_list<QWidget*>{m_exposure, m_vibrancy, m_vibrancySlider,
                                                    m_background, m_smoothing, m_smoothingSlider}) {
    w->setEnabled(density);
  }
  // The loop above enabled the stop controls wholesale. This narrows them again, for instance
  // turning Remove off at the fewest stops, and it has to follow the loop because it asks whether
  // the editor is enabled.
  if (palettes) ShowStopPosition();
  m_note->setText(density    ? QString()
                  : palettes ? QStringLiteral("The palette colours this plot mode; exposure, "
                                              "vibrancy, background and smoothing are for the "
                                              "density modes.")
                             : QStringLiteral("This plot mode draws with Colors 1 to 4 alone."));
  m_note->setVisible(!density);
}

// Chooses between stops to edit and a whole view. Up to 24 stops are editable at once, while 25 or
// more, or a gradient, are shown whole, unless the editor is already working on just these stops.
// So adding a 25th stop does not throw the user out of editing when the edit comes back through
// ShowParameters.
void CPalettePanel::ShowInEditor(const ParameterSet& p) {
  const std::optional<Palette> palette = PaletteOfFields(p);
  if (!palette) {
    m_fittedFrom.reset();
    m_editor->SetStops(ClassicStops(p));
    return;
  }
  // Asked to edit and not yet edited: the few stops stay while the palette
  // does.
  if (m_fittedFrom && *m_fittedFrom == *palette && !m_editor->Whole()) return;
  m_fittedFrom.reset();
  const bool editing = !m_editor->Whole() && !palette->IsGradient() &&
                       SameStops(m_editor->Stops(), palette->Stops());
  if (!editing && (palette->IsGradient() || palette->Stops().size() > kMostStopsShown)) {
    m_editor->ShowWhole(*palette);
  } else {
    m_editor->SetStops(palette->Stops());
  }
}

void CPalettePanel::OnEditRequested() {
  if (!m_editor->Whole()) return;
  // Nothing changes yet: the document's palette is the one shown until the
  // first edit of its stops.
  m_fittedFrom = *m_editor->Whole();
  {
    // Keeps OnStopsEdited from running, which would make the fitted stops the document's palette
    // before the user had changed anything.
    const QSignalBlocker block(m_editor);
    m_editor->SetStops(FewStops(*m_fittedFrom, kEditTolerance));
  }
  ShowStopPosition();
}

// Redraws each strip from m_values and m_ownStops, so both must be set first. The own entry is
// tested before the names, as it has none. An entry that is neither own nor built-in is drawn from
// ClassicStops and so follows the document's colours. A palette that cannot be made keeps its
// former icon.
void CPalettePanel::ShowStrips() {
  const bool reversed = m_values.m_paletteReversed != 0;
  for (int i = 0; i < m_list->count(); ++i) {
    QListWidgetItem* item = m_list->item(i);
    std::optional<Palette> palette;
    std::string error;
    if (item->data(kOwnRole).toBool()) {
      palette = ParsePalette(m_ownStops, error);
    } else if (const BuiltinPalette* builtin =
                   FindBuiltinPalette(item->data(Qt::UserRole).toString().toStdString())) {
      palette = builtin->palette;
    } else {
      palette = Palette::Make(ClassicStops(m_values), error);
    }
    if (!palette) continue;
    const Palette shown = reversed ? palette->Reversed() : *palette;
    item->setIcon(QIcon(QPixmap::fromImage(PaletteStripImage(shown, kStripWidth, kStripHeight))));
  }
}

void CPalettePanel::ShowStopPosition() {
  const int picked = m_editor->Selected();
  // The box holds four decimals, so a stop at 0.33333 shows as 0.3333. Unblocked, merely picking
  // that stop would move it there through MoveSelected.
  const QSignalBlocker block(m_stopPosition);
  const bool on = picked >= 0 && m_editor->isEnabled();
  m_stopPosition->setEnabled(on);
  m_stopColour->setEnabled(on);
  // Add needs no picked stop, because OnAddStop falls back to the first one.
  m_addStop->setEnabled(m_editor->isEnabled());
  m_removeStop->setEnabled(on && m_editor->Stops().size() > kMinPaletteStops);
  m_editStops->setVisible(m_editor->Whole().has_value());
  if (picked >= 0) {
    m_stopPosition->setValue(m_editor->Stops()[static_cast<std::size_t>(picked)].position);
  }
}

void CPalettePanel::ShowBackground() {
  QPixmap swatch(16, 16);
  swatch.fill(ColourOf(m_values.m_background));
  m_background->setIcon(QIcon(swatch));
  m_background->setText(ColourOf(m_values.m_background).name(QColor::HexRgb).toUpper());
}

// A row of -1 has no item and is ignored. The strips are left alone, since picking changes neither
// the reversing, the classic colours nor the own palette that they are drawn from.
void CPalettePanel::OnPicked(int row) {
  QListWidgetItem* item = m_list->item(row);
  if (item == nullptr) return;
  if (item->data(kOwnRole).toBool()) {
    m_values.m_palette = m_ownName;
    m_values.m_paletteStops = m_ownStops;
  } else {
    m_values.m_palette = item->data(Qt::UserRole).toString().toStdString();
    m_values.m_paletteStops.clear();
  }
  {
    const QSignalBlocker block(m_editor);
    ShowInEditor(m_values);
  }
  ShowStopPosition();
  Changed();
}

// The first edit of a built-in palette names it "Custom"; later edits, and edits of an imported
// palette, keep the name already there. Stops that make no palette leave m_values untouched.
void CPalettePanel::OnStopsEdited() {
  std::string error;
  const std::optional<Palette> palette = Palette::Make(m_editor->Stops(), error);
  if (!palette) return;  // the editor keeps its stops a palette
  // An edit of a built-in palette (or of Colors 1 to 4) is a palette of the
  // user's own from then on.
  const std::string name = m_values.m_paletteStops.empty() ? kEditedName : m_values.m_palette;
  TakeOwnPalette(name, FormatPalette(*palette));
  // Needed again because TakeOwnPalette selects the stop with the editor's signals blocked.
  ShowStopPosition();
  Changed();
}

void CPalettePanel::TakeOwnPalette(const std::string& name, const std::string& stops) {
  m_values.m_palette = name;
  m_values.m_paletteStops = stops;
  const QSignalBlocker b1(m_list), b2(m_editor);
  // A copy, because ShowParameters may replace the editor's stops. Its size is compared afterwards
  // so that the picked index is restored when the new palette has as many stops as before.
  const std::vector<PaletteStop> shown = m_editor->Stops();
  const int picked = m_editor->Selected();
  ShowParameters(m_values);
  // The editor keeps the stops and the stop the user is working on.
  std::string error;
  if (const std::optional<Palette> palette = ParsePalette(stops, error);
      palette && !palette->IsGradient() && palette->Stops().size() == shown.size()) {
    m_editor->Select(picked);
  }
}

// Cancelling the dialog returns false silently, and a file that cannot be read gives a warning; in
// both cases m_values is unchanged and nothing is signalled.
bool CPalettePanel::ImportPalette() {
  if (m_dialogs == nullptr) return false;
  const QString path = m_dialogs->GetOpenFileName(
      this, QStringLiteral("Import Palette"),
      QStringLiteral("GIMP Gradients and Palettes (*.ggr *.gpl);;All Files (*)"));
  if (path.isEmpty()) return false;
  std::string error;
  const std::optional<NamedPalette> read =
      ReadPaletteFile(QFile::encodeName(path).toStdString(), error);
  if (!read) {
    // Both texts go into one arg call, so a "%2" that happens to be in the path is not replaced by
    // the error.
    m_dialogs->Warning(this, QStringLiteral("plivet"),
                       QStringLiteral("Could not import the palette \"%1\": %2.")
                           .arg(path, QString::fromStdString(error)));
    return false;
  }
  // A palette without a name takes the file's, less its last suffix: "sky.blue.ggr" becomes
  // "sky.blue".
  const std::string name =
      !read->name.empty() ? read->name : QFileInfo(path).completeBaseName().toStdString();
  TakeOwnPalette(name, FormatPalette(read->palette));
  Changed();
  return true;
}

bool CPalettePanel::ChooseBackground() {
  if (m_dialogs == nullptr) return false;
  QColor colour = ColourOf(m_values.m_background);
  if (!m_dialogs->GetColour(this, QStringLiteral("Background Colour"), colour)) return false;
  const Colorref chosen = ColorrefOf(colour);
  // Choosing the colour already set counts as success but signals nothing, which spares a needless
  // re-toning.
  if (chosen == m_values.m_background) return true;
  m_values.m_background = chosen;
  ShowBackground();
  Changed();
  return true;
}

// Callers update m_values first. A directly connected slot receives a reference to m_values
// itself, so if it calls ShowParameters the values it is reading change with it.
void CPalettePanel::Changed() { emit lookChanged(m_values); }
