// The "Settings" dialog: every field of a parameter set, edited at once.
// Numbers are typed and checked when OK is pressed, colours are picked with
// the colour picker and shown as swatches, the plot mode is chosen from a
// list and the formula is stepped through with "Change Formula".
#pragma once

#include <QBrush>
#include <QColor>
#include <QRect>

#include <array>
#include <functional>
#include <optional>
#include <string>

#include "framework/dataexchange.h"
#include "engine/parameterset.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

class CSettingsDlg : public ExchangeDialog, public ParameterSet {
  Q_OBJECT

 public:
  // Control ids, as the layout numbers them.
  enum ControlId {
    kIdOk = 1,
    kIdCancel = 2,
    kIdEditA = 1000,
    kIdEditB = 1001,
    kIdEditC = 1002,
    kIdEditD = 1003,
    kIdEditE = 1004,
    kIdEditRotation = 1005,
    kIdEditInitialX = 1006,
    kIdEditInitialY = 1007,
    kIdEditIterations = 1008,
    kIdEditTop = 1009,
    kIdEditLeft = 1010,
    kIdEditBottom = 1011,
    kIdEditRight = 1012,
    kIdEditWidth = 1013,
    kIdEditHeight = 1014,
    kIdFrame1 = 1015,
    kIdColor1 = 1016,
    kIdFrame2 = 1017,
    kIdColor2 = 1018,
    kIdFrame3 = 1019,
    kIdColor3 = 1020,
    kIdFrame4 = 1021,
    kIdColor4 = 1022,
    kIdPlotMode = 1023,
    kIdFormulaName = 1025,
    kIdChangeFormula = 1026,
  };

  // Asks for a colour, starting from `initial`; nothing when cancelled.
  using ColorPicker = std::function<std::optional<QColor>(QWidget* parent, const QColor& initial)>;

  explicit CSettingsDlg(QWidget* parent = nullptr);
  ~CSettingsDlg() override;

  // COLORREF 0x00BBGGRR and back.
  static QColor ColorFromColorref(Colorref color);
  static Colorref ColorrefFromColor(const QColor& color);

  // The button handlers.
  void OnColor1();
  void OnColor2();
  void OnColor3();
  void OnColor4();
  void OnChangeFormula();

  // The picker the colour buttons open; QColorDialog unless replaced.
  ColorPicker m_pickColor;

  // The fields edited (m_a, m_plotMode, m_width, ...) are those of the
  // ParameterSet the dialog is; it leaves the others as they are.
  QBrush m_formulaBrush;
  int m_formulaId = 0;
  // Where swatches 1 to 4 are painted, in dialog coordinates.
  std::array<QRect, 4> m_swatchRects;

 protected:
  void DoDataExchange(DataExchange& dx) override;
  bool OnInitDialog() override;
  void paintEvent(QPaintEvent* event) override;

 private:
  QLineEdit* Edit(int id) const;
  // One of the parameters A to E, in the range -1000 to 1000 while its edit
  // is enabled.
  void ExchangeParameter(DataExchange& dx, int id, double& value);
  void PickColor(Colorref& color, int swatch);
  // Enables edits A to E as formula `id` reads them and shows its label.
  void ShowFormula(int id);
  void MatchFormula();
  // The caption "Pixel Plot Mode" and the list of plot modes under it, at
  // their places in the dialog.
  void MakePlotModeList(const QRect& captionRect, const QRect& listRect);

  QComboBox* m_plotModeList = nullptr;
  QLabel* m_formulaName = nullptr;
};
