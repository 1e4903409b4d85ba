// The target rules of WriteFileAtomically and the input rules of
// ReadParameterFile, on real files, links, FIFOs, sockets and folders.

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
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
#include "tests/support/allocationprobe.h"
#include "tests/support/testfiles.h"

namespace fs = std::filesystem;

namespace {

constexpr uid_t kNobody = 65534;

bool WriteText(const std::string& path, const std::string& text, std::string& error) {
  return WriteFileAtomically(
      path, [&](std::FILE* f) { return std::fputs(text.c_str(), f) >= 0; }, error);
}

void Put(const std::string& path, const std::string& text) {
  WriteBytes(path, Bytes(text.begin(), text.end()));
}

// What a write run in a child process reported.
struct Outcome {
  bool ok = false;
  std::string error;
};

// Runs `body` in a child process as an ordinary user. Root may write to any
// file and any folder, so a child of root becomes nobody first; the files
// it is to reach must allow that.
Outcome AsOrdinaryUser(const std::function<bool(std::string&)>& body) {
  int channel[2];
  if (::pipe(channel) != 0) return {false, "pipe failed"};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(channel[0]);
    if (::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) {
      ::_exit(3);
    }
    std::string error;
    const std::string report = (body(error) ? "1" : "0") + error;
    const ssize_t sent = ::write(channel[1], report.data(), report.size());
    ::_exit(sent == static_cast<ssize_t>(report.size()) ? 0 : 4);
  }
  ::close(channel[1]);
  std::string report;
  char buffer[512];
  for (ssize_t got; (got = ::read(channel[0], buffer, sizeof buffer)) > 0;)
    report.append(buffer, got);
  ::close(channel[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || report.empty()) {
    return {false, "the child failed"};
  }
  return {report[0] == '1', report.substr(1)};
}

class FileSafetyTest : public ::testing::Test {
 public:
  std::string Path(const std::string& name) const { return m_dir / name; }

