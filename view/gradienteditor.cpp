/*
 * Shows a palette either as editable stops in m_stops or whole in m_whole; setting one empties the
 * other. Mouse and key events go through MarkerAt, Select and PositionAt to AddStop,
 * RemoveSelected, MoveSelected and ChooseColour, which change m_stops and finish in Edited, where
 * the widget is repainted and stopsEdited sent. The stops must stay sorted by position: AddStop
 * searches on that order and MoveSelected clamps to the neighbours to keep it. SetStops and
 * ShowWhole send no stopsEdited, so a listener can call them in answer to an edit without starting
 * a loop.
 */
#include "view/gradienteditor.h"

#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>
#include <string>

#include "framework/platformdialogs.h"
#include "view/palettestrip.h"

namespace {

// Room at each end for half a marker.
constexpr int kMargin = 6;
// A marker is found within this many pixels of the pointer.
constexpr int kGrab = 6;
// A moved or added stop's position is kept to four decimals, as a user
// would type it.
double Rounded(double position) {
  return std::clamp(std::round(position * 10000.0) / 10000.0, 0.0, 1.0);
}

const QString& EditTip() {
  static const QString tip = QStringLiteral(
      "Drag a stop to move it; double-click the strip to add a stop, a stop to "
      "choose its colour; Delete removes the picked stop.");
  return tip;
}

}  // namespace

CGradientEditor::CGradientEditor(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("gradientEditor"));
  setFocusPolicy(Qt::StrongFocus);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setToolTip(EditTip());
}

// The height is 24 + 12 + 4 = 40 pixels; the last 4 leave room below the markers for the thicker
// outline of the picked one.
QSize CGradientEditor::sizeHint() const { return {240, kStripHeight + kMarkerHeight + 4}; }
QSize CGradientEditor::minimumSizeHint() const { return {80, kStripHeight + kMarkerHeight + 4}; }

void CGradientEditor::SetStops(std::vector<PaletteStop> stops) {
  // A drag goes on while the stops shown are those it moves.
  if (stops.size() != m_stops.size() || m_whole) m_dragging = false;
  if (m_whole) {
    m_whole.reset();
    setToolTip(EditTip());
  }
  m_stops = std::move(stops);
  // An index past the new end is dropped, not moved to the last stop: with stop 4 of five picked,
  // a palette of three leaves none picked. This runs after m_stops is replaced, so a listener
  // already sees the new stops.
  if (m_selected >= static_cast<int>(m_stops.size())) {
    m_selected = -1;
    emit selectionChanged(m_selected);
  }
  update();
}

void CGradientEditor::ShowWhole(const Palette& palette) {
  m_dragging = false;
  // With no stops and nothing picked, MarkerAt finds nothing and the edits that need a picked stop
  // return early; only AddStop has to test m_whole itself.
  m_stops.clear();
  m_whole = palette;
  if (m_selected != -1) {
    m_selected = -1;
    emit selectionChanged(m_selected);
  }
  setToolTip(palette.IsGradient()
                 ? QStringLiteral("A GIMP gradient, kept as its segments: the markers are their "
                                  "ends and (hollow) their middles. Double-click to edit it as a "
                                  "few stops.")
                 : QStringLiteral("A palette of %1 stops, shown whole. Double-click to edit it "
                                  "as a few stops that give the same colours.")
                       .arg(palette.Stops().size()));
  update();
}

void CGradientEditor::Select(int index) {
  if (index < -1 || index >= static_cast<int>(m_stops.size())) index = -1;
  if (index == m_selected) return;
  m_selected = index;
  update();
  emit selectionChanged(m_selected);
}

// The inverse of PositionAt, to the nearest pixel. At a width of 240 the span is 227, so 0 maps to
// x = 6 and 1 to x = 233, the first and last pixel columns of the painted strip.
int CGradientEditor::XOf(double position) const {
  const int span = std::max(1, width() - 2 * kMargin - 1);
  return kMargin + static_cast<int>(std::lround(std::clamp(position, 0.0, 1.0) * span));
}

double CGradientEditor::PositionAt(int x) const {
  const int span = std::max(1, width() - 2 * kMargin - 1);
  return std::clamp(static_cast<double>(x - kMargin) / span, 0.0, 1.0);
}

