// The "Zoom In?" dialog: the dragged rectangle as the new world window.
#pragma once

#include "view/cconfirmdlg.h"

class CZoomInDlg : public CConfirmDlg {
  Q_OBJECT

 public:
  explicit CZoomInDlg(QWidget* parent = nullptr);
};
