// Where the main window goes on the desktop. It starts maximised, as it
// always has; its normal (unmaximised) geometry is the one it had when it
// last closed, as long as that still fits on one of the screens, and
// otherwise a window of three quarters of the current screen, centred.
#pragma once

#include <QList>
#include <QRect>

namespace window_placement {

// The settings keys: the normal geometry and whether the status bar shows.
inline constexpr const char* kGeometryKey = "Window/NormalGeometry";
inline constexpr const char* kStatusBarKey = "Window/StatusBar";

// Three quarters of `available` in each direction, centred in it.
QRect DefaultGeometry(const QRect& available);

// `saved` when it is a real window whose title bar lies on one of the
// `screens` (available geometries) and which fits on that screen; otherwise
// DefaultGeometry(current).
QRect ChooseGeometry(const QRect& saved, const QList<QRect>& screens, const QRect& current);

}  // namespace window_placement
