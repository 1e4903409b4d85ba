// The counts of a density pass as NumPy files: the .npy bytes as NumPy
// reads them, shards that read back and add up, and shards that are refused.
#include "formats/countsfile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "formats/atomicfile.h"
#include "formats/interruption.h"
#include "formats/parametertext.h"
#include "tests/support/gridcounts.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;

// 5 x 3 pixels at oversample 2, four orbits.
ParameterSet Document(std::string_view mode, int oversample = 2) {
  // Width and height differ so that a swapped axis shows in a shape or an index: rows come first,
  // as in (3, 5, 7) for a gradient grid at oversample 2.
  ParameterSet p;
  p.m_plotMode = std::string(mode);
  p.m_width = 5;
  p.m_height = 3;
  p.m_oversample = oversample;
  // Ranges in the shard tests are checked against these 4 orbits, and the steps of each orbit
  // bound the hits a shard may hold: a range of two orbits allows 2 x 100000 = 200000.
  p.m_orbits = 4;
  p.m_iterations = 100000;
  p.m_formula = "Tarnwell \"Two\"";  // a text that needs quoting in the listing
  return p;
}

// Counts that differ in every cell: cell (fx, fy) holds 1 + fx + 10 fy, and
// a pixel's sums are 3, 5 and 7 times its hits.
DensityGrid Grid(const ParameterSet& p) {
  DensityGrid grid;
  grid.Reset(p);
  // At oversample 2 a row is 10 cells wide, so the counts run from 1 to 60 without a repeat: cell
  // (9, 0) holds 10 and cell (0, 1) holds 11. A cell read from the wrong place then gives a wrong
  // number.
  for (int fy = 0; fy < p.m_height * p.m_oversample; ++fy) {
    for (int fx = 0; fx < p.m_width * p.m_oversample; ++fx)
      SetCellHits(grid, fx, fy, 1 + fx + 10 * fy);
  }
  // This has to follow the loop above, since PixelHits depends on the counts set there. The three
  // factors differ so that swapped channels are noticed, and they stay below the 255 a hit beyond
  // which a shard is refused.
  for (int y = 0; y < p.m_height; ++y) {
    for (int x = 0; x < p.m_width; ++x) {
      const std::uint64_t n = grid.PixelHits(x, y);
      SetColourSums(grid, x, y, 3 * n, 5 * n, 7 * n);
    }
  }
  return grid;
}

// Runs a writer on a temporary file, which the system removes at fclose, and hands back the bytes
// it wrote. The writer has to return true, so a test that expects a refusal still needs a write
// that succeeds.
template <class Write>
Bytes Written(Write write) {
  std::FILE* file = std::tmpfile();
  EXPECT_TRUE(write(file));
  std::fflush(file);
  // The stream position serves as the size, so a writer that seeks back to patch something must
  // end at the end of its output.
  Bytes bytes(static_cast<std::size_t>(std::ftell(file)));
  std::rewind(file);
  EXPECT_EQ(std::fread(bytes.data(), 1, bytes.size(), file), bytes.size());
  std::fclose(file);
  return bytes;
}

// Reads a little-endian number of `size` bytes, starting with the last and most significant one:
// the bytes 0x2C 0x01 give 0x012C, which is 300.
std::uint64_t Word(const Bytes& b, std::size_t at, int size) {
  std::uint64_t v = 0;
  for (int i = size - 1; i >= 0; --i) v = v << 8 | b[at + static_cast<std::size_t>(i)];
  return v;
}

// Gives each test a folder that lasts as long as the test. Save puts bytes there and Refusal takes
// the returned path through reading and adding; an empty string from it means that the shard was
// accepted.
class ShardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A folder of its own: other runs of the suite may share /tmp.
    std::string pattern = (fs::temp_directory_path() / "plivet-counts-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's in place, so it needs the string's own buffer,
    // and `pattern` holds the real path afterwards.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    m_dir = pattern;
  }
  void TearDown() override { fs::remove_all(m_dir); }

  // A name used again replaces the earlier file. The stream closes on return, so the bytes are on
  // file before the caller reads them.
  std::string Save(const std::string& name, const Bytes& bytes) {
    const fs::path path = m_dir / name;
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    return path.string();
  }
  // Reads the shard and adds it to a fresh grid; the reason on failure.
  std::string Refusal(const std::string& path) {
    // Both steps can refuse, and a caller sees only the text. The grid takes its size from the
    // shard's own parameters, so counts that do not match their document have to be noticed from
    // the file alone.
    counts::Shard shard;
    std::string error;
    if (!counts::ReadShard(path, shard, error)) return error;
    DensityGrid grid;
    grid.Reset(shard.parameters);
    if (!counts::AddShardCounts(shard, grid, error)) return error;
    return "";
  }

  fs::path m_dir;
};

