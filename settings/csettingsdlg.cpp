#include "settings/csettingsdlg.h"

#include <QColorDialog>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <cstdint>
#include <iterator>

#include "engine/colourchannels.h"
#include "engine/formula.h"
#include "engine/plotmodes.h"

namespace {

// Positions are laid out in dialog units: a quarter of the dialog font's
// average character width across, an eighth of its height down. Desktop
// fonts run wider than the one the layout was drawn for, so the unit across
// grows where a caption would not fit its box otherwise.
class DialogUnits {
 public:
  explicit DialogUnits(const QFont& font) {
    const QFontMetrics metrics(font);
    const int alphabet = metrics.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    m_baseX = std::max(4, (alphabet / 26 + 1) / 2);
    m_baseY = std::max(8, metrics.height());
  }
  // Makes a box `widthUnits` across wide enough for `text` plus `padding`
  // pixels.
  void Fit(const QFont& font, const QString& text, int widthUnits, int padding) {
    const int needed = QFontMetrics(font).horizontalAdvance(text) + padding;
    m_baseX = std::max(m_baseX, 4.0 * needed / widthUnits);
  }
  int X(int x) const { return static_cast<int>(x * m_baseX / 4.0 + 0.5); }
  int Y(int y) const { return static_cast<int>(y * m_baseY / 8.0 + 0.5); }
  QRect Rect(int x, int y, int w, int h) const {
    return QRect(QPoint(X(x), Y(y)), QPoint(X(x + w) - 1, Y(y + h) - 1));
  }

 private:
  double m_baseX;
  double m_baseY;
};

// A flat group box without text: a one-pixel outline whose top edge sits
// half a line below the top, as a group box's does below its (here empty)
// caption. It paints no background, so the swatch the dialog paints inside
// it shows through.
class SwatchFrame : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::Dark));
    const int top = std::min(fontMetrics().height() / 2, 6);
    painter.drawRect(QRect(0, top, width() - 1, height() - 1 - top));
  }
};

// The heavy border of a modal frame around a sunken client edge: a raised
// outer panel; the control goes inside at `Inset()` pixels.
QFrame* MakeModalFrame(QWidget* parent, const QRect& rect) {
  auto* outer = new QFrame(parent);
  outer->setFrameStyle(QFrame::WinPanel | QFrame::Raised);
  outer->setGeometry(rect);
  return outer;
}
constexpr int kModalFrameInset = 2;

QLabel* MakeSunkenLabel(QWidget* parent, const QString& text, Qt::Alignment alignment,
                        const QRect& rect) {
  auto* label = new QLabel(text, parent);
  label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  label->setLineWidth(1);
  label->setAlignment(alignment);
  label->setIndent(2);
  label->setGeometry(rect);
  return label;
}

struct EditRow {
  const char* label;
  int labelX, labelY, labelW, labelH;
  int editId;
  int editX, editY, editW, editH;
};

// clang-format off
constexpr EditRow kEditRows[] = {
    {"A--->",           7,   7, 20, 12, CSettingsDlg::kIdEditA,          28,   7, 40, 12},
    {"B--->",           7,  27, 20, 12, CSettingsDlg::kIdEditB,          28,  27, 40, 12},
    {"C--->",           7,  47, 20, 12, CSettingsDlg::kIdEditC,          28,  47, 40, 12},
    {"D--->",           7,  67, 20, 12, CSettingsDlg::kIdEditD,          28,  67, 40, 12},
    {"E--->",           7,  87, 20, 12, CSettingsDlg::kIdEditE,          28,  87, 40, 12},
    {"Rotation-->",     7, 107, 40, 12, CSettingsDlg::kIdEditRotation,   48, 107, 68, 12},
    {"Initial X-->",    7, 127, 40, 12, CSettingsDlg::kIdEditInitialX,   48, 127, 68, 12},
    {"Initial Y-->",    7, 147, 40, 12, CSettingsDlg::kIdEditInitialY,   48, 147, 68, 12},
    {"Iterations-->",   7, 167, 40, 12, CSettingsDlg::kIdEditIterations, 48, 167, 68, 12},
    {"Top--->",         7, 187, 40, 12, CSettingsDlg::kIdEditTop,        48, 187, 68, 12},
    {"Left--->",        7, 207, 40, 12, CSettingsDlg::kIdEditLeft,       48, 207, 68, 12},
    {"Bottom--->",      7, 227, 40, 12, CSettingsDlg::kIdEditBottom,     48, 227, 68, 12},
    {"Right--->",       7, 247, 40, 12, CSettingsDlg::kIdEditRight,      48, 247, 68, 12},
    {"Pixels wide--->", 7, 267, 57, 12, CSettingsDlg::kIdEditWidth,      65, 267, 50, 12},
    {"Pixels high--->", 7, 287, 57, 12, CSettingsDlg::kIdEditHeight,     65, 287, 50, 12},
};

