// Painting, scrolling and the Render command of the canvas view, and the
// worker thread that runs a render pass while the window stays responsive.
//
// A pass runs on one worker thread, on a copy of the parameter set, into a
// pixel buffer of its own. About thirty times a second the user-interface
// thread repaints the viewport from that buffer as the pass's screen: the
// pass's white W x H rectangle at the origin with the picture at the
// offsets, read with relaxed atomic loads while the pass stores. The pass
// thus runs exactly as plivet-render runs it, with no second raster to
// draw into. When the worker ends,
// completed or stopped, its buffer becomes the document's pixel buffer on
// the user-interface thread. The document is therefore only ever touched by
// the user-interface thread, and everything that is about to change it calls
// StopRender() first.
#include "view/cplivetview.h"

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
#include <QWheelEvent>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <new>
#include <span>

#include "document/cplivetdoc.h"
#include "document/parameterhistory.h"
#include "document/picturecache.h"
#include "engine/backgroundjob.h"
#include "engine/density.h"
#include "engine/memorybudget.h"
#include "engine/orbitreport.h"
#include "engine/picture.h"
#include "engine/render.h"
#include "engine/threadpool.h"
#include "framework/screensurface.h"

namespace {

// How often the screen image is refreshed during a pass.
constexpr int kRefreshMilliseconds = 33;
// One click on a scroll-bar arrow.
constexpr int kScrollLine = 20;

}  // namespace

struct CPlivetView::RenderState {
  // Shared with the worker while it runs.
  std::atomic<bool> workerDone{false};
  // The worker's buffer is allocated and cleared, and the pass draws into it.
  std::atomic<bool> screenReady{false};
  std::atomic<std::int64_t> done{0};
  // Written by the user-interface thread before the worker starts and read
  // by it after the worker has been joined (or, for the pixels, copied with
  // atomic loads after screenReady); the worker owns them meanwhile.
  ParameterSet params;
  PixelBuffer pixels;
  RenderView view;
  RenderOutcome outcome;
  OrbitReport report;   // what the pass's orbit did
  bool failed = false;  // no memory for the pass's buffer, or no thread for the pass
  bool noThread = false;  // the pass could not start: the system refused its thread
  // A density pass counts into this grid; the window tones it into
  // `pixels` on every refresh (the worker never writes the pixels then).
  // Made before the worker starts, allocated by it; the window reads the
  // counts once gridReady is set.
  std::shared_ptr<DensityGrid> grid;
  std::atomic<bool> gridReady{false};
  int ticksSinceTone = 0;  // user-interface thread: refreshes since the last tone
  int toneEvery = 1;
  double seconds = 0.0;
  BackgroundJob worker;  // the pass; its stop flag stops it

  // User-interface thread only.
  std::int64_t total = 0;
  bool running = false;
  // The finished pass's screen stays on show until the next ordinary
  // repaint, as the screen of a pass that drew straight into the window.
  bool showScreen = false;
  int screenWidth = 0;  // the pass's image size and offsets, for its screen
  int screenHeight = 0;
  QPoint screenOffset;
  QImage paintImage;  // the part of a picture converted for a paint
  QTimer timer;
  // The counts of the last density pass, kept for re-toning the picture it
  // made, and the parameters it ran with.
  std::shared_ptr<const DensityGrid> lastGrid;
  ParameterSet lastParams;

  bool HasScreen() const { return screenReady.load(std::memory_order_acquire); }
  void DropScreen() {
    screenReady.store(false, std::memory_order_relaxed);
    showScreen = false;
  }
};

