// plivet-render's inputs and outputs that are not plain files in plain
// folders: FIFOs, devices, sockets, links, read-only files and folders, long
// names, and signals during the write. Every refusal comes before the
// render, with exit status 1 and one line naming the file.

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>

#include "engine/parameterset.h"
#include "formats/hopfile.h"
#include "tests/support/files.h"
#include "tests/support/subprocess.h"

namespace fs = std::filesystem;

namespace {

// The macro must expand to a string, the path of the program, since these tests run it as a child
// process and judge it by exit status, stderr and the files it leaves.
const std::string kProgram = PLIVET_RENDER_PATH;

// The three kinds of output, each with the arguments that write it.
struct Format {
  const char* name;
  const char* extension;
  // A lambda without captures converts to this plain function pointer, so a Format is three
  // pointers and is cheap to copy into TargetParam. A picture is named by the bare target; a .hop
  // needs --save-hop in front of it.
  std::vector<std::string> (*args)(const std::string& target);
};

const Format kFormats[] = {
    {"Bmp", ".bmp", [](const std::string& t) { return std::vector<std::string>{t}; }},
    {"Png", ".png", [](const std::string& t) { return std::vector<std::string>{t}; }},
    {"Hop", ".hop",
     [](const std::string& t) {
       return std::vector<std::string>{"--save-hop", t};
     }},
};

// Tells a finished output from old contents. Pictures are judged only by size and signature, but a
// .hop is compared byte for byte with the default parameters, so this holds only for runs with
// --defaults and no --set. The size tests come first so that a short or empty file is not indexed
// past its end.
bool LooksWritten(const Format& format, const Bytes& bytes) {
  const std::string ext = format.extension;
  if (ext == ".bmp") return bytes.size() > 54 && bytes[0] == 'B' && bytes[1] == 'M';
  // Byte 0 of a PNG signature is not a letter, so the letters are looked for from byte 1. The
  // signature is 8 bytes long, and more than that must be there.
  if (ext == ".png") return bytes.size() > 8 && bytes[1] == 'P' && bytes[2] == 'N';
  return bytes == HopBytes(ParameterSet{});
}

class CliFileSafetyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "plivet-safety-test.XXXXXX").string();
    // mkdtemp overwrites the six X in place, so it needs a writable buffer, and m_dir can take the
    // name only afterwards. It makes the folder with mode 0700, which is why the mode is widened
    // below.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    m_dir = pattern;
    ::chmod(m_dir.c_str(), 0777);  // reachable by the ordinary user
  }
  void TearDown() override {
    // Some tests leave folders at mode 0555, and an ordinary user cannot remove entries from
    // those, so each folder is opened up before remove_all. symlink_status looks at the entry
    // itself: chmod follows links, and a link to a folder must not change the mode of what it
    // points to.
    for (const auto& entry : fs::recursive_directory_iterator(m_dir)) {
      if (fs::is_directory(entry.symlink_status())) ::chmod(entry.path().c_str(), 0777);
    }
    fs::remove_all(m_dir);
  }

  // For the test's own system calls. The program gets the short names instead and runs with m_dir
  // as its working folder, so its messages hold "out.png" and not the changing temporary path.
  std::string Path(const std::string& name) const { return (m_dir / name).string(); }

  // Renders the defaults with progress shown, so that stderr tells whether
  // a render started.
  RunResult Render(const std::vector<std::string>& outputArgs, RunOptions options = {}) const {
    std::vector<std::string> args = {"--defaults", "--progress"};
    args.insert(args.end(), outputArgs.begin(), outputArgs.end());
    // options is a copy, so the caller's ordinaryUser is kept while the folder and the timeout are
    // set here for every run, whatever the caller put in them.
    options.workDir = m_dir.string();
    options.timeoutMs = 10000;
    // The leading :: is needed: inside a fixture the plain name Run would find the private member
    // of testing::Test.
    return ::Run(options.ordinaryUser ? ProgramAnyUserCanRun(kProgram) : kProgram, args, options);
  }

  fs::path m_dir;
};

