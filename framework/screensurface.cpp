/*
 * Owns a pixel buffer that a Surface describes, and copies pixels into 32-bit QImages. Reset
 * allocates the buffer and Snapshot copies it with atomic loads; PixelsToImage converts a clipped
 * part of a caller's buffer with plain reads.
 */
#include "screensurface.h"

#include <atomic>
#include <new>

namespace {

// A matching image is reused. A new one starts uninitialised, so callers must fill every row, and
// it is null when its allocation fails.
void EnsureImage(QImage& target, int width, int height) {
  if (target.width() != width || target.height() != height ||
      target.format() != QImage::Format_RGB32) {
    target = QImage(width, height, QImage::Format_RGB32);
  }
}

}  // namespace

bool ScreenSurface::Reset(int width, int height, QRgb background) {
  // Releasing first means that a refused size or a failed allocation leaves an empty surface.
  Release();
  if (width < 1 || height < 1) return false;
  const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  std::unique_ptr<std::uint32_t[]> bits(new (std::nothrow) std::uint32_t[count]);
  if (!bits) return false;
  const std::uint32_t fill = RgbToSurfacePixel(background);
  for (std::size_t i = 0; i < count; ++i) bits[i] = fill;
  m_bits = std::move(bits);
  m_surface.bits = m_bits.get();
  m_surface.width = width;
  m_surface.height = height;
  m_surface.stride = width;
  m_surface.originX = 0;
  m_surface.originY = 0;
  return true;
}

void ScreenSurface::Release() {
  // The view is cleared before the memory goes, so it never points at freed pixels.
  m_surface = Surface{};
  m_bits.reset();
}

void ScreenSurface::Snapshot(QImage& target) const {
  const int width = m_surface.width;
  const int height = m_surface.height;
  if (m_surface.bits == nullptr) {
    target = QImage();
    return;
  }
  EnsureImage(target, width, height);
  if (target.isNull()) return;
  for (int y = 0; y < height; ++y) {
    std::uint32_t* source = m_surface.bits + y * m_surface.stride;
    auto* line = reinterpret_cast<std::uint32_t*>(target.scanLine(y));
    for (int x = 0; x < width; ++x) {
      // Relaxed loads keep each pixel whole but order nothing, so one snapshot may mix older and
      // newer pixels.
      const std::uint32_t v =
          std::atomic_ref<std::uint32_t>(source[x]).load(std::memory_order_relaxed);
      line[x] = ColorrefToRgb32(v);
    }
  }
}

void PixelsToImage(std::span<const Colorref> pixels, int width, int height, const QRect& part,
                   QImage& target) {
  const QRect inside = part & QRect(0, 0, width, height);
  if (inside.isEmpty() ||
      pixels.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height)) {
    target = QImage();
    return;
  }
  EnsureImage(target, inside.width(), inside.height());
  if (target.isNull()) return;
  const int columns = inside.width();
  for (int y = 0; y < inside.height(); ++y) {
    // With width 100, left 3 and top 2, row y = 1 starts at entry 303.
    const Colorref* source = pixels.data() +
                             static_cast<std::size_t>(inside.top() + y) * static_cast<std::size_t>(width) +
                             static_cast<std::size_t>(inside.left());
    auto* line = reinterpret_cast<std::uint32_t*>(target.scanLine(y));
    for (int x = 0; x < columns; ++x) line[x] = ColorrefToRgb32(source[x]);
  }
}