// A stream that takes bytes and asks for a stop, as a signal would, once
// `stopAfter` of them have come.
struct StoppingSink {
  std::size_t stopAfter;
  std::size_t taken = 0;
  // Stays 0 until the stop is asked for; this also marks that it has not happened yet.
  std::size_t takenAtStop = 0;
};

// Only the write callback is set. The stream keeps a pointer to `sink`, which therefore has to
// outlive the fclose.
std::FILE* OpenStoppingSink(StoppingSink& sink) {
  cookie_io_functions_t io{};
  io.write = [](void* cookie, const char*, std::size_t size) -> ssize_t {
    auto& s = *static_cast<StoppingSink*>(cookie);
    s.taken += size;
    // Only the first crossing counts: a later piece must not move takenAtStop, or the bytes
    // written after the stop would look fewer than they are.
    if (s.taken >= s.stopAfter && s.takenAtStop == 0) {
      s.takenAtStop = s.taken;
      RequestInterruption();
    }
    // Claims every byte as taken, so a writer that fails does so because of the stop and not
    // because of a short write.
    return static_cast<ssize_t>(size);
  };
  return ::fopencookie(&sink, "w", io);
}

// A stop while a large counts file or shard is written ends the write at
// the next piece, as the PNG writer's: it does not go on to the end.
TEST(CountsNpyTest, AStopEndsALargeWriteAtTheNextPiece) {
  for (const std::string_view mode : {kPlotDensitySimple, kPlotDensityGradient}) {
    ParameterSet p = Document(mode, 2);
    p.m_width = 2048;
    p.m_height = 1024;  // 32 MiB of simple counts, 112 MiB of gradient ones
    DensityGrid grid;
    grid.Reset(p);
    for (const bool shard : {false, true}) {
      SCOPED_TRACE(std::string(mode) + (shard ? ", shard" : ", .npy"));
      // The request outlasts the round that made it. Left set, it could end the next write before
      // the sink has taken its 3 MiB.
      ClearInterruption();
      StoppingSink sink{std::size_t{3} << 20};
      std::FILE* file = OpenStoppingSink(sink);
      ASSERT_NE(file, nullptr);
      const bool written =
          shard ? counts::WriteShard(file, grid, p, {0, 4}) : counts::WriteCountsNpy(file, grid);
      // Closing flushes what the stream still buffers into the sink, so `taken` is final only
      // after this.
      std::fclose(file);
      EXPECT_FALSE(written);
      // Shows that the write got as far as the stop; a writer that failed earlier for some other
      // reason would otherwise pass.
      ASSERT_GT(sink.takenAtStop, 0u);
      // A shard's counts are produced once for their checksum before they
      // are written: the stop comes during that pass or the write.
      EXPECT_LE(sink.taken - sink.takenAtStop, std::size_t{4} << 20);
    }
    // Through the file writer: nothing left behind, the stop reported.
    ClearInterruption();
    const fs::path dir = fs::temp_directory_path() / ("plivet-stop-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::string error;
    bool stopped = false;
    const bool written = WriteFileAtomically((dir / "c.npy").string(),
                                             [&](std::FILE* f) {
                                               // Asked for from inside the callback, so that the
                                               // file writer has already begun its work; `stopped`
                                               // proves that the callback ran.
                                               RequestInterruption();
                                               stopped = true;
                                               return counts::WriteCountsNpy(f, grid);
                                             },
                                             error);
    // Cleared before the checks, so that the request does not reach later tests in the same
    // process.
    ClearInterruption();
    EXPECT_TRUE(stopped);
    EXPECT_FALSE(written);
    EXPECT_EQ(error, "interrupted; nothing written");
    // Neither the target nor a temporary file may remain.
    EXPECT_TRUE(fs::is_empty(dir));
    fs::remove_all(dir);
  }
}

TEST(CountsNpyTest, HeaderAndOrderAreWhatNumpyReads) {
  // Simple counts form one plane of cells, (3 x oversample, 5 x oversample). Gradient counts form
  // one record per pixel, its oversample squared cells followed by three colour sums: 4 + 3 = 7 at
  // oversample 2, 16 + 3 = 19 at 4.
  struct Case {
    std::string_view mode;
    int oversample;
    std::string dict;
    int itemSize;
  };
  const Case cases[] = {
      {kPlotDensitySimple, 2, "{'descr': '<u4', 'fortran_order': False, 'shape': (6, 10), }", 4},
      {kPlotDensitySimple, 1, "{'descr': '<u4', 'fortran_order': False, 'shape': (3, 5), }", 4},
      {kPlotDensityGradient, 2, "{'descr': '<u8', 'fortran_order': False, 'shape': (3, 5, 7), }",
       8},
      {kPlotDensityGradient, 1, "{'descr': '<u8', 'fortran_order': False, 'shape': (3, 5, 4), }",
       8},
      {kPlotDensityGradient, 4, "{'descr': '<u8', 'fortran_order': False, 'shape': (3, 5, 19), }",
       8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dict);
    const ParameterSet p = Document(c.mode, c.oversample);
    const DensityGrid grid = Grid(p);
    const Bytes b = Written([&](std::FILE* f) { return counts::WriteCountsNpy(f, grid); });
    ASSERT_GT(b.size(), 64u);
    // The length is given because the text ends in a zero byte, which would otherwise cut the
    // string short.
    EXPECT_EQ(std::string(b.begin(), b.begin() + 8), std::string("\x93NUMPY\x01\x00", 8));
    const std::size_t length = b[8] | static_cast<std::size_t>(b[9]) << 8;
    // Six bytes of magic, two of version and two of length come before the text. The dictionary
    // with shape (3, 5, 7) has 62 characters; with these 10 bytes and the newline that makes 73,
    // padded to 128.
    const std::size_t header = 10 + length;
    EXPECT_EQ(header % 64, 0u) << "numpy aligns the data to 64 bytes";
    const std::string text(b.begin() + 10, b.begin() + static_cast<std::ptrdiff_t>(header));
    EXPECT_EQ(text.substr(0, c.dict.size()), c.dict);
    // Past the dictionary there are only spaces up to the closing newline.
    EXPECT_EQ(text.find_first_not_of(' ', c.dict.size()), text.size() - 1);
    EXPECT_EQ(text.back(), '\n');

    const int os = c.oversample;
    const std::size_t record = static_cast<std::size_t>(os * os + 3);
    const std::size_t elements =
        c.mode == kPlotDensitySimple ? static_cast<std::size_t>(15 * os * os) : 15 * record;
    ASSERT_EQ(b.size(), header + elements * static_cast<std::size_t>(c.itemSize));
    // Mismatches are counted and checked once, so a wrong layout gives one failure instead of one
    // for each cell.
    int mismatches = 0;
    for (int fy = 0; fy < 3 * os; ++fy) {
      for (int fx = 0; fx < 5 * os; ++fx) {
        std::size_t index = 0;
        if (c.mode == kPlotDensitySimple) {
          index = static_cast<std::size_t>(fy * 5 * os + fx);  // C order, row 0 at the top
        } else {
          const std::size_t pixel = static_cast<std::size_t>((fy / os) * 5 + fx / os);
          // At oversample 2, cell (3, 1) lies in pixel 1, at place 1 x 2 + 1 = 3 of its record:
          // index 1 x 7 + 3 = 10, where the count must be 1 + 3 + 10 = 14.
          index = pixel * record + static_cast<std::size_t>((fy % os) * os + fx % os);
        }
        mismatches += Word(b, header + index * static_cast<std::size_t>(c.itemSize), c.itemSize) !=
                      static_cast<std::uint64_t>(1 + fx + 10 * fy);
      }
    }
    if (c.mode == kPlotDensityGradient) {
      for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 5; ++x) {
          // The sums are the last three words of a record: for the first pixel at oversample 2
          // they start at word 4, 32 bytes past the header.
          const std::size_t at =
              header + (static_cast<std::size_t>(y * 5 + x) * record + record - 3) * 8;
          const std::uint64_t n = grid.PixelHits(x, y);
          mismatches += Word(b, at, 8) != 3 * n || Word(b, at + 8, 8) != 5 * n ||
                        Word(b, at + 16, 8) != 7 * n;
        }
      }
    }
    EXPECT_EQ(mismatches, 0);
  }
}

