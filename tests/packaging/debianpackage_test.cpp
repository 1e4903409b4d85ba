// cpack -G DEB from the build tree: the package of the files the build
// installs, its dependencies computed from the binaries. Only the package
// step runs; the tree is not built again.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/packaging/installedfiles.h"
#include "tests/support/folderfixture.h"
#include "tests/support/subprocess.h"

namespace fs = std::filesystem;

namespace {

const std::string kDpkgDeb = "/usr/bin/dpkg-deb";

class DebianPackageTest : public FolderFixture {
 protected:
  DebianPackageTest() : FolderFixture("plivet-deb-test") {}

  // A control field of the package.
  std::string Field(const std::string& deb, const std::string& name) const {
    const RunResult r = ::Run(kDpkgDeb, {"--field", deb, name});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::string value = r.out;
    while (!value.empty() && value.back() == '\n') value.pop_back();
    return value;
  }
};

TEST_F(DebianPackageTest, PackagesTheInstalledFilesWithComputedDependencies) {
  ASSERT_EQ(::access(kDpkgDeb.c_str(), X_OK), 0) << "dpkg-deb is not installed (Debian's dpkg)";
  RunOptions options;
  options.workDir = PLIVET_BUILD_DIR;
  options.timeoutMs = 120000;
  const RunResult cpack = ::Run(PLIVET_CPACK_COMMAND, {"-G", "DEB", "-B", m_dir.string()}, options);
  ASSERT_EQ(cpack.exitCode, 0) << cpack.out << cpack.err;
  const RunResult arch = ::Run("/usr/bin/dpkg", {"--print-architecture"});
  ASSERT_EQ(arch.exitCode, 0);
  const std::string architecture = arch.out.substr(0, arch.out.find('\n'));
  const std::string deb = Path("plivet_" PLIVET_VERSION "_" + architecture + ".deb");
  ASSERT_TRUE(fs::is_regular_file(deb)) << cpack.out;

  EXPECT_EQ(Field(deb, "Package"), "plivet");
  EXPECT_EQ(Field(deb, "Version"), PLIVET_VERSION);
  EXPECT_EQ(Field(deb, "Architecture"), architecture);
  EXPECT_EQ(Field(deb, "Section"), "graphics");
  EXPECT_FALSE(Field(deb, "Maintainer").empty());
  // dpkg-shlibdeps' list: Qt's libraries and the C and C++ runtimes.
  const std::string depends = Field(deb, "Depends");
  for (const char* library :
       {"libqt6core6", "libqt6gui6", "libqt6widgets6", "libc6", "libstdc++6"}) {
    EXPECT_NE(depends.find(library), std::string::npos) << depends;
  }
  const std::string description = Field(deb, "Description");
  EXPECT_TRUE(description.starts_with("draw orbit attractors of the Hopalong family\n "))
      << description;

  // Every installed file under /usr, and nothing outside it.
  const RunResult contents = ::Run(kDpkgDeb, {"--contents", deb});
  ASSERT_EQ(contents.exitCode, 0) << contents.err;
  std::set<std::string> files;
  bool python = false;
  std::istringstream lines(contents.out);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line[0] == 'd') continue;
    const std::string path = line.substr(line.find("./"));
    EXPECT_TRUE(path.starts_with("./usr/")) << path;
    files.insert(path);
    // Readable by all, written by root alone; programs executable.
    const std::string mode = line.substr(0, 10);
    if (path.starts_with("./usr/bin/")) {
      EXPECT_EQ(mode, "-rwxr-xr-x") << path;
    } else {
      EXPECT_TRUE(mode == "-rw-r--r--" || mode == "-rwxr-xr-x") << mode << " " << path;
    }
    python = python || path.find("/dist-packages/") != std::string::npos;
  }
  for (const InstalledFile& file : ExpectedInstalledFiles()) {
    EXPECT_TRUE(files.count("./usr/" + file.path)) << file.path;
  }
  // A module for Python in the package brings in what it imports.
  if (python) {
    EXPECT_NE(Field(deb, "Recommends").find("python3-numpy"), std::string::npos);
  }
}

}  // namespace
