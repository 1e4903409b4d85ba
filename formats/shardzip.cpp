/*
 * Writes a zip archive front to back without seeking, and reads one starting from its end.
 * WriteZip sends out the members while it gathers the central directory in memory, then appends
 * that with the end records. Reading has an order: ReadDirectory finds the end record and fills
 * the entries, LocateData sets `dataOffset` in one, and after that ReadSmall can fetch its bytes.
 */
#include "formats/shardzip.h"

#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "formats/parametertext.h"

namespace counts {

// zlib takes the length as a uInt, which a size_t may exceed, so the data goes in pieces. With
// `size` 0 the `crc` comes back unchanged, even for a null `data`.
std::uint32_t Crc(std::uint32_t crc, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const Bytef*>(data);
  while (size > 0) {
    const auto n = static_cast<uInt>(std::min<std::size_t>(size, kPiece));
    crc = static_cast<std::uint32_t>(::crc32(crc, bytes, n));
    bytes += n;
    size -= n;
  }
  return crc;
}

bool WriteAll(std::FILE* file, const void* data, std::size_t size) {
  return size == 0 || std::fwrite(data, 1, size, file) == size;
}

namespace {

// Year since 1980 from bit 9 up, month from bit 5, day below: 33 in all. Months and days count
// from 1, so a plain 0 would be no valid date.
constexpr std::uint32_t kDosDate = (0 << 9) | (1 << 5) | 1;

// The fields a local header and a directory entry share, from the version
// needed to the length of the extra field (`extra` with ZIP64).
void PutSharedFields(std::string& out, std::uint32_t crc, std::uint64_t size,
                     const std::string& name, bool zip64, std::uint32_t extra) {
  Put16(out, zip64 ? 45 : 20);
  Put16(out, 0);  // flags
  Put16(out, 0);  // stored
  Put16(out, 0);  // time
  Put16(out, kDosDate);
  Put32(out, crc);
  // All ones tell a reader to take the value from the ZIP64 extra field. The two sizes are equal
  // because stored data is not compressed.
  Put32(out, zip64 ? kMax32 : static_cast<std::uint32_t>(size));
  Put32(out, zip64 ? kMax32 : static_cast<std::uint32_t>(size));
  Put16(out, static_cast<std::uint32_t>(name.size()));
  Put16(out, zip64 ? extra : 0);
}

// A member's local header, which comes before its bytes.
std::string LocalHeader(const std::string& name, std::uint32_t crc, std::uint64_t size,
                        bool zip64) {
  std::string local;
  Put32(local, 0x04034b50);
  // 20 is the 4 bytes of id and length plus two 8-byte sizes, and must match what is appended
  // below. The directory's field also holds the offset, hence 28 there.
  PutSharedFields(local, crc, size, name, zip64, 20);
  local += name;
  if (zip64) {
    Put16(local, 0x0001);
    Put16(local, 16);
    Put64(local, size);
    Put64(local, size);
  }
  return local;
}

// A member's entry in the central directory.
void AppendCentralEntry(std::string& central, const std::string& name, std::uint32_t crc,
                        std::uint64_t size, std::uint64_t offset, bool zip64) {
  Put32(central, 0x02014b50);
  Put16(central, zip64 ? 45 : 20);  // made by: MS-DOS attributes
  PutSharedFields(central, crc, size, name, zip64, 28);
  Put16(central, 0);  // comment
  Put16(central, 0);  // disk
  Put16(central, 0);  // internal attributes
  Put32(central, 0);  // external attributes
  Put32(central, zip64 ? kMax32 : static_cast<std::uint32_t>(offset));
  central += name;
  if (zip64) {
    Put16(central, 0x0001);
    Put16(central, 24);
    Put64(central, size);
    Put64(central, size);
    Put64(central, offset);
  }
}

// The central directory and the end records after it (the ZIP64 ones too
// when `anyZip64`).
std::string DirectoryAndEnd(const std::string& central, std::uint64_t centralOffset,
                            std::uint64_t entries, bool anyZip64) {
  std::string end = central;
  if (anyZip64) {
    // The ZIP64 record directly follows the directory. With the directory at 1000 and 200 bytes
    // long, the record starts at 1200, its locator at 1256 and the plain end record at 1276.
    const std::uint64_t recordOffset = centralOffset + central.size();
    Put32(end, 0x06064b50);
    Put64(end, 44);
    Put16(end, 45);
    Put16(end, 45);
    Put32(end, 0);
    Put32(end, 0);
    Put64(end, entries);
    Put64(end, entries);
    Put64(end, central.size());
    Put64(end, centralOffset);
    Put32(end, 0x07064b50);
    Put32(end, 0);
    Put64(end, recordOffset);
    Put32(end, 1);
  }
  Put32(end, 0x06054b50);
  Put16(end, 0);
  Put16(end, 0);
  Put16(end, static_cast<std::uint32_t>(entries));
  Put16(end, static_cast<std::uint32_t>(entries));
  Put32(end, static_cast<std::uint32_t>(central.size()));
  // This one marker is enough to send FindDirectory on to the ZIP64 record, from which it then
  // takes all three values.
  Put32(end, anyZip64 ? kMax32 : static_cast<std::uint32_t>(centralOffset));
  Put16(end, 0);
  return end;
}

}  // namespace

// `file` must stand at its start, as offsets count from 0 here. A producer must give the same
// bytes on both calls, since the header with the first pass's checksum is already out when the
// second runs; a different length makes the call fail. After false, a partial archive may remain
// in `file`.
bool WriteZip(std::FILE* file, const std::vector<Member>& members, bool forceZip64) {
  std::string central;
  std::uint64_t offset = 0;
  bool anyZip64 = forceZip64;
  for (const Member& m : members) {
    std::uint64_t size = 0;
    std::uint32_t crc = static_cast<std::uint32_t>(::crc32(0, Z_NULL, 0));
    if (!m.produce([&](const void* data, std::size_t n) {
          crc = Crc(crc, data, n);
          size += n;
          return true;
        })) {
      return false;
    }
    // kMax32 itself is the ZIP64 marker, so a real value equal to it can't go in a 32-bit field:
    // 0xFFFFFFFE still fits, 0xFFFFFFFF does not. The offset counts too, as the directory entry
    // holds it.
    const bool zip64 = forceZip64 || size >= kMax32 || offset >= kMax32;
    anyZip64 = anyZip64 || zip64;
    const std::string local = LocalHeader(m.name, crc, size, zip64);
    if (!WriteAll(file, local.data(), local.size())) return false;
    std::uint64_t written = 0;
    if (!m.produce([&](const void* data, std::size_t n) {
          written += n;
          return WriteAll(file, data, n);
        }) ||
        written != size) {
      return false;
    }
    AppendCentralEntry(central, m.name, crc, size, offset, zip64);
    offset += local.size() + size;
  }

  const std::uint64_t centralOffset = offset;
  // The directory may start past the limit though no member needed ZIP64: one of 3 GiB placed at 2
  // GiB ends at 5 GiB.
  anyZip64 = anyZip64 || centralOffset >= kMax32;
  const std::string end = DirectoryAndEnd(central, centralOffset, members.size(), anyZip64);
  return WriteAll(file, end.data(), end.size());
}

bool ReadAt(int fd, std::uint64_t offset, void* data, std::size_t size, std::string& error) {
  auto* out = static_cast<std::uint8_t*>(data);
  while (size > 0) {
    const ssize_t got = ::pread(fd, out, size, static_cast<off_t>(offset));
    if (got < 0) {
      if (errno == EINTR) continue;
      error = std::strerror(errno);
      return false;
    }
    if (got == 0) {
      error = "unexpected end of file: the file is shorter than its directory says";
      return false;
    }
    out += got;
    offset += static_cast<std::uint64_t>(got);
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

namespace {

// Where the central directory lies, as the end record says.
struct DirectoryPlace {
  std::uint64_t count = 0;
  std::uint64_t size = 0;
  std::uint64_t offset = 0;
  std::uint64_t end = 0;  // where the records after it begin
};

// Finds the end record in the last bytes of the file, and through it (and
// the ZIP64 records where it says so) the central directory.
bool FindDirectory(int fd, std::uint64_t fileSize, DirectoryPlace& place, std::string& error) {
  // The end record has 22 fixed bytes and a comment of up to 65535, so it must start within this
  // tail.
  const std::uint64_t tail = std::min<std::uint64_t>(fileSize, 22 + 0xFFFF);
  // A zip archive starts with a member; one without its end was cut.
  const auto noEnd = [&]() {
    std::uint8_t start[4];
    const bool zip = fileSize >= 4 && ReadAt(fd, 0, start, 4, error) && Get32(start) == 0x04034b50;
    error = fileSize == 0 ? "the file is empty"
            : zip ? "unexpected end of file: the shard is cut short (its zip directory is missing)"
                  : "not a shard: not a zip archive";
    return false;
  };
  if (fileSize < 22) return noEnd();
  std::vector<std::uint8_t> end(static_cast<std::size_t>(tail));
  if (!ReadAt(fd, fileSize - tail, end.data(), end.size(), error)) return false;
  std::size_t at = end.size() - 22;
  for (;;) {
    // The search runs backwards from the last possible place. The comment must also reach exactly
    // to the end of the file, so that a signature turning up by chance in other bytes is passed
    // over. In a 100-byte file without a comment it matches at 78: 78 + 22 + 0 = 100.
    if (Get32(&end[at]) == 0x06054b50 && at + 22 + Get16(&end[at + 20]) == end.size()) break;
    if (at == 0) return noEnd();
    --at;
  }
  const std::uint64_t endOffset = fileSize - tail + at;
  place = {Get16(&end[at + 10]), Get32(&end[at + 12]), Get32(&end[at + 16]), endOffset};
  if (place.count == 0xFFFF || place.size == kMax32 || place.offset == kMax32) {
    // ZIP64: the locator just before the end record names the real one.
    std::uint8_t locator[20];
    if (endOffset < 20 || !ReadAt(fd, endOffset - 20, locator, 20, error) ||
        Get32(locator) != 0x07064b50) {
      error = Damaged("its ZIP64 end record is missing");
      return false;
    }
    const std::uint64_t recordOffset = Get64(locator + 8);
    std::uint8_t record[56];
    if (recordOffset + 56 > endOffset - 20 || !ReadAt(fd, recordOffset, record, 56, error) ||
        Get32(record) != 0x06064b50) {
      error = Damaged("its ZIP64 end record is missing");
      return false;
    }
    // From here on the directory has to end by the start of the ZIP64 record, not by the plain end
    // record.
    place = {Get64(record + 32), Get64(record + 40), Get64(record + 48), recordOffset};
  }
  return true;
}

// The ZIP64 extra field of `e`, `extra` bytes at `x` of the directory,
// holds, in order, those of the three values that are all ones.
bool ReadZip64Extra(const std::vector<std::uint8_t>& dir, std::size_t x, std::size_t extra,
                    Entry& e, std::string& error) {
  const std::size_t fieldsEnd = x + extra;
  while (x + 4 <= fieldsEnd) {
    const std::uint32_t id = Get16(&dir[x]);
    const std::size_t length = Get16(&dir[x + 2]);
    if (x + 4 + length > fieldsEnd) break;
    if (id == 0x0001) {
      std::size_t v = x + 4;
      const auto next = [&](std::uint64_t& field) {
        // A value that is not all ones has no place in the field and uses up none of it. With both
        // sizes marked and an offset of 500, 16 bytes are read and the offset stays 500.
        if (field != kMax32) return true;
        if (v + 8 > x + 4 + length) return false;
        field = Get64(&dir[v]);
        v += 8;
        return true;
      };
      if (!next(e.size) || !next(e.compressed) || !next(e.localOffset)) {
        error = Damaged("a ZIP64 field of " + listing::QuotedForMessage(e.name) + " is cut short");
        return false;
      }
    }
    x += 4 + length;
  }
  return true;
}

// The entry of the directory at `p`, and in `p` where the next one starts.
bool ReadEntry(const std::vector<std::uint8_t>& dir, std::size_t& p, Entry& e, std::string& error) {
  if (p + 46 > dir.size() || Get32(&dir[p]) != 0x02014b50) {
    error = Damaged("its zip directory is cut short");
    return false;
  }
  e.flags = Get16(&dir[p + 8]);
  e.method = Get16(&dir[p + 10]);
  e.crc = Get32(&dir[p + 16]);
  e.compressed = Get32(&dir[p + 20]);
  e.size = Get32(&dir[p + 24]);
  const std::size_t nameLength = Get16(&dir[p + 28]);
  const std::size_t extraLength = Get16(&dir[p + 30]);
  const std::size_t commentLength = Get16(&dir[p + 32]);
  e.localOffset = Get32(&dir[p + 42]);
  if (p + 46 + nameLength + extraLength + commentLength > dir.size()) {
    error = Damaged("its zip directory is cut short");
    return false;
  }
  e.name.assign(reinterpret_cast<const char*>(&dir[p + 46]), nameLength);
  // Comes after the name is set, since its error message quotes the name.
  if (!ReadZip64Extra(dir, p + 46 + nameLength, extraLength, e, error)) return false;
  p += 46 + nameLength + extraLength + commentLength;
  return true;
}

}  // namespace

bool ReadDirectory(int fd, std::uint64_t fileSize, std::vector<Entry>& entries,
                   std::string& error) {
  DirectoryPlace place;
  if (!FindDirectory(fd, fileSize, place, error)) return false;
  // Written as a subtraction, so that large values from the file can't overflow a sum: offset 900
  // and size 200 with the end at 1000 fail as 200 > 100.
  if (place.offset > place.end || place.size > place.end - place.offset) {
    error = "unexpected end of file: the zip directory lies past the end";
    return false;
  }
  // Limits the buffer below to 1 MiB before its size, a number from the file, is used to allocate
  // it.
  if (place.size > kMaxSmallMember || place.count > 64) {
    error = "not a shard: the archive holds too many members";
    return false;
  }
  std::vector<std::uint8_t> dir(static_cast<std::size_t>(place.size));
  if (!ReadAt(fd, place.offset, dir.data(), dir.size(), error)) return false;
  std::size_t p = 0;
  for (std::uint64_t i = 0; i < place.count; ++i) {
    Entry e;
    if (!ReadEntry(dir, p, e, error)) return false;
    entries.push_back(std::move(e));
  }
  return true;
}

bool LocateData(int fd, std::uint64_t fileSize, Entry& e, std::string& error) {
  std::uint8_t local[30];
  if (e.localOffset > fileSize || fileSize - e.localOffset < 30 ||
      !ReadAt(fd, e.localOffset, local, 30, error) || Get32(local) != 0x04034b50) {
    // A system error from ReadAt is kept; a short read, a bad offset or a wrong signature is
    // reported as a missing member. `error` should be empty on entry, as older text could be kept
    // instead.
    if (error.empty() || error.starts_with("unexpected")) {
      error = Damaged("the member " + listing::QuotedForMessage(e.name) + " is missing");
    }
    return false;
  }
  // The lengths come from the local header, as its extra field can differ from the directory's:
  // WriteZip makes them 20 and 28 bytes. For a ZIP64 member at 0 with a 5-byte name the data
  // starts at 55.
  e.dataOffset = e.localOffset + 30 + Get16(local + 26) + Get16(local + 28);
  if (e.dataOffset > fileSize || e.size > fileSize - e.dataOffset) {
    error =
        "unexpected end of file: the member " + listing::QuotedForMessage(e.name) + " is cut short";
    return false;
  }
  return true;
}

// Needs `dataOffset` from LocateData and a stored member, as the bytes are used without
// decompression. If the checksum is wrong, `bytes` still holds what was read.
bool ReadSmall(int fd, const Entry& e, std::vector<std::uint8_t>& bytes, std::string& error) {
  if (e.size > kMaxSmallMember) {
    error = "not a shard: its member " + listing::QuotedForMessage(e.name) + " is too large";
    return false;
  }
  bytes.resize(static_cast<std::size_t>(e.size));
  if (!ReadAt(fd, e.dataOffset, bytes.data(), bytes.size(), error)) return false;
  if (Crc(static_cast<std::uint32_t>(::crc32(0, Z_NULL, 0)), bytes.data(), bytes.size()) != e.crc) {
    error = Damaged("a wrong checksum in " + listing::QuotedForMessage(e.name));
    return false;
  }
  return true;
}

}  // namespace counts
