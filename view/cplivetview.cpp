// The canvas view's construction and its render commands: Render, Stop
// Rendering, and the pass's start and end as the view sees them.
//
// A pass runs in the background in the view's render session
// (rendersession.h), on a copy of the parameter set, into a pixel buffer of
// its own. About thirty times a second the session says so and the view
// repaints the viewport from that buffer as the pass's screen: the pass's
// white W x H rectangle at the origin with the picture at the offsets, read
// with relaxed atomic loads while the pass stores. The pass thus runs
// exactly as plivet-render runs it, with no second raster to draw into.
// When the worker ends, completed or stopped, its buffer becomes the
// document's pixel buffer on the user-interface thread. The document is
// therefore only ever touched by the user-interface thread, and everything
// that is about to change it calls StopRender() first.
#include "view/cplivetview.h"

#include <QScrollBar>
#include <memory>
#include <utility>

#include "document/cplivetdoc.h"
#include "document/picturecache.h"
#include "engine/orbitreport.h"
#include "engine/render.h"
#include "view/rendersession.h"

CPlivetView::CPlivetView(CPlivetDoc* document, QWidget* parent)
    : QAbstractScrollArea(parent),
      m_document(document),
      m_session(std::make_unique<RenderSession>(
          [this](const ParameterSet& pass) { return ToneParameters(pass); })),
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
  connect(m_session.get(), &RenderSession::started, this, &CPlivetView::renderStarted);
  connect(m_session.get(), &RenderSession::ticked, this, [this](qint64 done, qint64 total) {
    // The whole image, in one paint that copies what is visible of it.
    viewport()->update();
    emit renderProgress(done, total);
  });
  connect(m_session.get(), &RenderSession::finished, this, &CPlivetView::FinishRender);
}

CPlivetView::~CPlivetView() {
  m_paramDrag.reset();
  DropFit();  // no signal: the window that listens may be half gone
  // The document may already be gone: stop the pass, keep nothing.
  m_session.reset();
}

// --- commands ---------------------------------------------------------------

void CPlivetView::OnInitialUpdate() {
  CancelFit();
  StopRender();
  m_session->DropScreen();
  m_session->KeepCounts(nullptr, {});  // a new document's picture is not the old counts
  viewport()->update();
  SetScrollSizes(QSize(m_clientWidth, m_clientHeight));
}

void CPlivetView::OnRender() {
  StopRender();
  m_rendered = 0;
  const CPlivetDoc& doc = *m_document;
  SetScrollSizes(
      QSize(std::max(m_clientWidth, doc.m_width), std::max(m_clientHeight, doc.m_height)));
  viewport()->update();
}

void CPlivetView::RequestRender() {
  StopRender();
  m_rendered = 0;
  viewport()->update();
}

bool CPlivetView::IsRendering() const { return m_session->Running(); }

void CPlivetView::StopRender() {
  if (!m_session->Running()) return;
  m_session->Stop();
  // The caller is about to change the document: the next paint draws the
  // pixel buffer as it then is, not the old screen image.
  FinishRender(false);
}

void CPlivetView::OnStopRender() {
  if (!m_session->Running()) return;
  // Stop and keep what the pass drew; the screen stays as it is.
  m_session->Stop();
  FinishRender(true);
}

bool CPlivetView::PictureInProgress(PixelBuffer& pixels) const {
  return m_session->PictureInProgress(pixels);
}

// --- the render pass --------------------------------------------------------

void CPlivetView::StartRender() {
  const CPlivetDoc& doc = *m_document;
  m_session->DropScreen();
  // The picture's place in the client, so that the mouse maps positions
  // onto it while it builds up.
  m_offsetX = CentringOffset(m_clientWidth, doc.m_width);
  m_offsetY = CentringOffset(m_clientHeight, doc.m_height);
  UpdateScrollBars();
  m_session->Start(doc.GetParameterSet(), m_formulaId, QPoint(m_offsetX, m_offsetY));
}

void CPlivetView::FinishRender(bool showScreen) {
  std::optional<PassResult> ended = m_session->Finish();
  if (!ended) return;
  const PassResult& pass = *ended;
  CPlivetDoc& doc = *m_document;
  // The buffer fits the document unless someone changed the image size
  // without stopping the pass first; then the document keeps its own.
  if (!pass.failed && doc.m_width == pass.params.m_width && doc.m_height == pass.params.m_height &&
      pass.pixels.size() == doc.m_pixels.size()) {
    doc.AdoptPixelBuffer(std::move(ended->pixels));
    if (showScreen) m_session->KeepScreenShown();
    // A whole picture of what the document still says is kept for Back and
    // Forward (a tone changed meanwhile is the document's).
    if (!pass.outcome.stopped &&
        SameParameterBits(ToneParameters(pass.params), doc.GetParameterSet()))
      KeepPicture(pass);
  }
  PixelBuffer().swap(ended->pixels);

  m_formulaId = pass.outcome.formula;
  m_rendered = 1;
  UpdateScrollBars();
  viewport()->update();
  // A pass that did not run is never reported as rendered.
  if (pass.failed) {
    emit renderFailed();
  } else {
    emit renderFinished(pass.outcome.iterations, pass.seconds, pass.outcome.stopped);
  }
  if (!pass.failed) {
    m_lastReport = std::make_shared<OrbitReport>(pass.report);
    emit orbitReported();
  }
  if (pass.failed) {
    emit renderOutOfMemory(pass.params.m_width, pass.params.m_height);
  }
}
