#include "view/czoomindlg.h"

namespace {
const CConfirmDlg::Template kTemplate = {
    "Zoom In?", "Do you want to Zoom IN with these coordinates?",
    294,        190,  // size
    121,        155,
    121,        172,              // Yes, No
    78,         {5, 32, 59, 86},  // edge labels: x; y of top, left, bottom, right
    7,          108,              // group box
    17,         116,              // prompt
};
}  // namespace

CZoomInDlg::CZoomInDlg(QWidget* parent) : CConfirmDlg(kTemplate, parent) {}
