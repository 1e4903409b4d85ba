// Reading a parameter file the user named: File Open in the window and the
// INPUT of plivet-render read through this one function, with one limit and
// one set of reasons.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The largest parameter file read. A .hop file is a few hundred bytes; the
// limit only keeps a mistaken choice from filling the memory.
inline constexpr std::size_t kMaxParameterFileBytes = std::size_t{64} << 20;

// Reads the whole of the regular file `path` into `bytes`. Anything that is
// not a regular file (a FIFO, a device such as /dev/zero, a socket) is
// refused at once, before it is opened for reading, so nothing blocks.
// On failure returns false with the reason in `error`:
//   "Is a directory", "not a regular file",
//   "the file is larger than 64 MiB, the most a parameter file may hold",
//   "not enough memory", "interrupted", or the system's reason.
bool ReadParameterFile(const std::string& path, std::vector<std::uint8_t>& bytes,
                       std::string& error);

// The same for a parameter file piped in: the whole of the standard input,
// within the same limit. A pipe, a FIFO or a regular file is read; a
// terminal is refused ("stdin is a terminal: ..."), so that nothing waits
// for typing, and so is a folder. A stop request ends a wait for more input
// ("interrupted").
bool ReadParameterStandardInput(std::vector<std::uint8_t>& bytes, std::string& error);

// A file descriptor closed when it goes out of scope; -1 holds nothing.
class InputDescriptor {
 public:
  explicit InputDescriptor(int fd) : m_fd(fd) {}
  ~InputDescriptor();
  InputDescriptor(const InputDescriptor&) = delete;
  InputDescriptor& operator=(const InputDescriptor&) = delete;
  int get() const { return m_fd; }

 private:
  int m_fd;
};

// Opens the regular file `path` for reading by the rules above, for a
// reader that takes the file piece by piece: its size in `size`, or -1 with
// the reason in `error` ("Is a directory", "not a regular file" or the
// system's reason).
int OpenInputFile(const std::string& path, std::uint64_t& size, std::string& error);

// The same rules for another kind of file the user names (a palette, say):
// at most `limit` bytes (a whole number of MiB), or "the file is larger than
// N MiB, the most WHAT may hold", WHAT being `what` ("a palette file").
bool ReadInputFile(const std::string& path, std::size_t limit, std::string_view what,
                   std::vector<std::uint8_t>& bytes, std::string& error);
