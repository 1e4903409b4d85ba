// The install rules and the desktop's files as the desktop's own tools read
// them: every file in its place, the desktop entry, the AppStream metainfo,
// the manual pages, the MIME types with their magic, and the thumbnailer
// run as a file manager runs it. The build tree is installed once into a
// folder of the test's own; nothing is built.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QImage>
#include <QRegularExpression>
#include <QString>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/packaging/installedfiles.h"
#include "tests/support/files.h"
#include "tests/support/subprocess.h"

namespace fs = std::filesystem;

namespace {

const fs::path kBuildDir = PLIVET_BUILD_DIR;
const fs::path kSourceDir = PLIVET_SOURCE_DIR;

// A program of the system by its name, as the shell finds it; empty when
// it is not installed.
std::string Tool(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const fs::path candidate = fs::path(dir.empty() ? "." : dir) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return {};
}

// The Debian package of each tool the tests call (tools/setup-deps installs
// them).
const std::map<std::string, std::string> kToolPackages = {
    {"desktop-file-validate", "desktop-file-utils"},
    {"appstreamcli", "appstream"},
    {"man", "man-db"},
    {"update-mime-database", "shared-mime-info"},
    {"gio", "libglib2.0-bin"},
};

RunResult RunTool(const std::string& name, const std::vector<std::string>& args,
                  RunOptions options = {}) {
  const std::string program = Tool(name);
  if (program.empty()) {
    ADD_FAILURE() << name << " is not installed (Debian package " << kToolPackages.at(name)
                  << "; tools/setup-deps installs it)";
    return {};
  }
  return ::Run(program, args, options);
}

std::string Slurp(const fs::path& path) { return Text(path); }

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// "Key=value" of a desktop file's group.
std::map<std::string, std::string> DesktopGroup(const std::string& text, const std::string& group) {
  std::map<std::string, std::string> keys;
  bool inGroup = false;
  for (const std::string& line : Lines(text)) {
    if (line.starts_with("[")) {
      inGroup = line == "[" + group + "]";
    } else if (inGroup && line.find('=') != std::string::npos) {
      keys[line.substr(0, line.find('='))] = line.substr(line.find('=') + 1);
    }
  }
  return keys;
}

std::set<std::string> Split(const std::string& list, char separator) {
  std::set<std::string> items;
  std::istringstream in(list);
  for (std::string item; std::getline(in, item, separator);) {
    if (!item.empty()) items.insert(item);
  }
  return items;
}

class DesktopFilesTest : public ::testing::Test {
 protected:
  // The build tree installed under PREFIX/usr, as a package installs it.
  static void SetUpTestSuite() {
    std::string pattern = (fs::temp_directory_path() / "plivet-install-test.XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    s_root = pattern;
    const RunResult install = ::Run(
        PLIVET_CMAKE_COMMAND, {"--install", kBuildDir.string(), "--prefix", Prefix().string()});
    ASSERT_EQ(install.exitCode, 0) << install.out << install.err;
  }
  static void TearDownTestSuite() { fs::remove_all(s_root); }
  static fs::path Prefix() { return s_root / "usr"; }
  static fs::path Scratch(const std::string& name) {
    const fs::path dir = s_root / name;
    fs::create_directories(dir);
    return dir;
  }

  static fs::path s_root;
};

fs::path DesktopFilesTest::s_root;

// Every file of the list in its place, programs executable and data not;
// nothing outside the one layout of GNUInstallDirs.
TEST_F(DesktopFilesTest, InstallsEveryFileInItsPlace) {
  for (const InstalledFile& file : ExpectedInstalledFiles()) {
    SCOPED_TRACE(file.path);
    const fs::path path = Prefix() / file.path;
    ASSERT_TRUE(fs::is_regular_file(path));
    EXPECT_GT(fs::file_size(path), 0u);
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, file.executable ? 0755u : 0644u);
  }
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(s_root)) {
    if (!entry.is_regular_file()) continue;
    const std::string relative = fs::relative(entry.path(), Prefix()).string();
    EXPECT_TRUE(relative.starts_with("bin/") || relative.starts_with("share/") ||
                relative.starts_with("lib/"))
        << relative;
  }
  // The icon the desktop entry, the MIME types and the metainfo name.
  EXPECT_EQ(QImage(QString::fromStdString(
                       (Prefix() / "share/icons/hicolor/48x48/apps/plivet.png").string()))
                .size(),
            QSize(48, 48));
}

