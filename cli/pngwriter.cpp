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
