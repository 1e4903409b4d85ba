#include "formats/inputfile.h"

#include <fcntl.h>
#include <poll.h>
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

// Reads all of `fd` (`size` bytes expected, more or fewer taken) into
// `bytes`, at most `limit` of them. A descriptor that has nothing to read
// yet is waited on in short polls, so that a stop request is seen.
bool ReadAll(int fd, std::uint64_t size, std::size_t limit, std::string_view what,
             std::vector<std::uint8_t>& bytes, std::string& error) {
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
        read.resize(std::min(std::max(read.size() * 2, std::size_t{1} << 16), limit + 1));
      }
      pollfd ready{fd, POLLIN, 0};
      if (::poll(&ready, 1, 100) <= 0) continue;  // nothing yet: look at the stop again
      const std::size_t want = std::min<std::size_t>(read.size() - used, std::size_t{1} << 20);
      const ssize_t got = ::read(fd, read.data() + used, want);
      if (got < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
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

}  // namespace

bool ReadParameterStandardInput(std::vector<std::uint8_t>& bytes, std::string& error) {
  struct stat info {};
  if (::fstat(STDIN_FILENO, &info) != 0) {
    error = std::strerror(errno);
    return false;
  }
  if (S_ISDIR(info.st_mode)) {
    error = std::strerror(EISDIR);
    return false;
  }
  if (::isatty(STDIN_FILENO) == 1) {
    error = "stdin is a terminal: pipe or redirect a parameter file into it";
    return false;
  }
  const std::uint64_t size = S_ISREG(info.st_mode) ? static_cast<std::uint64_t>(info.st_size) : 0;
  return ReadAll(STDIN_FILENO, size, kMaxParameterFileBytes, "a parameter file", bytes, error);
}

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
  return ReadAll(fd.get(), size, limit, what, bytes, error);
}
