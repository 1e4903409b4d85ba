#include "formats/atomicfile.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <deque>
#include <new>
#include <vector>

#include "formats/interruption.h"

namespace {

constexpr int kMaxLinks = 40;  // the kernel's own limit for a path

std::string Reason(int error) { return std::strerror(error); }

class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : m_fd(fd) {}
  ~Descriptor() { Reset(-1); }
  Descriptor(Descriptor&& other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }
  Descriptor& operator=(Descriptor&& other) noexcept {
    if (this != &other) {
      Reset(other.m_fd);
      other.m_fd = -1;
    }
    return *this;
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return m_fd; }
  void Reset(int fd) {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = fd;
  }

 private:
  int m_fd;
};

std::size_t NameMax(int dir) {
  const long max = ::fpathconf(dir, _PC_NAME_MAX);
  return max > 0 ? static_cast<std::size_t>(max) : NAME_MAX;
}

bool SharedSticky(const struct stat& dir) {
  return (dir.st_mode & S_ISVTX) != 0 && (dir.st_mode & S_IWOTH) != 0;
}

// The parts of a path between its slashes. A path that ends in a slash
// names a folder: it ends in "." here.
std::deque<std::string> Components(const std::string& path) {
  std::deque<std::string> parts;
  std::size_t at = 0;
  while (at < path.size()) {
    const std::size_t slash = path.find('/', at);
    const std::size_t end = slash == std::string::npos ? path.size() : slash;
    if (end > at) parts.emplace_back(path, at, end - at);
    at = end + 1;
  }
  if (path.ends_with('/')) parts.emplace_back(1, '.');
  return parts;
}

// A folder reached on the way, by a descriptor that stays on it whatever
// happens to its name afterwards, and by that name.
class Folder {
 public:
  bool Open(bool absolute) {
    m_absolute = absolute;
    m_names.clear();
    m_fd.Reset(::open(absolute ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    return Refresh();
  }
  // Into `name`, a folder of this one (or "..").
  bool Enter(const std::string& name) {
    const int fd =
        ::openat(m_fd.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    m_fd.Reset(fd);
    if (name != "..") {
      m_names.push_back(name);
    } else if (!m_names.empty() && m_names.back() != "..") {
      m_names.pop_back();  // every name on the way is a folder, none a link
    } else if (!m_absolute) {
      m_names.push_back(name);
    }
    return Refresh();
  }
  int fd() const { return m_fd.get(); }
  const struct stat& info() const { return m_info; }
  // The name of `leaf` in this folder, or of the folder itself.
  std::string PathOf(const std::string& leaf = {}) const {
    std::string path = m_absolute ? "/" : "";
    for (const std::string& name : m_names) path.append(name).append(1, '/');
    if (!leaf.empty()) return path + leaf;
    if (path.empty()) return std::string(1, '.');
    if (path.size() > 1) path.pop_back();
    return path;
  }

 private:
  bool Refresh() { return m_fd.get() >= 0 && ::fstat(m_fd.get(), &m_info) == 0; }

  Descriptor m_fd;
  bool m_absolute = false;
  std::vector<std::string> m_names;
  struct stat m_info {};
};

// Where a path leads, every link on the way followed (or refused) as the
// protected-symlinks rule says.
struct Resolved {
  Folder folder;        // the folder that holds the file; the folder itself for a folder
  std::string leaf;     // the file's name in it; empty for a folder
  bool exists = false;  // a regular file is there
  struct stat info {};  // the file's, when it exists
};

enum class Want { File, Folder };

bool Walk(const std::string& path, Want want, Resolved& out, std::string& error) {
  if (path.empty()) {
    error = Reason(ENOENT);
    return false;
  }
  std::deque<std::string> pending = Components(path);
  Folder& folder = out.folder;
  if (!folder.Open(path.front() == '/')) {
    error = Reason(errno);
    return false;
  }
  const uid_t me = ::geteuid();
  int links = 0;
  while (!pending.empty()) {
    const std::string name = std::move(pending.front());
    pending.pop_front();
    const bool last = pending.empty() && want == Want::File;
    if (name == "." || name == "..") {
      if (last) {
        error = Reason(EISDIR);
        return false;
      }
      if (name == ".." && !folder.Enter(name)) {
        error = Reason(errno);
        return false;
      }
      continue;
    }
    if (name.size() > NameMax(folder.fd())) {
      error = Reason(ENAMETOOLONG);
      return false;
    }
    struct stat info {};
    if (::fstatat(folder.fd(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) {
        error = Reason(errno);
        return false;
      }
      if (last) {
        // A new file: the folder must take it.
        if (::faccessat(folder.fd(), ".", W_OK | X_OK, AT_EACCESS) != 0) {
          error = Reason(errno);
          return false;
        }
        out.leaf = name;
        out.exists = false;
        return true;
      }
      if (want == Want::File) {
        error = Reason(ENOENT);
        return false;
      }
      // A folder of the output folder's path that is not there yet.
      if (::mkdirat(folder.fd(), name.c_str(), 0777) != 0 && errno != EEXIST) {
        error = "cannot make the folder: " + Reason(errno);
        return false;
      }
      pending.push_front(name);  // looked at again, as what is there now
      continue;
    }
    if (S_ISLNK(info.st_mode)) {
      // The kernel's protected-symlinks rule, applied whether or not the
      // kernel is set to apply it, to every link on the way: a link planted
      // in a shared folder by someone else is not followed.
      if (SharedSticky(folder.info()) && info.st_uid != me && info.st_uid != folder.info().st_uid) {
        error = "not following a symbolic link that another user owns in a shared folder: " +
                folder.PathOf(name);
        return false;
      }
      if (++links > kMaxLinks) {
        error = Reason(ELOOP);
        return false;
      }
      std::string target(PATH_MAX, '\0');
      const ssize_t length = ::readlinkat(folder.fd(), name.c_str(), target.data(), target.size());
      if (length < 0) {
        error = Reason(errno);
        return false;
      }
      target.resize(static_cast<std::size_t>(length));
      if (target.empty()) {
        error = Reason(ENOENT);
        return false;
      }
      if (target.front() == '/' && !folder.Open(true)) {
        error = Reason(errno);
        return false;
      }
      std::deque<std::string> parts = Components(target);
      pending.insert(pending.begin(), parts.begin(), parts.end());
      continue;
    }
    if (last) {
      if (S_ISDIR(info.st_mode)) {
        error = Reason(EISDIR);
        return false;
      }
      if (!S_ISREG(info.st_mode)) {
        error = "not a regular file";
        return false;
      }
      out.leaf = name;
      out.exists = true;
      out.info = info;
      return true;
    }
    if (!S_ISDIR(info.st_mode)) {
      error = Reason(ENOTDIR);
      return false;
    }
    if (!folder.Enter(name)) {
      error = Reason(errno);
      return false;
    }
  }
  if (want == Want::File) {  // cannot happen: a path has a last part
    error = Reason(EISDIR);
    return false;
  }
  return true;
}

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
