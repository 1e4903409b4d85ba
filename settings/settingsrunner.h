// Runs the modal settings dialog on a parameter set.
#pragma once

#include <QRect>

class QWidget;
struct ParameterSet;

// Returns true when the user pressed OK and every field passed its check;
// `p` then holds the accepted values. Returns false for Cancel, Esc or the
// close button, and leaves `p` as it was.
bool RunSettingsDialog(QWidget* parent, ParameterSet& p);

// Where the dialog stood on the screen (its frame, in global coordinates)
// when it last closed; empty before it first closes. The window behind it
// repaints that part from its buffer, as a classic desktop repaints what a
// closed dialog uncovers.
QRect LastSettingsDialogFrame();
