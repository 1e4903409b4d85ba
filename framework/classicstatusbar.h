// A status bar of the classic kind: a stretching message pane on the left
// and fixed indicator panes on the right, each sunken. The message pane
// shows what the frame puts there (the idle text, a command's prompt); the
// indicators show their text greyed while their key state is off.
#pragma once

#include <QStatusBar>
#include <QString>
#include <vector>

class QLabel;

class CClassicStatusBar : public QStatusBar {
  Q_OBJECT

 public:
  explicit CClassicStatusBar(QWidget* parent = nullptr);

  // One pane per entry: id 0 is the message pane, any other id an indicator
  // showing `texts` at the same position. Replaces earlier panes.
  bool SetIndicators(const std::vector<int>& ids, const std::vector<QString>& texts);

  void SetMessage(const QString& text);
  QString Message() const;

  int PaneCount() const { return static_cast<int>(m_panes.size()); }
  int PaneId(int index) const { return m_panes.at(static_cast<std::size_t>(index)).id; }
  QLabel* Pane(int index) const { return m_panes.at(static_cast<std::size_t>(index)).label; }
  QLabel* PaneById(int id) const;

 protected:
  // Each pane gets the sunken one-pixel edge of the classic status bar.
  void paintEvent(QPaintEvent* event) override;

 private:
  struct PaneInfo {
    int id;
    QLabel* label;
  };
  std::vector<PaneInfo> m_panes;
  QLabel* m_message = nullptr;
};
