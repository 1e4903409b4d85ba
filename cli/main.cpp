// plivet-render: loads a parameter file as File Open does, runs one pass as
// Render does, and writes the picture as Save BMP does (or as a PNG).

#include <csignal>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <QtGlobal>

#include <unistd.h>

#include "animationrunner.h"
#include "atomicfile.h"
#include "batchrunner.h"
#include "cplivetdoc.h"
#include "density.h"
#include "hopfile.h"
#include "inputfile.h"
#include "interruption.h"
#include "parameterfile.h"
#include "parametertext.h"
#include "plivetversion.h"
#include "pngfile.h"
#include "render.h"
#include "renderoptions.h"

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// A signal asks every phase (reading, rendering, writing) to stop at its
// next check; the writers then remove their temporary files.
extern "C" void OnInterrupt(int) { RequestInterruption(); }

void InstallSignalHandlers() {
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGHUP, &action, nullptr);
  // A file-size limit makes a write fail with EFBIG, which is reported like
  // any other failed write, instead of killing the program mid-file.
  std::signal(SIGXFSZ, SIG_IGN);
}

// Qt's own warnings (libpng's "Write Error" among them) would add lines to
// the one that reports a failure; the failure itself comes back as a result.
void DropQtMessage(QtMsgType, const QMessageLogContext&, const QString&) {}

int Fail(const std::string& file, const std::string& reason) {
  std::fprintf(stderr, "plivet-render: %s: %s\n", file.c_str(), reason.c_str());
  return kExitFailure;
}

int UsageError(const std::string& reason) {
  std::fprintf(stderr, "plivet-render: usage: %s; try 'plivet-render --help'\n", reason.c_str());
  return kExitUsage;
}

// The progress line: "Rendering: 42% (4,200,000 of 10,000,000)", redrawn
// in place whenever the percentage changes.
class ProgressLine {
 public:
  explicit ProgressLine(bool enabled) : m_enabled(enabled) {}

  void Show(std::int64_t done, std::int64_t total) {
    if (!m_enabled) return;
    const int percent = total > 0 ? static_cast<int>(done * 100 / total) : 100;
    if (percent == m_shown) return;
    m_shown = percent;
    std::fprintf(stderr, "\rRendering: %d%% (%s of %s)", percent, GroupThousands(done).c_str(),
                 GroupThousands(total).c_str());
    std::fflush(stderr);
  }

  void Finish(std::int64_t done, std::int64_t total) {
    if (!m_enabled) return;
    Show(done, total);
    std::fputc('\n', stderr);
    std::fflush(stderr);
  }

 private:
  bool m_enabled;
  int m_shown = -1;
};

// The PNG writer packs the pixel buffer in place: the last use of it.
bool WriteImage(CPlivetDoc& doc, const Options& options, std::string& error) {
  if (options.format == ImageFormat::Bmp) return doc.WriteBmp(options.output, error);
  return WritePng(doc.m_pixels, doc.m_width, doc.m_height, doc.GetParameterSet(), options.output,
                  error);
}

