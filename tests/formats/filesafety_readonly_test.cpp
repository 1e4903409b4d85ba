// The rules of WriteFileAtomically for read-only files and folders, run as
// an ordinary user.

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <new>
#include <set>

#include "formats/atomicfile.h"
#include "formats/inputfile.h"
#include "formats/interruption.h"
#include "tests/formats/filesafety.h"
#include "tests/support/allocationprobe.h"
#include "tests/support/testfiles.h"

namespace {

// Serves as both user and group id. It differs from kFolderOwner, so files of that owner belong to
// someone else from the child's point of view.
constexpr uid_t kNobody = 65534;

// What a write run in a child process reported.
struct Outcome {
  bool ok = false;
  std::string error;
};

// Runs `body` in a child process as an ordinary user. Root may write to any
// file and any folder, so a child of root becomes nobody first; the files
// it is to reach must allow that.
Outcome AsOrdinaryUser(const std::function<bool(std::string&)>& body) {
  // The child sends its result back through this pipe as one character, '1' or '0', followed by
  // the error text: "0Permission denied" becomes {false, "Permission denied"}. A failed GoogleTest
  // check in the child would not reach the parent, so `body` reports through its return value and
  // the string. The child leaves by _exit, which skips the exit handlers and buffered output it
  // inherited.
  int channel[2];
  if (::pipe(channel) != 0) return {false, "pipe failed"};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(channel[0]);
    // The groups go first and the user last, because after setuid the process may no longer change
    // its groups. When the tests do not run as root, the child simply stays the user it is.
    if (::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) {
      ::_exit(3);
    }
    std::string error;
    // operator+ takes `error` by reference and reads it after `body` has filled it in.
    const std::string report = (body(error) ? "1" : "0") + error;
    const ssize_t sent = ::write(channel[1], report.data(), report.size());
    ::_exit(sent == static_cast<ssize_t>(report.size()) ? 0 : 4);
  }
  ::close(channel[1]);
  // The parent has closed its own writing end by now. While that stayed open, read would wait for
  // more and not return 0 at the end of the report. Reading comes before waitpid, so a child with
  // a long report cannot get stuck on a full pipe.
  std::string report;
  char buffer[512];
  for (ssize_t got; (got = ::read(channel[0], buffer, sizeof buffer)) > 0;)
    report.append(buffer, got);
  ::close(channel[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A finished `body` sends at least one character, so an empty report counts as a failure of the
  // child, like a signal or a nonzero exit status.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || report.empty()) {
    return {false, "the child failed"};
  }
  return {report[0] == '1', report.substr(1)};
}

// ---------------------------------------------------------------------------
// Read-only files and folders, as an ordinary user.

TEST_F(FileSafetyTest, ReadOnlyFileIsRefusedAndKept) {
  Put(Path("out.bmp"), "old");
  // The folder stays open to everyone, so replacing the file would be possible. The refusal
  // therefore has to come from the file's own mode.
  ASSERT_EQ(::chmod(Path("out.bmp").c_str(), 0444), 0);
  const Outcome r =
      AsOrdinaryUser([&](std::string& e) { return WriteText(Path("out.bmp"), "new", e); });
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "Permission denied");
  EXPECT_EQ(Text(Path("out.bmp")), "old");
  EXPECT_EQ(Listing(m_dir.path()), std::set<std::string>{"out.bmp"});
}

// What becomes of an existing file of a given owner and mode when root, or
// an ordinary user, writes it. Making files of other users takes root.
enum class Fate { Refused, Replaced, InPlace };

struct OwnedFileCase {
  const char* name;
  uid_t owner;
  gid_t group;
  mode_t mode;
  bool ordinaryUser;  // written by nobody rather than by root
  Fate fate;
};

void PrintTo(const OwnedFileCase& c, std::ostream* os) { *os << c.name; }

class OwnedFileTest : public FileSafetyTest, public ::testing::WithParamInterface<OwnedFileCase> {};