CPlivetView::CPlivetView(CPlivetDoc* document, QWidget* parent)
    : QAbstractScrollArea(parent),
      m_document(document),
      m_state(std::make_unique<RenderState>()),
      m_pictures(std::make_unique<PictureCache>()) {
  setFrameShape(QFrame::NoFrame);
  setFocusPolicy(Qt::StrongFocus);
  // Every paint covers its whole region: margins with the background, the
  // picture from the pixel buffer or the screen image.
  viewport()->setAutoFillBackground(false);
  viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
  // The recentre mode changes the cursor on moves without a button held.
  viewport()->setMouseTracking(true);
  // The right button belongs to the zoom out; no context menu, not even the
  // main window's.
  setContextMenuPolicy(Qt::PreventContextMenu);
  viewport()->setContextMenuPolicy(Qt::PreventContextMenu);
  m_state->timer.setInterval(kRefreshMilliseconds);
  connect(&m_state->timer, &QTimer::timeout, this, &CPlivetView::OnRenderTick);
}

CPlivetView::~CPlivetView() {
  DropFit();  // no signal: the window that listens may be half gone
  // The document may already be gone: stop the worker, keep nothing.
  RenderState& st = *m_state;
  st.worker.Stop();
  st.worker.Wait();
}

// --- scrolling --------------------------------------------------------------

// The scroll ranges cover the picture on show: the document's, or while a
// pass's screen is on show its picture at the offsets the pass drew it at.
// They follow every change of either, and of the client, at once, so a bar
// shows only while the picture is larger than the client.
QSize CPlivetView::PictureExtent() const {
  const RenderState& st = *m_state;
  const CPlivetDoc& doc = *m_document;
  QSize extent(std::max(doc.m_width, 0), std::max(doc.m_height, 0));
  if (st.running || st.showScreen) {
    extent = extent.expandedTo(
        QSize(st.screenOffset.x() + st.screenWidth, st.screenOffset.y() + st.screenHeight));
  }
  return extent;
}

void CPlivetView::UpdateScrollBars() {
  const QSize extent = PictureExtent();
  const QSize client(m_clientWidth, m_clientHeight);
  QScrollBar* h = horizontalScrollBar();
  QScrollBar* v = verticalScrollBar();
  h->setRange(0, std::max(0, extent.width() - client.width()));
  h->setPageStep(std::max(1, client.width()));
  h->setSingleStep(kScrollLine);
  v->setRange(0, std::max(0, extent.height() - client.height()));
  v->setPageStep(std::max(1, client.height()));
  v->setSingleStep(kScrollLine);
}

QPoint CPlivetView::ClientToLogical(QPoint client) const {
  return client + QPoint(horizontalScrollBar()->value(), verticalScrollBar()->value());
}

// At a device-pixel ratio above 1 the view works in device pixels: one
// picture pixel is one pixel of the screen, the client size, the offsets, the
// scroll positions and every mouse position are counted in them, and a paint
// draws through a painter scaled down by the ratio.
qreal CPlivetView::PixelRatio() const { return viewport()->devicePixelRatioF(); }

QPoint CPlivetView::ToDevice(QPointF position) const {
  const qreal ratio = PixelRatio();
  // A position on a pixel's edge, give or take the rounding of a division
  // by the ratio, is on that pixel.
  constexpr double kSnap = 1.0 / 4096.0;
  return {static_cast<int>(std::floor(position.x() * ratio + kSnap)),
          static_cast<int>(std::floor(position.y() * ratio + kSnap))};
}

QPoint CPlivetView::ToDevice(const QSinglePointEvent& event) const {
  QPointF position = event.position();
  const QPointF exact =
      event.scenePosition() - QPointF(viewport()->mapTo(viewport()->window(), QPoint(0, 0)));
  // An event made for the viewport alone has its own position as its
  // window's: that differs by the viewport's offset, and is not taken.
  if (std::fabs(exact.x() - position.x()) <= 0.5 && std::fabs(exact.y() - position.y()) <= 0.5) {
    position = exact;
  }
  return ToDevice(position);
}

