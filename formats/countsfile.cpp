#include "formats/countsfile.h"

#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <string_view>

#include "engine/threadpool.h"
#include "formats/inputfile.h"
#include "formats/interruption.h"
#include "formats/parametertext.h"

static_assert(std::endian::native == std::endian::little,
              "counts are written and read as they lie in memory, little-endian");

namespace counts {

namespace {

constexpr std::size_t kPiece = std::size_t{1} << 20;  // bytes read or written at a time
// A merge reads this many pieces at once and adds them side by side.
constexpr std::size_t kSlicesPerRead = 16;
constexpr std::uint32_t kMax32 = 0xFFFFFFFFu;
// The members of a shard other than the counts are small; a larger one is
// not a shard of this program.
constexpr std::uint64_t kMaxSmallMember = std::uint64_t{1} << 20;

// --- .npy -----------------------------------------------------------------

// The header of a version 1.0 .npy file, padded with spaces to a multiple of
// 64 bytes, as numpy writes it.
std::string NpyHeader(std::string_view descr, const std::vector<std::uint64_t>& shape) {
  std::string dict = "{'descr': '" + std::string(descr) + "', 'fortran_order': False, 'shape': (";
  for (std::size_t i = 0; i < shape.size(); ++i) {
    dict += std::to_string(shape[i]);
    if (i + 1 < shape.size() || shape.size() == 1) dict += ',';
    if (i + 1 < shape.size()) dict += ' ';
  }
  dict += "), }";
  const std::size_t unpadded = 10 + dict.size() + 1;
  dict.append((64 - unpadded % 64) % 64, ' ');
  dict += '\n';
  std::string out = "\x93NUMPY";
  out += '\x01';
  out += '\x00';
  out += static_cast<char>(dict.size() & 0xFF);
  out += static_cast<char>(dict.size() >> 8);
  return out + dict;
}

struct NpyArray {
  std::string descr;
  bool fortranOrder = false;
  std::vector<std::uint64_t> shape;
  std::uint64_t headerSize = 0;  // bytes before the data
};

// The parser of the header's Python literal: a dict of 'descr' (a string),
// 'fortran_order' (True or False) and 'shape' (a tuple of whole numbers).
class DictReader {
 public:
  explicit DictReader(std::string_view text) : m_text(text) {}

  bool Parse(NpyArray& out, std::string& error) {
    bool haveDescr = false;
    bool haveOrder = false;
    bool haveShape = false;
    if (!Take('{')) return Fail("the header is not a dict", error);
    for (;;) {
      Skip();
      if (Take('}')) break;
      std::string key;
      if (!String(key)) return Fail("the header is not a dict", error);
      if (!Take(':')) return Fail("the header is not a dict", error);
      Skip();
      if (key == "descr") {
        if (!String(out.descr)) return Fail("its 'descr' is not a string", error);
        haveDescr = true;
      } else if (key == "fortran_order") {
        if (m_text.substr(m_at).starts_with("True")) {
          out.fortranOrder = true;
          m_at += 4;
        } else if (m_text.substr(m_at).starts_with("False")) {
          out.fortranOrder = false;
          m_at += 5;
        } else {
          return Fail("its 'fortran_order' is neither True nor False", error);
        }
        haveOrder = true;
      } else if (key == "shape") {
        if (!Shape(out.shape)) return Fail("its 'shape' is not a tuple of whole numbers", error);
        haveShape = true;
      } else {
        return Fail("the header holds an unknown key " + listing::QuotedForMessage(key), error);
      }
      Skip();
      if (Take(',')) continue;
      Skip();
      if (Take('}')) break;
      return Fail("the header is not a dict", error);
    }
    while (m_at < m_text.size() && (m_text[m_at] == ' ' || m_text[m_at] == '\n')) ++m_at;
    if (m_at != m_text.size()) return Fail("the header holds more than a dict", error);
    if (!haveDescr || !haveOrder || !haveShape) {
      return Fail("the header lacks 'descr', 'fortran_order' or 'shape'", error);
    }
    return true;
  }

