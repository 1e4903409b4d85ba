// The "Zoom Out?" dialog: the world window doubled about its centre.
#pragma once

#include "view/cconfirmdlg.h"

class CZoomOutDlg : public CConfirmDlg {
  Q_OBJECT

 public:
  explicit CZoomOutDlg(QWidget* parent = nullptr);
};