QRegion CPlivetView::DeviceRegion(const QRegion& region) const {
  const qreal ratio = PixelRatio();
  if (ratio == 1.0) return region;
  QRegion device;
  for (const QRect& r : region) {
    const int left = static_cast<int>(std::floor(r.x() * ratio));
    const int top = static_cast<int>(std::floor(r.y() * ratio));
    const int right = static_cast<int>(std::ceil((r.x() + r.width()) * ratio));
    const int bottom = static_cast<int>(std::ceil((r.y() + r.height()) * ratio));
    device += QRect(left, top, right - left, bottom - top);
  }
  return device;
}

void CPlivetView::UpdateDevice(const QRegion& device) {
  const qreal ratio = PixelRatio();
  if (ratio == 1.0) {
    viewport()->update(device);
    return;
  }
  QRegion logical;
  for (const QRect& r : device) {
    const int left = static_cast<int>(std::floor(r.x() / ratio));
    const int top = static_cast<int>(std::floor(r.y() / ratio));
    const int right = static_cast<int>(std::ceil((r.x() + r.width()) / ratio));
    const int bottom = static_cast<int>(std::ceil((r.y() + r.height()) / ratio));
    logical += QRect(left, top, right - left, bottom - top);
  }
  viewport()->update(logical);
}

void CPlivetView::UpdateClientSize() {
  const qreal ratio = PixelRatio();
  const int width = static_cast<int>(std::lround(viewport()->width() * ratio));
  const int height = static_cast<int>(std::lround(viewport()->height() * ratio));
  if (width == m_clientWidth && height == m_clientHeight) return;
  m_clientWidth = width;
  m_clientHeight = height;
  UpdateScrollBars();
}

void CPlivetView::resizeEvent(QResizeEvent*) {
  m_clientWidth = -1;  // always brought up to date
  UpdateClientSize();
}

// --- commands ---------------------------------------------------------------

void CPlivetView::OnInitialUpdate() {
  CancelFit();
  StopRender();
  m_state->DropScreen();
  m_state->lastGrid.reset();  // a new document's picture is not the old counts
  viewport()->update();
  UpdateScrollBars();
}

void CPlivetView::OnRender() {
  StopRender();
  m_rendered = 0;
  UpdateScrollBars();
  viewport()->update();
}

void CPlivetView::RequestRender() {
  StopRender();
  m_rendered = 0;
  viewport()->update();
}

bool CPlivetView::IsRendering() const { return m_state->running; }

void CPlivetView::RequestStop() { m_state->worker.Stop(); }

