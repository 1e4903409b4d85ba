// The canvas view: shows the document's picture in a scrolling area, shows
// a render pass's picture build up on screen while its render session
// (rendersession.h) runs it in the background, and turns mouse gestures
// into zoom and recentre proposals. Its parts: construction and the render
// commands (cplivetview.cpp), painting and scrolling (cplivetviewpaint.cpp),
// gestures and input events (cplivetviewmouse.cpp), parameter changes,
// Back and Forward and their kept pictures (cplivetviewhistory.cpp), Fit
// Window (cplivetviewfit.cpp) and the tone (cplivetviewtone.cpp).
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

class CPlivetDoc;
class DensityGrid;
class PictureCache;
class RenderSession;
class QPainter;
class QSinglePointEvent;
struct OrbitReport;
struct ParameterSet;
struct PassResult;
struct Rgb16;

class CPlivetView : public QAbstractScrollArea {
  Q_OBJECT

 public:
  explicit CPlivetView(CPlivetDoc* document, QWidget* parent = nullptr);
  ~CPlivetView() override;

  // After New and Open: repaint, scroll sizes = client size, no render.
  void OnInitialUpdate();
  // Command 32772 "&Render".
  void OnRender();
  // Command 32775 "Re&Center": the next click on the view picks the new
  // centre. Esc leaves the mode.
  void OnRecenter();
  // Actions "Stop Rendering" (Esc): stops a running pass at once and keeps
  // what it drew on the screen. Nothing happens when no pass runs.
  void OnStopRender();

  // --- changes of the document's parameters ---
  // The one door through which the document's parameters change after New
  // and Open: zoom in and out, recentre, the wheel, Settings OK, Fit Window,
  // a gallery pick, the Tone panel, pasted parameters (Back and Forward
  // restore states of the history). It
  //  - stops a running pass (not for a tone or a density option),
  //  - takes `p` into the document (a fresh black buffer when the image size
  //    changes),
  //  - records `p` in the document's history, so that Back returns to the
  //    parameters before it (nothing is recorded when `p` is what the
  //    document has already),
  //  - emits parametersChanged(), which the title's modified mark and the
  //    Back and Forward items follow,
  //  - and with Apply::kRender asks for a render pass; Apply::kKeepPicture
  //    leaves the picture as it is (Settings OK renders nothing, as ever).
  //    Apply::kRetone, for a change of the tone alone, tones the picture on
  //    show again from its counts, during a pass or after it, with no new
  //    pass; Apply::kNextPass, for the density options, leaves the picture
  //    and a running pass alone. With these two a `p` that the document
  //    holds already changes nothing and says nothing.
  // Returns false, with nothing changed, when no memory can be had for a new
  // image size; the caller tells the user. `label` names the change in the
  // Edit menu ("Undo Settings"); null: the history's own words for it.
  // Changes of one `gesture` (not 0: a slider drag) make one step of the
  // history; every other change is a step of its own.
  enum class Apply { kRender, kKeepPicture, kRetone, kNextPass };
  bool ApplyParameters(const ParameterSet& p, Apply how = Apply::kRender,
                       const char* label = nullptr, std::uint64_t gesture = 0);
  // Back and Forward: restore the previous or next parameters of the
  // history and render them. Nothing happens at either end. A picture that
  // is still kept (see Pictures()) is shown at once, with its counts and its
  // orbit report, and not rendered again.
  void OnBack();
  void OnForward();
  bool CanGoBack() const;
  bool CanGoForward() const;
  // The change Back would undo and Forward would redo ("Zoom In",
  // "Settings"); empty when there is none.
  QString BackLabel() const;
  QString ForwardLabel() const;

  // Actions "Fit Window": fits the window to the orbit in the background
  // (the window stays responsive), then offers it as a zoom is offered
  // (ProposeWindow) and renders it. fitFinished(reason) reports the end: an
  // empty reason once the proposal has been made, else why no window could
  // be fitted. A change of the parameters, New or Open cancels a fit.
  void OnFitWindow();
  // Takes `p` into the document as ApplyParameters(p) does, with its window
  // fitted first and without a question (a gallery pick). A fit of at most
  // kQuickFitIterations iterations in all runs at once; a longer one on the
  // fit's background job, as Fit Window's does, and `p` goes in when it ends,
  // unless the document changed meanwhile.
  static constexpr std::int64_t kQuickFitIterations = 2'000'000;
  // With `confirm`, the fitted window is first offered as a zoom is (while
  // Ask Before Zooming is on), and nothing changes unless it is accepted.
  // `label` names the step for the Edit menu, as for ApplyParameters.
  void ApplyFitted(const ParameterSet& p, bool confirm = false, const char* label = nullptr);
  bool IsFitting() const;
  void CancelFit();

  // The pictures of the last completed passes, within a memory budget
  // (PictureCache::kDefaultBudget), for Back and Forward.
  PictureCache& Pictures() { return *m_pictures; }

  // The orbit report of the last pass that ended (completed or stopped);
  // null before the first.
  const OrbitReport* LastReport() const { return m_lastReport.get(); }

