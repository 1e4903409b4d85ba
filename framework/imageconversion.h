// The one conversion of the program's pixel buffers (0x00BBGGRR, row by
// row) into QImage::Format_RGB32 images: the parts a paint draws, also
// while a render pass on another thread draws into the buffer, and whole
// pictures as images of their own (the clipboard's, the gallery's).
#pragma once

#include <QImage>
#include <QRect>
#include <QSize>
#include <cstdint>
#include <span>

#include "engine/colourchannels.h"
#include "engine/pixelbuffer.h"
#include "engine/render.h"

// 0x00BBGGRR (or 0xFFBBGGRR) to 0xFFRRGGBB, the pixel of QImage::Format_RGB32.
inline std::uint32_t ColorrefToRgb32(std::uint32_t c) { return 0xFF000000u | HexRgbOf(c); }

// Whether a pass on another thread may be drawing into the buffer: its
// entries are then read with relaxed atomic loads, the counterpart of the
// pass's relaxed atomic stores, so the two threads never race on a plain
// access. A copy taken mid-pass is simply a little behind the pass.
enum class PixelSource { Still, BeingDrawn };

// Converts `part` (picture coordinates, clipped to width x height) of a
// buffer of width x height entries into the top-left corner of `target`, a
// QImage::Format_RGB32 that is enlarged when it is too small. Returns the
// clipped part; empty when nothing was converted (also when the buffer does
// not hold width x height entries, or no memory can be had for `target`).
QRect PixelsToImage(std::span<const Colorref> pixels, int width, int height, const QRect& part,
                    QImage& target, PixelSource source = PixelSource::Still);

// The whole picture as an image of its own, width x height; a null image
// when the buffer does not hold width x height entries or no memory can be
// had for it.
QImage PictureToImage(std::span<const Colorref> pixels, int width, int height);
