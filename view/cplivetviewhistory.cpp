// The canvas view's side of parameter changes: the one entry point that
// takes new parameters into the document, records them for Back and
// Forward and renders them, and the pictures kept so that Back and Forward
// show them again at once.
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

void CPlivetView::SyncHistory() {
  CPlivetDoc& doc = *m_document;
  doc.m_history.Record(doc.GetParameterSet());
}

bool CPlivetView::ApplyParameters(const ParameterSet& p, Apply how, const char* label) {
  CancelFit();
  StopRender();
  CPlivetDoc& doc = *m_document;
  SyncHistory();
  const bool resized = p.m_width != doc.m_width || p.m_height != doc.m_height;
  try {
    doc.TakeParameterSet(p);
  } catch (const std::bad_alloc&) {
    return false;
  }
  doc.m_history.Record(doc.GetParameterSet(),
                       label != nullptr ? std::string(label) : std::string());
  if (resized) UpdateScrollBars();  // the new picture, black until it renders
  emit parametersChanged();
  if (how == Apply::kRender) {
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
  if (resized) UpdateScrollBars();
  emit parametersChanged();
  if (resized)
    OnRender();
  else
    RequestRender();
  return true;
}

bool CPlivetView::CanGoBack() const {
  const CPlivetDoc& doc = *m_document;
  // Parameters changed behind the history are a state Back returns from.
  return doc.m_history.CanGoBack() ||
         !SameParameterBits(doc.GetParameterSet(), doc.m_history.Current());
}

bool CPlivetView::CanGoForward() const {
  const CPlivetDoc& doc = *m_document;
  return doc.m_history.CanGoForward() &&
         SameParameterBits(doc.GetParameterSet(), doc.m_history.Current());
}

QString CPlivetView::BackLabel() const {
  const CPlivetDoc& doc = *m_document;
  // A change not yet recorded (the tone) is what Back undoes first.
  if (!SameParameterBits(doc.GetParameterSet(), doc.m_history.Current()))
    return QString::fromStdString(ChangeLabel(doc.m_history.Current(), doc.GetParameterSet()));
  return QString::fromStdString(doc.m_history.BackLabel());
}

QString CPlivetView::ForwardLabel() const {
  if (!CanGoForward()) return QString();
  return QString::fromStdString(m_document->m_history.ForwardLabel());
}

void CPlivetView::OnBack() {
  if (!CanGoBack()) return;
  CancelFit();
  StopRender();
  SyncHistory();
  ParameterHistory& history = m_document->m_history;
  if (!RestoreParameters(history.Back())) history.Forward();
}

void CPlivetView::OnForward() {
  if (!CanGoForward()) return;
  CancelFit();
  StopRender();
  ParameterHistory& history = m_document->m_history;
  if (!RestoreParameters(history.Forward())) history.Back();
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
  kept.formulaId = pass.view.formulaId;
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
  if (resized) UpdateScrollBars();
  viewport()->update();
  emit parametersChanged();
  emit orbitReported();
  return true;
}