struct ColorRow {
  const char* text;
  int buttonId;
  int buttonX, buttonY, buttonW, buttonH;
  int frameId;
  int frameX, frameY, frameW, frameH;
};

constexpr ColorRow kColorRows[] = {
    {"Color 1--->", CSettingsDlg::kIdColor1, 167,  10, 47, 30, CSettingsDlg::kIdFrame1, 213,   6, 30, 34},
    {"Color 2--->", CSettingsDlg::kIdColor2, 167,  50, 47, 30, CSettingsDlg::kIdFrame2, 213,  46, 30, 34},
    {"Color 3--->", CSettingsDlg::kIdColor3, 167,  90, 47, 30, CSettingsDlg::kIdFrame3, 213,  86, 30, 34},
    {"Color 4--->", CSettingsDlg::kIdColor4, 167, 130, 47, 30, CSettingsDlg::kIdFrame4, 213, 126, 30, 34},
};
// clang-format on

std::optional<QColor> PickWithColorDialog(QWidget* parent, const QColor& initial) {
  const QColor picked = QColorDialog::getColor(initial, parent);
  if (!picked.isValid()) return std::nullopt;
  return picked;
}

// The button of a colour row, sunk in its frame.
QPushButton* MakeColorButton(QWidget* parent, const DialogUnits& du, const ColorRow& r) {
  QFrame* border = MakeModalFrame(parent, du.Rect(r.buttonX, r.buttonY, r.buttonW, r.buttonH));
  auto* edge = new QFrame(border);
  edge->setFrameStyle(QFrame::WinPanel | QFrame::Sunken);
  edge->setGeometry(border->rect().adjusted(kModalFrameInset + 1, kModalFrameInset + 1,
                                            -kModalFrameInset - 1, -kModalFrameInset - 1));
  auto* button = new QPushButton(QString::fromLatin1(r.text), edge);
  button->setStyleSheet(QStringLiteral("QPushButton { text-align: right; padding-right: 3px; }"));
  button->setGeometry(edge->rect().adjusted(2, 2, -2, -2));
  return button;
}

// "Formula to Use--->" and the label of the formula beside it.
QLabel* MakeFormulaName(QWidget* parent, const DialogUnits& du) {
  QFrame* captionBorder = MakeModalFrame(parent, du.Rect(126, 242, 65, 17));
  auto* caption = MakeSunkenLabel(
      captionBorder, QStringLiteral("Formula to Use--->"), Qt::AlignRight | Qt::AlignVCenter,
      captionBorder->rect().adjusted(kModalFrameInset, kModalFrameInset, -kModalFrameInset,
                                     -kModalFrameInset));
  caption->setFrameStyle(QFrame::WinPanel | QFrame::Sunken);

  QFrame* nameBorder = MakeModalFrame(parent, du.Rect(191, 242, 116, 17));
  auto* name = new QLabel(QStringLiteral("Hopalong Formula 1"), nameBorder);
  name->setFrameStyle(QFrame::WinPanel | QFrame::Sunken);
  name->setAlignment(Qt::AlignCenter);
  name->setGeometry(nameBorder->rect().adjusted(kModalFrameInset, kModalFrameInset,
                                                -kModalFrameInset, -kModalFrameInset));
  return name;
}

}  // namespace