 protected:
  void SetUp() override {
    ClearInterruption();
    // Open to the ordinary user of AsOrdinaryUser.
    ::chmod(m_dir.path().c_str(), 0777);
  }
  void TearDown() override {
    ClearInterruption();
    allocationprobe::FailFrom(0);
    // Folders a test made read-only must be emptied by the scratch folder.
    for (const auto& entry : fs::recursive_directory_iterator(m_dir.path())) {
      if (fs::is_directory(entry.symlink_status())) ::chmod(entry.path().c_str(), 0777);
    }
  }
  ScratchDir m_dir;
};

// ---------------------------------------------------------------------------
// What is written to: only a regular file or a new name.

struct TargetCase {
  const char* name;
  std::function<bool(FileSafetyTest&)> make;  // makes "out"; false: cannot here
  const char* reason;                         // nullptr: the write succeeds
};

class TargetKindTest : public FileSafetyTest, public ::testing::WithParamInterface<TargetCase> {};

const TargetCase kTargets[] = {
    {"Fifo", [](FileSafetyTest& t) { return ::mkfifo(t.Path("out").c_str(), 0666) == 0; },
     "not a regular file"},
    {"LinkToFifo",
     [](FileSafetyTest& t) {
       return ::mkfifo(t.Path("fifo").c_str(), 0666) == 0 &&
              ::symlink("fifo", t.Path("out").c_str()) == 0;
     },
     "not a regular file"},
    {"Socket", [](FileSafetyTest& t) { return MakeSocket(t.Path("out")); }, "not a regular file"},
    {"CharacterDevice",
     [](FileSafetyTest& t) {
       // A null device of the test's own; containers may not allow one.
       return ::mknod(t.Path("out").c_str(), S_IFCHR | 0666, ::makedev(1, 3)) == 0;
     },
     "not a regular file"},
    {"Folder", [](FileSafetyTest& t) { return ::mkdir(t.Path("out").c_str(), 0777) == 0; },
     "Is a directory"},
    {"LinkLoop",
     [](FileSafetyTest& t) {
       return ::symlink("loop", t.Path("out").c_str()) == 0 &&
              ::symlink("out", t.Path("loop").c_str()) == 0;
     },
     "Too many levels of symbolic links"},
    {"LinkToOwnFile",
     [](FileSafetyTest& t) {
       Put(t.Path("real"), "old");
       return ::symlink("real", t.Path("out").c_str()) == 0;
     },
     nullptr},
    {"DanglingLink",
     [](FileSafetyTest& t) { return ::symlink("real", t.Path("out").c_str()) == 0; }, nullptr},
};

void PrintTo(const TargetCase& c, std::ostream* os) { *os << c.name; }

TEST_P(TargetKindTest, OnlyARegularFileIsWritten) {
  const TargetCase& c = GetParam();
  if (!c.make(*this)) GTEST_SKIP() << "cannot make this kind of file here";
  struct stat before {};
  ::lstat(Path("out").c_str(), &before);
  const auto listing = Listing(m_dir.path());

  std::string error;
  const bool checked = CheckOutputTarget(Path("out"), error).has_value();
  const std::string checkError = error;
  const bool written = WriteText(Path("out"), "new", error);
  struct stat after {};
  ::lstat(Path("out").c_str(), &after);
  if (c.reason == nullptr) {
    EXPECT_TRUE(checked) << checkError;
    ASSERT_TRUE(written) << error;
    EXPECT_TRUE(S_ISLNK(after.st_mode)) << "the link stays a link";
    EXPECT_EQ(Text(Path("real")), "new");
    return;
  }
  EXPECT_FALSE(checked);
  EXPECT_EQ(checkError, c.reason);
  EXPECT_FALSE(written);
  EXPECT_EQ(error, c.reason);
  EXPECT_EQ(after.st_mode, before.st_mode) << "the target is what it was";
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(Listing(m_dir.path()), listing) << "nothing is left beside it";
}

INSTANTIATE_TEST_SUITE_P(Kinds, TargetKindTest, ::testing::ValuesIn(kTargets),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Links in shared folders: the kernel's protected-symlinks rule, whatever the
// sysctl says. Making links owned by other users takes root.

struct SharedLinkCase {
  const char* name;
  mode_t folderMode;
  uid_t linkOwner;  // kOwnLink: the test's own user
  bool followed;
};

constexpr uid_t kFolderOwner = 4242;
constexpr uid_t kStranger = 4343;
constexpr uid_t kOwnLink = static_cast<uid_t>(-1);

class SharedLinkTest : public FileSafetyTest,
                       public ::testing::WithParamInterface<SharedLinkCase> {};

TEST_P(SharedLinkTest, LinkIsFollowedOnlyWhereTheKernelWouldFollowIt) {
  const SharedLinkCase& c = GetParam();
  if (::geteuid() != 0) GTEST_SKIP() << "links of other users can only be made by root";
  const std::string shared = Path("shared");
  ASSERT_EQ(::mkdir(shared.c_str(), 0777), 0);
  ASSERT_EQ(::chmod(shared.c_str(), c.folderMode), 0);
  ASSERT_EQ(::chown(shared.c_str(), kFolderOwner, kFolderOwner), 0);
  Put(Path("victim"), "their file");
  const std::string link = shared + "/out.bmp";
  ASSERT_EQ(::symlink(Path("victim").c_str(), link.c_str()), 0);
  if (c.linkOwner != kOwnLink) {
    ASSERT_EQ(::lchown(link.c_str(), c.linkOwner, c.linkOwner), 0);
  }

  std::string error;
  const bool checked = CheckOutputTarget(link, error).has_value();
  const bool written = WriteText(link, "overwritten", error);
  EXPECT_EQ(checked, c.followed);
  EXPECT_EQ(written, c.followed) << error;
  EXPECT_EQ(Text(Path("victim")), c.followed ? "overwritten" : "their file");
  EXPECT_TRUE(fs::is_symlink(link));
  if (!c.followed) {
    EXPECT_NE(error.find("symbolic link"), std::string::npos) << error;
  }
}

const SharedLinkCase kSharedLinks[] = {
    {"StrangersLinkInStickyFolder", 01777, kStranger, false},
    {"FolderOwnersLinkInStickyFolder", 01777, kFolderOwner, true},
    {"OwnLinkInStickyFolder", 01777, kOwnLink, true},
    {"StrangersLinkInFolderWithoutStickyBit", 0777, kStranger, true},
    {"StrangersLinkInStickyFolderOnlyItsGroupWrites", 01775, kStranger, true},
};
INSTANTIATE_TEST_SUITE_P(Links, SharedLinkTest, ::testing::ValuesIn(kSharedLinks),
                         [](const auto& info) { return std::string(info.param.name); });

// Links on the way to the file: a stranger's link to a folder, planted in a
// shared folder, leads no write into the folder it points to, however the
// path reaches it.

struct LinkOnTheWayCase {
  const char* name;
  const char* path;     // the file written, from the scratch folder
  const char* ownLink;  // a link of the test's own made first: "NAME>TARGET", or nullptr
};

void PrintTo(const LinkOnTheWayCase& c, std::ostream* os) { *os << c.name; }

class LinkOnTheWayTest : public FileSafetyTest,
                         public ::testing::WithParamInterface<std::tuple<LinkOnTheWayCase, bool>> {
 protected:
  // shared/ (sticky, world-writable, the folder owner's) holds d -> victim,
  // owned by a stranger or by the folder's owner.
  void MakeSharedLink(bool strangers) {
    const std::string shared = Path("shared");
    ASSERT_EQ(::mkdir(shared.c_str(), 0777), 0);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    ASSERT_EQ(::chown(shared.c_str(), kFolderOwner, kFolderOwner), 0);
    ASSERT_EQ(::mkdir(Path("victim").c_str(), 0777), 0);
    Put(Path("victim/theirs.bmp"), "their file");
    ASSERT_EQ(::symlink(Path("victim").c_str(), Path("shared/d").c_str()), 0);
    const uid_t owner = strangers ? kStranger : kFolderOwner;
    ASSERT_EQ(::lchown(Path("shared/d").c_str(), owner, owner), 0);
  }
};

TEST_P(LinkOnTheWayTest, IsFollowedOnlyWhereTheKernelWouldFollowIt) {
  const auto& [c, strangers] = GetParam();
  if (::geteuid() != 0) GTEST_SKIP() << "links of other users can only be made by root";
  MakeSharedLink(strangers);
  if (c.ownLink != nullptr) {
    const std::string spec = c.ownLink;
    const std::size_t arrow = spec.find('>');
    std::string target = spec.substr(arrow + 1);
    if (target.front() == '@') target = Path(target.substr(1));  // an absolute target
    ASSERT_EQ(::symlink(target.c_str(), Path(spec.substr(0, arrow)).c_str()), 0);
  }
  std::string error;
  const auto checked = CheckOutputTarget(Path(c.path), error);
  const std::string checkError = error;
  const bool written = WriteText(Path(c.path), "new", error);
  if (!strangers) {
    ASSERT_TRUE(checked.has_value()) << checkError;
    EXPECT_EQ(checked->path.rfind(Path("victim/"), 0), 0u) << checked->path;
    EXPECT_TRUE(written) << error;
    EXPECT_EQ(Listing(Path("victim")), (std::set<std::string>{"pic.bmp", "theirs.bmp"}));
    return;
  }
  const std::string reason =
      "not following a symbolic link that another user owns in a shared folder: " +
      Path("shared/d");
  EXPECT_FALSE(checked.has_value());
  EXPECT_EQ(checkError, reason);
  EXPECT_FALSE(written);
  EXPECT_EQ(error, reason);
  EXPECT_EQ(Listing(Path("victim")), std::set<std::string>{"theirs.bmp"});
  EXPECT_EQ(Text(Path("victim/theirs.bmp")), "their file");
}

const LinkOnTheWayCase kLinksOnTheWay[] = {
    {"FolderOfThePath", "shared/d/pic.bmp", nullptr},
    {"ThroughOwnLinkToTheFile", "mine.bmp", "mine.bmp>shared/d/pic.bmp"},
    {"ThroughOwnLinkToTheSharedFolder", "via/d/pic.bmp", "via>shared"},
    {"ThroughAbsoluteLinkToTheLink", "abs/pic.bmp", "abs>@shared/d"},
    {"BackUpFromInsideIt", "shared/d/../victim/pic.bmp", nullptr},
};

INSTANTIATE_TEST_SUITE_P(Links, LinkOnTheWayTest,
                         ::testing::Combine(::testing::ValuesIn(kLinksOnTheWay), ::testing::Bool()),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) ? "StrangersLink" : "FolderOwnersLink");
                         });

