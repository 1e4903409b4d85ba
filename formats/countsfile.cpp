#include "formats/countsfile.h"

#include <zlib.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>
#include <limits>
#include <span>
#include <string_view>

#include "engine/threadpool.h"
#include "formats/inputfile.h"
#include "formats/interruption.h"
#include "formats/npyarray.h"
#include "formats/parametertext.h"
#include "formats/shardzip.h"

static_assert(std::endian::native == std::endian::little,
              "counts are written and read as they lie in memory, little-endian");

namespace counts {

namespace {

// A merge reads this many pieces at once and adds them side by side.
constexpr std::size_t kSlicesPerRead = 16;

std::size_t RecordWords(int oversample) {
  return static_cast<std::size_t>(oversample) * static_cast<std::size_t>(oversample) + 3;
}

std::string CountsHeader(const DensityGrid& grid) {
  const auto os = static_cast<std::uint64_t>(grid.Oversample());
  const auto w = static_cast<std::uint64_t>(grid.Width());
  const auto h = static_cast<std::uint64_t>(grid.Height());
  if (grid.Kind() == DensityKind::Gradient)
    return NpyHeader("<u8", {h, w, RecordWords(grid.Oversample())});
  return NpyHeader("<u4", {h * os, w * os});
}

// The counts as .npy bytes: simple counts as they lie in the grid; gradient
// blocks without their padding, a row of pixels at a time.
// A stop request ends it between pieces, as the PNG writer's, so that a
// large file is not written to its end first.
bool ProduceCounts(const DensityGrid& grid, const Emit& emit) {
  const std::string header = CountsHeader(grid);
  if (!emit(header.data(), header.size())) return false;
  const auto os = static_cast<std::size_t>(grid.Oversample());
  const auto w = static_cast<std::size_t>(grid.Width());
  const auto h = static_cast<std::size_t>(grid.Height());
  if (grid.Kind() != DensityKind::Gradient) {
    const std::size_t cells = w * h * os * os;
    const std::uint32_t* counts = grid.Counts();
    for (std::size_t at = 0; at < cells;) {
      const std::size_t n = std::min(cells - at, kPiece / sizeof(std::uint32_t));
      if (InterruptionRequested() || !emit(counts + at, n * sizeof(std::uint32_t))) return false;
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
    if (InterruptionRequested() || !emit(row.data(), row.size() * sizeof(std::uint64_t))) {
      return false;
    }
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

// numpy.save keeps a Fortran-ordered array so; the program reads C order.
std::string FortranOrder(const std::string& name) {
  return name + " is in Fortran order; save it C-contiguous (numpy.ascontiguousarray)";
}

bool ReadArray(std::span<const std::uint8_t> bytes, const std::string& name, NpyArray& array,
               std::size_t itemSize, std::uint64_t memberSize, std::string& error) {
  std::string reason;
  if (!ParseNpyHeader(bytes, array, reason)) {
    error = Damaged(name + ": " + reason);
    return false;
  }
  if (array.fortranOrder) {
    error = FortranOrder(name);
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
  // A name given twice is the last member of that name, as Python's
  // zipfile and so numpy.load read it, so that a merge sums what NumPy
  // shows of the shard.
  const auto find = [&](std::string_view name) -> Entry* {
    for (auto e = entries.rbegin(); e != entries.rend(); ++e) {
      if (e->name == name) return &*e;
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
  if ((array.descr.starts_with("|S") || array.descr.starts_with("<S")) && ec == std::errc{} &&
      end == array.descr.data() + array.descr.size()) {
    // numpy.array of bytes rather than of str.
    error = "params.npy holds " + DtypeText(array.descr) + " where a shard needs str (\"<U" +
            std::to_string(width) + "\"): the listing's lines as Python str, not bytes";
    return false;
  }
  if (!array.descr.starts_with("<U") || ec != std::errc{} ||
      end != array.descr.data() + array.descr.size() || array.shape.size() != 1) {
    error =
        Damaged("params.npy is " + DtypeText(array.descr) + " of shape " + ShapeText(array.shape) +
                " where a shard needs str (\"<U...\") of shape (LINES,): the listing's "
                "lines");
    return false;
  }
  if (array.fortranOrder) {
    error = FortranOrder("params.npy");
    return false;
  }
  if (width == 0 || width > kMaxSmallMember || array.shape[0] > kMaxSmallMember ||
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
  if (!ParseNpyHeader(bytes, array, reason)) {
    error = Damaged("range.npy: " + reason);
    return false;
  }
  if (array.descr != "<i8" || array.shape != std::vector<std::uint64_t>{2}) {
    error = "range.npy is " + DtypeText(array.descr) + " of shape " + ShapeText(array.shape) +
            " where a shard needs int64 (\"<i8\") of shape (2,): numpy.array([FIRST, LAST], "
            "dtype=numpy.int64)";
    return false;
  }
  if (!ReadArray(bytes, "range.npy", array, 8, rangeEntry->size, error)) return false;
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
  if (counts.descr != descr || counts.shape != shape) {
    error = Damaged("counts.npy is " + DtypeText(counts.descr) + " of shape " +
                    ShapeText(counts.shape) + " where its document needs " + DtypeText(descr) +
                    " of shape " + ShapeText(shape));
    return false;
  }
  if (counts.fortranOrder) {
    error = FortranOrder("counts.npy");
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
      (grid.Kind() == DensityKind::Gradient) != (p.m_plotMode == kPlotDensityGradient) ||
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
  const bool gradient = grid.Kind() == DensityKind::Gradient;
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
