// The screen a render pass draws on, and the conversions that bring rasters
// and pixel buffers into images that a QPainter can draw in one call.
#pragma once

#include <QImage>
#include <QRect>
#include <QSize>

#include <cstdint>
#include <memory>
#include <span>

#include "parameterset.h"
#include "render.h"

// A raster in logical coordinates, from (0, 0) to (width, height), that a
// pass on another thread writes through Surface with relaxed atomic stores
// (0xFFBBGGRR). The user-interface thread takes copies of it with relaxed
// atomic loads, so the two threads never race on a plain memory access;
// a copy taken mid-pass is simply a little behind the pass.
class ScreenSurface {
 public:
  ScreenSurface() = default;
  ScreenSurface(const ScreenSurface&) = delete;
  ScreenSurface& operator=(const ScreenSurface&) = delete;

  // Makes a raster of width x height filled with `background` (a QRgb).
  // Returns false, leaving no raster, when it cannot be allocated or a size
  // is not positive. Must not be called while a pass draws on it.
  bool Reset(int width, int height, QRgb background);
  // Frees the raster. Must not be called while a pass draws on it.
  void Release();

  // The drawing surface for the pass; null when there is no raster.
  Surface* surface() { return m_surface.bits != nullptr ? &m_surface : nullptr; }
  QSize size() const { return {m_surface.width, m_surface.height}; }

  // Copies the raster into `target` as QImage::Format_RGB32, reallocating
  // it only when its size or format differs. Safe while a pass draws.
  void Snapshot(QImage& target) const;

 private:
  std::unique_ptr<std::uint32_t[]> m_bits;
  Surface m_surface;
};

// 0x00BBGGRR (or 0xFFBBGGRR) to 0xFFRRGGBB, the pixel of QImage::Format_RGB32.
inline std::uint32_t ColorrefToRgb32(std::uint32_t c) {
  return 0xFF000000u | ((c & 0xFFu) << 16) | (c & 0xFF00u) | ((c >> 16) & 0xFFu);
}
// A QRgb as the pass writes it onto the surface: 0xFFBBGGRR.
inline std::uint32_t RgbToSurfacePixel(QRgb rgb) {
  return 0xFF000000u | (static_cast<std::uint32_t>(qBlue(rgb)) << 16) |
         (static_cast<std::uint32_t>(qGreen(rgb)) << 8) | static_cast<std::uint32_t>(qRed(rgb));
}

// Converts the part `part` (in picture coordinates, inside width x height)
// of a row-major pixel buffer into `target` as QImage::Format_RGB32 of
// part's size, reallocating it only when its size or format differs.
void PixelsToImage(std::span<const Colorref> pixels, int width, int height, const QRect& part,
                   QImage& target);
