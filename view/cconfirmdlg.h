// Common base of the three confirmation dialogs of zoom in, zoom out and
// recentre: four proposed edges of the world window and the question whether
// to use them. "Yes" (the default button, so also Enter) accepts; "No", Esc
// and the close button refuse.
#pragma once

#include <QDialog>
#include <QString>

class QLabel;
class QPushButton;

class CConfirmDlg : public QDialog {
  Q_OBJECT

 public:
  // Geometry of one dialog, in dialog units of its 8-point font.
  struct Template {
    const char* caption;
    const char* prompt;
    int width, height;
    int yesX, yesY, noX, noY;
    int edgeX;     // the four edge labels share x and size
    int edgeY[4];  // top, left, bottom, right
    int groupX, groupY;
    int promptX, promptY;
  };

  // Filled in by the view before the dialog is shown.
  double m_newTop = 0.0;
  double m_newLeft = 0.0;
  double m_newBottom = 0.0;
  double m_newRight = 0.0;

  // Shows the dialog modally; returns QDialog::Accepted only for "Yes".
  int DoModal() { return exec(); }

  // "%.5f" with printf rules in the C locale, whatever the user's locale:
  // fixed notation, five digits after the point, the sign kept for values
  // that round to zero ("-0.00000").
  static QString FormatEdge(const char* label, double value);

  // The controls, for tests and screenshots.
  QLabel* EdgeLabel(int i) const { return m_edges[i]; }
  QLabel* PromptLabel() const { return m_prompt; }
  QPushButton* YesButton() const { return m_yes; }
  QPushButton* NoButton() const { return m_no; }

 protected:
  CConfirmDlg(const Template& layout, QWidget* parent);

  // Puts the four formatted edges into their labels, in the order top, left,
  // bottom, right, and gives "Yes" the focus. Runs each time the dialog is
  // shown, so that the labels show the members as they are then.
  virtual void OnInitDialog();
  void showEvent(QShowEvent* event) override;

 private:
  QLabel* m_edges[4];
  QLabel* m_prompt;
  QPushButton* m_yes;
  QPushButton* m_no;
};
