// The pixels of the rubber band, as a handful of disjoint strips.
//
// The band between an anchor and a current corner covers both corner pixels:
// its outline runs along columns min(x)..max(x) and rows min(y)..max(y),
// inclusive. (A classic GDI Rectangle from anchor to current leaves out the
// right column and bottom row; here the outline sits exactly on the pixels
// whose positions become the new edges, so a drag over the whole image
// outlines its border pixels.) When the band spans more than two pixels on
// both axes, a second outline is drawn one pixel inside the first.
//
// The band is drawn by inverting the pixels under it, so every pixel must be
// covered exactly once: the strips never overlap, also for a band that is
// only one pixel wide or high.
#pragma once

#include <array>
#include <cstdlib>

struct BandStrip {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
};

struct BandStrips {
  std::array<BandStrip, 8> strips{};
  int count = 0;

  void Add(int left, int top, int width, int height) {
    if (width > 0 && height > 0)
      strips[static_cast<std::size_t>(count++)] = {left, top, width, height};
  }
};

// One outline through columns x0..x1 and rows y0..y1 (inclusive, x0 <= x1,
// y0 <= y1), each pixel once.
inline void AddOutline(BandStrips& out, int x0, int y0, int x1, int y1) {
  const int w = x1 - x0 + 1;
  out.Add(x0, y0, w, 1);                             // top row
  if (y1 > y0) out.Add(x0, y1, w, 1);                // bottom row
  out.Add(x0, y0 + 1, 1, y1 - y0 - 1);               // left column between them
  if (x1 > x0) out.Add(x1, y0 + 1, 1, y1 - y0 - 1);  // right column
}

inline bool BandHasInnerOutline(int anchorX, int anchorY, int currentX, int currentY) {
  return std::abs(anchorX - currentX) > 2 && std::abs(anchorY - currentY) > 2;
}

inline BandStrips BandOutline(int anchorX, int anchorY, int currentX, int currentY) {
  BandStrips out;
  const int x0 = anchorX < currentX ? anchorX : currentX;
  const int x1 = anchorX < currentX ? currentX : anchorX;
  const int y0 = anchorY < currentY ? anchorY : currentY;
  const int y1 = anchorY < currentY ? currentY : anchorY;
  AddOutline(out, x0, y0, x1, y1);
  // Inner corners: anchor one pixel towards current and current one pixel
  // towards anchor, on each axis; in min/max terms that is one pixel in.
  if (BandHasInnerOutline(anchorX, anchorY, currentX, currentY))
    AddOutline(out, x0 + 1, y0 + 1, x1 - 1, y1 - 1);
  return out;
}