void CPlivetView::StopRender() {
  RenderState& st = *m_state;
  if (!st.running) return;
  RequestStop();
  // The worker looks at the flag every kProgressInterval iterations, so this
  // wait is a few milliseconds at most.
  st.worker.Wait();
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

  st.DropScreen();
  st.params = doc.GetParameterSet();
  st.view = RenderView{m_formulaId, m_clientWidth, m_clientHeight, 0, 0};
  // The pass computes the same offsets; the view holds them already, so that
  // the mouse maps positions onto the picture while it builds up.
  m_offsetX = CentringOffset(m_clientWidth, W);
  m_offsetY = CentringOffset(m_clientHeight, H);
  // The pass's screen: a white W x H rectangle at (0, 0), the picture at the
  // offsets.
  st.screenWidth = W;
  st.screenHeight = H;
  st.screenOffset = QPoint(m_offsetX, m_offsetY);
  UpdateScrollBars();

  st.workerDone.store(false, std::memory_order_relaxed);
  st.done.store(0, std::memory_order_relaxed);
  st.total = PassIterations(st.params);
  st.lastGrid.reset();
  st.gridReady.store(false, std::memory_order_relaxed);
  st.ticksSinceTone = 0;
  st.toneEvery = 1;
  st.grid = PictureHasCounts(st.params) ? std::make_shared<DensityGrid>() : nullptr;
  st.outcome = RenderOutcome{};
  st.report = OrbitReport{};
  st.failed = false;
  st.noThread = false;
  st.seconds = 0.0;
  st.running = true;

  RenderState* state = &st;
  CPlivetView* view = this;
  // The buffers are allocated (and their pages touched) on the worker, so
  // that starting a large pass does not hold up the window.
  const bool started = st.worker.Start([state, view] {
    const auto start = std::chrono::steady_clock::now();
    try {
      // All the memory the pass takes, asked for first: a picture that does
      // not fit fails here, before any of it is touched, and one that must
      // wait for a render elsewhere in the program (an export) waits here,
      // where Esc stops it.
      MemoryReservation memory;
      const MemoryBudget::Grant grant = MemoryBudget::Shared().Reserve(
          PictureMemoryBytes(state->params), memory, [state] { return state->worker.Stopping(); });
      if (grant == MemoryBudget::Grant::kRefused) throw std::bad_alloc();
      if (grant == MemoryBudget::Grant::kInterrupted) {
        // Stopped while waiting: no picture, and the document keeps its own.
        state->outcome.stopped = true;
      } else {
        state->pixels.assign(static_cast<std::size_t>(std::max(state->params.m_width, 0)) *
                                 static_cast<std::size_t>(std::max(state->params.m_height, 0)),
                             Colorref{0});
        // The pass clears the buffer before its first step; from its first
        // progress call on, the window may copy the buffer.
        PictureRender how;
        how.progress = [state](std::int64_t done, std::int64_t) {
          state->screenReady.store(true, std::memory_order_release);
          state->done.store(done, std::memory_order_relaxed);
          return !state->worker.Stopping();
        };
        how.report = &state->report;
        // A density pass's orbits run on the shared pool; the pixels stay
        // black until the window tones the first counts, and the window
        // tones the last ones too, with the tone of that moment.
        how.counts = state->grid.get();
        how.tone = false;
        how.countsLive = [state] { state->gridReady.store(true, std::memory_order_release); };
        state->outcome = RenderPicture(state->params, state->pixels, state->view, how);
      }
    } catch (const std::bad_alloc&) {
      // The buffer, or anything the pass needs: no picture, and a message
      // once the pass has been taken back on the window's thread.
      state->failed = true;
    }
    state->seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state->workerDone.store(true, std::memory_order_release);
    // Queued to the view's thread; dropped if the view is gone by then
    // (its destructor joins this thread first).
    QMetaObject::invokeMethod(view, [view] { view->FinishRender(true); }, Qt::QueuedConnection);
  });
  if (!started) {
    // No thread to run it on: the pass ends before it starts, the picture
    // and the document as they were, and the window says why.
    st.failed = true;
    st.noThread = true;
    st.workerDone.store(true, std::memory_order_release);
    emit renderStarted(st.total);
    QMetaObject::invokeMethod(
        this, [this] { FinishRender(false); }, Qt::QueuedConnection);
    return;
  }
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
  if (st.grid && st.gridReady.load(std::memory_order_acquire) &&
      ++st.ticksSinceTone >= st.toneEvery) {
    // A large picture takes a while to tone while the pass keeps the pool
    // busy; it is toned less often then, so that the window stays quick.
    QElapsedTimer toning;
    toning.start();
    ToneDensity(*st.grid, ToneParameters(st.params), st.pixels);
    st.ticksSinceTone = 0;
    st.toneEvery = std::clamp(static_cast<int>(toning.elapsed() / 8) + 1, 1, 10);
  }
  // The whole image, in one paint that copies what is visible of it.
  viewport()->update();
  emit renderProgress(st.done.load(std::memory_order_relaxed), st.total);
}

