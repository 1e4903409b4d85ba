#include <cstdio>

#include "app/cplivetapp.h"
#include "engine/threadpool.h"
#include "formats/standardstreams.h"

namespace {
// The window system's own threads: Qt's reader of the display connection
// and the D-Bus connection of its accessibility bridge. Without them the
// first window never opens (Qt waits for the D-Bus thread for ever).
constexpr int kWindowThreads = 2;
}  // namespace

int main(int argc, char** argv) {
  OpenStandardDescriptors();
  if (ThreadsThatStartTogether(kWindowThreads) < kWindowThreads) {
    std::fprintf(stderr,
                 "plivet: cannot open the window: %s; it needs %d threads besides its own\n",
                 kNoThreadReason, kWindowThreads);
    return 1;
  }
  CPlivetApp app(argc, argv);
  return app.Run();
}