// desktop-file-validate finds nothing; one main category, so that menus
// list plivet once; "Open with" for plivet's own types and for PNGs.
TEST_F(DesktopFilesTest, DesktopEntryValidates) {
  const fs::path entry = Prefix() / "share/applications/plivet.desktop";
  const RunResult r = RunTool("desktop-file-validate", {entry.string()});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out + r.err, "");

  const auto keys = DesktopGroup(Slurp(entry), "Desktop Entry");
  const std::set<std::string> mainCategories = {
      "AudioVideo", "Audio",  "Video",   "Development", "Education", "Game",   "Graphics",
      "Network",    "Office", "Science", "Settings",    "System",    "Utility"};
  int main = 0;
  for (const std::string& category : Split(keys.at("Categories"), ';')) {
    main += mainCategories.count(category) ? 1 : 0;
  }
  EXPECT_EQ(main, 1) << keys.at("Categories");
  const std::set<std::string> types = Split(keys.at("MimeType"), ';');
  for (const char* type : {"application/x-plivet-hop", "text/x-plivet-listing", "image/png"}) {
    EXPECT_TRUE(types.count(type)) << type;
  }
  EXPECT_EQ(keys.at("Exec"), "plivet %f");
  EXPECT_EQ(keys.at("Icon"), "plivet");
}

// appstreamcli validate --pedantic, offline, passes with no hint but the
// one the program's desktop id gives: "plivet" is not a reverse domain name
// (the window reports itself as plivet.desktop; see docs/desktop.md).
TEST_F(DesktopFilesTest, MetainfoValidates) {
  const fs::path metainfo = Prefix() / "share/metainfo/plivet.metainfo.xml";
  const RunResult r =
      RunTool("appstreamcli", {"validate", "--pedantic", "--no-net",
                               "--override=cid-desktopapp-is-not-rdns=info", metainfo.string()});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  const QRegularExpression issue(QStringLiteral("^[EWIP]: "));
  for (const std::string& line : Lines(r.out + r.err)) {
    if (issue.match(QString::fromStdString(line)).hasMatch()) {
      EXPECT_NE(line.find("cid-desktopapp-is-not-rdns"), std::string::npos) << line;
    }
  }

  const std::string text = Slurp(metainfo);
  EXPECT_NE(text.find("<launchable type=\"desktop-id\">plivet.desktop</launchable>"),
            std::string::npos);
  EXPECT_NE(text.find("<release version=\"" PLIVET_VERSION "\""), std::string::npos);
  EXPECT_NE(text.find("<content_rating type=\"oars-1.1\"/>"), std::string::npos);
  // Every screenshot is a picture of the source tree, named by its path.
  const QRegularExpression image(
      QStringLiteral("<image[^>]*>https?://[^<]*/(docs/images/[^<]+)</image>"));
  int screenshots = 0;
  for (const QRegularExpressionMatch& m : image.globalMatch(QString::fromStdString(text))) {
    ++screenshots;
    const fs::path picture = kSourceDir / m.captured(1).toStdString();
    EXPECT_TRUE(fs::is_regular_file(picture)) << picture;
    EXPECT_FALSE(QImage(QString::fromStdString(picture.string())).isNull()) << picture;
  }
  EXPECT_GE(screenshots, 1);
}