TEST_P(OwnedFileTest, ReadOnlyIsRefusedAndAReplacedFileKeepsItsOwner) {
  const OwnedFileCase& c = GetParam();
  if (::geteuid() != 0) GTEST_SKIP() << "files of other users can only be made by root";
  const std::string file = Path("out.bmp");
  // Longer than the new text on purpose: a rewrite in place that did not cut the file would leave
  // "new old contents, longer than the new".
  Put(file, "the old contents, longer than the new");
  ASSERT_EQ(::chown(file.c_str(), c.owner, c.group), 0);
  // Set after the owner, because chown can clear the set-group-ID bit that one of the cases has in
  // its mode.
  ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
  struct stat before {};
  ASSERT_EQ(::stat(file.c_str(), &before), 0);

  // Runs either here or in a child, so it returns its findings instead of using test checks. The
  // check made in advance has to agree with the expected fate before anything is written, and a
  // refusal by the check comes back with its own error.
  const auto write = [&](std::string& e) {
    const auto target = CheckOutputTarget(file, e);
    if (!target) return false;
    if (target->inPlace != (c.fate == Fate::InPlace)) {
      e = "the check says the file is to be written " +
          std::string(target->inPlace ? "in place" : "by replacing it");
      return false;
    }
    return WriteText(file, "new", e);
  };
  Outcome r;
  if (c.ordinaryUser) {
    r = AsOrdinaryUser(write);
  } else {
    r.ok = write(r.error);
  }
  struct stat after {};
  ASSERT_EQ(::stat(file.c_str(), &after), 0);
  // Owner, group, mode and the absence of leftover files are expected for each fate, so they are
  // checked before the cases part.
  EXPECT_EQ(after.st_uid, c.owner);
  EXPECT_EQ(after.st_gid, c.group);
  // Keeps the permission and set-ID bits and drops the file type: 0100640 becomes 0640.
  EXPECT_EQ(after.st_mode & 07777, c.mode);
  EXPECT_EQ(Listing(m_dir.path()), std::set<std::string>{"out.bmp"});
  if (c.fate == Fate::Refused) {
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "Permission denied");
    EXPECT_EQ(Text(file), "the old contents, longer than the new");
    return;
  }
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(Text(file), "new");
  // The inode tells the two ways of writing apart, since the contents, owner and mode come out the
  // same.
  if (c.fate == Fate::InPlace) {
    EXPECT_EQ(after.st_ino, before.st_ino) << "the same file, rewritten";
  } else {
    EXPECT_NE(after.st_ino, before.st_ino) << "a new file in its place";
  }
}

// The owner's write bit decides the first group. Mode 0466 lets nobody write as one of the others,
// yet the file is refused because 0466 & 0200 is 0. In the last case nobody owns the file but is
// not in its group, so a new file could not be given that group.
const OwnedFileCase kOwnedFiles[] = {
    // No write permission for its owner: read-only for everyone.
    {"RootOnOthersReadOnlyFile", kNobody, kNobody, 0444, false, Fate::Refused},
    {"RootOnOwnReadOnlyFile", 0, 0, 0400, false, Fate::Refused},
    {"RootOnFileOnlyOthersMayWrite", kNobody, kNobody, 0466, false, Fate::Refused},
    {"UserOnFileOnlyOthersMayWrite", kFolderOwner, kFolderOwner, 0466, true, Fate::Refused},
    // Root gives the new file the old one's owner, group and mode.
    {"RootOnOthersFile", kNobody, kFolderOwner, 0640, false, Fate::Replaced},
    {"RootOnOthersSetGidFile", kNobody, kFolderOwner, 02664, false, Fate::Replaced},
    {"UserOnOwnFile", kNobody, kNobody, 0600, true, Fate::Replaced},
    // An ordinary user cannot: the file is written in place.
    {"UserOnOthersWritableFile", kFolderOwner, kFolderOwner, 0666, true, Fate::InPlace},
    {"UserOnOwnFileOfAnotherGroup", kNobody, kFolderOwner, 0666, true, Fate::InPlace},
};
INSTANTIATE_TEST_SUITE_P(Owners, OwnedFileTest, ::testing::ValuesIn(kOwnedFiles),
                         [](const auto& info) { return std::string(info.param.name); });

