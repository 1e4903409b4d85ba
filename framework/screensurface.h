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
// (0xFFBBGGRR). The user-interface thread copies parts of it with relaxed
// atomic loads, so the two threads never race on a plain memory access; a
// copy taken mid-pass is simply a little behind the pass.
class ScreenSurface {
 public:
  ScreenSurface() = default;
  ScreenSurface(const ScreenSurface&) = delete;
  ScreenSurface& operator=(const ScreenSurface&) = delete;

  // Makes a raster of width x height filled with `background` (a QRgb).
  // Returns false, leaving no raster, when it cannot be allocated or a size
  // is not positive. Nothing else may use the surface meanwhile.
  bool Reset(int width, int height, QRgb background);
  // Frees the raster. Nothing else may use the surface meanwhile.
  void Release();

  // The drawing surface for the pass; null when there is no raster.
  Surface* surface() { return m_surface.bits != nullptr ? &m_surface : nullptr; }
  QSize size() const { return {m_surface.width, m_surface.height}; }

  // Copies `part` of the raster (logical coordinates, clipped to the raster)
  // into the top-left corner of `target`, a QImage::Format_RGB32 that is
  // enlarged when it is too small, and returns the clipped part (empty when
  // nothing was copied). Safe while a pass draws.
  QRect Snapshot(const QRect& part, QImage& target) const;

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

// Converts `part` (picture coordinates, clipped to width x height) of a
// row-major pixel buffer of width x height entries into the top-left corner
// of `target`, a QImage::Format_RGB32 that is enlarged when it is too small.
// Returns the clipped part; empty when nothing was converted (also when the
// buffer does not hold width x height entries).
QRect PixelsToImage(std::span<const Colorref> pixels, int width, int height, const QRect& part,
                   QImage& target);
