// The canvas view: shows the document's picture in a scrolling area, shows
// a render pass's picture build up on screen while the render session
// (rendersession.h) runs it in the background, and turns mouse gestures
// into zoom and recentre proposals. Every change of the document goes
// through its controller (cplivetcontroller.h). Its parts: construction and
// the render commands (cplivetview.cpp), painting and scrolling
// (cplivetviewpaint.cpp), gestures and input events (cplivetviewmouse.cpp)
// and parameters dragged live (cplivetviewdrag.cpp).
#pragma once

#include <QAbstractScrollArea>
#include <QCursor>
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QRegion>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "engine/parameterset.h"

class CPlivetController;
class CPlivetDoc;
class RenderSession;
class QPainter;
class QSinglePointEvent;
struct PassResult;

class CPlivetView : public QAbstractScrollArea {
  Q_OBJECT

 public:
  // A view of `controller`'s document; or of `document`, with a controller
  // of its own.
  explicit CPlivetView(CPlivetController* controller, QWidget* parent = nullptr);
  explicit CPlivetView(CPlivetDoc* document, QWidget* parent = nullptr);
  ~CPlivetView() override;

  // After New and Open: repaint, scroll sizes = client size, no render.
  void OnInitialUpdate();
  // Command 32772 "&Render".
  void OnRender();
  // Command 32775 "Re&Center": the next click on the view picks the new
  // centre. Esc leaves the mode.
  void OnRecenter();

  // The controller the view changes the document through; the view's own
  // unless one was handed in.
  CPlivetController& Controller() const { return *m_controller; }

  // View "Zoom to Fit" (on) and "Actual Size" (off, the default): a picture
  // larger than the client is shown scaled down to fit it, centred, without
  // scroll bars; gestures map through the scale to the picture's pixels.
  // Every classic behaviour is that of Actual Size.
  void SetZoomToFit(bool on);
  bool ZoomToFit() const { return m_zoomToFit; }
  // The picture on show and the client rectangle it is scaled into, while
  // Zoom to Fit shrinks it; an empty rectangle at 1:1.
  QRect FittedRect() const;
  // The part of the viewport the picture shows in, in the viewport's own
  // coordinates; empty when none of it is in view.
  QRect PictureRect() const;

  // --- parameters dragged live (cplivetviewdrag.cpp) ---
  // A drag with the middle button over the picture changes A (across) and
  // B (up and down) as the pointer moves; with Ctrl held at the press, C
  // and D. The picture follows as a density preview (DensityPreview) of at
  // most the client's size, which refines while the pointer rests. The
  // release takes the values into the document as one step, "Drag A, B" or
  // "Drag C, D", and renders them; Esc or a lost grab drops the drag and
  // changes nothing.
  // Actions "Drag Parameters": while on, the left button drags parameters
  // the same way (a touchpad's), instead of the band; Esc turns it off.
  void SetDragParameters(bool on);
  bool DragParameters() const { return m_dragParameters; }
  bool IsDraggingParameters() const;
  // The change of a value per device pixel of a drag that started at
  // `value`: a 400th of its size, or of 0.1 for smaller values.
  static double DragStep(double value);
  // The values of a drag in progress, as the status bar shows them
  // ("A = 1.25, B = -0.5").
  QString DragValues() const;

  // Repaints the part of the view under `global` (screen coordinates) from
  // the picture the view holds, as the desktop repaints what a closed
  // dialog uncovers: a window system that restores it from a copy of the
  // old screen would show what is no longer there.
  void RepaintScreenArea(const QRect& global);

  // The view's state, as its members hold it: the client size and the
  // picture's offsets in it (device pixels), 0 while a render waits for the
  // next paint (1 otherwise), the formula of the last pass, a band being
  // dragged (1) and the recentre mode (1).
  int ClientWidth() const { return m_clientWidth; }
  int ClientHeight() const { return m_clientHeight; }
  int OffsetX() const { return m_offsetX; }
  int OffsetY() const { return m_offsetY; }
  int Rendered() const { return m_rendered; }
  int FormulaId() const { return m_formulaId; }
  int Selecting() const { return m_selecting; }
  int RecenterMode() const { return m_recenterMode; }

