// The "Recenter?" dialog: the world window moved to the clicked centre.
#pragma once

#include "view/cconfirmdlg.h"

class CRecenterDlg : public CConfirmDlg {
  Q_OBJECT

 public:
  explicit CRecenterDlg(QWidget* parent = nullptr);
};
