// The controller's construction, the passes' ends, and its side of parameter
// changes: the one entry point that takes new parameters into the document,
// records them for Back and Forward and asks for a render or re-tones them,
// and the pictures kept so that Back and Forward show them again at once.
//
// A pass runs in the background in the render session (rendersession.h), on
// a copy of the parameter set, into a pixel buffer of its own. When the
// worker ends, completed or stopped, its buffer becomes the document's pixel
// buffer on the user-interface thread. The document is therefore only ever
// touched by the user-interface thread, and everything that is about to
// change it calls StopRender() first.
#include "view/cplivetcontroller.h"

#include <new>
#include <string>
#include <utility>

#include "document/cplivetdoc.h"
#include "document/picturecache.h"
#include "engine/density.h"
#include "engine/orbitreport.h"
#include "engine/picture.h"
#include "view/rendersession.h"

CPlivetController::CPlivetController(CPlivetDoc* document, QObject* parent)
    : QObject(parent),
      m_document(document),
      m_session(std::make_unique<RenderSession>(
          [this](const ParameterSet& pass) { return ToneParameters(pass); })),
      m_pictures(std::make_unique<PictureCache>()) {
  connect(m_session.get(), &RenderSession::started, this, &CPlivetController::renderStarted);
  connect(m_session.get(), &RenderSession::ticked, this, &CPlivetController::renderProgress);
  connect(m_session.get(), &RenderSession::finished, this, &CPlivetController::FinishRender);
}

CPlivetController::~CPlivetController() {
  DropFit();  // no signal: the window that listens may be half gone
  // The document may already be gone: stop the pass, keep nothing.
  m_session.reset();
}

void CPlivetController::DropPicture() {
  CancelFit();
  StopRender();
  m_session->DropScreen();
  m_session->KeepCounts(nullptr, {});  // a new document's picture is not the old counts
}

// --- the render pass --------------------------------------------------------

bool CPlivetController::IsRendering() const { return m_session->Running(); }

void CPlivetController::StopRender() {
  if (!m_session->Running()) return;
  m_session->Stop();
  // The caller is about to change the document: the next paint draws the
  // pixel buffer as it then is, not the old screen image.
  FinishRender(false);
}

void CPlivetController::OnStopRender() {
  if (!m_session->Running()) return;
  // Stop and keep what the pass drew; the screen stays as it is.
  m_session->Stop();
  FinishRender(true);
}

bool CPlivetController::PictureInProgress(PixelBuffer& pixels) const {
  return m_session->PictureInProgress(pixels);
}

void CPlivetController::FinishRender(bool showScreen) {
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

  emit passEnded(pass);
  emit pictureChanged();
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

// --- parameter changes --------------------------------------------------------

bool CPlivetController::ApplyParameters(const ParameterSet& p, Apply how, const char* label,
                                        std::uint64_t gesture) {
  CPlivetDoc& doc = *m_document;
  const bool continuing = how == Apply::Retone || how == Apply::NextPass;
  if (continuing) {
    // A running pass goes on: it counts hits, and the tone is applied to
    // the counts only when the window shows them.
    if (SameParameterBits(p, doc.GetParameterSet())) return true;
  } else {
    CancelFit();
    StopRender();
  }
  const bool resized = p.m_width != doc.m_width || p.m_height != doc.m_height;
  try {
    doc.TakeChange(p, label != nullptr ? std::string(label) : std::string(), gesture);
  } catch (const std::bad_alloc&) {
    return false;
  }
  emit parametersChanged();
  if (how == Apply::Retone) {
    Retone();
  } else if (how == Apply::Render) {
    emit renderWanted(resized);  // at a new size the scroll sizes follow the picture
  }
  return true;
}

bool CPlivetController::RestoreParameters(const ParameterSet& p) {
  if (ShowKeptPicture(p)) return true;
  CPlivetDoc& doc = *m_document;
  const bool resized = p.m_width != doc.m_width || p.m_height != doc.m_height;
  try {
    doc.TakeParameterSet(p);
  } catch (const std::bad_alloc&) {
    return false;
  }
  emit parametersChanged();
  emit renderWanted(resized);
  return true;
}

bool CPlivetController::CanGoBack() const { return m_document->CanGoBack(); }

bool CPlivetController::CanGoForward() const { return m_document->CanGoForward(); }

QString CPlivetController::BackLabel() const {
  return QString::fromStdString(m_document->BackLabel());
}

QString CPlivetController::ForwardLabel() const {
  return QString::fromStdString(m_document->ForwardLabel());
}

void CPlivetController::OnBack() {
  if (!CanGoBack()) return;
  CancelFit();
  StopRender();
  m_document->GoBack([this](const ParameterSet& p) { return RestoreParameters(p); });
}

void CPlivetController::OnForward() {
  if (!CanGoForward()) return;
  CancelFit();
  StopRender();
  m_document->GoForward([this](const ParameterSet& p) { return RestoreParameters(p); });
}

// --- the pictures kept for Back and Forward -----------------------------------

void CPlivetController::KeepPicture(const PassResult& pass) {
  const CPlivetDoc& doc = *m_document;
  KeptPicture kept;
  kept.params = doc.GetParameterSet();
  if (PlotModeOf(kept.params).keepsCounts) kept.grid = m_session->LastCounts();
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
  kept.report = pass.report;
  kept.formulaId = pass.outcome.formula;
  m_pictures->Keep(std::move(kept));
}

bool CPlivetController::ShowKeptPicture(const ParameterSet& p) {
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
  m_session->DropScreen();
  m_session->KeepCounts(kept->grid, kept->params);
  m_lastReport = std::make_shared<OrbitReport>(kept->report);
  // It stands for the render Back would otherwise start at a new size.
  emit keptPictureShown(kept->formulaId, resized);
  emit pictureChanged();
  emit parametersChanged();
  emit orbitReported();
  return true;
}
