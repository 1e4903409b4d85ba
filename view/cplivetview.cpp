// Painting, scrolling and the Render command of the canvas view, and the
// worker thread that runs a render pass while the window stays responsive.
//
// A pass runs on one worker thread, on a copy of the parameter set, into a
// pixel buffer of its own and onto a screen raster (ScreenSurface). The
// user-interface thread copies the raster into the screen image about thirty
// times a second and repaints the viewport from it. When the worker ends,
// completed or stopped, its buffer becomes the document's pixel buffer on
// the user-interface thread. The document is therefore only ever touched by
// the user-interface thread, and everything that is about to change it calls
// StopRender() first.
#include "cplivetview.h"

#include <QElapsedTimer>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QRegion>
#include <QResizeEvent>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <new>
#include <thread>

#include "cplivetdoc.h"
#include "render.h"
#include "screensurface.h"

namespace {

// How often the screen image is refreshed during a pass.
constexpr int kRefreshMilliseconds = 33;
// One click on a scroll-bar arrow.
constexpr int kScrollLine = 20;

}  // namespace

struct CPlivetView::RenderState {
  // Shared with the worker while it runs.
  std::atomic<bool> stop{false};
  std::atomic<bool> workerDone{false};
  std::atomic<std::int64_t> done{0};
  // Written by the user-interface thread before the worker starts and read
  // by it after the worker has been joined; the worker owns them meanwhile.
  ParameterSet params;
  PixelBuffer pixels;
  RenderView view;
  RenderOutcome outcome;
  double seconds = 0.0;
  ScreenSurface screen;
  std::thread worker;

  // User-interface thread only.
  std::int64_t total = 0;
  bool running = false;
  // The finished pass's screen image stays on show until the next ordinary
  // repaint, as the screen of a pass that drew straight into the window.
  bool showScreen = false;
  QImage display;      // the screen image that paints show during a pass
  QImage paintImage;   // the part of the pixel buffer converted for a paint
  QTimer timer;
};

CPlivetView::CPlivetView(CPlivetDoc* document, QWidget* parent)
    : QAbstractScrollArea(parent), m_document(document), m_state(std::make_unique<RenderState>()) {
  setFrameShape(QFrame::NoFrame);
  setFocusPolicy(Qt::StrongFocus);
  // Every paint covers its whole region: margins with the background, the
  // picture from the pixel buffer or the screen image.
  viewport()->setAutoFillBackground(false);
  viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
  // The recentre mode changes the cursor on moves without a button held.
  viewport()->setMouseTracking(true);
  m_state->timer.setInterval(kRefreshMilliseconds);
  connect(&m_state->timer, &QTimer::timeout, this, &CPlivetView::OnRenderTick);
}

CPlivetView::~CPlivetView() {
  // The document may already be gone: stop the worker, keep nothing.
  RenderState& st = *m_state;
  if (st.worker.joinable()) {
    st.stop.store(true, std::memory_order_relaxed);
    st.worker.join();
  }
}

// --- scrolling --------------------------------------------------------------

void CPlivetView::SetScrollSizes(int width, int height) {
  m_scrollWidth = std::max(width, 0);
  m_scrollHeight = std::max(height, 0);
  UpdateScrollBars();
}

void CPlivetView::UpdateScrollBars() {
  const QSize client = viewport()->size();
  QScrollBar* h = horizontalScrollBar();
  QScrollBar* v = verticalScrollBar();
  h->setRange(0, std::max(0, m_scrollWidth - client.width()));
  h->setPageStep(std::max(1, client.width()));
  h->setSingleStep(kScrollLine);
  v->setRange(0, std::max(0, m_scrollHeight - client.height()));
  v->setPageStep(std::max(1, client.height()));
  v->setSingleStep(kScrollLine);
}

QPoint CPlivetView::ClientToLogical(QPoint client) const {
  return client + QPoint(horizontalScrollBar()->value(), verticalScrollBar()->value());
}

void CPlivetView::resizeEvent(QResizeEvent*) {
  m_clientWidth = viewport()->width();
  m_clientHeight = viewport()->height();
  UpdateScrollBars();
}

// --- commands ---------------------------------------------------------------

void CPlivetView::OnInitialUpdate() {
  StopRender();
  m_state->showScreen = false;
  m_state->display = QImage();
  viewport()->update();
  SetScrollSizes(m_clientWidth, m_clientHeight);
}

void CPlivetView::OnRender() {
  StopRender();
  m_rendered = 0;
  SetScrollSizes(std::max(m_clientWidth, m_document->m_width),
                 std::max(m_clientHeight, m_document->m_height));
  viewport()->update();
}