// An output folder (a batch's, an animation's) is reached by the same rule,
// and none of it is made through a refused link.
TEST_F(FileSafetyTest, OutputFolderThroughAStrangersLinkIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "links of other users can only be made by root";
  const std::string shared = Path("shared");
  ASSERT_EQ(::mkdir(shared.c_str(), 0777), 0);
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  ASSERT_EQ(::chown(shared.c_str(), kFolderOwner, kFolderOwner), 0);
  ASSERT_EQ(::mkdir(Path("victim").c_str(), 0777), 0);
  ASSERT_EQ(::symlink(Path("victim").c_str(), Path("shared/d").c_str()), 0);
  ASSERT_EQ(::lchown(Path("shared/d").c_str(), kStranger, kStranger), 0);
  for (const char* dir : {"shared/d", "shared/d/", "shared/d/new/deeper"}) {
    SCOPED_TRACE(dir);
    std::string error;
    EXPECT_FALSE(MakeOutputFolder(Path(dir), error));
    EXPECT_EQ(error, "not following a symbolic link that another user owns in a shared folder: " +
                         Path("shared/d"));
    EXPECT_TRUE(Listing(Path("victim")).empty());
  }
  ASSERT_EQ(::lchown(Path("shared/d").c_str(), kFolderOwner, kFolderOwner), 0);
  std::string error;
  EXPECT_TRUE(MakeOutputFolder(Path("shared/d/new/deeper"), error)) << error;
  EXPECT_TRUE(fs::is_directory(Path("victim/new/deeper")));
}