void CPlivetView::FinishRender(bool showScreen) {
  RenderState& st = *m_state;
  if (!st.running || !st.workerDone.load(std::memory_order_acquire)) return;
  st.worker.Wait();
  st.running = false;
  st.timer.stop();

  // Nothing draws any more; the pass's screen is shown once more, whole,
  // from the buffer the document takes over below.
  st.DropScreen();

  CPlivetDoc& doc = *m_document;
  if (st.grid && !st.failed) {
    // The counts as they ended, toned as the window shows them now; kept
    // for re-toning.
    ToneDensity(*st.grid, ToneParameters(st.params), st.pixels);
    st.lastGrid = std::move(st.grid);
    st.lastParams = st.params;
  }
  st.grid.reset();
  // The buffer fits the document unless someone changed the image size
  // without stopping the pass first; then the document keeps its own.
  if (!st.failed && doc.m_width == st.params.m_width && doc.m_height == st.params.m_height &&
      st.pixels.size() == doc.m_pixels.size()) {
    doc.AdoptPixelBuffer(std::move(st.pixels));
    st.showScreen = showScreen;
    // A whole picture of what the document still says is kept for Back and
    // Forward (a tone changed meanwhile is the document's).
    if (!st.outcome.stopped && SameParameterBits(ToneParameters(st.params), doc.GetParameterSet()))
      KeepPicture();
  }
  PixelBuffer().swap(st.pixels);

  m_formulaId = st.view.formulaId;
  if (!st.failed) {
    m_offsetX = st.view.offsetX;
    m_offsetY = st.view.offsetY;
  }
  m_rendered = 1;
  UpdateScrollBars();
  viewport()->update();
  emit renderFinished(st.outcome.iterations, st.seconds, st.outcome.stopped);
  if (!st.failed) {
    m_lastReport = std::make_shared<OrbitReport>(st.report);
    emit orbitReported();
  }
  if (st.noThread) {
    emit renderCouldNotStart();
  } else if (st.failed) {
    emit renderOutOfMemory(st.params.m_width, st.params.m_height);
  }
}

// --- kept pictures -----------------------------------------------------------

void CPlivetView::KeepPicture() {
  RenderState& st = *m_state;
  const CPlivetDoc& doc = *m_document;
  KeptPicture kept;
  kept.params = doc.GetParameterSet();
  if (PictureHasCounts(kept.params)) kept.grid = st.lastGrid;
  // Asked before the copy is made: a picture beyond the budget is not kept.
  if (doc.m_pixels.size() * sizeof(Colorref) +
          (kept.grid ? DensityGrid::BytesFor(kept.params) : 0) >
      m_pictures->Budget()) {
    return;
  }
  try {
    kept.pixels = doc.m_pixels;
  } catch (const std::bad_alloc&) {
    return;  // not kept: Back renders it again
  }
  kept.report = st.report;
  kept.formulaId = st.view.formulaId;
  m_pictures->Keep(std::move(kept));
}

bool CPlivetView::ShowKeptPicture(const ParameterSet& p) {
  const KeptPicture* kept = m_pictures->Find(p);
  if (kept == nullptr) return false;
  CPlivetDoc& doc = *m_document;
  const bool resized = p.m_width != doc.m_width || p.m_height != doc.m_height;
  try {
    PixelBuffer pixels = kept->pixels;
    doc.TakeParameterSet(p);
    doc.AdoptPixelBuffer(std::move(pixels));
  } catch (const std::bad_alloc&) {
    return false;
  }
  RenderState& st = *m_state;
  st.DropScreen();
  st.lastGrid = kept->grid;
  st.lastParams = kept->params;
  m_formulaId = kept->formulaId;
  m_lastReport = std::make_shared<OrbitReport>(kept->report);
  m_rendered = 1;
  if (resized) UpdateScrollBars();
  viewport()->update();
  emit parametersChanged();
  emit orbitReported();
  return true;
}

// --- density pictures --------------------------------------------------------

ParameterSet CPlivetView::ToneParameters(const ParameterSet& pass) const {
  ParameterSet p = pass;
  p.m_gamma = m_document->m_gamma;
  p.m_brightness = m_document->m_brightness;
  return p;
}

bool CPlivetView::Retone() {
  RenderState& st = *m_state;
  if (st.running) {
    if (!st.grid || !st.gridReady.load(std::memory_order_acquire)) return false;
    ToneDensity(*st.grid, ToneParameters(st.params), st.pixels);
    viewport()->update();
    return true;
  }
  const DensityGrid* counts = DocumentCounts();
  if (counts == nullptr) return false;
  ToneDensity(*counts, ToneParameters(st.lastParams), m_document->m_pixels);
  viewport()->update();
  return true;
}

