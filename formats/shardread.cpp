// Reading a shard: its members found and checked, and its counts added to
// a grid side by side on the pool (countsfile.h).
#include <zlib.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <span>
#include <string_view>

#include "engine/plotmodes.h"
#include "engine/threadpool.h"
#include "formats/countsfile.h"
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

// A small member of the shard read whole, and its .npy header.
bool ReadSmallNpy(int fd, const Entry& entry, std::vector<std::uint8_t>& bytes, NpyArray& array,
                  std::string& error) {
  if (!ReadSmall(fd, entry, bytes, error)) return false;
  std::string reason;
  if (!ParseNpyHeader(bytes, array, reason)) {
    error = Damaged(entry.name + ": " + reason);
    return false;
  }
  return true;
}

// The members a shard holds.
struct ShardMembers {
  Entry* counts = nullptr;
  Entry* params = nullptr;
  Entry* range = nullptr;
};

// The directory of the shard open on `fd` and its three members, each
// stored as it is and located.
bool FindShardMembers(int fd, std::uint64_t fileSize, std::vector<Entry>& entries,
                      ShardMembers& members, std::string& error) {
  if (!ReadDirectory(fd, fileSize, entries, error)) return false;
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
    if (!LocateData(fd, fileSize, *e, error)) return false;
  }
  members = {countsEntry, paramsEntry, rangeEntry};
  return true;
}

// The document of params.npy: the listing's lines and the parameters they
// give, of a density mode.
bool ReadShardDocument(int fd, const Entry& paramsEntry, ParameterSet& p,
                       std::vector<std::string>& lines, std::string& error) {
  std::vector<std::uint8_t> bytes;
  NpyArray array;
  if (!ReadSmallNpy(fd, paramsEntry, bytes, array, error)) return false;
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
      array.shape[0] * width * 4 != paramsEntry.size - array.headerSize) {
    error = Damaged("params.npy is not a list of strings");
    return false;
  }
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
  std::string reason;
  if (!listing::ParseParameterText(text, p, reason)) {
    error = Damaged("params.npy: " + reason);
    return false;
  }
  if (!PlotModeOf(p).keepsCounts) {
    error = "not a shard: its plot mode " + listing::QuotedForMessage(p.m_plotMode) +
            " is not a density mode";
    return false;
  }
  return true;
}

// The orbits of range.npy, within those of the document.
bool ReadShardRange(int fd, const Entry& rangeEntry, const ParameterSet& p, std::int64_t& first,
                    std::int64_t& last, std::string& error) {
  std::vector<std::uint8_t> bytes;
  NpyArray array;
  if (!ReadSmallNpy(fd, rangeEntry, bytes, array, error)) return false;
  if (array.descr != "<i8" || array.shape != std::vector<std::uint64_t>{2}) {
    error = "range.npy is " + DtypeText(array.descr) + " of shape " + ShapeText(array.shape) +
            " where a shard needs int64 (\"<i8\") of shape (2,): numpy.array([FIRST, LAST], "
            "dtype=numpy.int64)";
    return false;
  }
  if (!ReadArray(bytes, "range.npy", array, 8, rangeEntry.size, error)) return false;
  first = static_cast<std::int64_t>(Get64(bytes.data() + array.headerSize));
  last = static_cast<std::int64_t>(Get64(bytes.data() + array.headerSize + 8));
  const int orbits = DensityOrbitCount(p);
  if (first < 0 || first >= last || last > orbits) {
    error = Damaged("its range " + std::to_string(first) + ":" + std::to_string(last) +
                    " is not within the " + std::to_string(orbits) + " orbits of its document");
    return false;
  }
  return true;
}

// The header of counts.npy, checked against the document; the counts
// themselves are read by AddShardCounts.
bool ReadCountsHeader(int fd, const Entry& countsEntry, const ParameterSet& p, NpyArray& counts,
                      std::string& error) {
  const std::size_t head =
      static_cast<std::size_t>(std::min<std::uint64_t>(countsEntry.size, 65536 + 12));
  std::vector<std::uint8_t> bytes(head);
  std::string reason;
  if (!ReadAt(fd, countsEntry.dataOffset, bytes.data(), head, error)) return false;
  if (!ParseNpyHeader(bytes, counts, reason)) {
    error = Damaged("counts.npy: " + reason);
    return false;
  }
  const auto os = static_cast<std::uint64_t>(std::clamp(p.m_oversample, 1, 4));
  const auto w = static_cast<std::uint64_t>(p.m_width);
  const auto h = static_cast<std::uint64_t>(p.m_height);
  const bool gradient = PlotModeOf(p).density == DensityKind::Gradient;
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
  if (countsEntry.size - counts.headerSize != Elements(shape) * itemSize) {
    error = Damaged("counts.npy holds " + std::to_string(countsEntry.size - counts.headerSize) +
                    " bytes of counts where its shape needs " +
                    std::to_string(Elements(shape) * itemSize));
    return false;
  }
  return true;
}

}  // namespace