bool CGradientEditor::AddStop(double position) {
  if (m_whole || m_stops.size() >= kMaxPaletteStops) return false;
  position = Rounded(position);
  // The colour is read before the stop goes in, so the new stop starts with what the strip already
  // shows there; if the stops make no palette it is black.
  std::string error;
  const std::optional<Palette> palette = Palette::Make(m_stops, error);
  const Colorref colour = palette ? palette->ColourAt(position) : 0;
  // After every stop at or before the position, so that a stop added where
  // two meet at an edge goes between them.
  const auto at =
      std::upper_bound(m_stops.begin(), m_stops.end(), position,
                       [](double p, const PaletteStop& stop) { return p < stop.position; });
  const int index = static_cast<int>(at - m_stops.begin());
  m_stops.insert(at, PaletteStop{position, colour});
  m_selected = index;
  emit selectionChanged(m_selected);
  Edited();
  return true;
}

bool CGradientEditor::RemoveSelected() {
  if (m_selected < 0 || m_stops.size() <= kMinPaletteStops) return false;
  m_stops.erase(m_stops.begin() + m_selected);
  // The index stays, so the stop after the removed one becomes the picked one; removing the last
  // of three (index 2) picks index 1. The signal goes out even when the number is unchanged,
  // because it now means another stop.
  m_selected = std::min(m_selected, static_cast<int>(m_stops.size()) - 1);
  emit selectionChanged(m_selected);
  Edited();
  return true;
}

void CGradientEditor::MoveSelected(double position) {
  if (m_selected < 0) return;
  const auto i = static_cast<std::size_t>(m_selected);
  const double low = i > 0 ? m_stops[i - 1].position : 0.0;
  const double high = i + 1 < m_stops.size() ? m_stops[i + 1].position : 1.0;
  // Rounding comes before the clamp, because a neighbour need not lie on four decimals. With the
  // left neighbour at 1/3, a move to 0.33334 rounds to 0.3333, just below it, and the clamp brings
  // it back to 1/3. Stops may meet but not change order.
  const double moved = std::clamp(Rounded(position), low, high);
  if (moved == m_stops[i].position) return;
  m_stops[i].position = moved;
  Edited();
}

bool CGradientEditor::ChooseColour() {
  if (m_selected < 0 || m_dialogs == nullptr) return false;
  PaletteStop& stop = m_stops[static_cast<std::size_t>(m_selected)];
  QColor colour = ColourOf(stop.colour);
  if (!m_dialogs->GetColour(this, QStringLiteral("Stop Colour"), colour)) return false;
  const Colorref chosen = ColorrefOf(colour);
  // Confirming the same colour counts as success but sends no stopsEdited, as nothing changed.
  if (chosen == stop.colour) return true;
  stop.colour = chosen;
  Edited();
  return true;
}

// A listener may replace m_stops through SetStops while the signal is being sent, so callers must
// not use a reference or iterator to a stop after this returns.
void CGradientEditor::Edited() {
  update();
  emit stopsEdited(m_stops);
}

int CGradientEditor::MarkerAt(int x) const {
  int best = -1;
  // Starts one pixel beyond the reach, so that with no marker near enough the last test gives -1.
  // For a marker at x = 120, a pointer at 126 finds it and one at 127 does not.
  int distance = kGrab + 1;
  for (std::size_t i = 0; i < m_stops.size(); ++i) {
    const int d = std::abs(XOf(m_stops[i].position) - x);
    // Of stops at one place, the picked one, else the last.
    if (d < distance ||
        (d == distance && static_cast<int>(i) != m_selected && best != m_selected)) {
      best = static_cast<int>(i);
      distance = d;
    }
  }
  return distance <= kGrab ? best : -1;
}

bool CGradientEditor::OnMarkers(int y) const { return y >= kStripHeight; }

void CGradientEditor::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QRect strip(kMargin, 0, std::max(1, width() - 2 * kMargin), kStripHeight);
  std::string error;
  const std::optional<Palette> gradient = m_whole ? m_whole : Palette::Make(m_stops, error);
  if (gradient) {
    painter.drawImage(strip, PaletteStripImage(*gradient, strip.width(), 1));
  } else {
    painter.fillRect(strip, palette().color(QPalette::Window));
  }
  painter.setPen(palette().color(QPalette::Mid));
  // The outline is drawn one pixel smaller, since a one-pixel pen reaches past the right and
  // bottom of its rectangle, and before antialiasing is turned on, so that it stays sharp.
  painter.drawRect(strip.adjusted(0, 0, -1, -1));

  painter.setRenderHint(QPainter::Antialiasing);
  if (m_whole) {
    PaintWholeMarkers(painter);
    return;
  }
  for (std::size_t i = 0; i < m_stops.size(); ++i) {
    const int x = XOf(m_stops[i].position);
    QPainterPath marker;
    marker.moveTo(x, kStripHeight + 1);
    marker.lineTo(x - kMargin + 1, kStripHeight + kMarkerHeight);
    marker.lineTo(x + kMargin - 1, kStripHeight + kMarkerHeight);
    marker.closeSubpath();
    const bool picked = static_cast<int>(i) == m_selected;
    painter.setPen(
        QPen(picked ? palette().color(QPalette::Highlight) : palette().color(QPalette::WindowText),
             picked ? 2.0 : 1.0));
    painter.setBrush(ColourOf(m_stops[i].colour));
    painter.drawPath(marker);
  }
}

