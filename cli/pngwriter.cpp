#include "pngwriter.h"

#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QSaveFile>

bool WritePng(std::span<const Colorref> pixels, int width, int height, const std::string& path,
              std::string& error) {
  QImage image(width, height, QImage::Format_RGB888);
  if (image.isNull()) {
    error = "not enough memory for a picture of " + std::to_string(width) + " x " +
            std::to_string(height) + " pixels";
    return false;
  }
  for (int y = 0; y < height; ++y) {
    const Colorref* source = pixels.data() + static_cast<std::size_t>(y) * width;
    uchar* out = image.scanLine(y);
    for (int x = 0; x < width; ++x) {
      const Colorref c = source[x];
      out[0] = static_cast<uchar>(c);
      out[1] = static_cast<uchar>(c >> 8);
      out[2] = static_cast<uchar>(c >> 16);
      out += 3;
    }
  }

  QSaveFile file(QFile::decodeName(QByteArray::fromStdString(path)));
  if (!file.open(QIODevice::WriteOnly)) {
    error = file.errorString().toStdString();
    return false;
  }
  QImageWriter writer(&file, "png");
  if (!writer.write(image)) {
    // A failed write of the device says more than the writer's own message.
    error = (file.error() != QFileDevice::NoError ? file.errorString() : writer.errorString())
                .toStdString();
    file.cancelWriting();
    return false;
  }
  if (!file.commit()) {
    error = file.errorString().toStdString();
    return false;
  }
  return true;
}
