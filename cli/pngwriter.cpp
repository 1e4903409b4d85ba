#include "pngwriter.h"

#include <fcntl.h>
#include <unistd.h>

#include <QIODevice>
#include <QImage>
#include <QImageWriter>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "atomicfile.h"
#include "interruption.h"

namespace {

// libpng's default error handler prints "libpng error: ..." to stderr before
// Qt sees the failure; the failure is reported once, by the caller, so
// stderr points at /dev/null while the encoder runs. Pictures may be written
// on several threads at once: the first writer in redirects stderr and the
// last one out restores it.
class QuietStderr {
 public:
  QuietStderr() {
    std::lock_guard lock(s_mutex);
    if (s_writers++ > 0) return;
    std::fflush(stderr);
    s_saved = ::dup(STDERR_FILENO);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (s_saved >= 0 && null >= 0) ::dup2(null, STDERR_FILENO);
    if (null >= 0) ::close(null);
  }
  ~QuietStderr() {
    std::lock_guard lock(s_mutex);
    if (--s_writers > 0 || s_saved < 0) return;
    ::dup2(s_saved, STDERR_FILENO);
    ::close(s_saved);
    s_saved = -1;
  }
  QuietStderr(const QuietStderr&) = delete;
  QuietStderr& operator=(const QuietStderr&) = delete;

 private:
  static inline std::mutex s_mutex;
  static inline int s_writers = 0;  // under s_mutex
  static inline int s_saved = -1;   // under s_mutex
};

// Hands the encoder's bytes to a C stream, failing a write as soon as the
// stream fails or a stop is requested.
class StreamDevice : public QIODevice {
 public:
  explicit StreamDevice(std::FILE* stream) : m_stream(stream) {}
  bool isSequential() const override { return true; }
  int failedErrno() const { return m_errno; }

 protected:
  qint64 readData(char*, qint64) override { return -1; }
  qint64 writeData(const char* data, qint64 size) override {
    if (InterruptionRequested()) return -1;
    errno = 0;
    const std::size_t n = static_cast<std::size_t>(size);
    if (std::fwrite(data, 1, n, m_stream) != n) {
      m_errno = errno != 0 ? errno : EIO;
      return -1;
    }
    return size;
  }

 private:
  std::FILE* m_stream;
  int m_errno = 0;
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

  // Encoded straight into the stream of the shared writer, so that a PNG
  // meets the same target rules as every other file and a stop request
  // ends the encoding at its next write.
  QString encoderError;
  const bool written = WriteFileAtomically(
      path,
      [&](std::FILE* stream) {
        StreamDevice device(stream);
        device.open(QIODevice::WriteOnly | QIODevice::Unbuffered);
        QImageWriter writer(&device, "png");
        bool ok = false;
        {
          QuietStderr quiet;
          ok = writer.write(image);
        }
        if (!ok && device.failedErrno() != 0) errno = device.failedErrno();
        if (!ok && device.failedErrno() == 0) encoderError = writer.errorString();
        return ok && !std::ferror(stream);
      },
      error);
  if (!written && !encoderError.isEmpty() && error == std::strerror(EIO)) {
    error = encoderError.toStdString();
  }
  return written;
}