CSettingsDlg::CSettingsDlg(QWidget* parent)
    : ExchangeDialog(parent), m_pickColor(PickWithColorDialog) {
  setWindowTitle(QStringLiteral("Settings"));
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
  // The layout's font is 8 point; the desktop's family is kept.
  QFont dialogFont = font();
  dialogFont.setPointSize(8);
  setFont(dialogFont);
  DialogUnits du(dialogFont);
  for (const EditRow& r : kEditRows) du.Fit(dialogFont, QString::fromLatin1(r.label), r.labelW, 6);
  for (const ColorRow& r : kColorRows)
    du.Fit(dialogFont, QString::fromLatin1(r.text), r.buttonW, 22);
  du.Fit(dialogFont, QStringLiteral("Formula to Use--->"), 65, 14);
  du.Fit(dialogFont, QStringLiteral("Change Formula"), 74, 12);
  du.Fit(dialogFont,
         QString::fromLatin1(kLongestPlotModeName.data(),
                             static_cast<int>(kLongestPlotModeName.size())),
         80, 30);
  setFixedSize(du.X(328), du.Y(308));

  // The controls are made in tab order.
  auto* ok = new QPushButton(QStringLiteral("OK"), this);
  ok->setGeometry(du.Rect(267, 6, 50, 14));
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &CSettingsDlg::accept);
  RegisterControl(kIdOk, ok);
  auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
  cancel->setGeometry(du.Rect(267, 23, 50, 14));
  connect(cancel, &QPushButton::clicked, this, &CSettingsDlg::reject);
  RegisterControl(kIdCancel, cancel);

  int row = 0;
  for (const EditRow& r : kEditRows) {
    // Rows 1 to 9 centre their label text vertically, the others do not.
    const Qt::Alignment align = Qt::AlignRight | (row < 9 ? Qt::AlignVCenter : Qt::AlignTop);
    MakeSunkenLabel(this, QString::fromLatin1(r.label), align,
                    du.Rect(r.labelX, r.labelY, r.labelW, r.labelH));
    auto* edit = new QLineEdit(this);
    edit->setGeometry(du.Rect(r.editX, r.editY, r.editW, r.editH));
    RegisterControl(r.editId, edit);
    ++row;
  }

  const std::array<void (CSettingsDlg::*)(), 4> handlers = {
      &CSettingsDlg::OnColor1, &CSettingsDlg::OnColor2, &CSettingsDlg::OnColor3,
      &CSettingsDlg::OnColor4};
  for (std::size_t i = 0; i < 4; ++i) {
    const ColorRow& r = kColorRows[i];
    QPushButton* button = MakeColorButton(this, du, r);
    connect(button, &QPushButton::clicked, this, handlers[i]);
    RegisterControl(r.buttonId, button);
    auto* frame = new SwatchFrame(this);
    frame->setGeometry(du.Rect(r.frameX, r.frameY, r.frameW, r.frameH));
    RegisterControl(r.frameId, frame);
  }

  MakePlotModeList(du.Rect(167, 177, 80, 12), du.Rect(167, 190, 80, 12));

  auto* change = new QPushButton(QStringLiteral("Change Formula"), this);
  change->setGeometry(du.Rect(212, 231, 74, 11));
  connect(change, &QPushButton::clicked, this, &CSettingsDlg::OnChangeFormula);
  RegisterControl(kIdChangeFormula, change);

  m_formulaName = MakeFormulaName(this, du);
  RegisterControl(kIdFormulaName, m_formulaName);
}

void CSettingsDlg::MakePlotModeList(const QRect& captionRect, const QRect& listRect) {
  auto* plotCaption = new QLabel(QStringLiteral("Pixel Plot Mode"), this);
  plotCaption->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  plotCaption->setAlignment(Qt::AlignCenter);
  plotCaption->setGeometry(captionRect);

  m_plotModeList = new QComboBox(this);
  m_plotModeList->setEditable(false);
  for (const PlotModeRow& mode : kPlotModeTable) {
    m_plotModeList->addItem(
        QString::fromLatin1(mode.name.data(), static_cast<int>(mode.name.size())));
  }
  m_plotModeList->setMaxVisibleItems(static_cast<int>(kPlotModeCount));
  {
    // The height in the layout includes the dropped list; the closed list
    // takes the height it needs.
    const QRect& r = listRect;
    m_plotModeList->setGeometry(r.x(), r.y(), r.width(),
                                std::max(r.height(), m_plotModeList->sizeHint().height()));
  }
  RegisterControl(kIdPlotMode, m_plotModeList);
}

