// Runs a program as a child process with its output captured.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

struct RunResult {
  int exitCode = -1;  // -1 when the child did not exit normally
  int signal = 0;     // the signal that ended it, if one did
  bool timedOut = false;
  long maxResidentKb = 0;  // the child's peak resident memory (ru_maxrss)
  std::string out;
  std::string err;
};

struct RunOptions {
  std::string workDir;                       // empty: the test's own
  std::optional<long long> fileSizeLimit;    // RLIMIT_FSIZE in bytes
  bool stderrTerminal = false;               // stderr is a pseudo-terminal, not a pipe
  bool stdinTerminal = false;                // stdin is a pseudo-terminal no one types into
  bool stdoutTerminal = false;               // stdout is a pseudo-terminal, not a pipe
  // Runs as an ordinary user: a child of root becomes nobody (65534), since
  // root may write to any file.
  bool ordinaryUser = false;
  // RLIMIT_NPROC, which counts the threads of every process of a user: a
  // child of root runs as a user id of its own that no other process has,
  // so that only its own threads count. Needs root; the child exits with
  // status 126 when the limit or the user id cannot be had.
  std::optional<long long> processLimit{};
  // Descriptors the child starts without, as a shell's `2>&-` leaves them.
  // Closing stdout or stderr loses what the child writes there.
  std::vector<int> closedDescriptors{};
  // SIGINT, SIGTERM and SIGHUP ignored at the start (not the default
  // action), so that one sent before the program has set its handlers is
  // lost instead of killing it.
  bool stopSignalsIgnoredAtStart = false;
  int timeoutMs = 20000;                     // Run's limit before the child is killed
  std::vector<std::string> environment{};    // more "NAME=value" entries for the child
  std::optional<long long> addressSpaceLimit{};  // RLIMIT_AS in bytes, as prlimit --as sets it
  // The child's stdin: a pipe that these bytes are written into, then
  // closed (instead of /dev/null).
  std::optional<std::string> input{};
  // stdout is a pipe whose reading end is closed at once, as when the
  // reader of a shell pipeline has gone: the child's writes there fail
  // (EPIPE, or SIGPIPE where it keeps the default action).
  bool stdoutReaderGone = false;
};

// The child runs with stdin from /dev/null, stdout and stderr into pipes,
// and an environment without DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM,
// so nothing it does can reach a display.
class Child {
 public:
  Child(const std::string& program, const std::vector<std::string>& args,
        const RunOptions& options = {});
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // Reads until stderr holds `text`; false if the child closed stderr (or
  // `timeoutMs` passed) first.
  bool WaitForStderr(std::string_view text, int timeoutMs = 10000);
  void Signal(int sig);
  // Reads the rest of the output and waits for the child; one that has not
  // finished within `timeoutMs` is killed and reported as timed out.
  RunResult Finish(int timeoutMs = 20000);

 private:
  bool Pump(int timeoutMs);
  pid_t m_pid = -1;
  int m_in = -1;  // the writing end of the child's stdin, while input is left
  int m_terminal = -1;  // the master of a terminal on stdin, held open until the end
  std::string m_input;
  std::size_t m_inputSent = 0;
  int m_out = -1;
  int m_err = -1;
  RunResult m_result;
};

RunResult Run(const std::string& program, const std::vector<std::string>& args,
              const RunOptions& options = {});

// `program` as another user id can run it: the build tree may sit where
// only root may look (CI clones into root's home), so a copy goes into a
// folder of its own under the temporary directory, removed at exit. The
// first program asked for is the one copied; `program` itself if the copy
// cannot be made.
const std::string& ProgramAnyUserCanRun(const std::string& program);
