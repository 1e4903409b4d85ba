// The canvas view's side of parameter changes: the one entry point that
// takes new parameters into the document, records them for Back and
// Forward and renders or re-tones them, and the pictures kept so that Back
// and Forward show them again at once.
#include <QScrollBar>
#include <new>
#include <string>
#include <utility>

#include "document/cplivetdoc.h"
#include "document/picturecache.h"
#include "engine/density.h"
#include "engine/picture.h"
#include "view/cplivetview.h"
#include "view/rendersession.h"

bool CPlivetView::ApplyParameters(const ParameterSet& p, Apply how, const char* label,
                                  std::uint64_t gesture) {
  CPlivetDoc& doc = *m_document;
  const bool continuing = how == Apply::kRetone || how == Apply::kNextPass;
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
  if (how == Apply::kRetone) {
    Retone();
  } else if (how == Apply::kRender) {
    if (resized)
      OnRender();  // the scroll sizes follow the new picture
    else
      RequestRender();
  }
  return true;
}

bool CPlivetView::RestoreParameters(const ParameterSet& p) {
  if (ShowKeptPicture(p)) return true;
  CPlivetDoc& doc = *m_document;
  const bool resized = p.m_width != doc.m_width || p.m_height != doc.m_height;
  try {
    doc.TakeParameterSet(p);
  } catch (const std::bad_alloc&) {
    return false;
  }
  emit parametersChanged();
  if (resized)
    OnRender();
  else
    RequestRender();
  return true;
}

bool CPlivetView::CanGoBack() const { return m_document->CanGoBack(); }

bool CPlivetView::CanGoForward() const { return m_document->CanGoForward(); }

QString CPlivetView::BackLabel() const { return QString::fromStdString(m_document->BackLabel()); }

QString CPlivetView::ForwardLabel() const {
  return QString::fromStdString(m_document->ForwardLabel());
}

void CPlivetView::OnBack() {
  if (!CanGoBack()) return;
  CancelFit();
  StopRender();
  m_document->GoBack([this](const ParameterSet& p) { return RestoreParameters(p); });
}

void CPlivetView::OnForward() {
  if (!CanGoForward()) return;
  CancelFit();
  StopRender();
  m_document->GoForward([this](const ParameterSet& p) { return RestoreParameters(p); });
}

// --- the pictures kept for Back and Forward -----------------------------------

void CPlivetView::KeepPicture(const PassResult& pass) {
  const CPlivetDoc& doc = *m_document;
  KeptPicture kept;
  kept.params = doc.GetParameterSet();
  if (PictureHasCounts(kept.params)) kept.grid = m_session->LastCounts();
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
  m_session->DropScreen();
  m_session->KeepCounts(kept->grid, kept->params);
  m_formulaId = kept->formulaId;
  m_lastReport = std::make_shared<OrbitReport>(kept->report);
  m_rendered = 1;
  // It stands for the render Back would otherwise start at a new size.
  if (resized) {
    SetScrollSizes(
        QSize(std::max(m_clientWidth, doc.m_width), std::max(m_clientHeight, doc.m_height)));
  }
  viewport()->update();
  emit parametersChanged();
  emit orbitReported();
  return true;
}