TEST_F(ShardTest, AShardReadsBackAndAddsUp) {
  // ZIP64 is asked for by a flag, as a file this small would not need it.
  for (const bool zip64 : {false, true}) {
    for (const std::string_view mode : {kPlotDensitySimple, kPlotDensityGradient}) {
      SCOPED_TRACE(std::string(mode) + (zip64 ? ", ZIP64" : ""));
      const ParameterSet p = Document(mode, 3);
      const DensityGrid grid = Grid(p);
      const std::string path = Save("s.npz", Written([&](std::FILE* f) {
                                      return counts::WriteShard(f, grid, p, {1, 3}, zip64);
                                    }));
      counts::Shard shard;
      std::string error;
      ASSERT_TRUE(counts::ReadShard(path, shard, error)) << error;
      EXPECT_EQ(listing::FormatParameterSet(shard.parameters), listing::FormatParameterSet(p));
      EXPECT_EQ(shard.range.first, 1);
      EXPECT_EQ(shard.range.last, 3);
      ASSERT_EQ(shard.listing.size(), listing::Fields().size());
      // The listing keeps the written form, with a backslash before each inner quote, while
      // shard.parameters has the plain text back.
      EXPECT_EQ(shard.listing[3], "formula = \"Tarnwell \\\"Two\\\"\"");

      DensityGrid sum;
      sum.Reset(p);
      // Added twice, so that a version that overwrites the grid instead of adding to it would fail
      // the comparison with twice the counts.
      ASSERT_TRUE(counts::AddShardCounts(shard, sum, error)) << error;
      ASSERT_TRUE(counts::AddShardCounts(shard, sum, error)) << error;
      int mismatches = 0;
      for (int fy = 0; fy < 9; ++fy) {
        for (int fx = 0; fx < 15; ++fx)
          mismatches += sum.CellHits(fx, fy) != 2 * grid.CellHits(fx, fy);
      }
      for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 5; ++x) {
          for (int ch = 0; ch < 3; ++ch)
            mismatches += ColourSum(sum, x, y, ch) != 2 * ColourSum(grid, x, y, ch);
        }
      }
      EXPECT_EQ(mismatches, 0);
    }
  }
}

