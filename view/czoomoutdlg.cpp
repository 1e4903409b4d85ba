#include "view/czoomoutdlg.h"

namespace {
const CConfirmDlg::Template kTemplate = {
    "Zoom Out?", "Do you want to Zoom OUT to these coordinates?",
    314,         206,  // size
    131,         163,
    131,         180,               // Yes, No
    88,          {13, 40, 67, 94},  // edge labels: x; y of top, left, bottom, right
    17,          116,               // group box
    27,          124,               // prompt
};
}  // namespace

CZoomOutDlg::CZoomOutDlg(QWidget* parent) : CConfirmDlg(kTemplate, parent) {}
