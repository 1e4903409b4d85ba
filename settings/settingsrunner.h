// Runs the modal settings dialog on a parameter set.
#pragma once

class QWidget;
struct ParameterSet;

// Returns true when the user pressed OK and every field passed its check;
// `p` then holds the accepted values. Returns false for Cancel, Esc or the
// close button, and leaves `p` as it was.
bool RunSettingsDialog(QWidget* parent, ParameterSet& p);
