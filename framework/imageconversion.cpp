#include "framework/imageconversion.h"

#include <algorithm>
#include <atomic>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Repaints come in many sizes: the image only ever grows, so that moving
// the band or scrolling does not allocate on every paint.
void EnsureImage(QImage& target, int width, int height) {
  if (target.width() < width || target.height() < height ||
      target.format() != QImage::Format_RGB32) {
    target = QImage(std::max(width, target.width()), std::max(height, target.height()),
                    QImage::Format_RGB32);
  }
}

// One row of 0x00BBGGRR entries to 0xFFRRGGBB, four at a time where SSE2
// is there (every x86-64 has it).
void ConvertRow(const std::uint32_t* source, std::uint32_t* target, int count) {
  int x = 0;
#if defined(__SSE2__)
  const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xFF000000u));
  const __m128i green = _mm_set1_epi32(0x0000FF00);
  const __m128i low = _mm_set1_epi32(0x000000FF);
  for (; x + 4 <= count; x += 4) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + x));
    const __m128i red = _mm_slli_epi32(_mm_and_si128(v, low), 16);
    const __m128i blue = _mm_and_si128(_mm_srli_epi32(v, 16), low);
    const __m128i out =
        _mm_or_si128(_mm_or_si128(alpha, _mm_and_si128(v, green)), _mm_or_si128(red, blue));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(target + x), out);
  }
#endif
  for (; x < count; ++x) target[x] = ColorrefToRgb32(source[x]);
}

// The same for a row that a pass may be storing into.
void ConvertRowBeingDrawn(const std::uint32_t* source, std::uint32_t* target, int count) {
  // atomic_ref takes a non-const object; the loads never write it.
  auto* entries = const_cast<std::uint32_t*>(source);
  for (int x = 0; x < count; ++x) {
    target[x] =
        ColorrefToRgb32(std::atomic_ref<Colorref>(entries[x]).load(std::memory_order_relaxed));
  }
}

}  // namespace

QRect PixelsToImage(std::span<const Colorref> pixels, int width, int height, const QRect& part,
                    QImage& target, PixelSource source) {
  const QRect inside = part & QRect(0, 0, width, height);
  if (inside.isEmpty() ||
      pixels.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height)) {
    return {};
  }
  EnsureImage(target, inside.width(), inside.height());
  if (target.isNull()) return {};
  const int columns = inside.width();
  for (int y = 0; y < inside.height(); ++y) {
    const Colorref* row =
        pixels.data() +
        static_cast<std::size_t>(inside.top() + y) * static_cast<std::size_t>(width) +
        static_cast<std::size_t>(inside.left());
    auto* line = reinterpret_cast<std::uint32_t*>(target.scanLine(y));
    if (source == PixelSource::BeingDrawn) {
      ConvertRowBeingDrawn(row, line, columns);
    } else {
      ConvertRow(row, line, columns);
    }
  }
  return inside;
}

QImage PictureToImage(std::span<const Colorref> pixels, int width, int height) {
  QImage image;
  if (PixelsToImage(pixels, width, height, QRect(0, 0, width, height), image).isEmpty()) {
    return QImage();
  }
  return image;
}
