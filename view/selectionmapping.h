// From mouse positions to world coordinates, and the three proposals built
// from them: zoom in on a rectangle, zoom out about the centre, recentre on a
// point. Plain arithmetic on the document's world window, no Qt.
//
// Every formula keeps its operations in the order written here: the
// proposals shown to the user and written into the document must be the
// exact doubles these expressions give.
#pragma once

#include <algorithm>

// The world window and image geometry a gesture works with, read once when
// the mouse handler starts, before any dialog is shown.
struct SelectionWindow {
  double left = 0.0;    // L
  double bottom = 0.0;  // B
  double dx = 0.0;      // R - L
  double dy = 0.0;      // T - B
  double w1 = 0.0;      // width - 1
  double h1 = 0.0;      // height - 1
  int offsetX = 0;      // logical x of image column 0
  int offsetY = 0;      // logical y of image row 0
};

inline SelectionWindow MakeSelectionWindow(double top, double left, double bottom, double right,
                                           int width, int height, int offsetX, int offsetY) {
  SelectionWindow w;
  w.left = left;
  w.bottom = bottom;
  w.dx = right - left;
  w.dy = top - bottom;
  w.w1 = static_cast<double>(width - 1);
  w.h1 = static_cast<double>(height - 1);
  w.offsetX = offsetX;
  w.offsetY = offsetY;
  return w;
}

// World x of logical x: the x at which image column (px - offsetX) begins.
// Column 0 gives L and column width-1 gives R; positions in the margins
// extrapolate along the same line.
inline double SelectionWorldX(const SelectionWindow& w, int px) {
  return (static_cast<double>(px - w.offsetX) * w.dx) / w.w1 + w.left;
}

// World y of logical y: row 0 gives T, row height-1 gives B.
inline double SelectionWorldY(const SelectionWindow& w, int py) {
  return (1.0 - static_cast<double>(py - w.offsetY) / w.h1) * w.dy + w.bottom;
}

// Four proposed edges of the world window.
struct EdgeProposal {
  double top = 0.0;
  double left = 0.0;
  double bottom = 0.0;
  double right = 0.0;
};

// A drag is large enough to zoom in on when it spans at least two pixels on
// each axis.
inline bool IsZoomSelection(int anchorX, int anchorY, int currentX, int currentY) {
  const int spanX = anchorX > currentX ? anchorX - currentX : currentX - anchorX;
  const int spanY = anchorY > currentY ? anchorY - currentY : currentY - anchorY;
  return spanX > 1 && spanY > 1;
}

// The rectangle between the two corners becomes the window, whichever way it
// was dragged; a smaller logical y is higher on the screen and gives the top.
inline EdgeProposal ZoomInProposal(const SelectionWindow& w, int anchorX, int anchorY, int currentX,
                                   int currentY) {
  EdgeProposal p;
  p.left = SelectionWorldX(w, std::min(anchorX, currentX));
  p.right = SelectionWorldX(w, std::max(anchorX, currentX));
  p.top = SelectionWorldY(w, std::min(anchorY, currentY));
  p.bottom = SelectionWorldY(w, std::max(anchorY, currentY));
  return p;
}

// Width and height double about the unchanged centre.
inline EdgeProposal ZoomOutProposal(double top, double left, double bottom, double right) {
  const double halfY = (top - bottom) / 2.0;
  const double halfX = (right - left) / 2.0;
  EdgeProposal p;
  p.top = top + halfY;
  p.bottom = bottom - halfY;
  p.right = right + halfX;
  p.left = left - halfX;
  return p;
}

// The clicked point becomes the centre; width and height stay.
inline EdgeProposal RecenterProposal(const SelectionWindow& w, int px, int py) {
  const double cx = SelectionWorldX(w, px);
  const double cy = SelectionWorldY(w, py);
  EdgeProposal p;
  p.top = 0.5 * w.dy + cy;
  p.bottom = cy - 0.5 * w.dy;
  p.left = cx - 0.5 * w.dx;
  p.right = 0.5 * w.dx + cx;
  return p;
}

// The wheel: the window halved (factor 0.5) or doubled (factor 2) about the
// world point under the pointer, which stays where it is on the screen:
// every edge moves to that point plus `factor` times its distance from it.
inline EdgeProposal WheelProposal(const SelectionWindow& w, int px, int py, double factor) {
  const double cx = SelectionWorldX(w, px);
  const double cy = SelectionWorldY(w, py);
  const double top = w.bottom + w.dy;
  const double right = w.left + w.dx;
  EdgeProposal p;
  p.top = cy + (top - cy) * factor;
  p.bottom = cy + (w.bottom - cy) * factor;
  p.left = cx + (w.left - cx) * factor;
  p.right = cx + (right - cx) * factor;
  return p;
}
