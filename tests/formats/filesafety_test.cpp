// The target rules of WriteFileAtomically and the input rules of
// ReadParameterFile, on real files, links, FIFOs, sockets and folders.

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

#include "formats/atomicfile.h"
#include "formats/inputfile.h"
#include "formats/interruption.h"
#include "tests/formats/filesafety.h"
#include "tests/support/allocationprobe.h"
#include "tests/support/testfiles.h"

namespace fs = std::filesystem;

namespace {

// ---------------------------------------------------------------------------
// What is written to: only a regular file or a new name.

struct TargetCase {
  const char* name;
  std::function<bool(FileSafetyTest&)> make;  // makes "out"; false: cannot here
  const char* reason;                         // nullptr: the write succeeds
};

class TargetKindTest : public FileSafetyTest, public ::testing::WithParamInterface<TargetCase> {};

// Each make takes the running test as its argument, because the lambdas capture nothing and need
// its scratch folder. A reason is compared as a whole, so the system's own texts, such as "Is a
// directory", have to come through with nothing added.
const TargetCase kTargets[] = {
    {"Fifo", [](FileSafetyTest& t) { return ::mkfifo(t.Path("out").c_str(), 0666) == 0; },
     "not a regular file"},
    {"LinkToFifo",
     [](FileSafetyTest& t) {
       // A link's relative text is resolved from the folder the link is in, so "fifo" means the
       // one beside "out". The refusal has to come from what the link leads to, not from the link.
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
       // "out" names "loop" and "loop" names "out", so following them has no end and the system
       // gives up.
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

// GoogleTest finds this by the argument's type and prints the name; without it a failed case would
// be shown as raw bytes.
void PrintTo(const TargetCase& c, std::ostream* os) { *os << c.name; }

TEST_P(TargetKindTest, OnlyARegularFileIsWritten) {
  const TargetCase& c = GetParam();
  if (!c.make(*this)) GTEST_SKIP() << "cannot make this kind of file here";
  // lstat describes "out" itself. stat would go through the links, and for the loop it would fail
  // and leave nothing to compare.
  struct stat before {};
  ::lstat(Path("out").c_str(), &before);
  const auto listing = Listing(m_dir.path());

  std::string error;
  const bool checked = CheckOutputTarget(Path("out"), error).has_value();
  // WriteText is given the same string, so the check's reason is copied before the write can
  // replace it.
  const std::string checkError = error;
  const bool written = WriteText(Path("out"), "new", error);
  struct stat after {};
  ::lstat(Path("out").c_str(), &after);
  // Both cases without a reason are links to "real", one with the file there and one without. The
  // write has to go through the link: putting a regular file in the link's place would fail the
  // S_ISLNK check.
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
  // st_mode holds the file type as well as the permissions, and a file renamed over "out" would
  // have another inode number. Together they show that the target was neither replaced nor changed
  // in kind.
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

// Has to differ from the folder's owner and from the user running the test; a link owned by either
// is one the rule allows.
constexpr uid_t kStranger = 4343;
constexpr uid_t kOwnLink = static_cast<uid_t>(-1);

class SharedLinkTest : public FileSafetyTest,
                       public ::testing::WithParamInterface<SharedLinkCase> {};

TEST_P(SharedLinkTest, LinkIsFollowedOnlyWhereTheKernelWouldFollowIt) {
  const SharedLinkCase& c = GetParam();
  if (::geteuid() != 0) GTEST_SKIP() << "links of other users can only be made by root";
  const std::string shared = Path("shared");
  ASSERT_EQ(::mkdir(shared.c_str(), 0777), 0);
  // mkdir's mode is reduced by the umask, so chmod sets the exact bits. Losing the write bit for
  // others would turn a refused link into an allowed one.
  ASSERT_EQ(::chmod(shared.c_str(), c.folderMode), 0);
  ASSERT_EQ(::chown(shared.c_str(), kFolderOwner, kFolderOwner), 0);
  Put(Path("victim"), "their file");
  const std::string link = shared + "/out.bmp";
  ASSERT_EQ(::symlink(Path("victim").c_str(), link.c_str()), 0);
  if (c.linkOwner != kOwnLink) {
    // lchown changes the link; chown would follow it and give the victim file away while the link
    // kept its owner.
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

// Refusal takes three things at once: a sticky folder, write permission for others, and a link
// owned by neither the user nor the folder's owner. The first row has all three; each later row
// takes away one of them. For 01775 the last octal digit, 5, has no write bit, so even the
// stranger's link is followed.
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
    // "abs>@shared/d" splits into the name "abs" and the target "@shared/d"; the '@' is dropped
    // and Path makes the rest absolute. "via>shared" has no '@', so its target stays relative to
    // the folder the link is made in.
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
  // The same route is run with the folder owner's link as a control: if that were refused for some
  // other reason, the stranger's half would prove nothing.
  if (!strangers) {
    ASSERT_TRUE(checked.has_value()) << checkError;
    EXPECT_EQ(checked->path.rfind(Path("victim/"), 0), 0u) << checked->path;
    EXPECT_TRUE(written) << error;
    EXPECT_EQ(Listing(Path("victim")), (std::set<std::string>{"pic.bmp", "theirs.bmp"}));
    return;
  }
  // However the route begins, the message names the shared link itself, at its real place, and not
  // the test's own link that led to it.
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

// All five routes end at victim/pic.bmp once the links are followed. In the last, "shared/d"
// becomes "victim", ".." goes up to the scratch folder, and "victim/pic.bmp" goes down again.
// Tidying ".." away as text would give shared/victim/pic.bmp and miss the link.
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
  // The link is tried as the last name, with a trailing slash, and as the parent of two folders
  // yet to be made. Each must fail before anything is put into the victim folder, which the empty
  // listing shows.
  for (const char* dir : {"shared/d", "shared/d/", "shared/d/new/deeper"}) {
    SCOPED_TRACE(dir);
    std::string error;
    EXPECT_FALSE(MakeOutputFolder(Path(dir), error));
    EXPECT_EQ(error, "not following a symbolic link that another user owns in a shared folder: " +
                         Path("shared/d"));
    EXPECT_TRUE(Listing(Path("victim")).empty());
  }
  // Just the link's owner changes here, so the success that follows ties the refusals above to
  // ownership.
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
  // The cases share one scratch folder and run in order: "a/b/c" is made first, the same path with
  // a slash then finds it there, and the dotted path adds c2 beside it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dir);
    std::string error;
    const bool made = MakeOutputFolder(Path(c.dir), error);
    // An empty name has to be passed as it is, since joined to the scratch folder it would no
    // longer be empty; the result of the joined call is not looked at.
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

}  // namespace