const DensityGrid* CPlivetView::DocumentCounts() const {
  const RenderState& st = *m_state;
  const CPlivetDoc& doc = *m_document;
  // Only the picture those counts made: not after New or Open, nor once the
  // image size has changed.
  if (st.running || !st.lastGrid || st.lastGrid->Width() != doc.m_width ||
      st.lastGrid->Height() != doc.m_height ||
      doc.m_pixels.size() !=
          static_cast<std::size_t>(doc.m_width) * static_cast<std::size_t>(doc.m_height)) {
    return nullptr;
  }
  return st.lastGrid.get();
}

bool CPlivetView::DensityPicture16(std::vector<Rgb16>& pixels) const {
  const DensityGrid* counts = DocumentCounts();
  if (counts == nullptr) return false;
  std::vector<Rgb16> toned(m_document->m_pixels.size());
  ToneDensity16(*counts, ToneParameters(m_state->lastParams), toned);
  pixels.swap(toned);
  return true;
}

bool CPlivetView::HasDensityCounts() const {
  const RenderState& st = *m_state;
  return st.running ? st.grid != nullptr : st.lastGrid != nullptr;
}

bool CPlivetView::PictureInProgress(PixelBuffer& pixels) const {
  const RenderState& st = *m_state;
  if (!st.running) return false;
  const std::size_t count =
      static_cast<std::size_t>(st.screenWidth) * static_cast<std::size_t>(st.screenHeight);
  PixelBuffer copy(count, Colorref{0});
  // Until the worker has cleared its buffer the screen shows nothing drawn.
  if (st.HasScreen() && st.pixels.size() == count) {
    // The pass goes on storing with relaxed atomic stores; these are their
    // counterpart, as the screen's copies are.
    auto& source = const_cast<PixelBuffer&>(st.pixels);
    for (std::size_t i = 0; i < count; ++i) {
      copy[i] = std::atomic_ref<Colorref>(source[i]).load(std::memory_order_relaxed);
    }
  }
  pixels.swap(copy);
  return true;
}

// --- painting ---------------------------------------------------------------

namespace {

void FillRegion(QPainter& painter, const QRegion& region, const QBrush& brush) {
  if (region.isEmpty()) return;
  painter.setClipRegion(region);
  painter.fillRect(region.boundingRect(), brush);
  painter.setClipping(false);
}

// Fills `region` outside `picture` with the background.
void EraseAround(QPainter& painter, const QRegion& region, const QRect& picture,
                 const QBrush& background) {
  FillRegion(painter, region.subtracted(picture), background);
}

}  // namespace

