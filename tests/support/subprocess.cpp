/*
 * Starts a program with fork and execve, feeds its stdin and gathers what it writes to pipes or
 * pseudo-terminals. The constructor prepares descriptors, argv and envp before the fork; the child
 * then wires them up, restricts itself and execs. Bytes move in Pump alone, which WaitForStderr
 * and Finish call until their deadline, so output read by either adds up in m_result. Finish reaps
 * the child and sets m_pid to -1, after which Signal and the destructor leave the pid alone.
 */
#include "tests/support/subprocess.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

extern char** environ;

namespace {

// Setting the caller's variable to -1 makes a second call harmless and marks the stream as ended
// for Pump and Finish.
void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

Child::Child(const std::string& program, const std::vector<std::string>& args,
             const RunOptions& options) {
  int out[2];
  int err[2];
  int in[2] = {-1, -1};
  // With O_CLOEXEC the originals close at execve, while the dup2 copies on 0 to 2 stay. Otherwise
  // the child would hold the writing end of its own stdin and never read an end of file.
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0 ||
      (options.input && ::pipe2(in, O_CLOEXEC) != 0)) {
    throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
  }
  // A pseudo-terminal in place of a pipe: the master for this side, the
  // other end for the child.
  const auto terminal = [](int ends[2]) {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
      throw std::runtime_error(std::string("pty: ") + std::strerror(errno));
    }
    // Same order as pipe2: index 0 is read here and index 1 goes to the child.
    ends[0] = master;
    ends[1] = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (ends[1] < 0) throw std::runtime_error(std::string("pty: ") + std::strerror(errno));
  };
  if (options.stderrTerminal) {
    ::close(err[0]);
    ::close(err[1]);
    terminal(err);
  }
  if (options.stdoutTerminal) {
    ::close(out[0]);
    ::close(out[1]);
    terminal(out);
  }
  int keyboard[2] = {-1, -1};
  if (options.stdinTerminal) terminal(keyboard);
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry(*e);
    if (entry.starts_with("DISPLAY=") || entry.starts_with("WAYLAND_DISPLAY=") ||
        entry.starts_with("QT_QPA_PLATFORM=")) {
      continue;
    }
    env.emplace_back(entry);
  }
  // Added after the filter, so a test can still hand the child one of the names dropped above.
  env.insert(env.end(), options.environment.begin(), options.environment.end());
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  // A stop signal sent to a child that is to ignore it at first waits,
  // blocked, until it is ignored.
  sigset_t stopSignals;
  sigset_t oldMask;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGHUP);
  if (options.stopSignalsIgnoredAtStart) ::sigprocmask(SIG_BLOCK, &stopSignals, &oldMask);
  // A child that ends without reading all of its input must not end the
  // test with SIGPIPE; the child itself gets the default action back.
  if (options.input) std::signal(SIGPIPE, SIG_IGN);
  m_pid = ::fork();
  // The parent unblocks at once, even after a failed fork; the child waits until it has set
  // SIG_IGN.
  if (m_pid != 0 && options.stopSignalsIgnoredAtStart)
    ::sigprocmask(SIG_SETMASK, &oldMask, nullptr);
  if (m_pid < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
  if (m_pid == 0) {
    const int devNull = ::open("/dev/null", O_RDONLY);
    ::dup2(options.input ? in[0] : options.stdinTerminal ? keyboard[1] : devNull, 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    // _exit skips the exit handlers and buffered output copied from the test. Since the directory
    // changes before execve, a relative program path is looked up from workDir.
    if (!options.workDir.empty() && ::chdir(options.workDir.c_str()) != 0) ::_exit(127);
    if (options.fileSizeLimit) {
      const rlimit limit{static_cast<rlim_t>(*options.fileSizeLimit),
                         static_cast<rlim_t>(*options.fileSizeLimit)};
      ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (options.addressSpaceLimit) {
      const rlimit limit{static_cast<rlim_t>(*options.addressSpaceLimit),
                         static_cast<rlim_t>(*options.addressSpaceLimit)};
      ::setrlimit(RLIMIT_AS, &limit);
    }
    // Groups and gid go first, because setuid gives up the right to change them.
    if (options.ordinaryUser && ::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)) {
      ::_exit(126);
    }
    if (options.processLimit) {
      const rlimit limit{static_cast<rlim_t>(*options.processLimit),
                         static_cast<rlim_t>(*options.processLimit)};
      // One user id for each test process, below nobody's and within the
      // 65,536 ids a container maps; exit status 126 when it cannot be had.
      const uid_t own = 40000 + static_cast<uid_t>(::getppid() % 20000);
      if (::geteuid() != 0 || ::setrlimit(RLIMIT_NPROC, &limit) != 0 ||
          ::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(own) != 0) {
        ::_exit(126);
      }
    }
    for (const int fd : options.closedDescriptors) ::close(fd);
    // The child starts with default signal handling, as from a shell.
    const auto stopAction = options.stopSignalsIgnoredAtStart ? SIG_IGN : SIG_DFL;
    // Default and ignored actions survive execve, handlers do not. Setting SIG_IGN also discards a
    // signal that is pending while blocked, so the unblocking below delivers nothing.
    std::signal(SIGINT, stopAction);
    std::signal(SIGTERM, stopAction);
    std::signal(SIGHUP, stopAction);
    if (options.stopSignalsIgnoredAtStart) ::sigprocmask(SIG_SETMASK, &oldMask, nullptr);
    std::signal(SIGXFSZ, SIG_DFL);
    std::signal(SIGPIPE, SIG_DFL);
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  // The parent's copies of the child's ends are closed by now; while one stayed open, reading
  // would never reach the end.
  m_out = out[0];
  m_err = err[0];
  if (options.stdoutReaderGone) CloseFd(m_out);
  if (options.stdinTerminal) {
    ::close(keyboard[1]);
    m_terminal = keyboard[0];
  }
  if (options.input) {
    ::close(in[0]);
    m_in = in[1];
    m_input = *options.input;
    // Written as the child reads, beside its output, so that neither waits
    // for the other.
    ::fcntl(m_in, F_SETFL, ::fcntl(m_in, F_GETFL) | O_NONBLOCK);
    if (m_input.empty()) CloseFd(m_in);
  }
}

Child::~Child() {
  // A pid of -1 must not reach kill, which would signal every process it may.
  if (m_pid > 0) {
    ::kill(m_pid, SIGKILL);
    ::waitpid(m_pid, nullptr, 0);
  }
  CloseFd(m_in);
  CloseFd(m_terminal);
  CloseFd(m_out);
  CloseFd(m_err);
}

// One round of poll: each ready descriptor gets a single read or write. False means nothing is
// open, the time ran out or poll failed; an interrupted poll counts as true so that callers try
// again.
bool Child::Pump(int timeoutMs) {
  pollfd fds[3];
  nfds_t count = 0;
  if (m_out >= 0) fds[count++] = {m_out, POLLIN, 0};
  if (m_err >= 0) fds[count++] = {m_err, POLLIN, 0};
  if (m_in >= 0) fds[count++] = {m_in, POLLOUT, 0};
  if (count == 0) return false;
  const int ready = ::poll(fds, count, timeoutMs);
  if (ready <= 0) return ready < 0 && errno == EINTR;
  for (nfds_t i = 0; i < count; ++i) {
    // Not a test for POLLIN: a closed other end may show as POLLHUP alone, and the read below must
    // run to notice it.
    if (fds[i].revents == 0) continue;
    if (fds[i].fd == m_in) {
      // The child may stop reading (and close its stdin) at any time.
      const ssize_t sent =
          (fds[i].revents & POLLOUT) != 0
              ? ::write(m_in, m_input.data() + m_inputSent, m_input.size() - m_inputSent)
              : -1;
      // The pipe may take a part: of 100000 bytes 65536 may go now and 34464 in a later round.
      if (sent > 0) m_inputSent += static_cast<std::size_t>(sent);
      // A full pipe (EAGAIN) is tried again later. Closing after the last byte gives the child its
      // end of file.
      if ((sent < 0 && errno != EAGAIN) || m_inputSent == m_input.size()) CloseFd(m_in);
      continue;
    }
    char buffer[4096];
    const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
    const bool isOut = fds[i].fd == m_out;
    // A pipe ends with 0, a pseudo-terminal master on Linux with the error EIO.
    if (got <= 0) {
      CloseFd(isOut ? m_out : m_err);
    } else {
      (isOut ? m_result.out : m_result.err).append(buffer, static_cast<std::size_t>(got));
    }
  }
  return true;
}

bool Child::WaitForStderr(std::string_view text, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // Searches the whole stderr so far, so text split over two reads is found, and text that came
  // before the call counts.
  while (m_result.err.find(text) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0 || m_err < 0) return false;
    if (!Pump(static_cast<int>(left))) return m_result.err.find(text) != std::string::npos;
  }
  return true;
}

void Child::Signal(int sig) {
  if (m_pid > 0) ::kill(m_pid, sig);
}

RunResult Child::Finish(int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (m_out >= 0 || m_err >= 0 || m_in >= 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) {
      m_result.timedOut = true;
      ::kill(m_pid, SIGKILL);
      break;
    }
    Pump(static_cast<int>(left));
  }
  int status = 0;
  rusage usage{};
  ::wait4(m_pid, &status, 0, &usage);
  m_result.maxResidentKb = usage.ru_maxrss;
  m_pid = -1;
  CloseFd(m_out);
  CloseFd(m_err);
  if (WIFEXITED(status)) m_result.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) m_result.signal = WTERMSIG(status);
  return m_result;
}

