// Placeholder until the settings dialog lands.
#include "settingsrunner.h"

bool RunSettingsDialog(QWidget*, ParameterSet&) { return false; }
