// The window under a limit on processes, with too few threads for the window
// system: the program ends with a message rather than wait for ever.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/subprocess.h"

namespace {

const std::string kProgram = PLIVET_PATH;

TEST(ThreadLimitTest, TooFewThreadsForTheWindowEndWithAMessage) {
  for (const long long limit : {1, 2}) {
    SCOPED_TRACE("at most " + std::to_string(limit) + " threads");
    RunOptions options;
    options.processLimit = limit;
    options.environment = {"QT_QPA_PLATFORM=offscreen"};
    options.timeoutMs = 10000;
    const RunResult r = ::Run(ProgramAnyUserCanRun(kProgram), {}, options);
    if (r.exitCode == 126 && r.err.empty()) {
      GTEST_SKIP() << "cannot run the program as a user of its own here";
    }
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err,
              "plivet: cannot open the window: the system would not start another thread (too "
              "many processes or threads are running); it needs 2 threads besides its own\n");
  }
}

}  // namespace