TEST_F(FileSafetyTest, OutputFolderIsMadeOrRefused) {
  Put(Path("file"), "x");
  const struct {
    const char* dir;
    const char* reason;  // nullptr: made
  } cases[] = {
      {"a/b/c", nullptr},
      {"a/b/c/", nullptr},
      {"a/./b/../b/c2", nullptr},
      {"file", "Not a directory"},
      {"file/sub", "Not a directory"},
      {"", "No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dir);
    std::string error;
    const bool made = MakeOutputFolder(Path(c.dir), error);
    if (std::string(c.dir).empty()) {
      EXPECT_FALSE(MakeOutputFolder(c.dir, error));
      EXPECT_EQ(error, c.reason);
      continue;
    }
    EXPECT_EQ(made, c.reason == nullptr) << error;
    if (c.reason == nullptr) {
      EXPECT_TRUE(fs::is_directory(Path(c.dir)));
    } else {
      EXPECT_EQ(error, c.reason);
    }
  }
  EXPECT_EQ(Listing(Path("a/b")), (std::set<std::string>{"c", "c2"}));
}

// ---------------------------------------------------------------------------
// Read-only files and folders, as an ordinary user.

TEST_F(FileSafetyTest, ReadOnlyFileIsRefusedAndKept) {
  Put(Path("out.bmp"), "old");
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
  Put(file, "the old contents, longer than the new");
  ASSERT_EQ(::chown(file.c_str(), c.owner, c.group), 0);
  ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
  struct stat before {};
  ASSERT_EQ(::stat(file.c_str(), &before), 0);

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
  EXPECT_EQ(after.st_uid, c.owner);
  EXPECT_EQ(after.st_gid, c.group);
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
  if (c.fate == Fate::InPlace) {
    EXPECT_EQ(after.st_ino, before.st_ino) << "the same file, rewritten";
  } else {
    EXPECT_NE(after.st_ino, before.st_ino) << "a new file in its place";
  }
}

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
  if (c.needsRoot && ::geteuid() != 0) GTEST_SKIP() << "needs a file of another user";
  const std::string folder = Path("folder");
  ASSERT_EQ(::mkdir(folder.c_str(), 0777), 0);
  const std::string file = folder + "/out.hop";
  if (c.fileExists) {
    Put(file, "the old contents, longer than the new");
    ASSERT_EQ(::chmod(file.c_str(), 0666), 0);
  }
  ASSERT_EQ(::chmod(folder.c_str(), c.folderMode), 0);
  struct stat before {};
  ::stat(file.c_str(), &before);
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
  ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
  const Outcome r = AsOrdinaryUser([&](std::string& e) {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{16, 16};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    return WriteText(file, std::string(4096, 'x'), e);
  });
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, std::string("File too large") + kOldContentsMayBeLost);
}

// ---------------------------------------------------------------------------
// Long names: the temporary name must fit as well as the target's.

TEST_F(FileSafetyTest, NamesUpToTheFileSystemLimitWork) {
  for (const std::size_t length :
       {std::size_t{247}, std::size_t{248}, std::size_t{251}, std::size_t{255}, std::size_t{256}}) {
    SCOPED_TRACE(length);
    const std::string name = std::string(length - 4, 'n') + ".bmp";
    std::string error;
    const bool checked = CheckOutputTarget(Path(name), error).has_value();
    const bool written = WriteText(Path(name), "new", error);
    // Twice: the second write replaces the first file.
    const bool rewritten = written && WriteText(Path(name), "newer", error);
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
  doc.ReplacePixelBuffer(1000 * 700);
  Put(Path("out.bmp"), "old");
  // Less than the row buffer of a 1000-pixel-wide picture.
  allocationprobe::FailFrom(std::size_t{1} << 20);
  std::string error;
  const bool written = doc.WriteBmp(Path("out.bmp"), error);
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
  std::function<std::string(FileSafetyTest&)> make;  // returns the path to read
  const char* reason;                                // nullptr: read
  std::size_t size;
};

class InputKindTest : public FileSafetyTest, public ::testing::WithParamInterface<InputCase> {};

std::string SparseFile(FileSafetyTest& t, std::size_t size) {
  const std::string path = t.Path("big.hop");
  Put(path, "");
  fs::resize_file(path, size);
  return path;
}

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

void PrintTo(const InputCase& c, std::ostream* os) { *os << c.name; }

TEST_P(InputKindTest, OnlyARegularFileWithinTheLimitIsRead) {
  const InputCase& c = GetParam();
  const std::string path = c.make(*this);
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

INSTANTIATE_TEST_SUITE_P(Kinds, InputKindTest, ::testing::ValuesIn(kInputs),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
