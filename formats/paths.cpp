/*
 * Joins output names and tells whether two of them would land on one file: by device and inode
 * when both exist, otherwise by the resolved last name and the identity of the folder holding it.
 */
#include "formats/paths.h"

#include <sys/stat.h>

#include <filesystem>
#include <optional>

#include "formats/atomicfile.h"

bool PrepareOutputFolder(const std::string& dir, std::string& error) {
  return MakeOutputFolder(dir, error);
}

std::string PathInFolder(const std::string& dir, const std::string& name) {
  if (dir.ends_with('/')) return dir + name;
  return dir + "/" + name;
}

bool IsSameFile(const std::string& a, const std::string& b) {
  struct stat sa {};
  struct stat sb {};
  // Inode numbers repeat across file systems, so the device must match too.
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

bool IsSameOutput(const std::string& a, const std::string& b) {
  // The standard output is no file of a folder, whatever is named "-" there.
  if (IsStandardOutput(a) || IsStandardOutput(b)) return IsStandardOutput(a) && IsStandardOutput(b);
  if (IsSameFile(a, b)) return true;
  std::string error;
  const std::optional<OutputTarget> first = CheckOutputTarget(a, error);
  const std::optional<OutputTarget> second = CheckOutputTarget(b, error);
  // A refused target counts as a different output, and the reason is dropped.
  if (!first || !second) return false;
  const std::filesystem::path one(first->path);
  const std::filesystem::path two(second->path);
  if (one.filename() != two.filename()) return false;
  // A bare "a.png" has an empty parent, on which stat would fail, so "." stands for the current
  // folder.
  const std::filesystem::path dirOne = one.has_parent_path() ? one.parent_path() : ".";
  const std::filesystem::path dirTwo = two.has_parent_path() ? two.parent_path() : ".";
  return IsSameFile(dirOne.string(), dirTwo.string());
}
