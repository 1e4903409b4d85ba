/*
 * Copies the parameters into the dialog and back out only after it is accepted.
 */
#include "settings/settingsrunner.h"

#include "engine/parameterset.h"
#include "settings/csettingsdlg.h"

bool RunSettingsDialog(QWidget* parent, ParameterSet& p) {
  CSettingsDlg dlg(parent);
  static_cast<ParameterSet&>(dlg) = p;
  if (dlg.exec() != QDialog::Accepted) return false;
  p = dlg;
  return true;
}
