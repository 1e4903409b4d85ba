#include "atomicfile.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool WriteFileAtomically(const std::string& path, const std::function<bool(std::FILE*)>& write,
                         std::string& error) {
  namespace fs = std::filesystem;
  const fs::path target(path);
  fs::path dir = target.parent_path();
  if (dir.empty()) dir = ".";
  // Built by appending: GCC 12 warns falsely (-Wrestrict) on "." + name at -O3.
  std::string leaf = ".";
  leaf.append(target.filename().string()).append(".XXXXXX");
  std::string pattern = (dir / leaf).string();
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');

  const int fd = ::mkstemp(name.data());
  if (fd < 0) {
    error = std::strerror(errno);
    return false;
  }
  // mkstemp makes the file private; give it the permissions a new file gets.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd, 0666 & ~mask);

  std::FILE* file = ::fdopen(fd, "wb");
  if (file == nullptr) {
    error = std::strerror(errno);
    ::close(fd);
    ::unlink(name.data());
    return false;
  }
  errno = 0;
  bool ok = write(file) && std::fflush(file) == 0 && !std::ferror(file);
  int savedErrno = errno;
  if (ok && ::fsync(::fileno(file)) != 0) {
    ok = false;
    savedErrno = errno;
  }
  if (std::fclose(file) != 0 && ok) {
    ok = false;
    savedErrno = errno;
  }
  if (ok && std::rename(name.data(), path.c_str()) != 0) {
    ok = false;
    savedErrno = errno;
  }
  if (!ok) {
    ::unlink(name.data());
    error = savedErrno != 0 ? std::strerror(savedErrno) : "write error";
    return false;
  }
  return true;
}