TEST_F(ShardTest, SimpleCountsStopAtTheMostAsInThePass) {
  ParameterSet p = Document(kPlotDensitySimple, 1);
  // With 8 orbits this allows 17179869176 hits, more than the 8589934596 set below, so the shard
  // is not refused for holding more hits than its steps can make.
  p.m_iterations = std::numeric_limits<std::int32_t>::max();
  p.m_orbits = 8;
  DensityGrid grid;
  grid.Reset(p);
  constexpr std::uint32_t kMost = std::numeric_limits<std::uint32_t>::max();
  // The first addition fits and the second passes the limit. In 32 bits the doubled value would
  // wrap round to kMost - 3; the sum has to stay at kMost instead.
  SetCellHits(grid, 0, 0, kMost - 1);
  SetCellHits(grid, 1, 0, kMost);
  SetCellHits(grid, 2, 0, 7);
  const std::string path = Save("s.npz", Written([&](std::FILE* f) {
                                  return counts::WriteShard(f, grid, p, {0, 8});
                                }));
  counts::Shard shard;
  std::string error;
  ASSERT_TRUE(counts::ReadShard(path, shard, error)) << error;
  DensityGrid sum;
  sum.Reset(p);
  ASSERT_TRUE(counts::AddShardCounts(shard, sum, error)) << error;
  ASSERT_TRUE(counts::AddShardCounts(shard, sum, error)) << error;
  EXPECT_EQ(sum.CellHits(0, 0), kMost);
  EXPECT_EQ(sum.CellHits(1, 0), kMost);
  EXPECT_EQ(sum.CellHits(2, 0), 14u);
  EXPECT_EQ(sum.CellHits(3, 0), 0u);
}

TEST_F(ShardTest, EveryTruncationIsRefused) {
  for (const std::string_view mode : {kPlotDensitySimple, kPlotDensityGradient}) {
    // Oversample 1 keeps the shard short, which matters because a file is written and read for
    // each of its lengths.
    const ParameterSet p = Document(mode, 1);
    const DensityGrid grid = Grid(p);
    const Bytes whole = Written([&](std::FILE* f) {
      return counts::WriteShard(f, grid, p, {0, 4});
    });
    // The whole shard has to be accepted first, or the refusals below would prove nothing about
    // the cut.
    ASSERT_EQ(Refusal(Save("whole.npz", whole)), "");
    for (std::size_t size = 0; size < whole.size(); ++size) {
      const std::string reason = Refusal(
          Save("cut.npz", Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size))));
      // Below 4 bytes there is no complete zip signature to recognise. From 4 bytes on the file
      // looks like a zip archive, but its directory stands at the end, so a cut of even one byte
      // spoils it.
      ASSERT_EQ(reason, size == 0  ? "the file is empty"
                        : size < 4 ? "not a shard: not a zip archive"
                                   : "unexpected end of file: the shard is cut short (its zip "
                                     "directory is missing)")
          << std::string(mode) << " cut to " << size << " bytes";
    }
  }
}

