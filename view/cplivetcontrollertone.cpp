// The controller's side of the Tone panel: its tone fields re-tone the
// picture on show from its counts (the render session keeps them); its
// density options wait for the next pass; both go in through
// ApplyParameters. A 16-bit PNG of a density picture is toned again from its
// counts at 16 bits.
#include <vector>

#include "document/cplivetdoc.h"
#include "engine/density.h"
#include "engine/palette.h"
#include "engine/picture.h"
#include "engine/tonemap.h"
#include "formats/parameterfields.h"
#include "view/cplivetcontroller.h"
#include "view/rendersession.h"

void CPlivetController::ApplyTone(const ParameterSet& values, std::uint64_t gesture) {
  const ParameterSet before = m_document->GetParameterSet();
  ParameterSet p = before;
  listing::CopyGroup(listing::FieldGroup::Tone, values, p);
  // Where the pass itself takes its colours from the palette, a new palette
  // is a new pass: a classic gradient mode draws with it, and "Density
  // (Gradient)" counts positions along the orbit with a palette but the
  // colours of Colors 1 to 4 (reversed or not) with "Classic"; between two
  // palettes of its own it is toned again.
  const bool palette = p.m_palette != before.m_palette ||
                       p.m_paletteStops != before.m_paletteStops ||
                       p.m_paletteReversed != before.m_paletteReversed;
  const PlotModeRow& mode = PlotModeOf(p);
  const bool pass =
      palette && (!mode.keepsCounts || (mode.density == DensityKind::Gradient &&
                                        !(CountsPositions(p) && CountsPositions(before))));
  ApplyParameters(p, pass ? Apply::Render : Apply::Retone, nullptr, gesture);
}

void CPlivetController::ApplyDensityOptions(const ParameterSet& values, std::uint64_t gesture) {
  ParameterSet p = m_document->GetParameterSet();
  listing::CopyGroup(listing::FieldGroup::DensityOptions, values, p);
  ApplyParameters(p, Apply::NextPass, nullptr, gesture);
}

ParameterSet CPlivetController::ToneParameters(const ParameterSet& pass) const {
  ParameterSet p = pass;
  listing::CopyGroup(listing::FieldGroup::Tone, *m_document, p);
  return p;
}

bool CPlivetController::Retone() {
  RenderSession& session = *m_session;
  if (session.Running()) {
    if (!session.RetoneLive()) return false;
    emit pictureChanged();
    return true;
  }
  const DensityGrid* counts = DocumentCounts();
  if (counts == nullptr) return false;
  ToneDensity(*counts, ToneParameters(session.LastCountsParameters()), m_document->m_pixels);
  emit pictureChanged();
  return true;
}

const DensityGrid* CPlivetController::DocumentCounts() const {
  const CPlivetDoc& doc = *m_document;
  return m_session->LastCountsFor(doc.m_width, doc.m_height, doc.m_pixels.size());
}

bool CPlivetController::DensityPicture16(std::vector<Rgb16>& pixels) const {
  const DensityGrid* counts = DocumentCounts();
  if (counts == nullptr) return false;
  std::vector<Rgb16> toned(m_document->m_pixels.size());
  ToneDensity16(*counts, ToneParameters(m_session->LastCountsParameters()), toned);
  pixels.swap(toned);
  return true;
}

bool CPlivetController::HasDensityCounts() const { return m_session->HasCounts(); }