RunResult Run(const std::string& program, const std::vector<std::string>& args,
              const RunOptions& options) {
  Child child(program, args, options);
  // The constructor does not look at timeoutMs; Finish gets it here.
  return child.Finish(options.timeoutMs);
}

const std::string& ProgramAnyUserCanRun(const std::string& program) {
  namespace fs = std::filesystem;
  static const std::string path = [&program] {
    std::string pattern = (fs::temp_directory_path() / "plivet-render-copy.XXXXXX").string();
    // mkdtemp writes the real name over the Xs in pattern and makes the folder with mode 0700,
    // hence the chmod to let other users in.
    if (::mkdtemp(pattern.data()) == nullptr) return program;
    ::chmod(pattern.c_str(), 0755);
    const fs::path copy = fs::path(pattern) / fs::path(program).filename();
    std::error_code ec;
    fs::copy_file(program, copy, ec);
    if (ec) return program;
    ::chmod(copy.c_str(), 0755);
    // Static, so it is destroyed at the test's normal exit; forked children leave through _exit or
    // execve and do not remove the folder.
    static const struct Remove {
      fs::path dir;
      ~Remove() {
        std::error_code ignored;
        fs::remove_all(dir, ignored);
      }
    } remove{pattern};
    return copy.string();
  }();
  return path;
}
