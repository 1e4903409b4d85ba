#include "formats/pathwalk.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <deque>
#include <utility>

namespace pathwalk {

std::string Reason(int error) { return std::strerror(error); }

std::size_t NameMax(int dir) {
  const long max = ::fpathconf(dir, _PC_NAME_MAX);
  return max > 0 ? static_cast<std::size_t>(max) : NAME_MAX;
}

void Descriptor::Reset(int fd) {
  if (m_fd >= 0) ::close(m_fd);
  m_fd = fd;
}

bool Folder::Open(bool absolute) {
  m_absolute = absolute;
  m_names.clear();
  m_fd.Reset(::open(absolute ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  return Refresh();
}

bool Folder::Enter(const std::string& name) {
  const int fd = ::openat(m_fd.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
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

std::string Folder::PathOf(const std::string& leaf) const {
  std::string path = m_absolute ? "/" : "";
  for (const std::string& name : m_names) path.append(name).append(1, '/');
  if (!leaf.empty()) return path + leaf;
  if (path.empty()) return std::string(1, '.');
  if (path.size() > 1) path.pop_back();
  return path;
}

bool Folder::Refresh() { return m_fd.get() >= 0 && ::fstat(m_fd.get(), &m_info) == 0; }

namespace {

constexpr int kMaxLinks = 40;  // the kernel's own limit for a path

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

// A walk under way: the parts of the path still to go, the links followed.
struct Walking {
  Want want;
  Resolved& out;
  std::string& error;
  std::deque<std::string> pending;
  uid_t me = ::geteuid();
  int links = 0;
};

// What one part of the path did to the walk.
enum class Step { Next, Done, Refused };

Step Refuse(Walking& w, std::string reason) {
  w.error = std::move(reason);
  return Step::Refused;
}

// "." or "..".
Step StepDots(Walking& w, const std::string& name, bool last) {
  if (last) return Refuse(w, Reason(EISDIR));
  if (name == ".." && !w.out.folder.Enter(name)) return Refuse(w, Reason(errno));
  return Step::Next;
}

// A name that is not there (fstatat failed).
Step StepMissing(Walking& w, const std::string& name, bool last) {
  Folder& folder = w.out.folder;
  if (errno != ENOENT) return Refuse(w, Reason(errno));
  if (last) {
    // A new file: the folder must take it.
    if (::faccessat(folder.fd(), ".", W_OK | X_OK, AT_EACCESS) != 0) {
      return Refuse(w, Reason(errno));
    }
    w.out.leaf = name;
    w.out.exists = false;
    return Step::Done;
  }
  if (w.want == Want::File) return Refuse(w, Reason(ENOENT));
  // A folder of the output folder's path that is not there yet.
  if (::mkdirat(folder.fd(), name.c_str(), 0777) != 0 && errno != EEXIST) {
    return Refuse(w, "cannot make the folder: " + Reason(errno));
  }
  w.pending.push_front(name);  // looked at again, as what is there now
  return Step::Next;
}

// A symbolic link: its target's parts go before the rest of the path.
Step StepLink(Walking& w, const std::string& name, const struct stat& info) {
  Folder& folder = w.out.folder;
  // The kernel's protected-symlinks rule, applied whether or not the
  // kernel is set to apply it, to every link on the way: a link planted
  // in a shared folder by someone else is not followed.
  if (SharedSticky(folder.info()) && info.st_uid != w.me && info.st_uid != folder.info().st_uid) {
    return Refuse(w, "not following a symbolic link that another user owns in a shared folder: " +
                         folder.PathOf(name));
  }
  if (++w.links > kMaxLinks) return Refuse(w, Reason(ELOOP));
  std::string target(PATH_MAX, '\0');
  const ssize_t length = ::readlinkat(folder.fd(), name.c_str(), target.data(), target.size());
  if (length < 0) return Refuse(w, Reason(errno));
  target.resize(static_cast<std::size_t>(length));
  if (target.empty()) return Refuse(w, Reason(ENOENT));
  if (target.front() == '/' && !folder.Open(true)) return Refuse(w, Reason(errno));
  std::deque<std::string> parts = Components(target);
  w.pending.insert(w.pending.begin(), parts.begin(), parts.end());
  return Step::Next;
}

// A file or folder that is there: the file at the end, or a folder to enter.
Step StepEntry(Walking& w, const std::string& name, const struct stat& info, bool last) {
  if (last) {
    if (S_ISDIR(info.st_mode)) return Refuse(w, Reason(EISDIR));
    if (!S_ISREG(info.st_mode)) return Refuse(w, "not a regular file");
    w.out.leaf = name;
    w.out.exists = true;
    w.out.info = info;
    return Step::Done;
  }
  if (!S_ISDIR(info.st_mode)) return Refuse(w, Reason(ENOTDIR));
  if (!w.out.folder.Enter(name)) return Refuse(w, Reason(errno));
  return Step::Next;
}

Step StepInto(Walking& w, const std::string& name, bool last) {
  if (name == "." || name == "..") return StepDots(w, name, last);
  Folder& folder = w.out.folder;
  if (name.size() > NameMax(folder.fd())) return Refuse(w, Reason(ENAMETOOLONG));
  struct stat info {};
  if (::fstatat(folder.fd(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    return StepMissing(w, name, last);
  }
  if (S_ISLNK(info.st_mode)) return StepLink(w, name, info);
  return StepEntry(w, name, info, last);
}

}  // namespace

bool Walk(const std::string& path, Want want, Resolved& out, std::string& error) {
  if (path.empty()) {
    error = Reason(ENOENT);
    return false;
  }
  Walking w{want, out, error, Components(path)};
  if (!out.folder.Open(path.front() == '/')) {
    error = Reason(errno);
    return false;
  }
  while (!w.pending.empty()) {
    const std::string name = std::move(w.pending.front());
    w.pending.pop_front();
    const bool last = w.pending.empty() && want == Want::File;
    const Step step = StepInto(w, name, last);
    if (step != Step::Next) return step == Step::Done;
  }
  if (want == Want::File) {  // cannot happen: a path has a last part
    error = Reason(EISDIR);
    return false;
  }
  return true;
}

}  // namespace pathwalk