int Run(const Options& options) {
  CPlivetDoc doc;
  if (options.defaults) {
    doc.OnNewDocument();
  } else {
    // Only the fields: the picture-sized buffer is made below, when an
    // image is asked for.
    LoadedParameters loaded;
    ParameterFileError loadError;
    if (!LoadParameterFile(options.input, loaded, loadError)) {
      std::fprintf(stderr, "plivet-render: %s\n",
                   ParameterFileMessage(options.input, loadError).c_str());
      return kExitFailure;
    }
    doc.SetParameterSet(loaded.parameters);
  }

  ParameterSet p = doc.GetParameterSet();
  for (const FieldAssignment& assignment : options.assignments) Apply(assignment, p);
  {
    std::string exploreError;
    const std::string& source = options.defaults ? std::string("--defaults") : options.input;
    if (!ApplyExploreOptions(options.explore, p, exploreError, InterruptionRequested)) {
      return Fail(source, exploreError);
    }
  }
  doc.SetParameterSet(p);
  if (options.format != ImageFormat::None) {
    const std::string& source = options.defaults ? std::string("--defaults") : options.input;
    for (const std::string& warning : listing::UnknownNameWarnings(p)) {
      std::fprintf(stderr, "plivet-render: warning: %s: %s\n", source.c_str(), warning.c_str());
    }
  }

  if (options.print) {
    const std::string text = FormatParameterSet(p);
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() ||
        std::fflush(stdout) != 0) {
      return Fail("stdout", std::strerror(errno));
    }
  }

  // Everything that can be checked is checked before a long render.
  std::string error;
  if (options.format != ImageFormat::None && !CheckOutputTarget(options.output, error)) {
    return Fail(options.output, error);
  }
  if (options.saveHop && !CheckOutputTarget(*options.saveHop, error)) {
    return Fail(*options.saveHop, error);
  }

  OrbitReport report;
  if (options.format != ImageFormat::None) {
    const std::size_t count =
        static_cast<std::size_t>(doc.m_width) * static_cast<std::size_t>(doc.m_height);
    if (doc.m_pixels.size() != count) {
      try {
        doc.ReplacePixelBuffer(count);
      } catch (const std::bad_alloc&) {
        return Fail(options.output, "not enough memory for a picture of " +
                                        std::to_string(doc.m_width) + " x " +
                                        std::to_string(doc.m_height) + " pixels");
      }
    }
    if (InterruptionRequested()) return Fail(options.output, "interrupted; nothing written");

    ProgressLine progress(options.progress.value_or(::isatty(STDERR_FILENO) == 1));
    const std::int64_t total = PassIterations(p);
    progress.Show(0, total);
    RenderOutcome outcome;
    try {
      outcome = RenderWithReport(
          p, doc.m_pixels,
          [&](std::int64_t done, std::int64_t all) {
            if (InterruptionRequested()) return false;
            progress.Show(done, all);
            return true;
          },
          options.threads, options.explore.report ? &report : nullptr);
    } catch (const std::bad_alloc&) {
      progress.Finish(0, total);
      return Fail(options.output, "not enough memory for a density picture of " +
                                      std::to_string(doc.m_width) + " x " +
                                      std::to_string(doc.m_height) + " pixels at oversample " +
                                      std::to_string(p.m_oversample));
    }
    progress.Finish(outcome.iterations, total);
    if (outcome.stopped || InterruptionRequested())
      return Fail(options.output, "interrupted; nothing written");

    if (!WriteImage(doc, options, error)) return Fail(options.output, error);
  } else if (options.explore.report) {
    report = ReportOrbit(p, [](std::int64_t, std::int64_t) { return !InterruptionRequested(); });
    if (InterruptionRequested()) return Fail(options.input, "interrupted");
  }
  if (options.explore.report) {
    const std::string lines = ReportLines(report);
    if (std::fwrite(lines.data(), 1, lines.size(), stdout) != lines.size() ||
        std::fflush(stdout) != 0) {
      return Fail("stdout", std::strerror(errno));
    }
  }

  if (options.saveHop) {
    if (InterruptionRequested()) {
      return Fail(*options.saveHop, options.format == ImageFormat::None
                                        ? "interrupted; nothing written"
                                        : "interrupted after the image was written; not written");
    }
    const std::vector<std::uint8_t> bytes = HopBytes(p);
    const bool written = WriteFileAtomically(
        *options.saveHop,
        [&](std::FILE* file) {
          return std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
        },
        error);
    if (!written) return Fail(*options.saveHop, error);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  InstallSignalHandlers();
  qInstallMessageHandler(DropQtMessage);
  const std::vector<std::string> args(argv + 1, argv + argc);
  std::string error;
  const auto options = ParseCommandLine(args, error);
  if (!options) return UsageError(error);
  if (options->help) {
    std::fputs(UsageText().c_str(), stdout);
    return std::fflush(stdout) == 0 ? 0 : kExitFailure;
  }
  if (options->version) {
    std::printf("plivet-render %s\n", PLIVET_VERSION_LINE);
    return std::fflush(stdout) == 0 ? 0 : kExitFailure;
  }
  try {
    if (options->batch.outDir) {
      const auto interrupted = [] { return InterruptionRequested(); };
      return options->batch.animate ? RunAnimation(*options, interrupted)
                                    : RunBatch(*options, interrupted);
    }
    return Run(*options);
  } catch (const std::bad_alloc&) {
    // Any allocation the checks above did not meet: the writers have
    // already removed their temporary files on the way out.
    const std::string& file = options->batch.outDir                  ? *options->batch.outDir
                              : options->format != ImageFormat::None ? options->output
                              : options->saveHop                     ? *options->saveHop
                                                                     : options->input;
    return Fail(file, "not enough memory");
  }
}