void CPlivetView::RequestRender() {
  StopRender();
  m_rendered = 0;
  viewport()->update();
}

bool CPlivetView::IsRendering() const { return m_state->running; }

void CPlivetView::RequestStop() { m_state->stop.store(true, std::memory_order_relaxed); }

void CPlivetView::StopRender() {
  RenderState& st = *m_state;
  if (!st.running) return;
  RequestStop();
  // The worker looks at the flag every kProgressInterval iterations, so this
  // wait is a few milliseconds at most.
  st.worker.join();
  // The caller is about to change the document: the next paint draws the
  // pixel buffer as it then is, not the old screen image.
  FinishRender(false);
}

// --- the render pass --------------------------------------------------------

void CPlivetView::StartRender() {
  RenderState& st = *m_state;
  CPlivetDoc& doc = *m_document;
  const int W = doc.m_width;
  const int H = doc.m_height;

  st.params = doc.GetParameterSet();
  try {
    st.pixels.assign(static_cast<std::size_t>(std::max(W, 0)) * static_cast<std::size_t>(std::max(H, 0)),
                     Colorref{0});
  } catch (const std::bad_alloc&) {
    // No memory for a second buffer: nothing is drawn and the document's
    // buffer stays as it was.
    m_rendered = 1;
    return;
  }
  st.view = RenderView{m_formulaId, m_clientWidth, m_clientHeight, 0, 0};
  // The pass computes the same offsets; the view holds them already, so that
  // the mouse maps positions onto the picture while it builds up.
  m_offsetX = CentringOffset(m_clientWidth, W);
  m_offsetY = CentringOffset(m_clientHeight, H);

  const QColor background = viewport()->palette().color(viewport()->backgroundRole());
  // The pass draws a W x H rectangle at (0, 0) and the picture at the
  // offsets; the raster covers both. Without memory for it the pass still
  // runs, and the picture appears when it ends.
  if (W > 0 && H > 0 && st.screen.Reset(m_offsetX + W, m_offsetY + H, background.rgb())) {
    st.screen.Snapshot(st.display);
  } else {
    st.screen.Release();
    st.display = QImage();
  }

  st.stop.store(false, std::memory_order_relaxed);
  st.workerDone.store(false, std::memory_order_relaxed);
  st.done.store(0, std::memory_order_relaxed);
  st.total = std::max<std::int64_t>(st.params.m_iterations, 0);
  st.outcome = RenderOutcome{};
  st.seconds = 0.0;
  st.running = true;
  st.showScreen = false;

  RenderState* state = &st;
  CPlivetView* view = this;
  st.worker = std::thread([state, view] {
    const auto start = std::chrono::steady_clock::now();
    const RenderProgress progress = [state](std::int64_t done, std::int64_t) {
      state->done.store(done, std::memory_order_relaxed);
      return !state->stop.load(std::memory_order_relaxed);
    };
    state->outcome =
        RenderAttractor(state->params, state->pixels, state->screen.surface(), state->view, progress);
    state->seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state->workerDone.store(true, std::memory_order_release);
    // Queued to the view's thread; dropped if the view is gone by then
    // (its destructor joins this thread first).
    QMetaObject::invokeMethod(view, [view] { view->FinishRender(true); }, Qt::QueuedConnection);
  });
  st.timer.start();
  emit renderStarted(st.total);
}

void CPlivetView::OnRenderTick() {
  RenderState& st = *m_state;
  if (!st.running) return;
  if (st.workerDone.load(std::memory_order_acquire)) {
    FinishRender(true);
    return;
  }
  st.screen.Snapshot(st.display);
  viewport()->update();
  emit renderProgress(st.done.load(std::memory_order_relaxed), st.total);
}

void CPlivetView::FinishRender(bool showScreen) {
  RenderState& st = *m_state;
  if (!st.running || !st.workerDone.load(std::memory_order_acquire)) return;
  if (st.worker.joinable()) st.worker.join();
  st.running = false;
  st.timer.stop();

  if (showScreen) {
    st.screen.Snapshot(st.display);
  } else {
    st.display = QImage();
  }
  st.screen.Release();
  st.showScreen = showScreen;

  CPlivetDoc& doc = *m_document;
  // The buffer fits the document unless someone changed the image size
  // without stopping the pass first; then the document keeps its own.
  if (doc.m_width == st.params.m_width && doc.m_height == st.params.m_height &&
      st.pixels.size() == doc.m_pixels.size()) {
    doc.AdoptPixelBuffer(std::move(st.pixels));
  }
  PixelBuffer().swap(st.pixels);

  m_formulaId = st.view.formulaId;
  m_offsetX = st.view.offsetX;
  m_offsetY = st.view.offsetY;
  m_rendered = 1;
  viewport()->update();
  emit renderFinished(st.outcome.iterations, st.seconds, st.outcome.stopped);
}