void CPlivetView::paintEvent(QPaintEvent* event) {
  RenderState& st = *m_state;
  CPlivetDoc& doc = *m_document;
  UpdateClientSize();  // the window may have moved to a screen of another ratio
  if (!st.running) {
    if (m_rendered == 0) {
      StartRender();  // sets the offsets, and drops the last pass's screen
    } else if (!st.showScreen) {
      m_offsetX = CentringOffset(m_clientWidth, doc.m_width);
      m_offsetY = CentringOffset(m_clientHeight, doc.m_height);
    }
  }

  QPainter painter(viewport());
  const qreal ratio = PixelRatio();
  if (ratio != 1.0) painter.scale(1.0 / ratio, 1.0 / ratio);
  const QRegion region = DeviceRegion(event->region());
  const QPoint scroll(horizontalScrollBar()->value(), verticalScrollBar()->value());
  const QBrush background = viewport()->palette().brush(viewport()->backgroundRole());

  if (st.running || st.showScreen) {
    // The pass's screen, scrolled: the picture from the pass's buffer (or,
    // once the pass has ended, the document's), the rest of the pass's W x H
    // rectangle at the origin white, the margins the background. Until the
    // worker has cleared its buffer, the erased background.
    const int W = st.screenWidth;
    const int H = st.screenHeight;
    const bool drawn = st.running ? st.HasScreen() : true;
    // The pass's vector is looked at only once the worker has made it
    // (screenReady, acquired above): before that the worker is assigning it.
    std::span<Colorref> pixels;
    if (drawn) {
      pixels = st.running ? std::span<Colorref>(st.pixels) : std::span<Colorref>(doc.m_pixels);
    }
    const bool fits = drawn && W > 0 && H > 0 &&
                      pixels.size() == static_cast<std::size_t>(W) * static_cast<std::size_t>(H);
    const QPoint origin = st.screenOffset - scroll;
    const QRect picture = fits ? QRect(origin, QSize(W, H)) : QRect();
    const QRect white = fits ? QRect(QPoint(0, 0) - scroll, QSize(W, H)) : QRect();
    const QRegion margins = region.subtracted(QRegion(white).united(picture));
    const QRegion whiteParts = region.intersected(white).subtracted(picture);
    FillRegion(painter, margins, background);
    FillRegion(painter, whiteParts, Qt::white);
    for (const QRect& part : region) {
      const QRect local = (part & picture).translated(-origin);
      const QRect copied = st.running
                               ? PixelsToImageWhileDrawn(pixels, W, H, local, st.paintImage)
                               : PixelsToImage(pixels, W, H, local, st.paintImage);
      if (copied.isEmpty()) continue;
      painter.drawImage(copied.topLeft() + origin, st.paintImage,
                        QRect(QPoint(0, 0), copied.size()));
    }
    // Once the pass has ended its screen is shown this once; the next paint
    // draws the pixel buffer, and the scroll ranges follow it after this
    // paint.
    if (!st.running) {
      st.DropScreen();
      QMetaObject::invokeMethod(
          this, [this] { UpdateScrollBars(); }, Qt::QueuedConnection);
    }
  } else {
    const int W = doc.m_width;
    const int H = doc.m_height;
    const bool fits = W > 0 && H > 0 &&
                      doc.m_pixels.size() == static_cast<std::size_t>(W) * static_cast<std::size_t>(H);
    const QPoint origin = QPoint(m_offsetX, m_offsetY) - scroll;
    const QRect picture = fits ? QRect(origin, QSize(W, H)) : QRect();
    EraseAround(painter, region, picture, background);
    // Only the parts that need repainting are converted, each in one go, and
    // drawn as one image each.
    for (const QRect& part : region) {
      const QRect converted =
          PixelsToImage(doc.m_pixels, W, H, (part & picture).translated(-origin), st.paintImage);
      if (converted.isEmpty()) continue;
      painter.drawImage(converted.topLeft() + origin, st.paintImage,
                        QRect(QPoint(0, 0), converted.size()));
    }
  }
  PaintBand(painter);
}

// --- input ------------------------------------------------------------------

void CPlivetView::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) OnLButtonDown(ToDevice(*event));
  // The mouse's own back and forward buttons.
  if (event->button() == Qt::BackButton) OnBack();
  if (event->button() == Qt::ForwardButton) OnForward();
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
  OnMouseMove(ToDevice(*event));
  event->accept();
}

void CPlivetView::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    OnLButtonUp(ToDevice(*event));
  } else if (event->button() == Qt::RightButton) {
    OnRButtonUp(ToDevice(*event));
  }
  event->accept();
}

void CPlivetView::OnStopRender() {
  if (!m_state->running) return;
  // Stop and keep what the pass drew; the screen stays as it is.
  RequestStop();
  m_state->worker.Wait();
  FinishRender(true);
}

void CPlivetView::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape && (m_state->running || m_recenterMode != 0)) {
    if (m_state->running) {
      OnStopRender();
    } else {
      LeaveRecenterMode();
    }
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