void CGradientEditor::PaintWholeMarkers(QPainter& painter) {
  if (!m_whole->IsGradient()) return;  // many stops: the strip says it all
  const auto triangle = [&](double position, int height) {
    const int x = XOf(position);
    QPainterPath marker;
    marker.moveTo(x, kStripHeight + 1);
    marker.lineTo(x - height / 2, kStripHeight + height);
    marker.lineTo(x + height / 2, kStripHeight + height);
    marker.closeSubpath();
    return marker;
  };
  const bool reversed = m_whole->IsReversedGradient();
  // Segment positions are mirrored for a reversed gradient, so an end stored at 0.2 is drawn at
  // 0.8. The colour is looked up at the mirrored position too, to match the strip above the
  // marker.
  const auto shown = [reversed](double p) { return reversed ? 1.0 - p : p; };
  painter.setPen(QPen(palette().color(QPalette::WindowText), 1.0));
  const std::vector<GradientSegment>& segments = m_whole->Segments();
  // The middles first, hollow and smaller, so that an end drawn over one
  // where they meet stays whole.
  painter.setBrush(palette().color(QPalette::Base));
  for (const GradientSegment& seg : segments) painter.drawPath(triangle(shown(seg.middle), 8));
  // One step more than there are segments: each gives its left end, and the extra step gives the
  // closing end at 1.0, so three segments get four end markers.
  for (std::size_t i = 0; i <= segments.size(); ++i) {
    const double p = i < segments.size() ? segments[i].left : 1.0;
    painter.setBrush(ColourOf(m_whole->ColourAt(shown(p))));
    painter.drawPath(triangle(shown(p), kMarkerHeight));
  }
}

void CGradientEditor::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
  if (m_whole) return;
  const QPoint at = event->position().toPoint();
  const int marker = MarkerAt(at.x());
  // A press in the marker row that hits nothing clears the pick, while one on the strip away from
  // the markers leaves it alone.
  if (OnMarkers(at.y()) || marker >= 0) {
    Select(marker);
    m_dragging = marker >= 0;
  }
}

void CGradientEditor::mouseMoveEvent(QMouseEvent* event) {
  // The button state is tested as well, so a drag whose release never arrived does not go on
  // moving the stop.
  if (!m_dragging || !(event->buttons() & Qt::LeftButton)) return;
  MoveSelected(PositionAt(event->position().toPoint().x()));
}

void CGradientEditor::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) m_dragging = false;
}

void CGradientEditor::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  if (m_whole) {
    emit editRequested();
    return;
  }
  const QPoint at = event->position().toPoint();
  const int marker = MarkerAt(at.x());
  // The press that came before has normally picked any marker within reach, even from over the
  // strip, so a double-click there asks for its colour and adds no stop right beside it.
  if (marker >= 0 && (OnMarkers(at.y()) || marker == m_selected)) {
    Select(marker);
    ChooseColour();
  } else if (!OnMarkers(at.y())) {
    AddStop(PositionAt(at.x()));
  }
}

void CGradientEditor::keyPressEvent(QKeyEvent* event) {
  if (m_whole && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
    emit editRequested();
    return;
  }
  switch (event->key()) {
    case Qt::Key_Delete:
    case Qt::Key_Backspace:
      RemoveSelected();
      return;
    case Qt::Key_Left:
    case Qt::Key_Right:
      if (m_selected >= 0) {
        const double step = event->key() == Qt::Key_Left ? -0.01 : 0.01;
        // Steps go through MoveSelected and so are rounded and held between the neighbours: from
        // 1/3, the right key gives 0.3433.
        MoveSelected(m_stops[static_cast<std::size_t>(m_selected)].position + step);
      }
      return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      ChooseColour();
      return;
    default:
      QWidget::keyPressEvent(event);
  }
}
