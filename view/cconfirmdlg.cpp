#include "view/cconfirmdlg.h"

#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <charconv>
#include <cmath>

namespace {

// Dialog units to pixels, the way dialog templates are scaled: a horizontal
// unit is a quarter of the font's average letter width, a vertical unit an
// eighth of its height.
class DialogUnits {
 public:
  explicit DialogUnits(const QFont& font) {
    const QFontMetrics fm(font);
    const int letters = fm.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    m_baseX = (letters / 26 + 1) / 2;
    m_baseY = fm.height();
    // A font without usable metrics: the classic 8-point base units.
    if (m_baseX <= 0) m_baseX = 6;
    if (m_baseY <= 0) m_baseY = 13;
  }
  int X(int dlu) const { return (dlu * m_baseX + 2) / 4; }
  int Y(int dlu) const { return (dlu * m_baseY + 4) / 8; }
  QRect Rect(int x, int y, int w, int h) const { return QRect(X(x), Y(y), X(w), Y(h)); }

 private:
  int m_baseX;
  int m_baseY;
};

constexpr int kButtonW = 50, kButtonH = 14;
constexpr int kEdgeW = 137, kEdgeH = 18;
constexpr int kGroupW = 280, kGroupH = 41;
constexpr int kPromptW = 260, kPromptH = 29;

}  // namespace

QString CConfirmDlg::FormatEdge(const char* label, double value) {
  // std::to_chars gives printf's "%.5f" and never looks at the locale. The
  // largest double needs 309 digits before the point.
  char digits[400];
  const auto result =
      std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed, 5);
  QString text = QString::fromLatin1(label);
  if (result.ec == std::errc()) text += QLatin1String(digits, result.ptr - digits);
  return text;
}

CConfirmDlg::CConfirmDlg(const Template& t, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint) {
  setWindowTitle(QString::fromLatin1(t.caption));
  setModal(true);
  setSizeGripEnabled(false);

  const DialogUnits du(font());
  setFixedSize(du.X(t.width), du.Y(t.height));

  m_yes = new QPushButton(tr("Yes"), this);
  m_yes->setGeometry(du.Rect(t.yesX, t.yesY, kButtonW, kButtonH));
  m_yes->setDefault(true);
  m_no = new QPushButton(tr("No"), this);
  m_no->setGeometry(du.Rect(t.noX, t.noY, kButtonW, kButtonH));
  connect(m_yes, &QPushButton::clicked, this, &QDialog::accept);
  connect(m_no, &QPushButton::clicked, this, &QDialog::reject);

  static const char* const kNames[4] = {"top", "left", "bottom", "right"};
  for (int i = 0; i < 4; ++i) {
    m_edges[i] = new QLabel(QStringLiteral("Static"), this);
    m_edges[i]->setObjectName(QString::fromLatin1(kNames[i]));
    m_edges[i]->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    m_edges[i]->setWordWrap(true);
    m_edges[i]->setGeometry(du.Rect(t.edgeX, t.edgeY[i], kEdgeW, kEdgeH));
  }

  auto* group = new QGroupBox(this);
  group->setGeometry(du.Rect(t.groupX, t.groupY, kGroupW, kGroupH));
  // The prompt is a sibling drawn over the group box, as in the template.
  m_prompt = new QLabel(QString::fromLatin1(t.prompt), this);
  m_prompt->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  m_prompt->setWordWrap(true);
  m_prompt->setGeometry(du.Rect(t.promptX, t.promptY, kPromptW, kPromptH));
  m_prompt->raise();

  // Tab order of the template: Yes, No.
  setTabOrder(m_yes, m_no);
}

void CConfirmDlg::OnInitDialog() {
  m_edges[0]->setText(FormatEdge("Top--->", m_newTop));
  m_edges[1]->setText(FormatEdge("Left--->", m_newLeft));
  m_edges[2]->setText(FormatEdge("Bottom--->", m_newBottom));
  m_edges[3]->setText(FormatEdge("Right--->", m_newRight));
  m_yes->setFocus(Qt::OtherFocusReason);
}

void CConfirmDlg::showEvent(QShowEvent* event) {
  if (!event->spontaneous()) OnInitDialog();
  QDialog::showEvent(event);
}
