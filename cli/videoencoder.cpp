#include "cli/videoencoder.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <thread>
#include <vector>

#include "cli/renderoptions.h"
#include "formats/atomicfile.h"

extern char** environ;

std::optional<std::string> FindOnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  const std::string dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = dirs.find(':', start);
    std::string dir =
        dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // An empty entry in PATH means the current folder, so "/usr/bin::/bin" also looks in "."
    // between the two. A PATH that is set but empty gives one such entry, while an unset PATH uses
    // the default list above.
    if (dir.empty()) dir.assign(1, '.');
    const std::string candidate = dir + "/" + program;
    struct stat info {};
    // A folder usually has its execute bit set as well, so the regular-file test keeps a folder of
    // the program's name from being taken for it.
    if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    if (end == std::string::npos) return std::nullopt;
    start = end + 1;
  }
}

std::string FfmpegMissingText() {
  return "ffmpeg is not installed, so no video can be made; install it (on Debian or Ubuntu: "
         "sudo apt install ffmpeg) or leave out --video";
}

namespace {

// ffmpeg reads "%d" in an input name as the frame number and "NAME:" at the
// start of any name as a protocol; "file:" and "%%" keep every other name
// as it is.
std::string FramePattern(const std::string& dir, const std::string& extension) {
  std::string escaped;
  for (const char ch : dir) {
    escaped += ch;
    // Only the folder part is doubled: "out/50%" becomes "file:out/50%%/frame-%05d.png", where the
    // last "%" still stands for the frame number.
    if (ch == '%') escaped += '%';
  }
  if (!escaped.empty() && !escaped.ends_with('/')) escaped += '/';
  return "file:" + escaped + "frame-%05d." + extension;
}

// The hidden name of ffmpeg's temporary file beside `output`,
// ".NAME.plivet-XXXXXX.EXT", with the extension kept, so that ffmpeg picks
// the container the user asked for, and NAME shortened when the whole
// would not fit the folder's limit; nothing when even the extension does
// not fit.
std::optional<std::string> TemporaryPattern(const std::string& output, std::string& error) {
  const std::filesystem::path target(output);
  const std::string extension = target.extension().string();
  std::filesystem::path dir = target.parent_path();
  if (dir.empty()) dir = ".";
  const long max = ::pathconf(dir.c_str(), _PC_NAME_MAX);
  // pathconf gives -1 both for an error, such as a missing folder, and for no limit; NAME_MAX
  // stands in for either.
  const std::size_t room = max > 0 ? static_cast<std::size_t>(max) : NAME_MAX;
  constexpr std::string_view kMark = ".plivet-XXXXXX";
  // The leading dot, one letter of NAME at least, the mark and the extension.
  if (1 + 1 + kMark.size() + extension.size() > room) {
    error = std::strerror(ENAMETOOLONG);
    return std::nullopt;
  }
  std::string stem = target.stem().string();
  // The check above leaves room for at least one byte here, so the unsigned subtraction cannot
  // wrap. With a limit of 255 and ".mp4", NAME may keep 255 - 1 - 14 - 4 = 236 bytes.
  stem.resize(std::min(stem.size(), room - 1 - kMark.size() - extension.size()));
  // Built by appending: GCC 12 warns falsely (-Wrestrict) on "." + name.
  std::string hidden(1, '.');
  hidden += stem;
  hidden += kMark;
  hidden += extension;
  return (dir / hidden).string();
}

// A new, empty file named by TemporaryPattern.
std::optional<std::string> TemporaryBeside(const std::string& output, std::string& error) {
  std::optional<std::string> name = TemporaryPattern(output, error);
  if (!name) return std::nullopt;
  const std::size_t extension = std::filesystem::path(output).extension().string().size();
  // mkstemps replaces the six X's in place and needs the length of what follows them, so this must
  // be the same extension that TemporaryPattern appended. The file is created here to claim the
  // name; ffmpeg opens it again by that name.
  const int fd = ::mkstemps(name->data(), static_cast<int>(extension));
  if (fd < 0) {
    error = std::strerror(errno);
    return std::nullopt;
  }
  ::close(fd);
  return name;
}

}  // namespace