 private:
  static bool Fail(const std::string& reason, std::string& error) {
    error = reason;
    return false;
  }
  void Skip() {
    while (m_at < m_text.size() && m_text[m_at] == ' ') ++m_at;
  }
  bool Take(char c) {
    Skip();
    if (m_at < m_text.size() && m_text[m_at] == c) {
      ++m_at;
      return true;
    }
    return false;
  }
  bool String(std::string& out) {
    Skip();
    if (m_at >= m_text.size() || (m_text[m_at] != '\'' && m_text[m_at] != '"')) return false;
    const char quote = m_text[m_at++];
    const std::size_t end = m_text.find(quote, m_at);
    if (end == std::string_view::npos) return false;
    out = std::string(m_text.substr(m_at, end - m_at));
    m_at = end + 1;
    return out.find('\\') == std::string::npos;
  }
  bool Number(std::uint64_t& out) {
    Skip();
    const std::size_t start = m_at;
    std::uint64_t value = 0;
    while (m_at < m_text.size() && m_text[m_at] >= '0' && m_text[m_at] <= '9') {
      if (value > (std::numeric_limits<std::uint64_t>::max() - 9) / 10) return false;
      value = value * 10 + static_cast<std::uint64_t>(m_text[m_at++] - '0');
    }
    out = value;
    return m_at > start;
  }
  bool Shape(std::vector<std::uint64_t>& out) {
    out.clear();
    if (!Take('(')) return false;
    for (;;) {
      if (Take(')')) return true;
      std::uint64_t n = 0;
      if (!Number(n) || out.size() == 32) return false;
      out.push_back(n);
      if (Take(',')) continue;
      return Take(')');
    }
  }

