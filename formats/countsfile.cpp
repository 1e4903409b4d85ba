/*
 * Streams the counts of a density grid as .npy data, alone or as the first member of a shard's zip
 * archive. ProduceCounts makes the bytes and passes them to an `emit` callback, so the same code
 * serves WriteCountsNpy, which writes straight to the file, and WriteShard, which hands it to
 * WriteZip as a producer. A false from `emit`, or a stop request, ends the production with false.
 */
#include "formats/countsfile.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

#include "formats/interruption.h"
#include "formats/npyarray.h"
#include "formats/parametertext.h"
#include "formats/shardzip.h"

static_assert(std::endian::native == std::endian::little,
              "counts are written and read as they lie in memory, little-endian");

namespace counts {

namespace {

// The 64-bit words written for one pixel of a gradient grid: its oversample x oversample cells and
// three colour sums, so 7 at oversample 2.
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
      // kPiece is in bytes and `n` in counts; the last piece takes what is left.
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
      // Blocks lie BlockWords() apart in the grid, but only the first `record` words of each go
      // out, packed without gaps, as the shape in the header promises.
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
  // Starts at 1, so that no lines, or only blank ones, still give the type '<U1'. Shorter lines
  // are filled up with zeros because all elements have one width: "ab" and "c" become '<U2' and 16
  // bytes of data.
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
    // Without a further newline `end` is npos, and substr cuts the huge length down to the rest of
    // the text. A newline at the very end adds no empty line: "a\n\nb\n" gives "a", "" and "b".
    lines.push_back(text.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

}  // namespace

bool WriteCountsNpy(std::FILE* file, const DensityGrid& grid) {
  return ProduceCounts(
      grid, [file](const void* data, std::size_t size) { return WriteAll(file, data, size); });
}

bool WriteShard(std::FILE* file, const DensityGrid& grid, const ParameterSet& p, OrbitRange range,
                bool zip64) {
  std::vector<Member> members;
  // The counts are produced from the grid when the archive asks for them, so they are not held in
  // memory a second time. The two small members are built here and owned by their producers.
  members.push_back(
      {"counts.npy", [&grid](const Emit& emit) { return ProduceCounts(grid, emit); }});
  members.push_back({"params.npy", Bytes(StringsNpy(Lines(listing::FormatParameterSet(p))))});
  members.push_back({"range.npy", Bytes(RangeNpy(range))});
  return WriteZip(file, members, zip64);
}

}  // namespace counts
