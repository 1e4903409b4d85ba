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
  // A symbolic link is written through: the file it points to is replaced
  // and the link stays a link.
  fs::path target(path);
  std::error_code ec;
  for (int hops = 0; hops < 40 && fs::is_symlink(fs::symlink_status(target, ec)); ++hops) {
    const fs::path next = fs::read_symlink(target, ec);
    if (ec) break;
    target = next.is_absolute() ? next : target.parent_path() / next;
  }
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
  // mkstemp makes the file private. A replaced file keeps its permissions;
  // a new one gets those any new file gets.
  struct stat existing {};
  if (::stat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
    ::fchmod(fd, existing.st_mode & 07777);
  } else {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
  }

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
  if (ok && std::rename(name.data(), target.c_str()) != 0) {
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
