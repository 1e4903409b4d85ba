// The canvas view's side of the tone controls: gamma and brightness re-tone
// the picture on show from its counts (the render session keeps them);
// oversample, orbits and spread wait for the next pass; a 16-bit PNG of a
// density picture is toned again from its counts at 16 bits.
#include <vector>

#include "document/cplivetdoc.h"
#include "engine/density.h"
#include "engine/palette.h"
#include "view/cplivetview.h"
#include "view/rendersession.h"

void CPlivetView::ApplyTone(double gamma, double brightness) {
  CPlivetDoc& doc = *m_document;
  if (doc.m_gamma == gamma && doc.m_brightness == brightness) return;
  // A running pass goes on: it counts hits, and the tone is applied to the
  // counts only when the window shows them.
  doc.m_gamma = gamma;
  doc.m_brightness = brightness;
  emit parametersChanged();
  Retone();
}

void CPlivetView::ApplyDensityOptions(std::int32_t oversample, std::int32_t orbits, double spread) {
  CPlivetDoc& doc = *m_document;
  if (doc.m_oversample == oversample && doc.m_orbits == orbits && doc.m_spread == spread) return;
  doc.m_oversample = oversample;
  doc.m_orbits = orbits;
  doc.m_spread = spread;
  emit parametersChanged();
}

ParameterSet CPlivetView::ToneParameters(const ParameterSet& pass) const {
  ParameterSet p = pass;
  p.m_gamma = m_document->m_gamma;
  p.m_brightness = m_document->m_brightness;
  return p;
}

bool CPlivetView::Retone() {
  RenderSession& session = *m_session;
  if (session.Running()) {
    if (!session.RetoneLive()) return false;
    viewport()->update();
    return true;
  }
  const DensityGrid* counts = DocumentCounts();
  if (counts == nullptr) return false;
  ToneDensity(*counts, ToneParameters(session.LastCountsParameters()), m_document->m_pixels);
  viewport()->update();
  return true;
}

const DensityGrid* CPlivetView::DocumentCounts() const {
  const CPlivetDoc& doc = *m_document;
  return m_session->LastCountsFor(doc.m_width, doc.m_height, doc.m_pixels.size());
}

bool CPlivetView::DensityPicture16(std::vector<Rgb16>& pixels) const {
  const DensityGrid* counts = DocumentCounts();
  if (counts == nullptr) return false;
  std::vector<Rgb16> toned(m_document->m_pixels.size());
  ToneDensity16(*counts, ToneParameters(m_session->LastCountsParameters()), toned);
  pixels.swap(toned);
  return true;
}

bool CPlivetView::HasDensityCounts() const { return m_session->HasCounts(); }
