// The walk along an output path that atomicfile.cpp writes through: every
// folder reached by a descriptor, every link on the way followed or refused
// as the protected-symlinks rule says (the rules are in atomicfile.h).
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <string>
#include <vector>

namespace pathwalk {

// The words of an errno.
std::string Reason(int error);

// The longest name the folder open on `dir` takes.
std::size_t NameMax(int dir);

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
  void Reset(int fd);

 private:
  int m_fd;
};

// A folder reached on the way, by a descriptor that stays on it whatever
// happens to its name afterwards, and by that name.
class Folder {
 public:
  bool Open(bool absolute);
  // Into `name`, a folder of this one (or "..").
  bool Enter(const std::string& name);
  int fd() const { return m_fd.get(); }
  const struct stat& info() const { return m_info; }
  // The name of `leaf` in this folder, or of the folder itself.
  std::string PathOf(const std::string& leaf = {}) const;

 private:
  bool Refresh();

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

// Follows `path` to the folder that holds the file it names (Want::File: a
// regular file there, or a name not yet taken in a folder the user may
// write to) or to the folder it names (Want::Folder: the folders not there
// yet made on the way). On refusal returns false with the reason in
// `error`.
bool Walk(const std::string& path, Want want, Resolved& out, std::string& error);

}  // namespace pathwalk