TEST_F(ShardTest, DamagedAndForeignFilesAreRefusedWithAReason) {
  const ParameterSet p = Document(kPlotDensityGradient, 2);
  const DensityGrid grid = Grid(p);
  const Bytes good = Written([&](std::FILE* f) { return counts::WriteShard(f, grid, p, {0, 2}); });
  // Gives the offset of the first match in the good shard. This works because the arrays lie
  // uncompressed in the archive.
  const auto find = [&](const Bytes& text) {
    const auto at = std::search(good.begin(), good.end(), text.begin(), text.end());
    EXPECT_NE(at, good.end());
    return static_cast<std::size_t>(at - good.begin());
  };
  // The counts come first, past their 128-byte header; the listing is in
  // UTF-32.
  const std::size_t countsData = find({0x93, 'N', 'U', 'M', 'P', 'Y'}) + 128;
  const std::size_t paramsData = find({'i', 0, 0, 0, 'n', 0, 0, 0, 'i', 0, 0, 0, 't', 0, 0, 0});
  // Flips one bit in a copy. Sizes and structure stay valid, so the checksum is what has to
  // notice.
  const auto flipped = [&](std::size_t at) {
    Bytes b = good;
    b[at] ^= 0x01;
    return b;
  };

  // Written below with a grid 5 pixels wide, so the document asks for 6 columns while the counts
  // have 5.
  ParameterSet wider = p;
  wider.m_width = 6;
  ParameterSet classic = p;
  classic.m_plotMode = std::string(kPlotBlendGradient);
  DensityGrid tooMany;
  tooMany.Reset(p);
  SetCellHits(tooMany, 0, 0, 200001);  // two orbits of 100000 steps
  DensityGrid brightSums = Grid(p);
  // One colour sum is 256 times the hits, just past the limit, and in the last pixel, so a check
  // that stops early would miss it.
  SetColourSums(brightSums, 4, 2, 256 * brightSums.PixelHits(4, 2), 0, 0);

  struct Case {
    const char* what;
    Bytes bytes;
    std::string reason;
  };
  // The writer accepts all of these contradictions, as Written expects true from it; refusing them
  // is left to the reading side.
  const Case cases[] = {
      {"empty", {}, "the file is empty"},
      {"a .hop file",
       {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
       "not a shard: not a zip archive"},
      {"a flipped count", flipped(countsData),
       "the shard is damaged: a wrong checksum in \"counts.npy\""},
      {"a flipped listing", flipped(paramsData),
       "the shard is damaged: a wrong checksum in \"params.npy\""},
      {"counts of another size", Written([&](std::FILE* f) {
         return counts::WriteShard(f, Grid(p), wider, {0, 2});
       }),
       "the shard is damaged: counts.npy is uint64 (\"<u8\") of shape (3, 5, 7) where its "
       "document needs uint64 (\"<u8\") of shape (3, 6, 7)"},
      {"a classic plot mode", Written([&](std::FILE* f) {
         return counts::WriteShard(f, grid, classic, {0, 2});
       }),
       "not a shard: its plot mode \"Blend (Gradient)\" is not a density mode"},
      {"a range past the orbits", Written([&](std::FILE* f) {
         // The end of a range is exclusive: {0, 4} is all four orbits, so 5 reaches past them, and
         // {2, 2} below holds none.
         return counts::WriteShard(f, grid, p, {2, 5});
       }),
       "the shard is damaged: its range 2:5 is not within the 4 orbits of its document"},
      {"an empty range", Written([&](std::FILE* f) {
         return counts::WriteShard(f, grid, p, {2, 2});
       }),
       "the shard is damaged: its range 2:2 is not within the 4 orbits of its document"},
      {"more hits than steps", Written([&](std::FILE* f) {
         return counts::WriteShard(f, tooMany, p, {0, 2});
       }),
       "the shard is damaged: counts.npy holds more hits than its 200000 steps can make"},
      {"colour sums past 255 a hit", Written([&](std::FILE* f) {
         return counts::WriteShard(f, brightSums, p, {0, 2});
       }),
       "the shard is damaged: counts.npy holds colour sums of more than 255 a hit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Refusal(Save("bad.npz", c.bytes)), c.reason);
  }

  // The system's own reason is passed on for paths that cannot be read. On Linux a directory can
  // be opened for reading and fails only at the read, so this covers a different step from the
  // missing file.
  EXPECT_EQ(Refusal(m_dir.string()), std::strerror(EISDIR));
  EXPECT_EQ(Refusal((m_dir / "missing.npz").string()), std::strerror(ENOENT));
}

}  // namespace