// man --warnings finds nothing to say about either page.
TEST_F(DesktopFilesTest, ManPagesAreClean) {
  for (const char* page : {"plivet.1.gz", "plivet-render.1.gz"}) {
    SCOPED_TRACE(page);
    RunOptions options;
    options.environment = {"MANWIDTH=80", "LC_ALL=C.UTF-8"};
    const RunResult r = RunTool(
        "man", {"--warnings", "-l", (Prefix() / "share/man/man1" / page).string()}, options);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("NAME"), std::string::npos);
  }
}

// The pages name every option each program's --help names and every field
// --set takes, so that a new one cannot be left out.
TEST_F(DesktopFilesTest, ManPagesNameEveryOptionAndField) {
  struct Page {
    const char* program;
    const char* page;
  };
  for (const Page page : {Page{"plivet-render", "plivet-render.1"}, Page{"plivet", "plivet.1"}}) {
    SCOPED_TRACE(page.page);
    RunOptions options;
    options.environment = {"QT_QPA_PLATFORM=offscreen"};
    const RunResult help = ::Run((Prefix() / "bin" / page.program).string(), {"--help"}, options);
    ASSERT_EQ(help.exitCode, 0) << help.err;
    const std::string man = Slurp(kSourceDir / "packaging/man" / page.page);
    const QRegularExpression option(QStringLiteral("(^|[ ,])(--?[a-z][a-z-]*)"));
    std::set<std::string> named;
    for (const QRegularExpressionMatch& m : option.globalMatch(QString::fromStdString(help.out))) {
      named.insert(m.captured(2).toStdString());
    }
    EXPECT_GE(named.size(), 3u);
    for (const std::string& name : named) {
      // troff writes a hyphen as \-.
      std::string escaped;
      for (const char c : name) escaped += c == '-' ? std::string("\\-") : std::string(1, c);
      EXPECT_NE(man.find(escaped), std::string::npos) << name << " is not in " << page.page;
    }
  }
  const RunResult print =
      ::Run((Prefix() / "bin/plivet-render").string(), {"--defaults", "--print"});
  ASSERT_EQ(print.exitCode, 0);
  const std::string man = Slurp(kSourceDir / "packaging/man/plivet-render.1");
  const std::string fields = man.substr(man.find(".SH FIELDS"));
  for (const std::string& line : Lines(print.out)) {
    const std::string field = line.substr(0, line.find(' '));
    const QRegularExpression word(QStringLiteral("\\b%1\\b").arg(QString::fromStdString(field)));
    EXPECT_TRUE(word.match(QString::fromStdString(fields)).hasMatch())
        << "field " << field << " is not under FIELDS";
  }
}

