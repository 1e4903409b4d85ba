// The mouse gestures of the canvas view: a left-button drag zooms in on the
// dragged rectangle, a right-button release zooms out, and after Re&Center
// the next left-button release recentres the picture. Each proposal is shown
// in its confirmation dialog first; only "Yes" changes the document.
//
// The rubber band is an overlay: every paint of the viewport ends with
// PaintBand(), which inverts the pixels under the band's outline, and a move
// of the band repaints just the strips it leaves and the strips it enters.
// The picture, the screen image of a running pass and the pixel buffer are
// never written by the band, so erasing it can leave no trace.
//
// Qt's mouse, wheel, key and focus events of the view come here too, and go
// to the handlers of the gestures (and Esc to the Stop Rendering action).
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QRegion>
#include <QScrollBar>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "document/cplivetdoc.h"
#include "document/parameterhistory.h"
#include "view/bandoutline.h"
#include "view/cplivetcontroller.h"
#include "view/cplivetview.h"
#include "view/crecenterdlg.h"
#include "view/czoomindlg.h"
#include "view/czoomoutdlg.h"
#include "view/selectionmapping.h"

namespace {

// Qt cannot confine the pointer to the view during a drag, so positions from
// outside it are brought back to the nearest pixel of the viewport.
QPoint ClampToRect(QPoint p, const QRect& r) {
  return {std::clamp(p.x(), r.left(), std::max(r.left(), r.right())),
          std::clamp(p.y(), r.top(), std::max(r.top(), r.bottom()))};
}

// The band's pixels in viewport coordinates, from its corners there.
QRegion BandRegion(QPoint anchor, QPoint current) {
  QRegion region;
  if (anchor == current) return region;  // nothing is shown before the first move
  const BandStrips band = BandOutline(anchor.x(), anchor.y(), current.x(), current.y());
  for (int i = 0; i < band.count; ++i) {
    const BandStrip& s = band.strips[static_cast<std::size_t>(i)];
    region += QRect(s.left, s.top, s.width, s.height);
  }
  return region;
}

template <class Dialog>
bool RunConfirmation(QWidget* owner, double top, double left, double bottom, double right) {
  Dialog dlg(owner);
  dlg.m_newTop = top;
  dlg.m_newLeft = left;
  dlg.m_newBottom = bottom;
  dlg.m_newRight = right;
  return dlg.DoModal() == QDialog::Accepted;
}

SelectionWindow ReadSelectionWindow(const CPlivetDoc& doc, int offsetX, int offsetY) {
  return MakeSelectionWindow(doc.m_top, doc.m_left, doc.m_bottom, doc.m_right, doc.m_width,
                             doc.m_height, offsetX, offsetY);
}

}  // namespace

void CPlivetView::OnRecenter() {
  m_recenterMode = 1;
  setFocus();  // Esc leaves the mode
  emit recenterModeChanged(true);
}

void CPlivetView::LeaveRecenterMode() {
  if (m_recenterMode == 0) return;
  m_recenterMode = 0;
  if (m_selecting == 0) viewport()->unsetCursor();
  emit recenterModeChanged(false);
}

void CPlivetView::OnLButtonDown(QPoint client) {
  const QPoint logical = ClientToLogical(ClampToRect(client, ClientRect()));
  if (m_selecting != 0) {
    // A press while a drag is on (the release was lost): drop the old band.
    UpdateDevice(BandRegion(LogicalToClient(m_anchor), LogicalToClient(m_current)));
  }
  m_anchor = logical;
  m_current = logical;
  // In the recentre mode the press only records the point. Otherwise a drag
  // starts; Qt keeps the mouse for the viewport while the button is held.
  if (m_recenterMode == 0) m_selecting = 1;
}

