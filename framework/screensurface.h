// The conversions that bring pixel buffers into images that a QPainter can
// draw in one call, also while a render pass on another thread draws into
// the buffer.
#pragma once

#include <QImage>
#include <QRect>
#include <QSize>

#include <cstdint>
#include <span>

#include "engine/parameterset.h"
#include "engine/render.h"

// 0x00BBGGRR (or 0xFFBBGGRR) to 0xFFRRGGBB, the pixel of QImage::Format_RGB32.
inline std::uint32_t ColorrefToRgb32(std::uint32_t c) {
  return 0xFF000000u | ((c & 0xFFu) << 16) | (c & 0xFF00u) | ((c >> 16) & 0xFFu);
}

// Converts `part` (picture coordinates, clipped to width x height) of a
// row-major pixel buffer of width x height entries into the top-left corner
// of `target`, a QImage::Format_RGB32 that is enlarged when it is too small.
// Returns the clipped part; empty when nothing was converted (also when the
// buffer does not hold width x height entries).
QRect PixelsToImage(std::span<const Colorref> pixels, int width, int height, const QRect& part,
                   QImage& target);
// The same for a buffer that a pass on another thread is drawing into: its
// entries are read with relaxed atomic loads, the counterpart of the pass's
// relaxed atomic stores, so the two threads never race on a plain access. A
// copy taken mid-pass is simply a little behind the pass.
QRect PixelsToImageWhileDrawn(std::span<Colorref> pixels, int width, int height,
                              const QRect& part, QImage& target);
