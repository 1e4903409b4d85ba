// The samples of a PNG of 16 bits a channel, as a reader of the field sees
// them (QImage), for the tests of the 16-bit writer.
#pragma once

#include <QImage>
#include <QString>
#include <vector>

#include "engine/palette.h"

// Red, green and blue of each pixel in turn, row by row; nothing when the
// file does not decode.
inline std::vector<Rgb16> PngSamples16(const QString& path) {
  const QImage image(path, "PNG");
  std::vector<Rgb16> out;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QRgba64 c = image.pixelColor(x, y).rgba64();
      out.push_back({c.red(), c.green(), c.blue()});
    }
  }
  return out;
}
