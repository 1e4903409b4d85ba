/*
 * Recency is list order: Keep puts a picture at the front, Find moves a hit there, and Trim drops
 * from the back until the byte total fits the budget.
 */
#include "document/picturecache.h"

#include <utility>

#include "document/parameterhistory.h"
#include "engine/density.h"

std::size_t PictureCache::BytesOf(const KeptPicture& picture) {
  std::size_t bytes = picture.pixels.size() * sizeof(Colorref);
  if (picture.grid) bytes += DensityGrid::BytesFor(picture.params);
  return bytes;
}

void PictureCache::Keep(KeptPicture picture) {
  for (auto it = m_pictures.begin(); it != m_pictures.end(); ++it) {
    if (SameParameterBits(it->params, picture.params)) {
      m_pictures.erase(it);
      break;
    }
  }
  // Any older picture with these parameters is already gone, so an oversized one leaves none
  // behind. Returning here spares the others, which Trim would drop before it reached the front.
  if (BytesOf(picture) > m_budget) return;
  m_pictures.push_front(std::move(picture));
  Trim();
}

const KeptPicture* PictureCache::Find(const ParameterSet& p) {
  for (auto it = m_pictures.begin(); it != m_pictures.end(); ++it) {
    if (SameParameterBits(it->params, p)) {
      // splice relinks the node without copying pixels; the returned pointer holds until that
      // picture is dropped.
      m_pictures.splice(m_pictures.begin(), m_pictures, it);
      return &m_pictures.front();
    }
  }
  return nullptr;
}

void PictureCache::SetBudget(std::size_t bytes) {
  m_budget = bytes;
  Trim();
}

std::size_t PictureCache::Bytes() const {
  std::size_t bytes = 0;
  for (const KeptPicture& picture : m_pictures) bytes += BytesOf(picture);
  return bytes;
}

void PictureCache::Trim() {
  std::size_t bytes = Bytes();
  while (bytes > m_budget && !m_pictures.empty()) {
    bytes -= BytesOf(m_pictures.back());
    m_pictures.pop_back();
  }
}
