#include "pngwriter.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QSaveFile>

namespace {

// libpng's default error handler prints "libpng error: ..." to stderr before
// Qt sees the failure; the failure is reported once, by the caller, so
// stderr points at /dev/null while the encoder runs.
class QuietStderr {
 public:
  QuietStderr() {
    std::fflush(stderr);
    m_saved = ::dup(STDERR_FILENO);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (m_saved >= 0 && null >= 0) ::dup2(null, STDERR_FILENO);
    if (null >= 0) ::close(null);
  }
  ~QuietStderr() {
    if (m_saved < 0) return;
    ::dup2(m_saved, STDERR_FILENO);
    ::close(m_saved);
  }
  QuietStderr(const QuietStderr&) = delete;
  QuietStderr& operator=(const QuietStderr&) = delete;

 private:
  int m_saved = -1;
};

}  // namespace

bool WritePng(PixelBuffer& pixels, int width, int height, const std::string& path,
              std::string& error) {
  const std::size_t w = static_cast<std::size_t>(width);
  const std::size_t h = static_cast<std::size_t>(height);
  if (width < 1 || height < 1 || pixels.size() != w * h) {
    error = "the picture has no pixels to write";
    return false;
  }
  // Rows of red, green, blue bytes, each padded to a multiple of four. Row y
  // starts at y * stride <= 4 * y * w, and pixel x of it lands at or before
  // the four bytes it is read from, so a forward pass never overwrites a
  // pixel it has still to read.
  const std::size_t stride = (3 * w + 3) & ~std::size_t{3};
  auto* bytes = reinterpret_cast<uchar*>(pixels.data());
  for (std::size_t y = 0; y < h; ++y) {
    uchar* out = bytes + y * stride;
    const uchar* in = bytes + 4 * y * w;
    for (std::size_t x = 0; x < w; ++x, in += 4, out += 3) {
      Colorref c;
      std::memcpy(&c, in, sizeof c);
      out[0] = static_cast<uchar>(c);
      out[1] = static_cast<uchar>(c >> 8);
      out[2] = static_cast<uchar>(c >> 16);
    }
  }
  const QImage image(bytes, width, height, static_cast<qsizetype>(stride), QImage::Format_RGB888);
  if (image.isNull()) {
    error = "not enough memory for a picture of " + std::to_string(width) + " x " +
            std::to_string(height) + " pixels";
    return false;
  }

  QSaveFile file(QFile::decodeName(QByteArray::fromStdString(path)));
  if (!file.open(QIODevice::WriteOnly)) {
    error = file.errorString().toStdString();
    return false;
  }
  QImageWriter writer(&file, "png");
  // Qt 6.4 reports success from both QImageWriter::write and
  // QSaveFile::commit when a buffered write failed (a full disk, a file-size
  // limit), and then renames the truncated file into place. Flushing here
  // and checking the device's error state catches that before the commit.
  bool written = false;
  int writeErrno = 0;
  {
    QuietStderr quiet;
    errno = 0;
    written = writer.write(image) && file.flush() && file.error() == QFileDevice::NoError;
    writeErrno = errno;
  }
  if (!written) {
    if (writeErrno != 0) {
      error = std::strerror(writeErrno);
    } else if (file.error() != QFileDevice::NoError) {
      error = file.errorString().toStdString();
    } else {
      error = writer.errorString().toStdString();
    }
    file.cancelWriting();  // the temporary file goes with `file`
    return false;
  }
  if (!file.commit()) {
    error = file.errorString().toStdString();
    return false;
  }
  return true;
}