  // --- density pictures ---
  // The Tone panel's values (see CTonePanel::Values()): the document takes
  // their tone fields through ApplyParameters with Apply::kRetone, or their
  // density options with Apply::kNextPass; every other field stays the
  // document's. `gesture` as for ApplyParameters (CTonePanel::Gesture()).
  void ApplyTone(const ParameterSet& values, std::uint64_t gesture = 0);
  void ApplyDensityOptions(const ParameterSet& values, std::uint64_t gesture = 0);
  // Tones the picture again from the counts of the pass that made it, with
  // the document's gamma and brightness. False, with nothing changed, when
  // the picture on show has no counts (a classic pass, or after New, Open or
  // a change of size).
  bool Retone();
  // The picture on show (or in progress) has counts to re-tone.
  bool HasDensityCounts() const;
  // The document's picture toned again from its counts at 16 bits a
  // channel, into `pixels`, for a 16-bit PNG; false, with `pixels` left
  // alone, when no pass runs and Retone would have no counts to tone. May
  // throw std::bad_alloc.
  bool DensityPicture16(std::vector<Rgb16>& pixels) const;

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

  // Stops a running pass and waits for it; what it drew is kept and becomes
  // the document's picture. Called before anything changes the document.
  void StopRender();
  bool IsRendering() const;
  // While a pass runs: the picture on the screen at this moment, the pass's
  // buffer as far as it has got (black before it starts drawing), into
  // `pixels`; true. The pass goes on. False when no pass runs. May throw
  // std::bad_alloc.
  // Repaints the part of the view under `global` (screen coordinates) from
  // the picture the view holds, as the desktop repaints what a closed
  // dialog uncovers: a window system that restores it from a copy of the
  // old screen would show what is no longer there.
  void RepaintScreenArea(const QRect& global);
  bool PictureInProgress(std::vector<std::uint32_t>& pixels) const;

  // Members of the view, in the order the design declares them. Public, as
  // the design's members are, so that tests can look at them.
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

  // --- zoom and recentre: additions for the confirmation dialogs go here ---
  // The confirmation of a zoom or recentre proposal: kind is one of the
  // ConfirmKind values, the four edges are the proposed window; returns true
  // when the user accepts. Left empty, the view shows the real dialogs
  // (CZoomInDlg, CZoomOutDlg, CRecenterDlg); tests put their own answer here.
  enum ConfirmKind { kConfirmZoomIn = 0, kConfirmZoomOut = 1, kConfirmRecenter = 2 };
  std::function<bool(int kind, double top, double left, double bottom, double right)> m_confirm;
  // View "Ask Before Zooming": unchecked, every zoom, recentre, wheel step
  // and Fit Window applies at once, without a dialog (Back undoes it).
  bool m_askBeforeZooming = true;
  // Offers a new world window as a zoom does: "Zoom In?" when it is smaller
  // than the present one, "Zoom Out?" otherwise (while asking is on), then
  // applies it and renders. Fit Window comes this way.
  void ProposeWindow(double top, double left, double bottom, double right);

 signals:
  // A pass started, made progress, or ended (completed or stopped).
  void renderStarted(qint64 total);
  void renderProgress(qint64 done, qint64 total);
  void renderFinished(qint64 iterations, double seconds, bool stopped);
  // A pass that could not run (no memory for it): nothing was rendered.
  void renderFailed();
  // The recentre mode began (after Re&Center) or ended (a click, or Esc).
  void recenterModeChanged(bool on);
  // A pass found no memory for its picture of width x height; it drew
  // nothing and the document kept its own.
  void renderOutOfMemory(int width, int height);
  // The document's parameters changed through ApplyParameters, Back or
  // Forward.
  void parametersChanged();
  // A pass ended and LastReport() describes it.
  void orbitReported();
  void fitStarted();
  void fitFinished(const QString& reason);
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
  // The scrollable size in pixels, set at the initial update and at Render
  // only; the scroll ranges follow it and the client size (UpdateScrollBars).
  void SetScrollSizes(QSize size);
  QSize m_scrollSize;
  // The size of the picture on show (the pass's screen while it is shown).
  QSize ShownPictureSize() const;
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
  // Takes over the result of a pass whose worker has ended; a no-op when
  // no pass is running or its worker is still at work. `showScreen` keeps
  // the screen image on show until the next ordinary repaint.
  void FinishRender(bool showScreen);
  // The parameters to tone a pass's counts with: the pass's, with the
  // document's fields of the tone (gamma, brightness, ...).
  ParameterSet ToneParameters(const ParameterSet& pass) const;
  // The counts of the document's picture when no pass runs: those of the
  // pass that made it, unless New, Open or a change of size came since.
  const DensityGrid* DocumentCounts() const;
  void GrabLost();
  // GrabLost() on the events that end a grab.
  void GrabLost(const QEvent& event);
  void LeaveRecenterMode();

  CPlivetDoc* m_document;
  int m_wheelDelta = 0;                      // wheel angle short of a whole notch
  std::unique_ptr<RenderSession> m_session;  // the pass, its buffers and counts
  std::unique_ptr<PictureCache> m_pictures;
  QImage m_paintImage;  // the part of a picture converted for a paint
  // Shows the kept picture of `p`, taken into the document; false when none
  // is kept (or no memory can be had for it), with nothing changed.
  bool ShowKeptPicture(const ParameterSet& p);
  // Keeps the document's picture, just made by `pass`.
  void KeepPicture(const PassResult& pass);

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
  struct FitState;                  // the worker of Fit Window
  std::shared_ptr<FitState> m_fit;  // shared: FitState is complete only in its own file
  std::shared_ptr<OrbitReport> m_lastReport;
  void StartFit(const ParameterSet& p, bool apply, bool confirm = false,
                const char* label = nullptr);
  void FinishFit();
  // Ends a fit, if one runs, without a word; true when one ran.
  bool DropFit();

  // Takes a state of the history into the document and renders it.
  bool RestoreParameters(const ParameterSet& p);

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