// Compares stderr whole, for example "plivet-render: out.png: Permission denied" and a newline.
// Runs made by Render ask for progress, so a render that had started would add its progress line
// and break the equality. A program stuck on opening a FIFO shows up as timedOut.
void ExpectRefusedBeforeTheRender(const RunResult& r, const std::string& file,
                                  const std::string& reason) {
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "plivet-render: " + file + ": " + reason + "\n");
}

// ---------------------------------------------------------------------------
// Inputs that are not files: refused at once, never read.

struct InputCase {
  const char* name;
  // Makes the input in the given folder and returns the argument for the program: a name relative
  // to that folder, or an absolute path for a system device.
  std::function<std::string(const CliFileSafetyTest&, const fs::path&)> make;
};

class InputKindTest : public CliFileSafetyTest, public ::testing::WithParamInterface<InputCase> {};

// None of these can be told from a plain file by reading it: opening a FIFO without a writer
// blocks, the two devices never come to an end, and a socket cannot be opened by its path. The
// link case shows that what counts is the kind of file the link leads to.
const InputCase kInputs[] = {
    {"Fifo",
     [](const CliFileSafetyTest&, const fs::path& dir) {
       ::mkfifo((dir / "in.hop").c_str(), 0666);
       return std::string("in.hop");
     }},
    {"DevZero", [](const CliFileSafetyTest&, const fs::path&) { return std::string("/dev/zero"); }},
    {"LinkToDevUrandom",
     [](const CliFileSafetyTest&, const fs::path& dir) {
       ::symlink("/dev/urandom", (dir / "in.hop").c_str());
       return std::string("in.hop");
     }},
    {"Socket",
     [](const CliFileSafetyTest&, const fs::path& dir) {
       MakeSocket((dir / "in.hop").string());
       return std::string("in.hop");
     }},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// InputCase. Without it a failure would show the parameter as raw bytes.
void PrintTo(const InputCase& c, std::ostream* os) { *os << c.name; }

TEST_P(InputKindTest, IsRefusedAtOnceAsNotARegularFile) {
  const std::string input = GetParam().make(*this, m_dir);
  // Taken after make, which may itself have added in.hop. Equality after each run then shows that
  // neither out.bmp nor a temporary file appeared.
  const auto before = Listing(m_dir);
  for (const std::vector<std::string>& rest :
       {std::vector<std::string>{"--print"}, std::vector<std::string>{"out.bmp"}}) {
    std::vector<std::string> args = {input};
    args.insert(args.end(), rest.begin(), rest.end());
    RunOptions options;
    options.workDir = m_dir.string();
    options.timeoutMs = 5000;
    const RunResult r = ::Run(kProgram, args, options);
    ExpectRefusedBeforeTheRender(r, input, "not a regular file");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(Listing(m_dir), before);
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, InputKindTest, ::testing::ValuesIn(kInputs),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Output targets, for every format.

struct TargetCase {
  const char* name;
  // Makes the target "out" + extension in the folder; false: not here.
  std::function<bool(const fs::path& dir, const std::string& target)> make;
  const char* reason;  // nullptr: written
  // Root passes the permission checks of the kernel, so a case that rests on mode bits alone has
  // to run the program as an ordinary user to be refused, or to show that it copes.
  bool ordinaryUser;
};

struct TargetParam {
  TargetCase target;
  Format format;
};

void PrintTo(const TargetParam& p, std::ostream* os) {
  *os << p.target.name << " " << p.format.name;
}

class OutputTargetTest : public CliFileSafetyTest,
                         public ::testing::WithParamInterface<TargetParam> {};

TEST_P(OutputTargetTest, IsRefusedBeforeTheRenderOrWritten) {
  const TargetCase& c = GetParam().target;
  const Format& format = GetParam().format;
  const std::string target = std::string("out") + format.extension;
  // Making a device or giving a file away needs privileges the test may lack. That skips the case
  // and does not fail it.
  if (!c.make(m_dir, target)) GTEST_SKIP() << "cannot make this target here";
  // lstat and not stat, so that a link is recorded itself: a link replaced by a regular file would
  // show a new inode and mode, and a link loop has no end that stat could reach.
  struct stat before {};
  ::lstat(Path(target).c_str(), &before);
  const auto listing = Listing(m_dir);
  RunOptions options;
  options.ordinaryUser = c.ordinaryUser;
  const RunResult r = Render(format.args(target), options);
  if (c.reason == nullptr) {
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(LooksWritten(format, ReadBytes(Path(target))));
    // The target name was there before the run, so a successful write adds no name either; a
    // temporary file left over would.
    EXPECT_EQ(Listing(m_dir), listing) << "nothing left beside it";
    return;
  }
  ExpectRefusedBeforeTheRender(r, target, c.reason);
  struct stat after {};
  ::lstat(Path(target).c_str(), &after);
  // Mode and inode together show that the target is still the same object and was not replaced by
  // a new file under the old name.
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(Listing(m_dir), listing);
}

// The text of the link is stored as given and resolved from the folder the link is in, so "fifo"
// names a neighbour of the link. The target need not exist yet.
bool Link(const std::string& to, const fs::path& at) {
  return ::symlink(to.c_str(), at.c_str()) == 0;
}

const TargetCase kTargets[] = {
    {"Fifo",
     [](const fs::path& d, const std::string& t) { return ::mkfifo((d / t).c_str(), 0666) == 0; },
     "not a regular file", false},
    {"LinkToFifo",
     [](const fs::path& d, const std::string& t) {
       return ::mkfifo((d / "fifo").c_str(), 0666) == 0 && Link("fifo", d / t);
     },
     "not a regular file", false},
    // A device of the test's own (where the container allows one), never a
    // system one: a writer that got this wrong would replace it.
    {"LinkToADevice",
     [](const fs::path& d, const std::string& t) {
       return ::mknod((d / "null").c_str(), S_IFCHR | 0666, ::makedev(1, 3)) == 0 &&
              Link("null", d / t);
     },
     "not a regular file", false},
    {"Socket", [](const fs::path& d, const std::string& t) { return MakeSocket((d / t).string()); },
     "not a regular file", false},
    {"LinkLoop",
     [](const fs::path& d, const std::string& t) {
       // The target points to loop and loop points back to it, so following either goes round
       // until the system gives up with ELOOP, whose text is the expected reason.
       return Link("loop", d / t) && Link(t, d / "loop");
     },
     "Too many levels of symbolic links", false},
    {"ReadOnlyFile",
     [](const fs::path& d, const std::string& t) {
       WriteText(d / t, "old");
       return ::chmod((d / t).c_str(), 0444) == 0;
     },
     "Permission denied", true},
    // Root may write to any file, but not to one marked read-only.
    {"ReadOnlyFileOfAnotherUser",
     [](const fs::path& d, const std::string& t) {
       WriteText(d / t, "old");
       // chown comes last and succeeds only with privileges; otherwise the case is skipped. The
       // program then runs as the test's own user, for whom the mode of the file has to be looked
       // at, as the kernel would let root write.
       return ::chmod((d / t).c_str(), 0444) == 0 && ::chown((d / t).c_str(), 4242, 4242) == 0;
     },
     "Permission denied", false},
    {"LinkToAReadOnlyFolder",
     [](const fs::path& d, const std::string& t) {
       // The link sits in a writable folder, but the file it names does not exist and would have
       // to be created in the read-only one.
       return ::mkdir((d / "ro").c_str(), 0555) == 0 && Link("ro/new", d / t);
     },
     "Permission denied", true},
    {"WritableFileInAReadOnlyFolder",
     [](const fs::path& d, const std::string& t) {
       // The target is a link to it, so that the folder can be read-only.
       if (::mkdir((d / "ro").c_str(), 0777) != 0) return false;
       // The order matters: the file is made while the folder is still writable, and the folder is
       // closed only after that. With mode 0555 no temporary file can be made beside the file, so
       // the write has to go into the file itself.
       WriteText(d / "ro" / "file", "the old contents");
       return ::chmod((d / "ro" / "file").c_str(), 0666) == 0 &&
              ::chmod((d / "ro").c_str(), 0555) == 0 && Link("ro/file", d / t);
     },
     nullptr, true},
    {"OwnLinkToOwnFile",
     [](const fs::path& d, const std::string& t) {
       // The counterpart of the tests with a stranger's link: here the link belongs to the user
       // who runs the program, so it is followed.
       WriteText(d / "real", "old");
       return Link("real", d / t);
     },
     nullptr, false},
};

// Crosses the tables: 10 targets with 3 formats give 30 tests. A new row in either table is picked
// up without further changes.
std::vector<TargetParam> TargetParams() {
  std::vector<TargetParam> params;
  for (const TargetCase& t : kTargets) {
    for (const Format& f : kFormats) params.push_back({t, f});
  }
  return params;
}

INSTANTIATE_TEST_SUITE_P(Targets, OutputTargetTest, ::testing::ValuesIn(TargetParams()),
                         [](const auto& info) {
                           // Joins both names, such as "FifoBmp". GoogleTest wants names that are
                           // unique and made of letters, digits and underscores, so the name
                           // fields must keep to that.
                           return std::string(info.param.target.name) + info.param.format.name;
                         });

TEST_F(CliFileSafetyTest, WritableFileInAReadOnlyFolderIsRewrittenInPlace) {
  ASSERT_EQ(::mkdir(Path("ro").c_str(), 0777), 0);
  WriteText(Path("ro/out.bmp"), "the old contents");
  ASSERT_EQ(::chmod(Path("ro/out.bmp").c_str(), 0666), 0);
  ASSERT_EQ(::chmod(Path("ro").c_str(), 0555), 0);
  RunOptions options;
  options.ordinaryUser = true;
  const RunResult r = Render({"ro/out.bmp"}, options);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The first entry of kFormats is the BMP one, which matches the extension used here.
  EXPECT_TRUE(LooksWritten(kFormats[0], ReadBytes(Path("ro/out.bmp"))));
  EXPECT_EQ(Listing(Path("ro")), std::set<std::string>{"out.bmp"});
}

TEST_F(CliFileSafetyTest, StrangersLinkInASharedFolderIsNotFollowed) {
  if (::geteuid() != 0) GTEST_SKIP() << "links of other users can only be made by root";
  ASSERT_EQ(::mkdir(Path("shared").c_str(), 01777), 0);
  // The mode given to mkdir is cut down by the umask, so it has to be set again to make the folder
  // sticky and writable for everybody.
  ASSERT_EQ(::chmod(Path("shared").c_str(), 01777), 0);
  ASSERT_EQ(::chown(Path("shared").c_str(), 4242, 4242), 0);
  WriteText(Path("victim"), "their file");
  for (const Format& format : kFormats) {
    SCOPED_TRACE(format.name);
    const std::string link = std::string("shared/out") + format.extension;
    ASSERT_EQ(::symlink(Path("victim").c_str(), Path(link).c_str()), 0);
    // lchown changes the link itself, where chown would give away the victim. The link's owner
    // 4343 is neither root, who runs the program, nor 4242, who owns the folder.
    ASSERT_EQ(::lchown(Path(link).c_str(), 4343, 4343), 0);
    const RunResult r = Render(format.args(link));
    ExpectRefusedBeforeTheRender(
        r, link,
        "not following a symbolic link that another user owns in a shared folder: " + link);
    EXPECT_EQ(Text(Path("victim")), "their file");
  }
}

// A stranger's link to a folder, in a shared folder, anywhere in the path:
// a picture, a --save-hop file and a batch's --out-dir are all refused
// before the render, the link named, and nothing lands in the folder it
// points to.
TEST_F(CliFileSafetyTest, StrangersFolderLinkOnTheWayIsNotFollowed) {
  if (::geteuid() != 0) GTEST_SKIP() << "links of other users can only be made by root";
  ASSERT_EQ(::mkdir(Path("shared").c_str(), 01777), 0);
  ASSERT_EQ(::chmod(Path("shared").c_str(), 01777), 0);
  ASSERT_EQ(::chown(Path("shared").c_str(), 4242, 4242), 0);
  ASSERT_EQ(::mkdir(Path("victim").c_str(), 0755), 0);
  ASSERT_EQ(::symlink(Path("victim").c_str(), Path("shared/d").c_str()), 0);
  ASSERT_EQ(::lchown(Path("shared/d").c_str(), 4343, 4343), 0);
  const std::vector<std::uint8_t> hop = HopBytes(ParameterSet{});
  std::ofstream(Path("a.hop"), std::ios::binary)
      .write(reinterpret_cast<const char*>(hop.data()), static_cast<std::streamsize>(hop.size()));
  // Names only the link, while the start of the line names the whole target: shared/d/pic.png is
  // refused because of shared/d.
  const std::string refused =
      "not following a symbolic link that another user owns in a shared folder: shared/d";

  for (const Format& format : kFormats) {
    SCOPED_TRACE(format.name);
    const std::string target = std::string("shared/d/pic") + format.extension;
    ExpectRefusedBeforeTheRender(Render(format.args(target)), target, refused);
  }
  // The second folder does not exist beyond the link. Creating it would put new/deeper into
  // victim, which the last check of the test would find.
  for (const char* dir : {"shared/d", "shared/d/new/deeper"}) {
    SCOPED_TRACE(dir);
    for (const bool animate : {false, true}) {
      std::vector<std::string> args = {"--out-dir", dir, "a.hop"};
      if (animate) args = {"--animate", "--frames", "2", "--out-dir", dir, "a.hop", "a.hop"};
      RunOptions options;
      options.workDir = m_dir.string();
      options.timeoutMs = 10000;
      ExpectRefusedBeforeTheRender(::Run(kProgram, args, options), dir, refused);
    }
  }
  EXPECT_TRUE(Listing(Path("victim")).empty());
}

// A picture of a batch refused for a link: the line names the input, as
// every failure of a batch does, and the link.
TEST_F(CliFileSafetyTest, BatchNamesTheRefusedLink) {
  if (::geteuid() != 0) GTEST_SKIP() << "links of other users can only be made by root";
  ASSERT_EQ(::mkdir(Path("out").c_str(), 01777), 0);
  ASSERT_EQ(::chmod(Path("out").c_str(), 01777), 0);
  ASSERT_EQ(::chown(Path("out").c_str(), 4242, 4242), 0);
  WriteText(Path("victim"), "their file");
  // The batch names a picture after its input, a.hop becoming out/a.png, so the link has to have
  // just that name.
  ASSERT_EQ(::symlink(Path("victim").c_str(), Path("out/a.png").c_str()), 0);
  ASSERT_EQ(::lchown(Path("out/a.png").c_str(), 4343, 4343), 0);
  const std::vector<std::uint8_t> hop = HopBytes(ParameterSet{});
  std::ofstream(Path("a.hop"), std::ios::binary)
      .write(reinterpret_cast<const char*>(hop.data()), static_cast<std::streamsize>(hop.size()));
  RunOptions options;
  options.workDir = m_dir.string();
  options.timeoutMs = 10000;
  const RunResult r = ::Run(kProgram, {"--no-progress", "--out-dir", "out", "a.hop"}, options);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err,
            "plivet-render: a.hop: not following a symbolic link that another user owns in a "
            "shared folder: out/a.png\n");
  // Refused before the render: the progress line has no picture to count.
  const RunResult shown = ::Run(kProgram, {"--progress", "--out-dir", "out", "a.hop"}, options);
  EXPECT_NE(shown.err.find("(0 of 0 pictures)"), std::string::npos) << shown.err;
  EXPECT_EQ(Text(Path("victim")), "their file");
}

TEST_F(CliFileSafetyTest, NamesOfUpTo255BytesWorkInEveryFormat) {
  for (const Format& format : kFormats) {
    // The limit for one name is 255 bytes. 248 leaves seven bytes for anything added to make a
    // temporary name, and 255 leaves none.
    for (const std::size_t length : {std::size_t{248}, std::size_t{255}}) {
      SCOPED_TRACE(std::string(format.name) + " " + std::to_string(length));
      // Every extension here has four characters: 251 times n and ".bmp" make 255.
      const std::string name = std::string(length - 4, 'n') + format.extension;
      const RunResult r = Render(format.args(name));
      ASSERT_EQ(r.exitCode, 0) << r.err;
      EXPECT_TRUE(LooksWritten(format, ReadBytes(Path(name))));
      EXPECT_EQ(Listing(m_dir), std::set<std::string>{name});
      // Removed so that the next round's listing again holds a single name.
      fs::remove(Path(name));
    }
    // 253 and 4 make 257 bytes, two over the limit.
    const std::string tooLong = std::string(253, 'n') + format.extension;
    ExpectRefusedBeforeTheRender(Render(format.args(tooLong)), tooLong, "File name too long");
  }
}

// ---------------------------------------------------------------------------
// A signal while the picture is being written: the write stops, the old
// file stays and nothing is left beside it.

class SignalDuringWriteTest : public CliFileSafetyTest,
                              public ::testing::WithParamInterface<int> {};

TEST_P(SignalDuringWriteTest, EndsTheWriteAndKeepsTheOldFile) {
  WriteText(Path("out.png"), "the old file");
  // Few iterations, a large picture: the render ends at once and the PNG
  // encoder then runs for a good part of a second.
  Child child(
      kProgram,
      {"--defaults", "--set", "width=6000", "--set", "height=6000", "--progress", "out.png"},
      RunOptions{m_dir.string(), std::nullopt});
  // Waiting for 100% puts the signal after the render and into the encoding. Sent earlier, it
  // would test the render's own stop instead.
  ASSERT_TRUE(child.WaitForStderr("Rendering: 100%")) << "the render should finish";
  child.Signal(GetParam());
  const RunResult r = child.Finish(10000);
  EXPECT_FALSE(r.timedOut);
  // The child must catch the signal and exit by itself with status 1, not be killed by it.
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(r.err.ends_with("\nplivet-render: out.png: interrupted; nothing written\n")) << r.err;
  EXPECT_EQ(Listing(m_dir), std::set<std::string>{"out.png"});
  EXPECT_EQ(Text(Path("out.png")), "the old file");
}

// The texts of strsignal serve as test names, so a signal added here needs a text without spaces
// or punctuation.
INSTANTIATE_TEST_SUITE_P(Signals, SignalDuringWriteTest, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const auto& info) { return std::string(strsignal(info.param)); });

// A stop in the middle of a long PNG encode says one thing, the documented
// line: no word of a library's own. The child runs on one processor, so
// that a 16-bit picture of 6000 x 6000 encodes for about a second.
TEST_F(CliFileSafetyTest, AStopDuringAnEncodeSaysOnlyTheDocumentedLine) {
  cpu_set_t all;
  ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
  cpu_set_t one;
  CPU_ZERO(&one);
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &all)) {
      CPU_SET(cpu, &one);
      break;
    }
  }
  ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
  Child child(kProgram,
              {"--defaults", "--set", "width=6000", "--set", "height=6000", "--depth", "16",
               "--progress", "out.png"},
              RunOptions{m_dir.string(), std::nullopt});
  ASSERT_EQ(::sched_setaffinity(0, sizeof all, &all), 0);
  ASSERT_TRUE(child.WaitForStderr("Rendering: 100%")) << "the render should finish";
  child.Signal(SIGTERM);
  const RunResult r = child.Finish(10000);
  EXPECT_EQ(r.exitCode, 1);
  // The progress line, then the one line of the stop.
  const std::size_t end = r.err.rfind("Rendering: 100% (10,000 of 10,000)\n");
  ASSERT_NE(end, std::string::npos) << r.err;
  EXPECT_EQ(r.err.substr(end + std::strlen("Rendering: 100% (10,000 of 10,000)\n")),
            "plivet-render: out.png: interrupted; nothing written\n");
  EXPECT_EQ(Listing(m_dir), std::set<std::string>{});
}

}  // namespace
