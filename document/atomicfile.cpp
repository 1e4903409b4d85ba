#include "atomicfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <new>

#include "interruption.h"

namespace {

constexpr int kMaxLinks = 40;  // the kernel's own limit for a path

std::string Reason(int error) { return std::strerror(error); }

// The folder part and the name part of a path, as the kernel splits it.
void Split(const std::string& path, std::string& dir, std::string& leaf) {
  const std::size_t slash = path.find_last_of('/');
  // Assigned by count and character: GCC 12 warns falsely (-Wrestrict) on
  // a string literal assigned here at -O3.
  if (slash == std::string::npos) {
    dir.assign(1, '.');
    leaf = path;
  } else {
    if (slash == 0) {
      dir.assign(1, '/');
    } else {
      dir = path.substr(0, slash);
    }
    leaf = path.substr(slash + 1);
  }
}

std::size_t NameMax(const std::string& dir) {
  const long max = ::pathconf(dir.c_str(), _PC_NAME_MAX);
  return max > 0 ? static_cast<std::size_t>(max) : NAME_MAX;
}

bool MayWrite(const std::string& path) {
  return ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0;
}

bool SharedSticky(const struct stat& dir) {
  return (dir.st_mode & S_ISVTX) != 0 && (dir.st_mode & S_IWOTH) != 0;
}

}  // namespace

std::optional<OutputTarget> CheckOutputTarget(const std::string& path, std::string& error) {
  if (path.empty()) {
    error = Reason(ENOENT);
    return std::nullopt;
  }
  const uid_t me = ::geteuid();
  std::string current = path;
  for (int links = 0; links <= kMaxLinks; ++links) {
    std::string dir;
    std::string leaf;
    Split(current, dir, leaf);
    if (leaf.empty() || leaf == "." || leaf == "..") {
      error = Reason(EISDIR);
      return std::nullopt;
    }
    struct stat dirInfo {};
    if (::stat(dir.c_str(), &dirInfo) != 0) {
      error = Reason(errno);
      return std::nullopt;
    }
    if (!S_ISDIR(dirInfo.st_mode)) {
      error = Reason(ENOTDIR);
      return std::nullopt;
    }
    if (leaf.size() > NameMax(dir)) {
      error = Reason(ENAMETOOLONG);
      return std::nullopt;
    }
    struct stat info {};
    if (::lstat(current.c_str(), &info) != 0) {
      if (errno != ENOENT) {
        error = Reason(errno);
        return std::nullopt;
      }
      // A new file: the folder must take it.
      if (::faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
        error = Reason(errno);
        return std::nullopt;
      }
      return OutputTarget{current, false, false};
    }
    if (S_ISLNK(info.st_mode)) {
      // The kernel's protected-symlinks rule, applied whether or not the
      // kernel is set to apply it: a link planted in a shared folder by
      // someone else is not followed.
      if (SharedSticky(dirInfo) && info.st_uid != me && info.st_uid != dirInfo.st_uid) {
        error = "not following a symbolic link that another user owns in a shared folder";
        return std::nullopt;
      }
      std::string next(PATH_MAX, '\0');
      const ssize_t length = ::readlink(current.c_str(), next.data(), next.size());
      if (length < 0) {
        error = Reason(errno);
        return std::nullopt;
      }
      next.resize(static_cast<std::size_t>(length));
      if (next.empty()) {
        error = Reason(ENOENT);
        return std::nullopt;
      }
      current = next.front() == '/' ? next : dir + "/" + next;
      continue;
    }
    if (S_ISDIR(info.st_mode)) {
      error = Reason(EISDIR);
      return std::nullopt;
    }
    if (!S_ISREG(info.st_mode)) {
      error = "not a regular file";
      return std::nullopt;
    }
    if (!MayWrite(current)) {
      error = Reason(errno);
      return std::nullopt;
    }
    // Replacing takes a folder the user may write to, and in a sticky folder
    // a file of the user's own (or the user's own folder).
    const bool mayReplace =
        ::faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) == 0 &&
        !((dirInfo.st_mode & S_ISVTX) != 0 && info.st_uid != me && dirInfo.st_uid != me && me != 0);
    return OutputTarget{current, true, !mayReplace};
  }
  error = Reason(ELOOP);
  return std::nullopt;
}

