#include "formats/atomicfile.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <new>
#include <vector>

#include "formats/interruption.h"
#include "formats/pathwalk.h"

namespace {

using pathwalk::NameMax;
using pathwalk::Reason;
using pathwalk::Resolved;
using pathwalk::Walk;
using pathwalk::Want;

bool InGroup(gid_t group) {
  if (group == ::getegid()) return true;
  const int count = ::getgroups(0, nullptr);
  if (count <= 0) return false;
  std::vector<gid_t> groups(static_cast<std::size_t>(count));
  const int got = ::getgroups(count, groups.data());
  for (int i = 0; i < got; ++i) {
    if (groups[static_cast<std::size_t>(i)] == group) return true;
  }
  return false;
}

// Checks the file `resolved` leads to against the rules; true when it may
// be written, with `inPlace` saying how.
bool CheckFile(const Resolved& resolved, bool& inPlace, std::string& error) {
  inPlace = false;
  if (!resolved.exists) return true;
  const struct stat& info = resolved.info;
  // A file its owner may not write to is read-only, for root as well.
  if ((info.st_mode & S_IWUSR) == 0) {
    error = Reason(EACCES);
    return false;
  }
  if (::faccessat(resolved.folder.fd(), resolved.leaf.c_str(), W_OK, AT_EACCESS) != 0) {
    error = Reason(errno);
    return false;
  }
  // Replacing takes a folder the user may write to, in a sticky folder a
  // file of the user's own (or the user's own folder), and a replacement
  // that can be given the file's owner and group.
  const uid_t me = ::geteuid();
  const struct stat& dir = resolved.folder.info();
  const bool mayRename =
      ::faccessat(resolved.folder.fd(), ".", W_OK | X_OK, AT_EACCESS) == 0 &&
      !((dir.st_mode & S_ISVTX) != 0 && info.st_uid != me && dir.st_uid != me && me != 0);
  const bool keepsOwner = me == 0 || (info.st_uid == me && InGroup(info.st_gid));
  inPlace = !(mayRename && keepsOwner);
  return true;
}

}  // namespace

namespace {
std::atomic<bool> g_dashIsStandardOutput{false};
}  // namespace

void NameStandardOutputDash() { g_dashIsStandardOutput.store(true, std::memory_order_relaxed); }

bool IsStandardOutput(const std::string& path) {
  return path == kStandardStreamName && g_dashIsStandardOutput.load(std::memory_order_relaxed);
}

std::optional<OutputTarget> CheckOutputTarget(const std::string& path, std::string& error) {
  if (IsStandardOutput(path)) {
    if (::isatty(STDOUT_FILENO) == 1) {
      error = "stdout is a terminal: redirect it to a file or a pipe";
      return std::nullopt;
    }
    return OutputTarget{path, false, false};
  }
  Resolved resolved;
  bool inPlace = false;
  if (!Walk(path, Want::File, resolved, error) || !CheckFile(resolved, inPlace, error)) {
    return std::nullopt;
  }
  return OutputTarget{resolved.folder.PathOf(resolved.leaf), resolved.exists, inPlace};
}

bool MakeOutputFolder(const std::string& dir, std::string& error) {
  Resolved resolved;
  if (!Walk(dir, Want::Folder, resolved, error)) return false;
  if (::faccessat(resolved.folder.fd(), ".", W_OK | X_OK, AT_EACCESS) != 0) {
    error = Reason(errno);
    return false;
  }
  return true;
}

namespace {

// A hidden name beside the target that no other file has yet: ".NAME.XXXXXX",
// with NAME shortened when the whole would not fit the folder's limit.
int CreateTemporary(int dir, const std::string& target, std::string& name) {
  static std::atomic<unsigned> counter{0};
  std::string leaf = target;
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
    std::string candidate = ".";
    candidate.append(leaf).append(suffix);
    // Created with 0666 so that the umask applies, as to any new file.
    const int fd = ::openat(dir, candidate.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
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

bool WriteInPlace(const Resolved& target, const std::function<bool(std::FILE*)>& write,
                  std::string& error) {
  const int fd = ::openat(target.folder.fd(), target.leaf.c_str(),
                          O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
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

namespace {

// "-": the stream of descriptor 1, through a stream of its own so that the
// descriptor stays open; nothing to sync or rename.
bool WriteStandardOutput(const std::function<bool(std::FILE*)>& write, std::string& error) {
  if (!CheckOutputTarget(kStandardStreamName, error)) return false;
  if (InterruptionRequested()) {
    error = "interrupted; nothing written";
    return false;
  }
  const int fd = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  std::FILE* file = fd < 0 ? nullptr : ::fdopen(fd, "wb");
  if (file == nullptr) {
    error = Reason(errno);
    if (fd >= 0) ::close(fd);
    return false;
  }
  int failure = 0;
  std::string message;
  try {
    errno = 0;
    const bool ok = write(file) && std::fflush(file) == 0 && !std::ferror(file);
    failure = ok ? 0 : (errno != 0 ? errno : EIO);
  } catch (const std::bad_alloc&) {
    message = "not enough memory";
    failure = ENOMEM;
  } catch (...) {
    std::fclose(file);
    throw;
  }
  // Bytes on a stream cannot be taken back: a write that ended is whole,
  // one a stop cut short says so.
  if (failure != 0 && message.empty() && InterruptionRequested()) {
    message = "interrupted; the output on stdout is cut short";
  }
  if (std::fclose(file) != 0 && failure == 0) failure = errno;
  if (failure == 0) return true;
  error = message.empty() ? Reason(failure) : message;
  return false;
}

}  // namespace

bool WriteFileAtomically(const std::string& path, const std::function<bool(std::FILE*)>& write,
                         std::string& error) {
  if (IsStandardOutput(path)) return WriteStandardOutput(write, error);
  // Everything below works on the folder found here, by its descriptor, so
  // that a link put in place of a folder on the way meanwhile is not followed.
  Resolved target;
  bool inPlace = false;
  if (!Walk(path, Want::File, target, error) || !CheckFile(target, inPlace, error)) return false;
  if (InterruptionRequested()) {
    error = "interrupted; nothing written";
    return false;
  }
  if (inPlace) return WriteInPlace(target, write, error);

  const int dir = target.folder.fd();
  std::string temporary;
  const int fd = CreateTemporary(dir, target.leaf, temporary);
  if (fd < 0) {
    error = Reason(errno);
    return false;
  }
  // A replaced file keeps its owner, group and permissions (the owner first:
  // a change of owner clears the set-user-ID bits). Where the owner cannot be
  // given to the new file, the old one is rewritten in place instead.
  if (target.exists) {
    if (::fchown(fd, target.info.st_uid, target.info.st_gid) != 0) {
      ::close(fd);
      ::unlinkat(dir, temporary.c_str(), 0);
      return WriteInPlace(target, write, error);
    }
    ::fchmod(fd, target.info.st_mode & 07777);
  }
  std::string message;
  int failure = 0;
  try {
    failure = Fill(fd, write, message);
  } catch (...) {
    ::unlinkat(dir, temporary.c_str(), 0);
    throw;
  }
  if (failure == 0 && ::renameat(dir, temporary.c_str(), dir, target.leaf.c_str()) != 0) {
    failure = errno;
  }
  if (failure == 0) return true;
  ::unlinkat(dir, temporary.c_str(), 0);
  if (message == "interrupted") message = "interrupted; nothing written";
  error = message.empty() ? Reason(failure) : message;
  return false;
}
