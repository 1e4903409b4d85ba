// WriteFileAtomically with long names, out of memory and on a stop request,
// and the input rules of ReadParameterFile.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <new>
#include <set>

#include "document/cplivetdoc.h"
#include "formats/atomicfile.h"
#include "formats/inputfile.h"
#include "formats/interruption.h"
#include "tests/formats/filesafety.h"
#include "tests/support/allocationprobe.h"
#include "tests/support/testfiles.h"

namespace fs = std::filesystem;

namespace {

// ---------------------------------------------------------------------------
// Long names: the temporary name must fit as well as the target's.

TEST_F(FileSafetyTest, NamesUpToTheFileSystemLimitWork) {
  // 255 bytes is the longest name accepted here and 256 is one too many. The shorter lengths
  // matter for the temporary file: at 248 a temporary name eight bytes longer than the target's
  // would already pass 255, and at 255 a single extra byte would.
  for (const std::size_t length :
       {std::size_t{247}, std::size_t{248}, std::size_t{251}, std::size_t{255}, std::size_t{256}}) {
    SCOPED_TRACE(length);
    // The length counts the whole name, extension included: 251 letters and ".bmp" make 255.
    const std::string name = std::string(length - 4, 'n') + ".bmp";
    std::string error;
    const bool checked = CheckOutputTarget(Path(name), error).has_value();
    const bool written = WriteText(Path(name), "new", error);
    // Twice: the second write replaces the first file.
    const bool rewritten = written && WriteText(Path(name), "newer", error);
    // When the first write fails, the second is skipped, so the error compared here is still that
    // of the first. The empty listing shows that no temporary file was left either.
    if (length > 255) {
      EXPECT_FALSE(checked);
      EXPECT_FALSE(written);
      EXPECT_EQ(error, "File name too long");
      EXPECT_TRUE(Listing(m_dir.path()).empty());
      continue;
    }
    EXPECT_TRUE(checked);
    ASSERT_TRUE(rewritten) << error;
    EXPECT_EQ(Text(Path(name)), "newer");
    EXPECT_EQ(Listing(m_dir.path()), std::set<std::string>{name});
    // The listing is compared as a whole, so this file has to go before the next length starts.
    fs::remove(Path(name));
  }
}

// ---------------------------------------------------------------------------
// Running out of memory and stop requests: a failure, no temporary file.

TEST_F(FileSafetyTest, WriterOutOfMemoryFailsCleanly) {
  Put(Path("out.bmp"), "old");
  std::string error;
  const bool written = WriteFileAtomically(
      Path("out.bmp"),
      [](std::FILE* f) -> bool {
        std::fputs("partial", f);
        // The exception leaves the callback with bytes already in the stream. WriteFileAtomically
        // has to catch it, close and remove its temporary file, and turn it into a message, or the
        // exception would end the test.
        throw std::bad_alloc();
      },
      error);
  EXPECT_FALSE(written);
  EXPECT_EQ(error, "not enough memory");
  EXPECT_EQ(Text(Path("out.bmp")), "old");
  EXPECT_EQ(Listing(m_dir.path()), std::set<std::string>{"out.bmp"});
}

TEST_F(FileSafetyTest, BitmapRowsOutOfMemoryFailCleanly) {
  CPlivetDoc doc;
  doc.m_width = 1000;
  doc.m_height = 700;
  // The pixel buffer is made before allocations start to fail, so that the failure comes from
  // inside WriteBmp and not from setting up the picture.
  doc.ReplacePixelBuffer(1000 * 700);
  Put(Path("out.bmp"), "old");
  // Less than the row buffer of a 1000-pixel-wide picture.
  allocationprobe::FailFrom(std::size_t{1} << 20);
  std::string error;
  const bool written = doc.WriteBmp(Path("out.bmp"), error);
  // Turned off before the checks, whose own strings and listing need memory.
  allocationprobe::FailFrom(0);
  EXPECT_FALSE(written);
  EXPECT_EQ(error, "not enough memory");
  EXPECT_EQ(Text(Path("out.bmp")), "old");
  EXPECT_EQ(Listing(m_dir.path()), std::set<std::string>{"out.bmp"});
}

TEST_F(FileSafetyTest, StopRequestedDuringTheWriteKeepsTheOldFile) {
  Put(Path("out.bmp"), "old");
  std::string error;
  const bool written = WriteFileAtomically(
      Path("out.bmp"),
      [](std::FILE* f) {
        std::fputs("half a pic", f);
        RequestInterruption();  // as the signal handler does
        // The callback itself reports success, so the failure can only come from
        // WriteFileAtomically looking at the stop request before it replaces the target.
        return std::fputs("ture", f) >= 0;
      },
      error);
  EXPECT_FALSE(written);
  EXPECT_EQ(error, "interrupted; nothing written");
  EXPECT_EQ(Text(Path("out.bmp")), "old");
  EXPECT_EQ(Listing(m_dir.path()), std::set<std::string>{"out.bmp"});
}

TEST_F(FileSafetyTest, BitmapWriterStopsAtTheNextChunk) {
  CPlivetDoc doc;
  doc.m_width = 2000;
  doc.m_height = 2000;  // 12 MB of rows: several chunks
  doc.ReplacePixelBuffer(2000 * 2000);
  Put(Path("out.bmp"), "old");
  std::string error;
  // The request is pending before the write starts and stays so until TearDown clears it. The
  // outcome must be the same as for a request made halfway: the message, the old file and no
  // temporary one.
  RequestInterruption();
  EXPECT_FALSE(doc.WriteBmp(Path("out.bmp"), error));
  EXPECT_EQ(error, "interrupted; nothing written");
  EXPECT_EQ(Text(Path("out.bmp")), "old");
  EXPECT_EQ(Listing(m_dir.path()), std::set<std::string>{"out.bmp"});
}

// ---------------------------------------------------------------------------
// Inputs: a regular file only, up to one limit.

struct InputCase {
  const char* name;
  // Takes the fixture because the table is built before a scratch folder exists; the input is made
  // only when its test runs.
  std::function<std::string(FileSafetyTest&)> make;  // returns the path to read
  const char* reason;                                // nullptr: read
  // Compared only when the read succeeds; the refused rows carry 0.
  std::size_t size;
};

class InputKindTest : public FileSafetyTest, public ::testing::WithParamInterface<InputCase> {};

// Growing an empty file writes no data, so a file of 64 MiB costs little where the file system
// supports holes.
std::string SparseFile(FileSafetyTest& t, std::size_t size) {
  const std::string path = t.Path("big.hop");
  Put(path, "");
  fs::resize_file(path, size);
  return path;
}

// The two sparse files sit on either side of the limit, the last size accepted and the first
// refused. A FIFO without a writer would block a plain open, and /dev/zero never ends, so such
// inputs have to be refused by their kind and not by reading them.
const InputCase kInputs[] = {
    {"RegularFile",
     [](FileSafetyTest& t) {
       Put(t.Path("in.hop"), "abc");
       return t.Path("in.hop");
     },
     nullptr, 3},
    {"ExactlyTheLimit", [](FileSafetyTest& t) { return SparseFile(t, kMaxParameterFileBytes); },
     nullptr, kMaxParameterFileBytes},
    {"OneByteOverTheLimit",
     [](FileSafetyTest& t) { return SparseFile(t, kMaxParameterFileBytes + 1); },
     "the file is larger than 64 MiB, the most a parameter file may hold", 0},
    {"FifoWithoutWriter",
     [](FileSafetyTest& t) {
       ::mkfifo(t.Path("in.hop").c_str(), 0666);
       return t.Path("in.hop");
     },
     "not a regular file", 0},
    {"DevZero", [](FileSafetyTest&) { return std::string("/dev/zero"); }, "not a regular file", 0},
    {"LinkToDevUrandom",
     [](FileSafetyTest& t) {
       ::symlink("/dev/urandom", t.Path("in.hop").c_str());
       return t.Path("in.hop");
     },
     "not a regular file", 0},
    {"Socket",
     [](FileSafetyTest& t) {
       MakeSocket(t.Path("in.hop"));
       return t.Path("in.hop");
     },
     "not a regular file", 0},
    {"Folder", [](FileSafetyTest& t) { return t.Path(""); }, "Is a directory", 0},
    {"Missing", [](FileSafetyTest& t) { return t.Path("none.hop"); }, "No such file or directory",
     0},
};

// GoogleTest finds this by its name and shows the case's name in place of the raw bytes of the
// struct.
void PrintTo(const InputCase& c, std::ostream* os) { *os << c.name; }

TEST_P(InputKindTest, OnlyARegularFileWithinTheLimitIsRead) {
  const InputCase& c = GetParam();
  const std::string path = c.make(*this);
  // Two marker bytes: a successful read must replace them, giving size 3 and not 5 for "abc", and
  // a refused one must leave them.
  std::vector<std::uint8_t> bytes{1, 2};
  std::string error;
  const bool read = ReadParameterFile(path, bytes, error);
  if (c.reason == nullptr) {
    ASSERT_TRUE(read) << error;
    EXPECT_EQ(bytes.size(), c.size);
    return;
  }
  EXPECT_FALSE(read);
  EXPECT_EQ(error, c.reason);
  EXPECT_EQ(bytes, (std::vector<std::uint8_t>{1, 2})) << "untouched on failure";
}

// GoogleTest needs these names to be unique and made of letters, digits and underscores, which new
// rows have to respect.
INSTANTIATE_TEST_SUITE_P(Kinds, InputKindTest, ::testing::ValuesIn(kInputs),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
