// The zip archive a shard is: stored members written with a fixed date, so
// that the same counts give the same bytes, and the central directory, the
// local headers and small members read back and checked. ZIP64 records are
// written and read where a size or an offset needs them. The messages name
// a shard, the only archive the program reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace counts {

inline constexpr std::size_t kPiece = std::size_t{1} << 20;  // bytes read or written at a time
inline constexpr std::uint32_t kMax32 = 0xFFFFFFFFu;
// The members of a shard other than the counts are small; a larger one is
// not a shard of this program.
inline constexpr std::uint64_t kMaxSmallMember = std::uint64_t{1} << 20;

// Little-endian values appended to `out`, and read from `p`.
inline void Put16(std::string& out, std::uint32_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
}
inline void Put32(std::string& out, std::uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}
inline void Put64(std::string& out, std::uint64_t v) {
  Put32(out, static_cast<std::uint32_t>(v));
  Put32(out, static_cast<std::uint32_t>(v >> 32));
}
inline std::uint32_t Get16(const std::uint8_t* p) {
  return p[0] | static_cast<std::uint32_t>(p[1]) << 8;
}
inline std::uint32_t Get32(const std::uint8_t* p) { return Get16(p) | Get16(p + 2) << 16; }
inline std::uint64_t Get64(const std::uint8_t* p) {
  return Get32(p) | static_cast<std::uint64_t>(Get32(p + 4)) << 32;
}

// A member's bytes, handed out in pieces to `emit`, which returns false to
// stop.
using Emit = std::function<bool(const void* data, std::size_t size)>;
using Producer = std::function<bool(const Emit& emit)>;

struct Member {
  std::string name;
  Producer produce;
};

// The CRC-32 of `size` more bytes, continuing `crc`.
std::uint32_t Crc(std::uint32_t crc, const void* data, std::size_t size);
bool WriteAll(std::FILE* file, const void* data, std::size_t size);

// A zip archive of stored members, with a fixed date (1980-01-01), so that
// the same counts give the same bytes. Each member is produced twice: once
// for its size and checksum, which come before it, then to be written.
bool WriteZip(std::FILE* file, const std::vector<Member>& members, bool forceZip64);

// Reads exactly `size` bytes at `offset`; false with the reason in `error`.
bool ReadAt(int fd, std::uint64_t offset, void* data, std::size_t size, std::string& error);

// A member as the central directory names it.
struct Entry {
  std::string name;
  std::uint32_t flags = 0;
  std::uint32_t method = 0;
  std::uint32_t crc = 0;
  std::uint64_t size = 0;
  std::uint64_t compressed = 0;
  std::uint64_t localOffset = 0;
  std::uint64_t dataOffset = 0;
};

inline std::string Damaged(const std::string& what) { return "the shard is damaged: " + what; }

// The central directory of the zip archive in `fd`.
bool ReadDirectory(int fd, std::uint64_t fileSize, std::vector<Entry>& entries, std::string& error);
// Finds where the data of `e` starts, past its local header.
bool LocateData(int fd, std::uint64_t fileSize, Entry& e, std::string& error);
// The whole of a small member, checked by its CRC-32.
bool ReadSmall(int fd, const Entry& e, std::vector<std::uint8_t>& bytes, std::string& error);

}  // namespace counts
