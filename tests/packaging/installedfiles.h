// What an installation of plivet holds, relative to its prefix: the tests
// of the install rules and of the Debian package check the same list.
#pragma once

#include <sstream>
#include <string>
#include <vector>

struct InstalledFile {
  std::string path;
  bool executable = false;
};

inline std::vector<InstalledFile> ExpectedInstalledFiles() {
  std::vector<InstalledFile> files = {
      {"bin/plivet", true},
      {"bin/plivet-render", true},
      {"share/applications/plivet.desktop"},
      {"share/icons/hicolor/16x16/apps/plivet.png"},
      {"share/icons/hicolor/32x32/apps/plivet.png"},
      {"share/icons/hicolor/48x48/apps/plivet.png"},
      {"share/icons/hicolor/256x256/apps/plivet.png"},
      {"share/icons/hicolor/scalable/apps/plivet.svg"},
      {"share/mime/packages/plivet.xml"},
      {"share/metainfo/plivet.metainfo.xml"},
      {"share/man/man1/plivet.1.gz"},
      {"share/man/man1/plivet-render.1.gz"},
      {"share/thumbnailers/plivet.thumbnailer"},
  };
  // The example listings, as the build names them.
  std::istringstream examples(PLIVET_EXAMPLES_LIST);
  for (std::string name; std::getline(examples, name, ',');) {
    files.push_back({"share/plivet/examples/" + name});
  }
  return files;
}