// --- painting ---------------------------------------------------------------

void CPlivetView::paintEvent(QPaintEvent* event) {
  RenderState& st = *m_state;
  CPlivetDoc& doc = *m_document;
  const bool showScreen = st.running || st.showScreen;
  if (!showScreen) {
    m_offsetX = CentringOffset(m_clientWidth, doc.m_width);
    m_offsetY = CentringOffset(m_clientHeight, doc.m_height);
  }
  if (!st.running && m_rendered == 0) StartRender();

  QPainter painter(viewport());
  const QRect area = event->rect();
  const QPoint scroll(horizontalScrollBar()->value(), verticalScrollBar()->value());
  const QBrush background = viewport()->palette().brush(viewport()->backgroundRole());

  if (st.running || st.showScreen) {
    // The screen image in logical coordinates, scrolled.
    const QRect image = QRect(QPoint(0, 0) - scroll, st.display.size()) & area;
    painter.setClipRegion(QRegion(area).subtracted(image));
    painter.fillRect(area, background);
    painter.setClipping(false);
    if (!image.isEmpty()) {
      painter.drawImage(image.topLeft(), st.display, image.translated(scroll));
    }
    if (!st.running) {
      // Shown once; the next paint draws the pixel buffer.
      st.showScreen = false;
      st.display = QImage();
    }
  } else {
    const int W = doc.m_width;
    const int H = doc.m_height;
    const QPoint origin = QPoint(m_offsetX, m_offsetY) - scroll;
    QRect picture = QRect(origin, QSize(std::max(W, 0), std::max(H, 0))) & area;
    const bool fits = W > 0 && H > 0 &&
                      doc.m_pixels.size() == static_cast<std::size_t>(W) * static_cast<std::size_t>(H);
    if (!fits) picture = QRect();
    painter.setClipRegion(QRegion(area).subtracted(picture));
    painter.fillRect(area, background);
    painter.setClipping(false);
    if (!picture.isEmpty()) {
      // Only the part that needs repainting is converted, in one go, and
      // drawn as one image.
      PixelsToImage(doc.m_pixels, W, H, picture.translated(-origin), st.paintImage);
      painter.drawImage(picture.topLeft(), st.paintImage);
    }
  }
  PaintBand(painter);
}

// --- input ------------------------------------------------------------------

void CPlivetView::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) OnLButtonDown(event->position().toPoint());
  event->accept();
}

void CPlivetView::mouseDoubleClickEvent(QMouseEvent* event) {
  // The second press of a double click is a press like the first.
  mousePressEvent(event);
}

void CPlivetView::mouseMoveEvent(QMouseEvent* event) {
  OnMouseMove(event->position().toPoint());
  event->accept();
}

void CPlivetView::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    OnLButtonUp(event->position().toPoint());
  } else if (event->button() == Qt::RightButton) {
    OnRButtonUp(event->position().toPoint());
  }
  event->accept();
}

void CPlivetView::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape && m_state->running) {
    // Stop and keep what the pass drew; the screen stays as it is.
    RequestStop();
    m_state->worker.join();
    FinishRender(true);
    event->accept();
    return;
  }
  QAbstractScrollArea::keyPressEvent(event);
}

void CPlivetView::GrabLost() {
  if (m_selecting != 0) CancelSelection();
}

void CPlivetView::focusOutEvent(QFocusEvent* event) {
  if (event->reason() == Qt::ActiveWindowFocusReason || event->reason() == Qt::PopupFocusReason) {
    GrabLost();
  }
  QAbstractScrollArea::focusOutEvent(event);
}

bool CPlivetView::event(QEvent* event) {
  switch (event->type()) {
    case QEvent::UngrabMouse:
    case QEvent::WindowDeactivate:
      GrabLost();
      break;
    default:
      break;
  }
  return QAbstractScrollArea::event(event);
}

bool CPlivetView::viewportEvent(QEvent* event) {
  switch (event->type()) {
    case QEvent::UngrabMouse:
    case QEvent::WindowDeactivate:
      GrabLost();
      break;
    default:
      break;
  }
  return QAbstractScrollArea::viewportEvent(event);
}