namespace {

// A hidden name beside the target that no other file has yet: ".NAME.XXXXXX",
// with NAME shortened when the whole would not fit the folder's limit.
int CreateTemporary(const std::string& target, std::string& name) {
  static std::atomic<unsigned> counter{0};
  std::string dir;
  std::string leaf;
  Split(target, dir, leaf);
  const std::size_t room = NameMax(dir);
  constexpr std::size_t kExtra = 8;  // the leading dot and ".XXXXXX"
  if (leaf.size() + kExtra > room) leaf.resize(room > kExtra ? room - kExtra : 1);
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::uint64_t seed = static_cast<std::uint64_t>(::getpid()) * 0x9E3779B97F4A7C15ull ^
                       static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&name));
  for (int attempt = 0; attempt < 100; ++attempt) {
    seed ^= counter.fetch_add(1, std::memory_order_relaxed) + 0x632BE59BD9B4E019ull;
    seed ^= seed >> 31;
    seed *= 0xBF58476D1CE4E5B9ull;
    seed ^= seed >> 27;
    std::string suffix = ".";
    std::uint64_t bits = seed;
    for (int i = 0; i < 6; ++i, bits /= 62) suffix += kLetters[bits % 62];
    std::string candidate = dir;
    candidate.append("/.").append(leaf).append(suffix);
    // Created with 0666 so that the umask applies, as to any new file.
    const int fd =
        ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
      name = std::move(candidate);
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  errno = EEXIST;
  return -1;
}

// Runs `write` on the stream and flushes, syncs and closes it. Returns 0 or
// the errno of the first failure; `message` is set for the failures that
// have no errno of their own.
int Fill(int fd, const std::function<bool(std::FILE*)>& write, std::string& message) {
  std::FILE* file = ::fdopen(fd, "wb");
  if (file == nullptr) {
    const int saved = errno;
    ::close(fd);
    return saved;
  }
  int saved = 0;
  try {
    errno = 0;
    const bool ok = write(file) && std::fflush(file) == 0 && !std::ferror(file);
    saved = ok ? 0 : (errno != 0 ? errno : EIO);
  } catch (const std::bad_alloc&) {
    message = "not enough memory";
    saved = ENOMEM;
  } catch (...) {
    std::fclose(file);
    throw;
  }
  // A writer that gave up because of a stop request fails as interrupted.
  if (message.empty() && InterruptionRequested()) {
    message = "interrupted";
    saved = EINTR;
  }
  if (saved == 0 && ::fsync(::fileno(file)) != 0) saved = errno;
  if (std::fclose(file) != 0 && saved == 0) saved = errno;
  return saved;
}

bool WriteInPlace(const OutputTarget& target, const std::function<bool(std::FILE*)>& write,
                  std::string& error) {
  const int fd =
      ::open(target.path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    error = Reason(errno);
    return false;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    error = S_ISREG(info.st_mode) ? Reason(errno) : "not a regular file";
    ::close(fd);
    return false;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  if (InterruptionRequested()) {
    ::close(fd);
    error = "interrupted; nothing written";
    return false;
  }
  // From here on the old contents are gone.
  if (::ftruncate(fd, 0) != 0) {
    error = Reason(errno);
    ::close(fd);
    return false;
  }
  std::string message;
  const int failure = Fill(fd, write, message);
  if (failure == 0) return true;
  error = (message.empty() ? Reason(failure) : message) + kOldContentsMayBeLost;
  return false;
}

}  // namespace

bool WriteFileAtomically(const std::string& path, const std::function<bool(std::FILE*)>& write,
                         std::string& error) {
  const std::optional<OutputTarget> target = CheckOutputTarget(path, error);
  if (!target) return false;
  if (InterruptionRequested()) {
    error = "interrupted; nothing written";
    return false;
  }
  if (target->inPlace) return WriteInPlace(*target, write, error);

  std::string temporary;
  const int fd = CreateTemporary(target->path, temporary);
  if (fd < 0) {
    error = Reason(errno);
    return false;
  }
  // A replaced file keeps its permissions.
  struct stat existing {};
  if (target->exists && ::stat(target->path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
    ::fchmod(fd, existing.st_mode & 07777);
  }
  std::string message;
  int failure = 0;
  try {
    failure = Fill(fd, write, message);
  } catch (...) {
    ::unlink(temporary.c_str());
    throw;
  }
  if (failure == 0 && std::rename(temporary.c_str(), target->path.c_str()) != 0) failure = errno;
  if (failure == 0) return true;
  ::unlink(temporary.c_str());
  if (message == "interrupted") message = "interrupted; nothing written";
  error = message.empty() ? Reason(failure) : message;
  return false;
}