bool ReadShard(const std::string& path, Shard& shard, std::string& error) {
  error.clear();
  std::uint64_t fileSize = 0;
  const InputDescriptor fd(OpenInputFile(path, fileSize, error));
  if (fd.get() < 0) return false;
  std::vector<Entry> entries;
  ShardMembers members;
  if (!FindShardMembers(fd.get(), fileSize, entries, members, error)) return false;
  ParameterSet p;
  std::vector<std::string> lines;
  if (!ReadShardDocument(fd.get(), *members.params, p, lines, error)) return false;
  std::int64_t first = 0;
  std::int64_t last = 0;
  if (!ReadShardRange(fd.get(), *members.range, p, first, last, error)) return false;
  NpyArray counts;
  if (!ReadCountsHeader(fd.get(), *members.counts, p, counts, error)) return false;
  const Entry* countsEntry = members.counts;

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

namespace {

// What one slice of a shard's counts gave: its checksum and hits, and what
// is wrong with it.
struct SliceResult {
  std::uint32_t crc;
  std::uint64_t hits;
  bool tooMany;
  bool tooBright;
  bool unread;
};

// Adds `pixels` records of a gradient shard to the grid's blocks at `out`.
void AddGradientSlice(const std::uint64_t* in, std::size_t pixels, std::uint64_t* out,
                      std::size_t cellsPerPixel, std::size_t blockWords, std::uint64_t steps,
                      SliceResult& r) {
  const std::size_t record = cellsPerPixel + 3;
  // No early exit: a damaged slice is refused as a whole, and
  // while every count is at most `steps` no sum can wrap.
  bool tooMany = false;
  bool tooBright = false;
  std::uint64_t sliceHits = 0;
  for (std::size_t px = 0; px < pixels; ++px, in += record, out += blockWords) {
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
}

// Adds `cells` counts of a simple shard to the grid's counts at `out`,
// each sum stopping at the most a count holds.
void AddSimpleSlice(const std::uint32_t* in, std::size_t cells, std::uint32_t* out,
                    std::uint64_t steps, SliceResult& r) {
  std::uint64_t sliceHits = 0;
  for (std::size_t k = 0; k < cells; ++k) {
    const std::uint64_t sum = std::uint64_t{out[k]} + in[k];
    out[k] = static_cast<std::uint32_t>(std::min<std::uint64_t>(sum, kMax32));
    sliceHits += in[k];
  }
  r.hits = sliceHits;
  r.tooMany = sliceHits > steps;
}

// Takes a slice of `size` bytes in order: its failure, or its hits and its
// checksum combined with those of the slices before it.
bool TakeSlice(const SliceResult& r, const std::string& readError, std::size_t size,
               std::uint64_t steps, std::uint64_t& hits, std::uint32_t& crc, std::string& error) {
  if (r.unread) {
    error = readError;
    return false;
  }
  if (r.tooBright) {
    error = Damaged("counts.npy holds colour sums of more than 255 a hit");
    return false;
  }
  // Each slice's hits are at most `steps` here, so the sum cannot wrap.
  hits += r.hits;
  if (r.tooMany || hits > steps) {
    error =
        Damaged("counts.npy holds more hits than its " + std::to_string(steps) + " steps can make");
    return false;
  }
  crc = static_cast<std::uint32_t>(::crc32_combine(crc, r.crc, static_cast<z_off_t>(size)));
  return true;
}

// Adds the counts of `shard`, open on `fd`, to `grid`, their checksum to
// `crc`; refuses counts that a pass of `steps` steps cannot make.
bool AddCounts(int fd, const Shard& shard, DensityGrid& grid, std::uint64_t steps, int threads,
               std::uint32_t& crc, std::string& error) {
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
          if (!ReadAt(fd, shard.countsOffset + shard.countsHeader + done + begin,
                      buffer.data() + begin / 8, size, readErrors[i])) {
            results[i] = {0, 0, false, false, true};
            return;
          }
          SliceResult r{Crc(static_cast<std::uint32_t>(::crc32(0, Z_NULL, 0)), bytes + begin, size),
                        0, false, false, false};
          if (gradient) {
            AddGradientSlice(buffer.data() + begin / 8, size / unit,
                             grid.Blocks() + (done + begin) / unit * blockWords, cellsPerPixel,
                             blockWords, steps, r);
          } else {
            AddSimpleSlice(reinterpret_cast<const std::uint32_t*>(bytes + begin), size / 4,
                           grid.Counts() + (done + begin) / 4, steps, r);
          }
          results[i] = r;
        },
        useThreads);
    for (std::size_t i = 0; i < slices; ++i) {
      const std::size_t size = std::min(n, (i + 1) * slice) - i * slice;
      if (!TakeSlice(results[i], readErrors[i], size, steps, hits, crc, error)) return false;
    }
    done += n;
  }
  return true;
}

}  // namespace

bool AddShardCounts(const Shard& shard, DensityGrid& grid, std::string& error, int threads) {
  const ParameterSet& p = shard.parameters;
  if (grid.Empty() || grid.Width() != p.m_width || grid.Height() != p.m_height ||
      grid.Kind() != (PlotModeOf(p).density == DensityKind::Gradient ? DensityKind::Gradient
                                                                     : DensityKind::Simple) ||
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

  if (!AddCounts(fd.get(), shard, grid, steps, threads, crc, error)) return false;
  if (crc != shard.countsCrc) {
    error = Damaged("a wrong checksum in \"counts.npy\"");
    return false;
  }
  return true;
}

}  // namespace counts