void CPlivetView::OnMouseMove(QPoint client) {
  if (m_recenterMode != 0) viewport()->setCursor(m_moveCursor);
  if (m_selecting == 0 || m_recenterMode != 0) return;

  viewport()->setCursor(m_crossCursor);
  const QPoint logical = ClientToLogical(ClampToRect(client, ClientRect()));
  if (logical == m_current) return;
  QRegion dirty = BandRegion(LogicalToClient(m_anchor), LogicalToClient(m_current));
  m_current = logical;
  dirty += BandRegion(LogicalToClient(m_anchor), LogicalToClient(m_current));
  UpdateDevice(dirty);
}

void CPlivetView::OnLButtonUp(QPoint client) {
  // The window and the offsets as they are now, before any dialog.
  const SelectionWindow window = ReadSelectionWindow(*m_document, m_offsetX, m_offsetY);

  if (m_recenterMode != 0) {
    // A release away from the view is not a click on the picture: the mode
    // stays armed for the next release over the view.
    if (!ClientRect().contains(client)) return;
    if (m_selecting != 0) {
      // Re&Center came from the keyboard during a drag: the drag ends here.
      m_selecting = 0;
      UpdateDevice(BandRegion(LogicalToClient(m_anchor), LogicalToClient(m_current)));
    }
    const QPoint logical = ClientToLogical(client);
    if (PositionsMap()) {
      const EdgeProposal p = RecenterProposal(window, logical.x(), logical.y());
      ConfirmAndApply(kConfirmRecenter, p.top, p.left, p.bottom, p.right);
    }
    // The mode ends whatever the answer.
    m_selecting = 0;
    LeaveRecenterMode();
    return;
  }

  if (m_selecting != 0) {
    m_selecting = 0;
    UpdateDevice(BandRegion(LogicalToClient(m_anchor), LogicalToClient(m_current)));
    viewport()->unsetCursor();
    // The selection is the band as last drawn: anchor to the last position
    // seen by a move, not the release position.
    if (IsZoomSelection(m_anchor.x(), m_anchor.y(), m_current.x(), m_current.y()) &&
        PositionsMap()) {
      const EdgeProposal p =
          ZoomInProposal(window, m_anchor.x(), m_anchor.y(), m_current.x(), m_current.y());
      ConfirmAndApply(kConfirmZoomIn, p.top, p.left, p.bottom, p.right);
    }
  }
}

void CPlivetView::OnRButtonUp(QPoint client) {
  // The right button is ignored while the left one drags a band; a release
  // away from the view (the button went down over it) is no click on it.
  if (m_selecting != 0) return;
  if (!ClientRect().contains(client)) return;
  const CPlivetDoc& doc = *m_document;
  const EdgeProposal p = ZoomOutProposal(doc.m_top, doc.m_left, doc.m_bottom, doc.m_right);
  ConfirmAndApply(kConfirmZoomOut, p.top, p.left, p.bottom, p.right);
}

void CPlivetView::OnMouseWheel(QPoint client, int notches) {
  // Not while a band is dragged or a recentre waits for its click.
  if (m_selecting != 0 || m_recenterMode != 0 || notches == 0) return;
  if (!ClientRect().contains(client)) return;
  if (!PositionsMap()) return;
  const SelectionWindow window = ReadSelectionWindow(*m_document, m_offsetX, m_offsetY);
  const QPoint logical = ClientToLogical(client);
  const double factor = notches > 0 ? 0.5 : 2.0;
  const EdgeProposal p = WheelProposal(window, logical.x(), logical.y(), factor);
  ConfirmAndApply(notches > 0 ? kConfirmZoomIn : kConfirmZoomOut, p.top, p.left, p.bottom, p.right);
}

void CPlivetView::ProposeWindow(double top, double left, double bottom, double right) {
  const CPlivetDoc& doc = *m_document;
  const double oldArea = std::fabs((doc.m_top - doc.m_bottom) * (doc.m_right - doc.m_left));
  const double newArea = std::fabs((top - bottom) * (right - left));
  ConfirmAndApply(newArea < oldArea ? kConfirmZoomIn : kConfirmZoomOut, top, left, bottom, right);
}

