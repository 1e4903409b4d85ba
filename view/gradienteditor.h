// The gradient editor of the Tone panel: a palette's colours as a strip, its
// stops as markers under it. A marker is picked with a click and moved by
// dragging it (never past its neighbours); a double-click on the strip adds
// a stop there, of the colour the palette has there; Delete removes the
// picked stop (a palette keeps at least two). The picked stop's colour is
// chosen with the colour dialog (a double-click on its marker, or
// ChooseColour) and its position can be typed.
//
// A palette of many stops (a published map) or a GIMP gradient is shown
// whole instead (ShowWhole): its strip, and for a gradient its segments'
// ends and middles as markers, nothing to pick. A double-click (or Enter)
// asks to edit it (editRequested); the panel then hands the editor a few
// stops that give the same colours.
#pragma once

#include <QWidget>
#include <optional>
#include <vector>

#include "engine/palette.h"

class PlatformDialogs;
class QPainter;

class CGradientEditor : public QWidget {
  Q_OBJECT

 public:
  explicit CGradientEditor(QWidget* parent = nullptr);

  // The colour dialog comes through `dialogs` (tests put theirs in); none:
  // no colour can be chosen.
  void SetDialogs(PlatformDialogs* dialogs) { m_dialogs = dialogs; }

  // Shows `stops` (a palette's, in order), without emitting anything. The
  // picked stop stays picked when there is still one of its index.
  void SetStops(std::vector<PaletteStop> stops);
  const std::vector<PaletteStop>& Stops() const { return m_stops; }
  // Shows `palette` whole, with no stops to edit, without emitting
  // anything; SetStops ends it.
  void ShowWhole(const Palette& palette);
  // The palette shown whole; nothing while stops are shown.
  const std::optional<Palette>& Whole() const { return m_whole; }
  // The index of the picked stop; -1 when none is.
  int Selected() const { return m_selected; }
  void Select(int index);

  // The edits, as the mouse and keys make them; each emits stopsEdited.
  // AddStop adds a stop at `position`, of the colour there, and picks it;
  // false when the palette has all the stops it may have.
  bool AddStop(double position);
  // Removes the picked stop; false when none is picked or only two are left.
  bool RemoveSelected();
  // Moves the picked stop to `position`, kept between its neighbours.
  void MoveSelected(double position);
  // Asks for the picked stop's colour; false when the user cancelled.
  bool ChooseColour();

  // Where on the widget a position is (x of the strip), and back.
  int XOf(double position) const;
  double PositionAt(int x) const;
  // The height of the strip; the markers are drawn below it.
  static constexpr int kStripHeight = 24;
  static constexpr int kMarkerHeight = 12;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 signals:
  // The user changed the stops: `stops` is Stops(), a valid palette.
  void stopsEdited(const std::vector<PaletteStop>& stops);
  // Another stop (or none) is picked.
  void selectionChanged(int index);
  // The user asked to edit the palette shown whole.
  void editRequested();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  // The stop whose marker is under x (the nearest within a few pixels), or -1.
  int MarkerAt(int x) const;
  bool OnMarkers(int y) const;
  void Edited();

  void PaintWholeMarkers(QPainter& painter);

  std::vector<PaletteStop> m_stops;
  std::optional<Palette> m_whole;
  int m_selected = -1;
  bool m_dragging = false;
  PlatformDialogs* m_dialogs = nullptr;
};
