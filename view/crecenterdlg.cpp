#include "view/crecenterdlg.h"

namespace {
const CConfirmDlg::Template kTemplate = {
    "Recenter?", "Do you want to Recenter with these coordinates?",
    299,         201,  // size
    123,         159,
    123,         176,              // Yes, No
    80,          {9, 36, 63, 90},  // edge labels: x; y of top, left, bottom, right
    9,           112,              // group box
    19,          120,              // prompt
};
}  // namespace

CRecenterDlg::CRecenterDlg(QWidget* parent) : CConfirmDlg(kTemplate, parent) {}