void CPlivetView::CancelSelection() {
  if (m_selecting == 0) return;
  m_selecting = 0;
  UpdateDevice(BandRegion(LogicalToClient(m_anchor), LogicalToClient(m_current)));
  if (m_recenterMode == 0) viewport()->unsetCursor();
}

void CPlivetView::PaintBand(QPainter& painter) {
  if (m_selecting == 0) return;
  const QRegion band = BandRegion(LogicalToClient(m_anchor), LogicalToClient(m_current));
  if (band.isEmpty()) return;
  painter.save();
  painter.setPen(Qt::NoPen);
  // NOT destination: the colour of the brush plays no part, and the strips
  // are disjoint, so each pixel is inverted exactly once.
  painter.setCompositionMode(QPainter::RasterOp_NotDestination);
  for (const QRect& r : band) painter.fillRect(r, Qt::white);
  painter.restore();
}

bool CPlivetView::PositionsMap() {
  const CPlivetDoc& doc = *m_document;
  if (doc.m_width >= 2 && doc.m_height >= 2) return true;
  emit zoomRefused(
      QStringLiteral("The picture is %1 x %2 pixels: a zoom or recentre needs at least 2 pixels "
                     "each way. Set a larger size with Set parameters.")
          .arg(doc.m_width)
          .arg(doc.m_height));
  return false;
}

void CPlivetView::ConfirmAndApply(int kind, double top, double left, double bottom, double right) {
  if (!ConfirmWindow(kind, top, left, bottom, right)) return;
  // ApplyParameters stops a running pass first: it draws with the old window
  // and would hand its buffer to the document later.
  ParameterSet p = m_document->GetParameterSet();
  p.m_bottom = bottom;
  p.m_left = left;
  p.m_right = right;
  p.m_top = top;
  m_controller->ApplyParameters(p);
}

bool CPlivetView::ConfirmFittedWindow(const ParameterSet& fitted) {
  const CPlivetDoc& doc = *m_document;
  // No zoom to ask about when the window stays (no window could be fitted).
  const ParameterSet now = doc.GetParameterSet();
  ParameterSet same = now;
  same.m_top = fitted.m_top;
  same.m_left = fitted.m_left;
  same.m_bottom = fitted.m_bottom;
  same.m_right = fitted.m_right;
  if (SameParameterBits(same, now)) return true;
  const double oldArea = std::fabs((doc.m_top - doc.m_bottom) * (doc.m_right - doc.m_left));
  const double newArea =
      std::fabs((fitted.m_top - fitted.m_bottom) * (fitted.m_right - fitted.m_left));
  return ConfirmWindow(newArea < oldArea ? kConfirmZoomIn : kConfirmZoomOut, fitted.m_top,
                       fitted.m_left, fitted.m_bottom, fitted.m_right);
}

bool CPlivetView::ConfirmWindow(int kind, double top, double left, double bottom, double right) {
  // A window near the largest doubles overflows when it doubles: such edges
  // are no window and never reach the document.
  if (!std::isfinite(top) || !std::isfinite(left) || !std::isfinite(bottom) ||
      !std::isfinite(right)) {
    return false;
  }
  bool accepted = false;
  if (!m_askBeforeZooming) {
    accepted = true;
  } else if (m_confirm) {
    accepted = m_confirm(kind, top, left, bottom, right);
  } else {
    QWidget* owner = window();
    switch (kind) {
      case kConfirmZoomIn:
        accepted = RunConfirmation<CZoomInDlg>(owner, top, left, bottom, right);
        break;
      case kConfirmZoomOut:
        accepted = RunConfirmation<CZoomOutDlg>(owner, top, left, bottom, right);
        break;
      case kConfirmRecenter:
        accepted = RunConfirmation<CRecenterDlg>(owner, top, left, bottom, right);
        break;
      default:
        break;
    }
  }
  return accepted;
}

// --- Qt's input events --------------------------------------------------------