// The MIME types, installed into a database of their own: a listing by its
// first line and a .hop file without its extension by its content, with
// every plot mode, and nothing else taken for them.
TEST_F(DesktopFilesTest, MimeTypesRecogniseFilesByContent) {
  const fs::path data = Scratch("mime-data");
  fs::create_directories(data / "mime/packages");
  fs::copy_file(Prefix() / "share/mime/packages/plivet.xml", data / "mime/packages/plivet.xml",
                fs::copy_options::overwrite_existing);
  const RunResult update = RunTool("update-mime-database", {(data / "mime").string()});
  ASSERT_EQ(update.exitCode, 0) << update.err;

  const fs::path files = Scratch("mime-files");
  const std::string render = (Prefix() / "bin/plivet-render").string();
  std::map<std::string, std::string> expected;
  int n = 0;
  for (const char* mode : {"Overwrite (Simple)", "Overwrite (Gradient)", "Blend (Simple)",
                           "Blend (Gradient)", "Density (Simple)", "Density (Gradient)"}) {
    const std::string name = "picture" + std::to_string(n++);
    ASSERT_EQ(::Run(render, {"--defaults", "--set", std::string("plotMode=") + mode, "--set",
                             "width=16384", "--save-hop", (files / name).string()})
                  .exitCode,
              0);
    expected[name] = "application/x-plivet-hop";
  }
  const RunResult listing = ::Run(render, {"--defaults", "--set", "palette=viridis", "--print"});
  ASSERT_EQ(listing.exitCode, 0);
  WriteText(files / "listing", listing.out);
  expected["listing"] = "text/x-plivet-listing";
  WriteText(files / "bom-listing", "\xEF\xBB\xBF" + listing.out);
  expected["bom-listing"] = "text/x-plivet-listing";
  fs::copy_file(files / "picture0", files / "named.hop");
  expected["named.hop"] = "application/x-plivet-hop";
  // Not plivet's: text of another program, and bytes that only look like a
  // .hop file's start.
  WriteText(files / "notes", "width = 800\nsome notes\n");
  expected["notes"] = "text/plain";
  Bytes lookalike = ReadBytes(files / "picture0");
  lookalike[3] = 0x7F;  // a width of more than 16384
  WriteBytes(files / "lookalike", lookalike);
  expected["lookalike"] = "application/octet-stream";

  RunOptions options;
  options.environment = {"XDG_DATA_HOME=" + data.string(), "XDG_DATA_DIRS=/usr/share",
                         "GIO_USE_VFS=local"};
  for (const auto& [name, type] : expected) {
    SCOPED_TRACE(name);
    const RunResult r =
        RunTool("gio", {"info", "-a", "standard::content-type", (files / name).string()}, options);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("standard::content-type: " + type + "\n"), std::string::npos) << r.out;
  }
}

// The thumbnailer as a file manager runs it: its Exec line with %s, %i and
// %o replaced, the program found on the PATH, gives a PNG of the picture's
// shape fitted into the size asked for.
TEST_F(DesktopFilesTest, ThumbnailerWritesAPngOfTheSizeAskedFor) {
  const auto keys =
      DesktopGroup(Slurp(Prefix() / "share/thumbnailers/plivet.thumbnailer"), "Thumbnailer Entry");
  const std::set<std::string> types = Split(keys.at("MimeType"), ';');
  EXPECT_TRUE(types.count("application/x-plivet-hop"));
  EXPECT_EQ(keys.at("TryExec"), "plivet-render");

  const fs::path dir = Scratch("thumbnails with spaces");
  const std::string render = (Prefix() / "bin/plivet-render").string();
  struct Case {
    std::vector<std::string> set;
    int size;
    QSize expected;
  };
  const Case cases[] = {
      {{"width=800", "height=600"}, 128, QSize(128, 96)},
      {{"width=600", "height=900", "plotMode=Density (Gradient)", "orbits=64",
        "iterations=2000000000"},
       256,
       QSize(171, 256)},
      {{"width=100", "height=60"}, 256, QSize(100, 60)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    std::vector<std::string> make = {"--defaults"};
    for (const std::string& s : c.set) make.insert(make.end(), {"--set", s});
    make.insert(make.end(), {"--save-hop", (dir / "my picture").string()});
    ASSERT_EQ(::Run(render, make).exitCode, 0);
    fs::remove(dir / "thumbnail.png");

    std::vector<std::string> argv;
    std::istringstream words(keys.at("Exec"));
    for (std::string word; words >> word;) {
      if (word == "%s") word = std::to_string(c.size);
      if (word == "%i") word = (dir / "my picture").string();
      if (word == "%o") word = (dir / "thumbnail.png").string();
      argv.push_back(word);
    }
    ASSERT_FALSE(argv.empty());
    RunOptions options;
    options.environment = {"PATH=" + (Prefix() / "bin").string()};
    const RunResult r = ::Run((Prefix() / "bin" / argv[0]).string(),
                              std::vector<std::string>(argv.begin() + 1, argv.end()), options);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const QImage thumbnail(QString::fromStdString((dir / "thumbnail.png").string()), "PNG");
    ASSERT_FALSE(thumbnail.isNull());
    EXPECT_EQ(thumbnail.size(), c.expected);
  }
}

}  // namespace