CSettingsDlg::~CSettingsDlg() = default;

QColor CSettingsDlg::ColorFromColorref(Colorref color) {
  return QColor(static_cast<int>(RedOf(color)), static_cast<int>(GreenOf(color)),
                static_cast<int>(BlueOf(color)));
}

Colorref CSettingsDlg::ColorrefFromColor(const QColor& color) {
  const QRgb rgb = color.rgb();
  return RgbOf(static_cast<unsigned>(qRed(rgb)), static_cast<unsigned>(qGreen(rgb)),
               static_cast<unsigned>(qBlue(rgb)));
}

QLineEdit* CSettingsDlg::Edit(int id) const { return static_cast<QLineEdit*>(GetDlgItem(id)); }

void CSettingsDlg::ExchangeParameter(DataExchange& dx, int id, double& value) {
  QLineEdit* edit = Edit(id);
  // A field greyed out for the formula is checked like the others; its
  // message says which field it is and how to reach it.
  if (dx.SaveAndValidate() && !edit->isEnabledTo(this)) {
    const QString name = QString(QLatin1Char(static_cast<char>('A' + (id - kIdEditA))));
    dx.SetFailureNote(
        QStringLiteral("The field is %1, greyed out for %2: Change Formula reaches a formula that "
                       "uses %1 and enables it.")
            .arg(name, m_formulaName->text()));
  }
  DDX_Text(dx, edit, value);
  DDV_MinMaxDouble(dx, value, -kSettingsNumberLimit, kSettingsNumberLimit);
  dx.SetFailureNote(QString());
}

void CSettingsDlg::DoDataExchange(DataExchange& dx) {
  ExchangeParameter(dx, kIdEditA, m_a);
  ExchangeParameter(dx, kIdEditB, m_b);
  ExchangeParameter(dx, kIdEditC, m_c);
  ExchangeParameter(dx, kIdEditD, m_d);
  ExchangeParameter(dx, kIdEditE, m_e);
  DDX_Text(dx, Edit(kIdEditRotation), m_rotation);
  DDV_MinMaxDouble(dx, m_rotation, -kSettingsNumberLimit, kSettingsNumberLimit);
  DDX_Text(dx, Edit(kIdEditInitialX), m_initialX);
  DDV_MinMaxDouble(dx, m_initialX, -kSettingsNumberLimit, kSettingsNumberLimit);
  DDX_Text(dx, Edit(kIdEditInitialY), m_initialY);
  DDV_MinMaxDouble(dx, m_initialY, -kSettingsNumberLimit, kSettingsNumberLimit);
  DDX_Text(dx, Edit(kIdEditIterations), m_iterations);
  // The dialog's own ranges: a file may hold more (many hits, a poster), and
  // such a document is refused on OK until the field is brought in; Export
  // PNG at Size, plivet-render and the orbits make the large pictures.
  DDV_MinMaxInt(dx, m_iterations, kSettingsIterationsRange.minimum,
                kSettingsIterationsRange.maximum);
  DDX_Text(dx, Edit(kIdEditTop), m_top);
  DDV_MinMaxDouble(dx, m_top, -kSettingsNumberLimit, kSettingsNumberLimit);
  DDX_Text(dx, Edit(kIdEditLeft), m_left);
  DDV_MinMaxDouble(dx, m_left, -kSettingsNumberLimit, kSettingsNumberLimit);
  DDX_Text(dx, Edit(kIdEditBottom), m_bottom);
  DDV_MinMaxDouble(dx, m_bottom, -kSettingsNumberLimit, kSettingsNumberLimit);
  DDX_Text(dx, Edit(kIdEditRight), m_right);
  DDV_MinMaxDouble(dx, m_right, -kSettingsNumberLimit, kSettingsNumberLimit);
  DDX_CBString(dx, m_plotModeList, m_plotMode);
  DDV_MaxChars(dx, m_plotMode, static_cast<int>(kLongestPlotModeName.size()));
  DDX_Text(dx, Edit(kIdEditWidth), m_width);
  DDV_MinMaxInt(dx, m_width, kSettingsSideRange.minimum, kSettingsSideRange.maximum);
  DDX_Text(dx, Edit(kIdEditHeight), m_height);
  DDV_MinMaxInt(dx, m_height, kSettingsSideRange.minimum, kSettingsSideRange.maximum);
}