void CPlivetView::mousePressEvent(QMouseEvent* event) {
  event->accept();
  if (IsDraggingParameters()) return;  // one gesture at a time
  const bool cd = (event->modifiers() & Qt::ControlModifier) != 0;
  if (event->button() == Qt::MiddleButton && m_selecting == 0) {
    BeginParameterDrag(ToDevice(*event), Qt::MiddleButton, cd);
    return;
  }
  if (event->button() == Qt::LeftButton && m_dragParameters && m_selecting == 0 &&
      m_recenterMode == 0) {
    BeginParameterDrag(ToDevice(*event), Qt::LeftButton, cd);
    return;
  }
  if (event->button() == Qt::LeftButton) OnLButtonDown(ToDevice(*event));
  // The mouse's own back and forward buttons.
  if (event->button() == Qt::BackButton) m_controller->OnBack();
  if (event->button() == Qt::ForwardButton) m_controller->OnForward();
  event->accept();
}

void CPlivetView::mouseDoubleClickEvent(QMouseEvent* event) {
  // The second press of a double click is a press like the first.
  mousePressEvent(event);
}

void CPlivetView::wheelEvent(QWheelEvent* event) {
  // A notch is 120; finer wheels and touchpads add up to whole notches.
  m_wheelDelta += event->angleDelta().y();
  const int notches = m_wheelDelta / 120;
  m_wheelDelta -= notches * 120;
  event->accept();
  // One proposal per event, however many notches it carries.
  if (notches != 0) OnMouseWheel(ToDevice(*event), notches);
}

void CPlivetView::mouseMoveEvent(QMouseEvent* event) {
  if (IsDraggingParameters()) {
    MoveParameterDrag(ToDevice(*event));
    event->accept();
    return;
  }
  OnMouseMove(ToDevice(*event));
  event->accept();
}

void CPlivetView::mouseReleaseEvent(QMouseEvent* event) {
  if (IsDraggingParameters()) {
    MoveParameterDrag(ToDevice(*event));
    if ((event->buttons() & (Qt::LeftButton | Qt::MiddleButton)) == 0) EndParameterDrag(true);
    event->accept();
    return;
  }
  if (event->button() == Qt::LeftButton) {
    OnLButtonUp(ToDevice(*event));
  } else if (event->button() == Qt::RightButton) {
    OnRButtonUp(ToDevice(*event));
  }
  event->accept();
}

void CPlivetView::keyPressEvent(QKeyEvent* event) {
  const bool rendering = m_controller->IsRendering();
  if (event->key() == Qt::Key_Escape && (IsDraggingParameters() || m_dragParameters)) {
    // A drag in progress is dropped, and the mode of the left button ends.
    if (IsDraggingParameters()) EndParameterDrag(false);
    SetDragParameters(false);
    event->accept();
    return;
  }
  if (event->key() == Qt::Key_Escape && (rendering || m_recenterMode != 0)) {
    if (rendering) {
      m_controller->OnStopRender();
    } else {
      LeaveRecenterMode();
    }
    event->accept();
    return;
  }
  QAbstractScrollArea::keyPressEvent(event);
}

void CPlivetView::GrabLost(const QEvent& event) {
  // A drag's grab ends with these.
  if (event.type() == QEvent::UngrabMouse || event.type() == QEvent::WindowDeactivate) GrabLost();
}

void CPlivetView::GrabLost() {
  if (m_selecting != 0) CancelSelection();
  if (IsDraggingParameters()) EndParameterDrag(false);
}

void CPlivetView::focusOutEvent(QFocusEvent* event) {
  if (event->reason() == Qt::ActiveWindowFocusReason || event->reason() == Qt::PopupFocusReason) {
    GrabLost();
  }
  QAbstractScrollArea::focusOutEvent(event);
}

bool CPlivetView::event(QEvent* event) {
  GrabLost(*event);
  return QAbstractScrollArea::event(event);
}

bool CPlivetView::viewportEvent(QEvent* event) {
  GrabLost(*event);
  return QAbstractScrollArea::viewportEvent(event);
}
