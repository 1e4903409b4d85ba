// The canvas view's side of the tone controls: gamma and brightness re-tone
// the picture on show from its counts; oversample, orbits and spread wait
// for the next pass.
#include "document/cplivetdoc.h"
#include "view/cplivetview.h"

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