  // --- zoom and recentre: additions for the confirmation dialogs go here ---
  // The confirmation of a zoom or recentre proposal: kind is one of the
  // ConfirmKind values, the four edges are the proposed window; returns true
  // when the user accepts. Left empty, the view shows the real dialogs
  // (CZoomInDlg, CZoomOutDlg, CRecenterDlg); tests put their own answer here.
  enum ConfirmKind { kConfirmZoomIn = 0, kConfirmZoomOut = 1, kConfirmRecenter = 2 };
  using Confirmation =
      std::function<bool(int kind, double top, double left, double bottom, double right)>;
  void SetConfirmation(Confirmation confirm) { m_confirm = std::move(confirm); }
  // View "Ask Before Zooming": unchecked, every zoom, recentre, wheel step
  // and Fit Window applies at once, without a dialog (Back undoes it).
  void SetAskBeforeZooming(bool on) { m_askBeforeZooming = on; }
  bool AskBeforeZooming() const { return m_askBeforeZooming; }
  // Offers a new world window as a zoom does: "Zoom In?" when it is smaller
  // than the present one, "Zoom Out?" otherwise (while asking is on), then
  // applies it and renders. Fit Window comes this way.
  void ProposeWindow(double top, double left, double bottom, double right);

 signals:
  // The recentre mode began (after Re&Center) or ended (a click, or Esc).
  void recenterModeChanged(bool on);
  // A zoom, recentre or wheel step was refused: `why` says so, to be shown.
  void zoomRefused(const QString& why);
  // A parameter drag moved: DragValues() says where it is.
  void parametersDragged(const QString& values);
  // Actions "Drag Parameters" went on or off.
  void dragParametersChanged(bool on);

 protected:
  // Qt events, routed to the handlers below.
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  bool event(QEvent* event) override;
  bool viewportEvent(QEvent* event) override;

  // Logical coordinates of a viewport position: position + scroll values
  // (at 1:1; scaled to the picture's pixels while Zoom to Fit shrinks it).
  QPoint ClientToLogical(QPoint client) const;
  // And back: the viewport position of a logical position.
  QPoint LogicalToClient(QPoint logical) const;
  // The viewport pixel under a position of an event (device pixels, which
  // are the widget's own at a device-pixel ratio of 1).
  QPoint ToDevice(QPointF position) const;
  // The viewport pixel under the pointer of a mouse or wheel event. Qt
  // rounds a widget's event positions to whole units, which at a ratio
  // such as 1.5 is more than a device pixel; the event's position in its
  // window is exact, and is used when it agrees with the rounded one.
  QPoint ToDevice(const QSinglePointEvent& event) const;
  // The client rectangle in those pixels: m_clientWidth x m_clientHeight.
  QRect ClientRect() const { return QRect(0, 0, m_clientWidth, m_clientHeight); }
  // Repaints the viewport pixels of `device`.
  void UpdateDevice(const QRegion& device);
  // Asks for a render pass at the next paint (m_rendered = 0, repaint all).
  void RequestRender();

  // Mouse handlers of the zoom and recentre gestures.
  void OnLButtonDown(QPoint client);
  void OnMouseMove(QPoint client);
  void OnLButtonUp(QPoint client);
  void OnRButtonUp(QPoint client);
  // One notch of the wheel at `client`: up (> 0) halves the window about
  // the point under the pointer, down doubles it.
  void OnMouseWheel(QPoint client, int notches);
  // Draws the rubber band over the painted picture, if a drag is on.
  void PaintBand(QPainter& painter);
  // The mouse grab was lost during a drag.
  void CancelSelection();

 private:
  CPlivetView(CPlivetController* controller, CPlivetDoc* document, QWidget* parent);

