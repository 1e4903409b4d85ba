#include "formats/inputfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "formats/interruption.h"

namespace {

bool Refuse(const struct stat& info, std::string& error) {
  if (S_ISREG(info.st_mode)) return false;
  error = S_ISDIR(info.st_mode) ? std::strerror(EISDIR) : "not a regular file";
  return true;
}

std::string TooLarge(std::size_t limit, std::string_view what) {
  return "the file is larger than " + std::to_string(limit >> 20) + " MiB, the most " +
         std::string(what) + " may hold";
}

}  // namespace

bool ReadParameterFile(const std::string& path, std::vector<std::uint8_t>& bytes,
                       std::string& error) {
  return ReadInputFile(path, kMaxParameterFileBytes, "a parameter file", bytes, error);
}

InputDescriptor::~InputDescriptor() {
  if (m_fd >= 0) ::close(m_fd);
}

int OpenInputFile(const std::string& path, std::uint64_t& size, std::string& error) {
  // Looked at before it is opened: opening a FIFO waits for a writer, and
  // opening a device can have effects of its own.
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    error = std::strerror(errno);
    return -1;
  }
  if (Refuse(info, error)) return -1;
  // O_NONBLOCK: should the name have become a FIFO in the meantime, the open
  // returns at once and the check below refuses it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    error = std::strerror(errno);
    return -1;
  }
  if (::fstat(fd, &info) != 0) {
    error = std::strerror(errno);
    ::close(fd);
    return -1;
  }
  if (Refuse(info, error)) {
    ::close(fd);
    return -1;
  }
  size = static_cast<std::uint64_t>(info.st_size);
  return fd;
}

bool ReadInputFile(const std::string& path, std::size_t limit, std::string_view what,
                   std::vector<std::uint8_t>& bytes, std::string& error) {
  std::uint64_t size = 0;
  const InputDescriptor fd(OpenInputFile(path, size, error));
  if (fd.get() < 0) return false;
  if (size > limit) {
    error = TooLarge(limit, what);
    return false;
  }

  try {
    std::vector<std::uint8_t> read;
    // One byte more than the size, to see the end at once; a file that grows
    // meanwhile is read on, up to the limit.
    read.resize(static_cast<std::size_t>(size) + 1);
    std::size_t used = 0;
    for (;;) {
      if (InterruptionRequested()) {
        error = "interrupted";
        return false;
      }
      if (used == read.size()) {
        if (read.size() > limit) {
          error = TooLarge(limit, what);
          return false;
        }
        read.resize(std::min(read.size() * 2, limit + 1));
      }
      const std::size_t want = std::min<std::size_t>(read.size() - used, std::size_t{1} << 20);
      const ssize_t got = ::read(fd.get(), read.data() + used, want);
      if (got < 0) {
        if (errno == EINTR) continue;
        error = std::strerror(errno);
        return false;
      }
      if (got == 0) break;
      used += static_cast<std::size_t>(got);
    }
    read.resize(used);
    bytes.swap(read);
  } catch (const std::bad_alloc&) {
    error = "not enough memory";
    return false;
  }
  return true;
}