  std::string_view m_text;
  std::size_t m_at = 0;
};

// Reads the header at the start of `bytes` (which must hold all of it).
bool ParseNpyHeader(std::span<const std::uint8_t> bytes, NpyArray& out, std::string& error) {
  if (bytes.size() < 10 || std::memcmp(bytes.data(), "\x93NUMPY", 6) != 0) {
    error = "not a .npy array";
    return false;
  }
  const int major = bytes[6];
  std::uint64_t length = 0;
  std::uint64_t start = 0;
  if (major == 1) {
    length = bytes[8] | static_cast<std::uint64_t>(bytes[9]) << 8;
    start = 10;
  } else if (major == 2 || major == 3) {
    if (bytes.size() < 12) {
      error = "unexpected end of the .npy header";
      return false;
    }
    length = bytes[8] | static_cast<std::uint64_t>(bytes[9]) << 8 |
             static_cast<std::uint64_t>(bytes[10]) << 16 |
             static_cast<std::uint64_t>(bytes[11]) << 24;
    start = 12;
  } else {
    error = ".npy format version " + std::to_string(major) + " is not read";
    return false;
  }
  if (start + length > bytes.size()) {
    error = "unexpected end of the .npy header";
    return false;
  }
  const std::string_view text(reinterpret_cast<const char*>(bytes.data() + start),
                              static_cast<std::size_t>(length));
  if (!DictReader(text).Parse(out, error)) return false;
  out.headerSize = start + length;
  return true;
}

// --- zip ------------------------------------------------------------------

void Put16(std::string& out, std::uint32_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
}
void Put32(std::string& out, std::uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}
void Put64(std::string& out, std::uint64_t v) {
  Put32(out, static_cast<std::uint32_t>(v));
  Put32(out, static_cast<std::uint32_t>(v >> 32));
}
std::uint32_t Get16(const std::uint8_t* p) { return p[0] | static_cast<std::uint32_t>(p[1]) << 8; }
std::uint32_t Get32(const std::uint8_t* p) { return Get16(p) | Get16(p + 2) << 16; }
std::uint64_t Get64(const std::uint8_t* p) {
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

// A zip archive of stored members, with a fixed date (1980-01-01), so that
// the same counts give the same bytes. Each member is produced twice: once
// for its size and checksum, which come before it, then to be written.
bool WriteZip(std::FILE* file, const std::vector<Member>& members, bool forceZip64) {
  constexpr std::uint32_t kDosDate = (0 << 9) | (1 << 5) | 1;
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
    const bool zip64 = forceZip64 || size >= kMax32 || offset >= kMax32;
    anyZip64 = anyZip64 || zip64;
    const std::uint32_t version = zip64 ? 45 : 20;

    std::string local;
    Put32(local, 0x04034b50);
    Put16(local, version);
    Put16(local, 0);  // flags
    Put16(local, 0);  // stored
    Put16(local, 0);  // time
    Put16(local, kDosDate);
    Put32(local, crc);
    Put32(local, zip64 ? kMax32 : static_cast<std::uint32_t>(size));
    Put32(local, zip64 ? kMax32 : static_cast<std::uint32_t>(size));
    Put16(local, static_cast<std::uint32_t>(m.name.size()));
    Put16(local, zip64 ? 20 : 0);
    local += m.name;
    if (zip64) {
      Put16(local, 0x0001);
      Put16(local, 16);
      Put64(local, size);
      Put64(local, size);
    }
    if (!WriteAll(file, local.data(), local.size())) return false;
    std::uint64_t written = 0;
    if (!m.produce([&](const void* data, std::size_t n) {
          written += n;
          return WriteAll(file, data, n);
        }) ||
        written != size) {
      return false;
    }

    Put32(central, 0x02014b50);
    Put16(central, version);  // made by: MS-DOS attributes
    Put16(central, version);
    Put16(central, 0);
    Put16(central, 0);
    Put16(central, 0);
    Put16(central, kDosDate);
    Put32(central, crc);
    Put32(central, zip64 ? kMax32 : static_cast<std::uint32_t>(size));
    Put32(central, zip64 ? kMax32 : static_cast<std::uint32_t>(size));
    Put16(central, static_cast<std::uint32_t>(m.name.size()));
    Put16(central, zip64 ? 28 : 0);
    Put16(central, 0);  // comment
    Put16(central, 0);  // disk
    Put16(central, 0);  // internal attributes
    Put32(central, 0);  // external attributes
    Put32(central, zip64 ? kMax32 : static_cast<std::uint32_t>(offset));
    central += m.name;
    if (zip64) {
      Put16(central, 0x0001);
      Put16(central, 24);
      Put64(central, size);
      Put64(central, size);
      Put64(central, offset);
    }
    offset += local.size() + size;
  }

  const std::uint64_t centralOffset = offset;
  std::string end = central;
  const std::uint64_t entries = members.size();
  anyZip64 = anyZip64 || centralOffset >= kMax32;
  if (anyZip64) {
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
  Put32(end, anyZip64 ? kMax32 : static_cast<std::uint32_t>(centralOffset));
  Put16(end, 0);
  return WriteAll(file, end.data(), end.size());
}

// --- the members ----------------------------------------------------------

std::size_t RecordWords(int oversample) {
  return static_cast<std::size_t>(oversample) * static_cast<std::size_t>(oversample) + 3;
}

std::string CountsHeader(const DensityGrid& grid) {
  const auto os = static_cast<std::uint64_t>(grid.Oversample());
  const auto w = static_cast<std::uint64_t>(grid.Width());
  const auto h = static_cast<std::uint64_t>(grid.Height());
  if (grid.Gradient()) return NpyHeader("<u8", {h, w, RecordWords(grid.Oversample())});
  return NpyHeader("<u4", {h * os, w * os});
}

// The counts as .npy bytes: simple counts as they lie in the grid; gradient
// blocks without their padding, a row of pixels at a time.
bool ProduceCounts(const DensityGrid& grid, const Emit& emit) {
  const std::string header = CountsHeader(grid);
  if (!emit(header.data(), header.size())) return false;
  const auto os = static_cast<std::size_t>(grid.Oversample());
  const auto w = static_cast<std::size_t>(grid.Width());
  const auto h = static_cast<std::size_t>(grid.Height());
  if (!grid.Gradient()) {
    const std::size_t cells = w * h * os * os;
    const std::uint32_t* counts = grid.Counts();
    for (std::size_t at = 0; at < cells;) {
      const std::size_t n = std::min(cells - at, kPiece / sizeof(std::uint32_t));
      if (!emit(counts + at, n * sizeof(std::uint32_t))) return false;
      at += n;
    }
    return true;
  }
  const std::size_t record = RecordWords(grid.Oversample());
  const std::size_t blockWords = grid.BlockWords();
  std::vector<std::uint64_t> row(w * record);
  for (std::size_t y = 0; y < h; ++y) {
    const std::uint64_t* block = grid.Blocks() + y * w * blockWords;
    for (std::size_t x = 0; x < w; ++x, block += blockWords) {
      std::copy(block, block + record, row.begin() + static_cast<std::ptrdiff_t>(x * record));
    }
    if (!emit(row.data(), row.size() * sizeof(std::uint64_t))) return false;
  }
  return true;
}

// Lines as a 1-d array of unicode strings ('<U' + the longest line, in
// UTF-32 code units; the lines are ASCII).
std::string StringsNpy(const std::vector<std::string>& lines) {
  std::size_t longest = 1;
  for (const std::string& line : lines) longest = std::max(longest, line.size());
  std::string out = NpyHeader("<U" + std::to_string(longest), {lines.size()});
  for (const std::string& line : lines) {
    for (std::size_t i = 0; i < longest; ++i) {
      Put32(out, i < line.size() ? static_cast<unsigned char>(line[i]) : 0u);
    }
  }
  return out;
}

std::string RangeNpy(OrbitRange range) {
  std::string out = NpyHeader("<i8", {2});
  Put64(out, static_cast<std::uint64_t>(static_cast<std::int64_t>(range.first)));
  Put64(out, static_cast<std::uint64_t>(static_cast<std::int64_t>(range.last)));
  return out;
}

Producer Bytes(std::string bytes) {
  return [bytes = std::move(bytes)](const Emit& emit) { return emit(bytes.data(), bytes.size()); };
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

// --- reading --------------------------------------------------------------

// Reads exactly `size` bytes at `offset`; false with the reason in `error`.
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

std::string Damaged(const std::string& what) { return "the shard is damaged: " + what; }

// The central directory of the zip archive in `fd`.
bool ReadDirectory(int fd, std::uint64_t fileSize, std::vector<Entry>& entries,
                   std::string& error) {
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
    if (Get32(&end[at]) == 0x06054b50 && at + 22 + Get16(&end[at + 20]) == end.size()) break;
    if (at == 0) return noEnd();
    --at;
  }
  const std::uint64_t endOffset = fileSize - tail + at;
  std::uint64_t count = Get16(&end[at + 10]);
  std::uint64_t dirSize = Get32(&end[at + 12]);
  std::uint64_t dirOffset = Get32(&end[at + 16]);
  std::uint64_t dirEnd = endOffset;
  if (count == 0xFFFF || dirSize == kMax32 || dirOffset == kMax32) {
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
    count = Get64(record + 32);
    dirSize = Get64(record + 40);
    dirOffset = Get64(record + 48);
    dirEnd = recordOffset;
  }
  if (dirOffset > dirEnd || dirSize > dirEnd - dirOffset) {
    error = "unexpected end of file: the zip directory lies past the end";
    return false;
  }
  if (dirSize > kMaxSmallMember || count > 64) {
    error = "not a shard: the archive holds too many members";
    return false;
  }
  std::vector<std::uint8_t> dir(static_cast<std::size_t>(dirSize));
  if (!ReadAt(fd, dirOffset, dir.data(), dir.size(), error)) return false;
  std::size_t p = 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    if (p + 46 > dir.size() || Get32(&dir[p]) != 0x02014b50) {
      error = Damaged("its zip directory is cut short");
      return false;
    }
    Entry e;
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
    // The ZIP64 extra field holds, in order, those of the three values
    // that are all ones above.
    for (std::size_t x = p + 46 + nameLength; x + 4 <= p + 46 + nameLength + extraLength;) {
      const std::uint32_t id = Get16(&dir[x]);
      const std::size_t length = Get16(&dir[x + 2]);
      if (x + 4 + length > p + 46 + nameLength + extraLength) break;
      if (id == 0x0001) {
        std::size_t v = x + 4;
        const auto next = [&](std::uint64_t& field) {
          if (field != kMax32) return true;
          if (v + 8 > x + 4 + length) return false;
          field = Get64(&dir[v]);
          v += 8;
          return true;
        };
        if (!next(e.size) || !next(e.compressed) || !next(e.localOffset)) {
          error =
              Damaged("a ZIP64 field of " + listing::QuotedForMessage(e.name) + " is cut short");
          return false;
        }
      }
      x += 4 + length;
    }
    p += 46 + nameLength + extraLength + commentLength;
    entries.push_back(std::move(e));
  }
  return true;
}

// Finds where the data of `e` starts, past its local header.
bool LocateData(int fd, std::uint64_t fileSize, Entry& e, std::string& error) {
  std::uint8_t local[30];
  if (e.localOffset > fileSize || fileSize - e.localOffset < 30 ||
      !ReadAt(fd, e.localOffset, local, 30, error) || Get32(local) != 0x04034b50) {
    if (error.empty() || error.starts_with("unexpected")) {
      error = Damaged("the member " + listing::QuotedForMessage(e.name) + " is missing");
    }
    return false;
  }
  e.dataOffset = e.localOffset + 30 + Get16(local + 26) + Get16(local + 28);
  if (e.dataOffset > fileSize || e.size > fileSize - e.dataOffset) {
    error =
        "unexpected end of file: the member " + listing::QuotedForMessage(e.name) + " is cut short";
    return false;
  }
  return true;
}

// The whole of a small member, checked by its CRC-32.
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

std::uint64_t Elements(const std::vector<std::uint64_t>& shape) {
  std::uint64_t n = 1;
  for (const std::uint64_t d : shape) {
    if (d != 0 && n > std::numeric_limits<std::uint64_t>::max() / d) return 0;
    n *= d;
  }
  return n;
}

std::string ShapeText(const std::vector<std::uint64_t>& shape) {
  std::string out = "(";
  for (std::size_t i = 0; i < shape.size(); ++i) {
    out += (i ? ", " : "") + std::to_string(shape[i]);
  }
  return out + (shape.size() == 1 ? ",)" : ")");
}

// An array member, its header read and its size checked against it.
bool ReadArray(std::span<const std::uint8_t> bytes, const std::string& name, NpyArray& array,
               std::size_t itemSize, std::uint64_t memberSize, std::string& error) {
  std::string reason;
  if (!ParseNpyHeader(bytes, array, reason)) {
    error = Damaged(name + ": " + reason);
    return false;
  }
  if (array.fortranOrder) {
    error = "not a shard: " + name + " is in Fortran order";
    return false;
  }
  const std::uint64_t elements = Elements(array.shape);
  if (elements > (memberSize - array.headerSize) / itemSize ||
      array.headerSize + elements * itemSize != memberSize) {
    error = Damaged(name + " holds " + std::to_string(memberSize - array.headerSize) +
                    " bytes for an array of shape " + ShapeText(array.shape));
    return false;
  }
  return true;
}

}  // namespace

bool WriteCountsNpy(std::FILE* file, const DensityGrid& grid) {
  return ProduceCounts(
      grid, [file](const void* data, std::size_t size) { return WriteAll(file, data, size); });
}

bool WriteShard(std::FILE* file, const DensityGrid& grid, const ParameterSet& p, OrbitRange range,
                bool zip64) {
  std::vector<Member> members;
  members.push_back(
      {"counts.npy", [&grid](const Emit& emit) { return ProduceCounts(grid, emit); }});
  members.push_back({"params.npy", Bytes(StringsNpy(Lines(listing::FormatParameterSet(p))))});
  members.push_back({"range.npy", Bytes(RangeNpy(range))});
  return WriteZip(file, members, zip64);
}

bool ReadShard(const std::string& path, Shard& shard, std::string& error) {
  error.clear();
  std::uint64_t fileSize = 0;
  const InputDescriptor fd(OpenInputFile(path, fileSize, error));
  if (fd.get() < 0) return false;
  std::vector<Entry> entries;
  if (!ReadDirectory(fd.get(), fileSize, entries, error)) return false;
  const auto find = [&](std::string_view name) -> Entry* {
    for (Entry& e : entries) {
      if (e.name == name) return &e;
    }
    return nullptr;
  };
  Entry* countsEntry = find("counts.npy");
  Entry* paramsEntry = find("params.npy");
  Entry* rangeEntry = find("range.npy");
  if (countsEntry == nullptr || paramsEntry == nullptr || rangeEntry == nullptr) {
    error = std::string("not a shard: it holds no ") + (countsEntry == nullptr   ? "counts.npy"
                                                        : paramsEntry == nullptr ? "params.npy"
                                                                                 : "range.npy");
    return false;
  }
  for (Entry* e : {countsEntry, paramsEntry, rangeEntry}) {
    if ((e->flags & 1) != 0) {
      error = "not a shard: its member " + listing::QuotedForMessage(e->name) + " is encrypted";
      return false;
    }
    if (e->method != 0 || e->compressed != e->size) {
      error = "not a shard: its member " + listing::QuotedForMessage(e->name) +
              " is compressed (shards are stored, as numpy.savez writes them)";
      return false;
    }
    if (!LocateData(fd.get(), fileSize, *e, error)) return false;
  }

  // The document.
  std::vector<std::uint8_t> bytes;
  if (!ReadSmall(fd.get(), *paramsEntry, bytes, error)) return false;
  NpyArray array;
  std::string reason;
  if (!ParseNpyHeader(bytes, array, reason)) {
    error = Damaged("params.npy: " + reason);
    return false;
  }
  std::uint64_t width = 0;
  const char* digits = array.descr.data() + std::min<std::size_t>(array.descr.size(), 2);
  const auto [end, ec] = std::from_chars(digits, array.descr.data() + array.descr.size(), width);
  if (!array.descr.starts_with("<U") || ec != std::errc{} ||
      end != array.descr.data() + array.descr.size() || array.fortranOrder ||
      array.shape.size() != 1 || width == 0 || width > kMaxSmallMember ||
      array.shape[0] > kMaxSmallMember ||
      array.shape[0] * width * 4 != paramsEntry->size - array.headerSize) {
    error = Damaged("params.npy is not a list of strings");
    return false;
  }
  std::vector<std::string> lines;
  std::string text;
  const std::uint8_t* chars = bytes.data() + array.headerSize;
  for (std::uint64_t i = 0; i < array.shape[0]; ++i) {
    std::string line;
    for (std::uint64_t k = 0; k < width; ++k, chars += 4) {
      const std::uint32_t c = Get32(chars);
      if (c == 0) continue;  // numpy pads with NUL
      if (c > 0x7F) {
        error = Damaged("params.npy holds a character that is not ASCII");
        return false;
      }
      line += static_cast<char>(c);
    }
    text += line + "\n";
    lines.push_back(std::move(line));
  }
  ParameterSet p;
  if (!listing::ParseParameterText(text, p, reason)) {
    error = Damaged("params.npy: " + reason);
    return false;
  }
  if (!IsDensityPlotMode(p.m_plotMode)) {
    error = "not a shard: its plot mode " + listing::QuotedForMessage(p.m_plotMode) +
            " is not a density mode";
    return false;
  }

  // The range.
  if (!ReadSmall(fd.get(), *rangeEntry, bytes, error)) return false;
  if (!ReadArray(bytes, "range.npy", array, 8, rangeEntry->size, error)) return false;
  if (array.descr != "<i8" || array.shape != std::vector<std::uint64_t>{2}) {
    error = Damaged("range.npy is not two int64 numbers");
    return false;
  }
  const auto first = static_cast<std::int64_t>(Get64(bytes.data() + array.headerSize));
  const auto last = static_cast<std::int64_t>(Get64(bytes.data() + array.headerSize + 8));
  const int orbits = DensityOrbitCount(p);
  if (first < 0 || first >= last || last > orbits) {
    error = Damaged("its range " + std::to_string(first) + ":" + std::to_string(last) +
                    " is not within the " + std::to_string(orbits) + " orbits of its document");
    return false;
  }

  // The counts' header; the counts themselves are read by AddShardCounts.
  const std::size_t head =
      static_cast<std::size_t>(std::min<std::uint64_t>(countsEntry->size, 65536 + 12));
  bytes.resize(head);
  if (!ReadAt(fd.get(), countsEntry->dataOffset, bytes.data(), head, error)) return false;
  NpyArray counts;
  if (!ParseNpyHeader(bytes, counts, reason)) {
    error = Damaged("counts.npy: " + reason);
    return false;
  }
  const auto os = static_cast<std::uint64_t>(std::clamp(p.m_oversample, 1, 4));
  const auto w = static_cast<std::uint64_t>(p.m_width);
  const auto h = static_cast<std::uint64_t>(p.m_height);
  const bool gradient = p.m_plotMode == kPlotDensityGradient;
  const std::string descr = gradient ? "<u8" : "<u4";
  const std::vector<std::uint64_t> shape = gradient ? std::vector<std::uint64_t>{h, w, os * os + 3}
                                                    : std::vector<std::uint64_t>{h * os, w * os};
  if (counts.descr != descr || counts.fortranOrder || counts.shape != shape) {
    error = Damaged("counts.npy is " + listing::QuotedForMessage(counts.descr) + " of shape " +
                    ShapeText(counts.shape) + " where its document needs " +
                    listing::QuotedForMessage(descr) + " of shape " + ShapeText(shape));
    return false;
  }
  const std::uint64_t itemSize = gradient ? 8 : 4;
  if (countsEntry->size - counts.headerSize != Elements(shape) * itemSize) {
    error = Damaged("counts.npy holds " + std::to_string(countsEntry->size - counts.headerSize) +
                    " bytes of counts where its shape needs " +
                    std::to_string(Elements(shape) * itemSize));
    return false;
  }

  shard.path = path;
  shard.parameters = p;
  shard.listing = std::move(lines);
  shard.range = {static_cast<int>(first), static_cast<int>(last)};
  shard.countsOffset = countsEntry->dataOffset;
  shard.countsSize = countsEntry->size;
  shard.countsHeader = counts.headerSize;
  shard.countsCrc = countsEntry->crc;
  return true;
}

bool AddShardCounts(const Shard& shard, DensityGrid& grid, std::string& error, int threads) {
  const ParameterSet& p = shard.parameters;
  if (grid.Empty() || grid.Width() != p.m_width || grid.Height() != p.m_height ||
      grid.Gradient() != (p.m_plotMode == kPlotDensityGradient) ||
      grid.Oversample() != std::clamp(p.m_oversample, 1, 4)) {
    error = "the shard does not fit the picture";
    return false;
  }
  error.clear();
  std::uint64_t fileSize = 0;
  const InputDescriptor fd(OpenInputFile(shard.path, fileSize, error));
  if (fd.get() < 0) return false;
  if (shard.countsOffset > fileSize || shard.countsSize > fileSize - shard.countsOffset) {
    error = "unexpected end of file: the member \"counts.npy\" is cut short";
    return false;
  }

  std::vector<std::uint8_t> head(static_cast<std::size_t>(shard.countsHeader));
  if (!ReadAt(fd.get(), shard.countsOffset, head.data(), head.size(), error)) return false;
  std::uint32_t crc =
      Crc(static_cast<std::uint32_t>(::crc32(0, Z_NULL, 0)), head.data(), head.size());

  // Hits beyond the steps of the shard's orbits, or colour sums beyond 255
  // a hit, come from a damaged file; refusing them also keeps the sums
  // from wrapping.
  const std::uint64_t steps = static_cast<std::uint64_t>(std::max(p.m_iterations, 0)) *
                              static_cast<std::uint64_t>(shard.range.last - shard.range.first);

  // The counts are read a few megabytes at a time; each read is cut into
  // slices of whole pixels (gradient) that are checked, summed and added
  // side by side on the pool, and their checksums and hits combined in
  // order.
  const bool gradient = grid.Gradient();
  const std::size_t cellsPerPixel = grid.SumsOffset();
  const std::size_t record = cellsPerPixel + 3;
  const std::size_t blockWords = grid.BlockWords();
  const std::size_t unit = gradient ? record * 8 : 4;  // bytes of a pixel, or of a cell
  const std::size_t slice = kPiece / unit * unit;
  const std::size_t read = slice * kSlicesPerRead;
  std::vector<std::uint64_t> buffer(read / 8);
  struct SliceResult {
    std::uint32_t crc;
    std::uint64_t hits;
    bool tooMany;
    bool tooBright;
    bool unread;
  };
  std::vector<SliceResult> results(kSlicesPerRead);
  std::vector<std::string> readErrors(kSlicesPerRead);
  std::uint64_t hits = 0;
  std::uint64_t done = 0;  // bytes of counts added
  const std::uint64_t total = shard.countsSize - shard.countsHeader;
  const int useThreads = threads <= 0 ? 0 : threads;
  if (threads > 0) ThreadPool::Shared().EnsureThreads(threads);
  while (done < total) {
    if (InterruptionRequested()) {
      error = "interrupted";
      return false;
    }
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(total - done, read));
    const std::size_t slices = (n + slice - 1) / slice;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(buffer.data());
    ThreadPool::Shared().ParallelFor(
        slices,
        [&](std::size_t i) {
          const std::size_t begin = i * slice;
          const std::size_t size = std::min(n, begin + slice) - begin;
          // Each slice reads its own bytes, so that reading runs side by
          // side too.
          if (!ReadAt(fd.get(), shard.countsOffset + shard.countsHeader + done + begin,
                      buffer.data() + begin / 8, size, readErrors[i])) {
            results[i] = {0, 0, false, false, true};
            return;
          }
          SliceResult r{Crc(static_cast<std::uint32_t>(::crc32(0, Z_NULL, 0)), bytes + begin, size),
                        0, false, false, false};
          if (gradient) {
            const std::uint64_t* in = buffer.data() + begin / 8;
            std::uint64_t* out = grid.Blocks() + (done + begin) / unit * blockWords;
            // No early exit: a damaged slice is refused as a whole, and
            // while every count is at most `steps` no sum can wrap.
            bool tooMany = false;
            bool tooBright = false;
            std::uint64_t sliceHits = 0;
            for (std::size_t px = 0; px < size / unit; ++px, in += record, out += blockWords) {
              std::uint64_t pixelHits = 0;
              for (std::size_t k = 0; k < cellsPerPixel; ++k) {
                tooMany |= in[k] > steps;
                pixelHits += in[k];
              }
              const std::uint64_t brightest = 255 * pixelHits;
              tooBright |= (in[cellsPerPixel] > brightest) | (in[cellsPerPixel + 1] > brightest) |
                           (in[cellsPerPixel + 2] > brightest);
              sliceHits += pixelHits;
              for (std::size_t k = 0; k < record; ++k) out[k] += in[k];
            }
            r.hits = sliceHits;
            r.tooMany = tooMany || sliceHits > steps;
            r.tooBright = tooBright && !r.tooMany;
          } else {
            const auto* in = reinterpret_cast<const std::uint32_t*>(bytes + begin);
            std::uint32_t* out = grid.Counts() + (done + begin) / 4;
            std::uint64_t sliceHits = 0;
            for (std::size_t k = 0; k < size / 4; ++k) {
              const std::uint64_t sum = std::uint64_t{out[k]} + in[k];
              out[k] = static_cast<std::uint32_t>(std::min<std::uint64_t>(sum, kMax32));
              sliceHits += in[k];
            }
            r.hits = sliceHits;
            r.tooMany = sliceHits > steps;
          }
          results[i] = r;
        },
        useThreads);
    for (std::size_t i = 0; i < slices; ++i) {
      const SliceResult& r = results[i];
      if (r.unread) {
        error = readErrors[i];
        return false;
      }
      if (r.tooBright) {
        error = Damaged("counts.npy holds colour sums of more than 255 a hit");
        return false;
      }
      // Each slice's hits are at most `steps` here, so the sum cannot wrap.
      hits += r.hits;
      if (r.tooMany || hits > steps) {
        error = Damaged("counts.npy holds more hits than its " + std::to_string(steps) +
                        " steps can make");
        return false;
      }
      const std::size_t size = std::min(n, (i + 1) * slice) - i * slice;
      crc = static_cast<std::uint32_t>(::crc32_combine(crc, r.crc, static_cast<z_off_t>(size)));
    }
    done += n;
  }
  if (crc != shard.countsCrc) {
    error = Damaged("a wrong checksum in \"counts.npy\"");
    return false;
  }
  return true;
}

}  // namespace counts