struct FolderCase {
  const char* name;
  mode_t folderMode;
  bool fileExists;
  const char* reason;  // nullptr: written in place
  bool needsRoot;      // the file must belong to someone else
};

class ReadOnlyFolderTest : public FileSafetyTest,
                           public ::testing::WithParamInterface<FolderCase> {};

TEST_P(ReadOnlyFolderTest, WritableFileIsWrittenInPlace) {
  const FolderCase& c = GetParam();
  // Without root the child would be the same user that made the file, and the sticky bit does not
  // hold back a file's owner.
  if (c.needsRoot && ::geteuid() != 0) GTEST_SKIP() << "needs a file of another user";
  const std::string folder = Path("folder");
  ASSERT_EQ(::mkdir(folder.c_str(), 0777), 0);
  const std::string file = folder + "/out.hop";
  if (c.fileExists) {
    Put(file, "the old contents, longer than the new");
    ASSERT_EQ(::chmod(file.c_str(), 0666), 0);
  }
  // The mode is set after the file exists, because an ordinary user could not create it in a
  // folder of mode 0555.
  ASSERT_EQ(::chmod(folder.c_str(), c.folderMode), 0);
  // Stays zero when the file does not exist. That case returns before the two are compared.
  struct stat before {};
  ::stat(file.c_str(), &before);
  // The check and the write run in separate children, so the answer given in advance is compared
  // with what the write then does.
  const Outcome checked = AsOrdinaryUser([&](std::string& e) {
    const auto target = CheckOutputTarget(file, e);
    return target && target->inPlace;
  });
  const Outcome r = AsOrdinaryUser([&](std::string& e) { return WriteText(file, "new", e); });
  if (c.reason != nullptr) {
    EXPECT_FALSE(checked.ok);
    EXPECT_EQ(checked.error, c.reason);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, c.reason);
    return;
  }
  EXPECT_TRUE(checked.ok) << checked.error;
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(Text(file), "new");
  struct stat after {};
  ::stat(file.c_str(), &after);
  EXPECT_EQ(after.st_ino, before.st_ino) << "the same file, rewritten";
  EXPECT_EQ(after.st_mode, before.st_mode);
  ::chmod(folder.c_str(), 0777);
  EXPECT_EQ(Listing(folder), std::set<std::string>{"out.hop"});
}

// Mode 0555 allows no new name in the folder, so no temporary file can be made there. With the
// sticky bit a temporary file can be made, but an ordinary user may not rename it over someone
// else's file. Either way an existing writable file can still be rewritten, while a new file
// cannot be created in the first kind of folder.
const FolderCase kFolders[] = {
    {"WritableFileInReadOnlyFolder", 0555, true, nullptr, false},
    {"OthersFileInStickyFolder", 01777, true, nullptr, true},
    {"NewFileInReadOnlyFolder", 0555, false, "Permission denied", false},
};
INSTANTIATE_TEST_SUITE_P(Folders, ReadOnlyFolderTest, ::testing::ValuesIn(kFolders),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FileSafetyTest, FailedWriteInPlaceSaysTheOldContentsMayBeLost) {
  const std::string folder = Path("folder");
  ASSERT_EQ(::mkdir(folder.c_str(), 0777), 0);
  const std::string file = folder + "/out.bmp";
  Put(file, "old");
  ASSERT_EQ(::chmod(file.c_str(), 0666), 0);
  // Closing the folder to new names forces the write in place, the way of writing that can lose
  // the old contents.
  ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
  const Outcome r = AsOrdinaryUser([&](std::string& e) {
    // The signal would end the process by default. Ignored, it lets the write past the limit fail
    // with an error instead. Both settings are made in the child, so the parent keeps its own, and
    // the limit does not apply to the pipe that carries the report.
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{16, 16};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    return WriteText(file, std::string(4096, 'x'), e);
  });
  EXPECT_FALSE(r.ok);
  // The system's reason comes first and the warning after it. The file's contents are not checked,
  // as nothing is promised about them at this point.
  EXPECT_EQ(r.error, std::string("File too large") + kOldContentsMayBeLost);
}

}  // namespace