bool CSettingsDlg::OnInitDialog() {
  ExchangeDialog::OnInitDialog();

  // The formula name: black on light blue.
  m_formulaBrush = QBrush(ColorFromColorref(0x00FFC0C0));
  QPalette palette = m_formulaName->palette();
  palette.setBrush(QPalette::Window, m_formulaBrush);
  palette.setColor(QPalette::WindowText, Qt::black);
  m_formulaName->setPalette(palette);
  m_formulaName->setAutoFillBackground(true);

  const std::array<int, 4> frames = {kIdFrame1, kIdFrame2, kIdFrame3, kIdFrame4};
  for (std::size_t i = 0; i < 4; ++i) {
    const QWidget* frame = GetDlgItem(frames[i]);
    const QPoint topLeft = frame->mapTo(this, QPoint(0, 0));
    // Inside the outline: left + 5, top + 9, right - 4, bottom - 4, with the
    // right and bottom edges exclusive.
    const int left = topLeft.x() + 5;
    const int top = topLeft.y() + 9;
    const int right = topLeft.x() + frame->width() - 4;
    const int bottom = topLeft.y() + frame->height() - 4;
    m_swatchRects[i] = QRect(left, top, right - left, bottom - top);
  }

  MatchFormula();
  return true;
}

void CSettingsDlg::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const std::array<Colorref, 4> colors = {m_color1, m_color2, m_color3, m_color4};
  for (std::size_t i = 0; i < 4; ++i) {
    painter.fillRect(m_swatchRects[i], ColorFromColorref(colors[i]));
  }
}

void CSettingsDlg::PickColor(Colorref& color, int swatch) {
  if (const std::optional<QColor> picked = m_pickColor(this, ColorFromColorref(color))) {
    color = ColorrefFromColor(*picked);
  }
  repaint(m_swatchRects[static_cast<std::size_t>(swatch)]);
}

void CSettingsDlg::OnColor1() { PickColor(m_color1, 0); }
void CSettingsDlg::OnColor2() { PickColor(m_color2, 1); }
void CSettingsDlg::OnColor3() { PickColor(m_color3, 2); }
void CSettingsDlg::OnColor4() { PickColor(m_color4, 3); }

void CSettingsDlg::ShowFormula(int id) {
  const FormulaRow& row = kFormulas[static_cast<std::size_t>(id - 1)];
  for (int i = 0; i < 5; ++i) {
    GetDlgItem(kIdEditA + i)->setEnabled(row.reads[static_cast<std::size_t>(i)]);
  }
  m_formulaName->setText(QString::fromLatin1(row.label.data(), static_cast<int>(row.label.size())));
}

void CSettingsDlg::MatchFormula() {
  // A name that matches no label changes nothing: the field keeps its first
  // text, all five edits stay enabled, and m_formulaId keeps 0, so that the
  // first press of "Change Formula" shows formula 1.
  for (const FormulaRow& row : kFormulas) {
    if (m_formula == row.label) {
      m_formulaId = row.id;
      ShowFormula(row.id);
    }
  }
}

void CSettingsDlg::OnChangeFormula() {
  ++m_formulaId;
  if (m_formulaId == kFormulaCount + 1) m_formulaId = 1;
  if (m_formulaId < 1 || m_formulaId > kFormulaCount) return;
  m_formula = std::string(FormulaLabel(m_formulaId));
  ShowFormula(m_formulaId);
}
