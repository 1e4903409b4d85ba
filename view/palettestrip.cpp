/*
 * Converts between the engine's packed colours and Qt's, and builds from them the strip image and
 * the four stops of the classic ramp.
 */
#include "view/palettestrip.h"

#include <algorithm>

#include "engine/colourchannels.h"
#include "engine/parameterset.h"

QColor ColourOf(Colorref colour) {
  return QColor(static_cast<int>(RedOf(colour)), static_cast<int>(GreenOf(colour)),
                static_cast<int>(BlueOf(colour)));
}

Colorref ColorrefOf(const QColor& colour) {
  const QColor rgb = colour.toRgb();
  return RgbOf(static_cast<unsigned>(rgb.red()), static_cast<unsigned>(rgb.green()),
               static_cast<unsigned>(rgb.blue()));
}

QImage PaletteStripImage(const Palette& palette, int width, int height) {
  // Raises small sizes to at least 2 x 1, so the image can be larger than asked for.
  width = std::max(width, 2);
  height = std::max(height, 1);
  QImage image(width, height, QImage::Format_RGB32);
  if (image.isNull()) return image;
  const std::vector<Colorref> colours = palette.Table(static_cast<std::size_t>(width));
  auto* first = reinterpret_cast<QRgb*>(image.scanLine(0));
  for (int x = 0; x < width; ++x) first[x] = ColourOf(colours[static_cast<std::size_t>(x)]).rgb();
  // The colours vary only from left to right, so the first row is computed once and copied to the
  // others.
  for (int y = 1; y < height; ++y) {
    std::copy(first, first + width, reinterpret_cast<QRgb*>(image.scanLine(y)));
  }
  return image;
}

// The mask keeps the three colour channels and clears the byte above them: 0x12345678 becomes
// 0x345678.
std::vector<PaletteStop> ClassicStops(const ParameterSet& p) {
  return {{0.0, p.m_color1 & 0xFFFFFF},
          {1.0 / 3.0, p.m_color2 & 0xFFFFFF},
          {2.0 / 3.0, p.m_color3 & 0xFFFFFF},
          {1.0, p.m_color4 & 0xFFFFFF}};
}