bool CheckVideoTarget(const std::string& output, std::string& error) {
  // ffmpeg picks the container by the name, and the video is copied whole.
  if (IsStandardOutput(output)) {
    error = "a video is written to a file (such as sweep.mp4), not to stdout";
    return false;
  }
  return CheckOutputTarget(output, error) && TemporaryPattern(output, error);
}

namespace {

// ffmpeg's arguments: the frames of `job` encoded as H.264 into `temporary`.
std::vector<std::string> FfmpegArguments(const VideoJob& job, const std::string& temporary) {
  return {job.ffmpeg,
          "-nostdin",
          "-hide_banner",
          "-loglevel",
          "error",
          "-y",
          "-framerate",
          FormatDouble(job.fps),
          "-start_number",
          "0",
          "-f",
          "image2",
          "-i",
          FramePattern(job.framesDir, job.extension),
          "-frames:v",
          std::to_string(job.frames),
          "-vf",
          "pad=ceil(iw/2)*2:ceil(ih/2)*2",
          "-c:v",
          "libx264",
          "-pix_fmt",
          "yuv420p",
          "file:" + temporary};
}

// Starts ffmpeg with `args`, its input and output /dev/null; 0, or the
// error number of posix_spawn.
int SpawnFfmpeg(const std::string& ffmpeg, const std::vector<std::string>& args, pid_t& pid) {
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  // plivet-render ignores SIGPIPE; ffmpeg starts with it as from a shell.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  const int spawned =
      posix_spawn(&pid, ffmpeg.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return spawned;
}

// Waits for ffmpeg to end, ending it with SIGTERM once `interrupted` says
// so (`stopped`); its wait status, or -1 when it cannot be waited for.
int WaitForFfmpeg(pid_t pid, const std::function<bool()>& interrupted, bool& stopped) {
  int status = 0;
  stopped = false;
  for (;;) {
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) return status;
    if (done < 0 && errno != EINTR) return -1;
    if (!stopped && interrupted()) {
      ::kill(pid, SIGTERM);
      stopped = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// The encoded video at `temporary` copied into `output`, as every file is
// written.
bool CopyEncoded(const std::string& temporary, const std::string& output, std::string& error) {
  std::FILE* encoded = std::fopen(temporary.c_str(), "rbe");
  if (encoded == nullptr) {
    error = std::strerror(errno);
    return false;
  }
  const bool written = WriteFileAtomically(
      output,
      [&](std::FILE* file) {
        char chunk[1 << 16];
        for (;;) {
          const std::size_t got = std::fread(chunk, 1, sizeof chunk, encoded);
          if (got > 0 && std::fwrite(chunk, 1, got, file) != got) return false;
          if (got < sizeof chunk) return std::ferror(encoded) == 0;
        }
      },
      error);
  std::fclose(encoded);
  return written;
}

}  // namespace

bool EncodeVideo(const VideoJob& job, const std::function<bool()>& interrupted,
                 std::string& error) {
  const auto temporary = TemporaryBeside(job.output, error);
  if (!temporary) return false;
  pid_t pid = -1;
  if (const int spawned = SpawnFfmpeg(job.ffmpeg, FfmpegArguments(job, *temporary), pid);
      spawned != 0) {
    ::unlink(temporary->c_str());
    error = "cannot run ffmpeg: " + std::string(std::strerror(spawned));
    return false;
  }
  bool stopped = false;
  const int status = WaitForFfmpeg(pid, interrupted, stopped);
  if (stopped || interrupted()) {
    ::unlink(temporary->c_str());
    error = "interrupted; no video written";
    return false;
  }
  if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    ::unlink(temporary->c_str());
    error = WIFEXITED(status) ? "ffmpeg failed (exit status " +
                                    std::to_string(WEXITSTATUS(status)) + "); no video written"
                              : "ffmpeg ended abnormally; no video written";
    return false;
  }
  const bool written = CopyEncoded(*temporary, job.output, error);
  ::unlink(temporary->c_str());
  return written;
}
