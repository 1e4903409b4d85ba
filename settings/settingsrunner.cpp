/*
 * Copies a parameter set into a modal dialog, writes it back only on OK, and records where the
 * dialog stood when it closed.
 */
#include "settings/settingsrunner.h"

#include "engine/parameterset.h"
#include "settings/csettingsdlg.h"

namespace {
QRect g_lastFrame;
}

QRect LastSettingsDialogFrame() { return g_lastFrame; }

bool RunSettingsDialog(QWidget* parent, ParameterSet& p) {
  CSettingsDlg dlg(parent);
  static_cast<ParameterSet&>(dlg) = p;
  const int result = dlg.exec();
  g_lastFrame = dlg.frameGeometry();
  if (result != QDialog::Accepted) return false;
  p = dlg;
  return true;
}