  // Members of the view, in the order the design declares them.
  int m_selecting = 0;
  QPoint m_anchor;
  QPoint m_current;
  QCursor m_crossCursor{Qt::CrossCursor};
  QCursor m_moveCursor{Qt::SizeAllCursor};
  int m_formulaId = 1;
  int m_col = 0;
  int m_row = 0;
  int m_clientWidth = 0;
  int m_clientHeight = 0;
  int m_offsetX = 0;
  int m_offsetY = 0;
  int m_rendered = 1;
  int m_recenterMode = 0;
  Confirmation m_confirm;
  bool m_askBeforeZooming = true;

  // The scrollable size in pixels, set at the initial update and at Render
  // only; the scroll ranges follow it and the client size (UpdateScrollBars).
  void SetScrollSizes(QSize size);
  QSize m_scrollSize;
  // The size of the picture on show (the pass's screen while it is shown).
  QSize ShownPictureSize() const;
  // Paints the pass's screen (while it runs, and once after it), scrolled;
  // or the document's picture.
  void PaintScreen(QPainter& painter, const QRegion& region, QPoint scroll,
                   const QBrush& background);
  void PaintDocument(QPainter& painter, const QRegion& region, QPoint scroll,
                     const QBrush& background);
  // Paints the picture on show scaled into FittedRect().
  void PaintFitted(QPainter& painter, const QRegion& region, const QBrush& background);
  bool m_zoomToFit = false;
  qreal PixelRatio() const;
  // The device pixels a region of the widget covers.
  QRegion DeviceRegion(const QRegion& region) const;
  // m_clientWidth and m_clientHeight follow the viewport and its ratio.
  void UpdateClientSize();
  void UpdateScrollBars();
  // Starts a pass in the render session (from a paint with m_rendered 0).
  void StartRender();
  // The picture's place in the client: centred where the client is larger,
  // at the origin where it is not. The one place the view's offsets are set.
  void CentrePicture();
  // The view's side of a pass's end (the controller's passEnded): the
  // offsets and formula it drew with, and a repaint.
  void FinishRender(const PassResult& pass);
  // The view's side of a kept picture that Back or Forward showed.
  void ShowKeptPicture(int formulaId, bool resized);
  // A change asked for a render (the controller's renderWanted).
  void RenderWanted(bool resized);
  void GrabLost();
  // GrabLost() on the events that end a grab.
  void GrabLost(const QEvent& event);
  void LeaveRecenterMode();

  std::unique_ptr<CPlivetController> m_ownController;  // when none was handed in
  CPlivetController* m_controller;
  CPlivetDoc* m_document;    // the controller's, read for painting and gestures
  RenderSession* m_session;  // the controller's: the pass, its buffers and counts
  int m_wheelDelta = 0;      // wheel angle short of a whole notch
  QImage m_paintImage;       // the part of a picture converted for a paint

  // Zoom and recentre (cplivetviewmouse.cpp): shows a proposal and, when it
  // is accepted, writes it into the document and asks for a render.
  void ConfirmAndApply(int kind, double top, double left, double bottom, double right);
  // The question of ConfirmAndApply alone: true when the window is finite and
  // accepted (or asking is off).
  bool ConfirmWindow(int kind, double top, double left, double bottom, double right);
  // ConfirmWindow with Zoom In or Zoom Out as ProposeWindow picks it; true
  // without a question when the window is the document's.
  bool ConfirmFittedWindow(const ParameterSet& fitted);
  // Whether mouse positions map to world points: a picture one pixel wide
  // or high has no scale on that axis. Says why not (zoomRefused) when not.
  bool PositionsMap();

  // The parameter drag (cplivetviewdrag.cpp).
  struct ParameterDrag;
  std::shared_ptr<ParameterDrag>
      m_paramDrag;  // while a drag is on (shared: complete only in its file)
  bool m_dragParameters = false;
  void BeginParameterDrag(QPoint client, Qt::MouseButton button, bool cd);
  void MoveParameterDrag(QPoint client);
  void EndParameterDrag(bool apply);
  void PreviewFrame();
  // Paints the preview over the picture's place; false when none is shown.
  bool PaintDragPreview(QPainter& painter, const QRegion& region, const QBrush& background);
};
