/*
 * Shows a status bar as a row of sunken panes. SetIndicators builds a label for each id and
 * records it in `m_panes`; the other methods reach the labels there or through `m_message`, the
 * first one with id 0. When no id is 0, SetMessage does nothing and Message gives an empty string.
 */
#include "framework/classicstatusbar.h"

#include <QFontMetrics>
#include <QLabel>
#include <QPainter>

#include "framework/classicmenustyle.h"

CClassicStatusBar::CClassicStatusBar(QWidget* parent) : QStatusBar(parent) {
  setSizeGripEnabled(true);
}

bool CClassicStatusBar::SetIndicators(const std::vector<int>& ids,
                                      const std::vector<QString>& texts) {
  if (ids.size() != texts.size()) return false;
  for (const PaneInfo& pane : m_panes) {
    // removeWidget only takes the label off the bar, so it is deleted separately; pointers got
    // earlier from PaneById are invalid after this.
    removeWidget(pane.label);
    delete pane.label;
  }
  m_panes.clear();
  m_message = nullptr;

  for (std::size_t i = 0; i < ids.size(); ++i) {
    auto* label = new QLabel(texts[i], this);
    label->setFrameStyle(QFrame::NoFrame);
    label->setContentsMargins(3, 1, 3, 1);
    if (ids[i] == 0) {
      label->setTextFormat(Qt::PlainText);
      label->setMinimumWidth(1);
      // Ignored lets the label be narrower than its text, so a long message doesn't force the
      // window wider.
      label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
      addWidget(label, 1);
      if (m_message == nullptr) m_message = label;
    } else {
      label->setAlignment(Qt::AlignCenter);
      // Wide enough for the text with a little room, as the classic panes.
      label->setFixedWidth(QFontMetrics(label->font()).horizontalAdvance(texts[i]) + 14);
      label->setEnabled(false);
      addPermanentWidget(label);
    }
    m_panes.push_back({ids[i], label});
  }
  return true;
}

void CClassicStatusBar::SetMessage(const QString& text) {
  if (m_message != nullptr) m_message->setText(text);
}

QString CClassicStatusBar::Message() const {
  return m_message != nullptr ? m_message->text() : QString();
}

QLabel* CClassicStatusBar::PaneById(int id) const {
  for (const PaneInfo& pane : m_panes) {
    if (pane.id == id) return pane.label;
  }
  return nullptr;
}

void CClassicStatusBar::paintEvent(QPaintEvent* event) {
  QStatusBar::paintEvent(event);
  QPainter painter(this);
  for (const PaneInfo& pane : m_panes) {
    if (!pane.label->isVisible()) continue;
    // The edge lies one pixel outside the label, which paints over its own area. Dark at the top
    // left and light at the bottom right look sunken.
    ClassicMenuStyle::DrawEdge(&painter, pane.label->geometry().adjusted(-1, -1, 1, 1),
                               ClassicMenuStyle::Shadow3d(), ClassicMenuStyle::Highlight3d());
  }
}
