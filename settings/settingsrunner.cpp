#include "settings/settingsrunner.h"

#include "engine/parameterset.h"
#include "settings/csettingsdlg.h"

bool RunSettingsDialog(QWidget* parent, ParameterSet& p) {
  CSettingsDlg dlg(parent);
  dlg.m_a = p.m_a;
  dlg.m_b = p.m_b;
  dlg.m_c = p.m_c;
  dlg.m_d = p.m_d;
  dlg.m_e = p.m_e;
  dlg.m_rotation = p.m_rotation;
  dlg.m_initialX = p.m_initialX;
  dlg.m_initialY = p.m_initialY;
  dlg.m_iterations = p.m_iterations;
  dlg.m_top = p.m_top;
  dlg.m_left = p.m_left;
  dlg.m_bottom = p.m_bottom;
  dlg.m_right = p.m_right;
  dlg.m_color1 = p.m_color1;
  dlg.m_color2 = p.m_color2;
  dlg.m_color3 = p.m_color3;
  dlg.m_color4 = p.m_color4;
  dlg.m_plotMode = p.m_plotMode;
  dlg.m_width = p.m_width;
  dlg.m_height = p.m_height;
  dlg.m_formula = p.m_formula;

  if (dlg.exec() != QDialog::Accepted) return false;

  p.m_a = dlg.m_a;
  p.m_b = dlg.m_b;
  p.m_c = dlg.m_c;
  p.m_d = dlg.m_d;
  p.m_e = dlg.m_e;
  p.m_rotation = dlg.m_rotation;
  p.m_initialX = dlg.m_initialX;
  p.m_initialY = dlg.m_initialY;
  p.m_iterations = dlg.m_iterations;
  p.m_top = dlg.m_top;
  p.m_left = dlg.m_left;
  p.m_bottom = dlg.m_bottom;
  p.m_right = dlg.m_right;
  p.m_color1 = dlg.m_color1;
  p.m_color2 = dlg.m_color2;
  p.m_color3 = dlg.m_color3;
  p.m_color4 = dlg.m_color4;
  p.m_plotMode = dlg.m_plotMode;
  p.m_width = dlg.m_width;
  p.m_height = dlg.m_height;
  p.m_formula = dlg.m_formula;
  return true;
}
