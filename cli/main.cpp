// plivet-render: loads a parameter file as File Open does, runs one pass as
// Render does, and writes the picture as Save BMP does (or as a PNG).

#include <unistd.h>

#include <QtGlobal>
#include <csignal>
#include <cstdio>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "cli/animationrunner.h"
#include "cli/batchrunner.h"
#include "cli/mergeshards.h"
#include "cli/renderoptions.h"
#include "cli/renderoutputs.h"
#include "cli/thumbnail.h"
#include "engine/density.h"
#include "engine/memorybudget.h"
#include "engine/orbitreport.h"
#include "engine/picture.h"
#include "engine/render.h"
#include "fileio/picturefile.h"
#include "fileio/picturejobs.h"
#include "formats/atomicfile.h"
#include "formats/countsfile.h"
#include "formats/inputfile.h"
#include "formats/interruption.h"
#include "formats/parameterfile.h"
#include "formats/parametertext.h"
#include "formats/standardstreams.h"
#include "plivetversion.h"

namespace {

using rendercli::Fail;
using rendercli::kExitFailure;
using rendercli::kExitUsage;
using rendercli::RefuseOutputNamedTwice;
using rendercli::ReserveMemory;
using rendercli::SaveHop;
using rendercli::UsageError;
using rendercli::WriteDensityOutputs;
using rendercli::WriteText;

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
  // A reader of stdout that went away (`plivet-render in.hop - | head -c 1`)
  // makes the write fail with EPIPE, reported as a failure, instead of
  // ending the program silently.
  std::signal(SIGPIPE, SIG_IGN);
  // A file-size limit makes a write fail with EFBIG, which is reported like
  // any other failed write, instead of killing the program mid-file.
  std::signal(SIGXFSZ, SIG_IGN);
}

// Qt's own warnings (libpng's "Write Error" among them) would add lines to
// the one that reports a failure; the failure itself comes back as a result.
void DropQtMessage(QtMsgType, const QMessageLogContext&, const QString&) {}

// The progress line: "Rendering: 42% (4,200,000 of 10,000,000)", redrawn
// in place whenever the percentage changes.
class ProgressLine {
 public:
  explicit ProgressLine(bool enabled, const char* label = "Rendering")
      : m_enabled(enabled), m_label(label) {}

  void Show(std::int64_t done, std::int64_t total) {
    if (!m_enabled) return;
    const int percent = total > 0 ? static_cast<int>(done * 100 / total) : 100;
    if (percent == m_shown) return;
    m_shown = percent;
    std::fprintf(stderr, "\r%s: %d%% (%s of %s)", m_label, percent, GroupThousands(done).c_str(),
                 GroupThousands(total).c_str());
    std::fflush(stderr);
  }

  // The line as it ends; only its first call draws it.
  void Finish(std::int64_t done, std::int64_t total) {
    if (!m_enabled || m_finished) return;
    m_finished = true;
    Show(done, total);
    std::fputc('\n', stderr);
    std::fflush(stderr);
  }

 private:
  bool m_enabled;
  const char* m_label;
  int m_shown = -1;
  bool m_finished = false;
};

// --merge OUTPUT SHARD...: the shards summed and written as one pass of
// their document would have written it.
int RunMerge(const Options& options) {
  std::string error;
  for (const std::string* target : {&options.output, options.counts ? &*options.counts : nullptr,
                                    options.saveHop ? &*options.saveHop : nullptr}) {
    if (target != nullptr && !CheckOutputTarget(*target, error)) return Fail(*target, error);
  }
  if (const int refused = RefuseOutputNamedTwice(options)) return refused;
  // The grid and whatever its outputs take, asked for before the grid is
  // made, by the document of the first shard (every shard must have it).
  MemoryReservation memory;
  if (counts::Shard first; counts::ReadShard(options.shards.front(), first, error)) {
    const int status =
        ReserveMemory(first.parameters, options.threads, options.output, memory, options.depth);
    if (status != 0) return status;
  }
  ProgressLine progress(options.progress.value_or(::isatty(STDERR_FILENO) == 1), "Merging");
  const auto total = static_cast<std::int64_t>(options.shards.size());
  progress.Show(0, total);
  ParameterSet p;
  DensityGrid grid;
  MergeFailure failure;
  bool merged = false;
  try {
    merged = MergeShards(
        options.shards, p, grid, [&](int done, int) { progress.Show(done, total); }, failure,
        options.threads);
  } catch (const std::bad_alloc&) {
    progress.Finish(0, total);
    return Fail(options.output, DensityMemoryMessage(p));
  }
  progress.Finish(merged ? total : 0, total);
  if (InterruptionRequested() || (!merged && failure.reason == "interrupted")) {
    return Fail(options.output, "interrupted; nothing written");
  }
  if (!merged) return Fail(failure.file, failure.reason);

  if (options.print) {
    if (const int status = WriteText(FormatParameterSet(p)); status != 0) return status;
  }
  if (const int status = WriteDensityOutputs(options, p, grid, {}); status != 0) {
    return status;
  }
  return options.saveHop ? SaveHop(options, p, true) : 0;
}

// The document: the parameters of File New for --defaults, else only the
// fields of the input file (the picture-sized buffer is made when an image
// is asked for). "-" is the standard input, told apart by its content as a
// file is.
int LoadDocument(const Options& options, ParameterSet& p) {
  if (options.defaults) return 0;
  LoadedParameters loaded;
  ParameterFileError loadError;
  bool read = false;
  if (options.input == kStandardStream) {
    std::vector<std::uint8_t> bytes;
    read = ReadParameterStandardInput(bytes, loadError.reason) &&
           ParseParameterFile(options.input, bytes, loaded, loadError);
  } else {
    read = LoadParameterFile(options.input, loaded, loadError);
  }
  if (!read) {
    std::fprintf(stderr, "plivet-render: %s\n",
                 ParameterFileMessage(InputName(options.input), loadError).c_str());
    return kExitFailure;
  }
  p = loaded.parameters;
  return 0;
}

// The name the document's failures are reported under.
std::string SourceName(const Options& options) {
  return options.defaults ? std::string("--defaults") : InputName(options.input);
}

// Counts are kept of a density pass: for --counts, a .npy or a shard, and
// for a picture toned at 16 bits.
bool KeepsCounts(const Options& options, const ParameterSet& p) {
  return options.counts.has_value() || options.format == ImageFormat::Npy ||
         options.format == ImageFormat::Npz || (options.depth == 16 && PlotModeOf(p).keepsCounts);
}

// Refuses counts of a plot mode that keeps none, and orbits past the
// document's last.
int CheckCountsRequest(const Options& options, const ParameterSet& p, const std::string& source,
                       bool keepCounts, const OrbitRange& range) {
  if (keepCounts && !PlotModeOf(p).keepsCounts) {
    std::fprintf(stderr, "plivet-render: %s: the plot mode %s keeps no counts; %s needs %s\n",
                 source.c_str(), QuoteString(p.m_plotMode).c_str(),
                 options.counts ? "--counts" : "a .npy or .npz OUTPUT",
                 CountingPlotModeNames().c_str());
    return kExitUsage;
  }
  if (keepCounts && range.last > DensityOrbitCount(p)) {
    std::fprintf(stderr,
                 "plivet-render: %s: --orbit-range %d:%d goes past the %d orbits of the "
                 "document\n",
                 source.c_str(), range.first, range.last, DensityOrbitCount(p));
    return kExitUsage;
  }
  return 0;
}

// Every output's target, checked before a long render.
int CheckOutputTargets(const Options& options) {
  std::string error;
  if (options.format != ImageFormat::None && !CheckOutputTarget(options.output, error)) {
    return Fail(options.output, error);
  }
  if (options.counts && !CheckOutputTarget(*options.counts, error)) {
    return Fail(*options.counts, error);
  }
  if (options.saveHop && !CheckOutputTarget(*options.saveHop, error)) {
    return Fail(*options.saveHop, error);
  }
  return RefuseOutputNamedTwice(options);
}

// A density pass that keeps its counts in a grid, written by the outputs
// that tone or write the counts, as a merge's are.
int RenderCounts(const Options& options, const ParameterSet& p, const OrbitRange& range) {
  if (InterruptionRequested()) {
    return Fail(options.format != ImageFormat::None ? options.output : *options.counts,
                "interrupted; nothing written");
  }
  const std::string& target =
      options.format != ImageFormat::None ? options.output : *options.counts;
  ProgressLine progress(options.progress.value_or(::isatty(STDERR_FILENO) == 1));
  const std::int64_t total = std::int64_t{std::max(p.m_iterations, 0)} * (range.last - range.first);
  progress.Show(0, total);
  MemoryReservation memory;
  if (const int status = ReserveMemory(p, options.threads, target, memory, options.depth);
      status != 0) {
    return status;
  }
  OrbitReport report;
  DensityGrid grid;
  PictureRender how;
  how.progress = [&](std::int64_t done, std::int64_t all) {
    if (InterruptionRequested()) return false;
    progress.Show(done, all);
    return true;
  };
  how.densityThreads = options.threads;
  how.report = options.explore.report ? &report : nullptr;
  how.counts = &grid;
  how.orbits = range;
  how.tone = false;
  RenderOutcome outcome;
  try {
    outcome = RenderPicture(p, kFirstFormula, {}, how);
  } catch (const std::bad_alloc&) {
    progress.Finish(0, total);
    return Fail(target, DensityMemoryMessage(p));
  }
  progress.Finish(outcome.iterations, total);
  if (outcome.stopped || InterruptionRequested())
    return Fail(target, "interrupted; nothing written");
  if (const int status = WriteDensityOutputs(options, p, grid, range); status != 0) {
    return status;
  }
  if (options.explore.report) {
    if (const int status = WriteText(ReportLines(report)); status != 0) return status;
  }
  return options.saveHop ? SaveHop(options, p, true) : 0;
}

// The picture rendered and written, with the memory it takes asked for
// before any of it is. A thumbnail leaves `p` at its own size.
int RenderImage(const Options& options, ParameterSet& p,
                const std::optional<ThumbnailPlan>& thumbnail, OrbitReport& report) {
  ProgressLine progress(options.progress.value_or(::isatty(STDERR_FILENO) == 1));
  const std::int64_t total = PassIterations(p);
  PictureFileRender how;
  how.format = options.format == ImageFormat::Bmp ? PictureFormat::Bmp : PictureFormat::Png;
  how.bitsPerChannel = options.depth;
  how.densityThreads = options.threads;
  how.interrupted = InterruptionRequested;
  how.report = options.explore.report ? &report : nullptr;
  how.progress = [&](std::int64_t done, std::int64_t all) {
    if (InterruptionRequested()) return false;
    progress.Show(done, all);
    return true;
  };
  how.started = [&] { progress.Show(0, total); };
  how.beforeWrite = [&](const RenderOutcome& outcome, PixelBuffer& pixels, ParameterSet& written) {
    progress.Finish(outcome.iterations, total);
    if (!thumbnail) return;
    ShrinkThumbnail(pixels, written, *thumbnail);
    p = written;
  };
  const PictureFileResult result = RenderPictureFile(p, options.output, how);
  if (result.status == PictureFileStatus::kDone) return 0;
  if (result.passRan) progress.Finish(result.outcome.iterations, total);
  return Fail(options.output, result.status == PictureFileStatus::kStopped
                                  ? "interrupted; nothing written"
                                  : result.message);
}

int Run(const Options& options) {
  if (options.merge) return RunMerge(options);
  ParameterSet p;
  if (const int status = LoadDocument(options, p); status != 0) return status;

  for (const FieldAssignment& assignment : options.assignments) Apply(assignment, p);
  const std::string source = SourceName(options);
  {
    std::string exploreError;
    if (!ApplyExploreOptions(options.explore, p, exploreError, InterruptionRequested)) {
      return Fail(source, exploreError);
    }
  }
  std::optional<ThumbnailPlan> thumbnail;
  if (options.thumbnail) thumbnail = FitThumbnail(p, *options.thumbnail);
  const bool keepCounts = KeepsCounts(options, p);
  const OrbitRange range = options.orbitRange.value_or(OrbitRange{0, DensityOrbitCount(p)});
  if (const int status = CheckCountsRequest(options, p, source, keepCounts, range); status != 0) {
    return status;
  }
  if (options.format != ImageFormat::None || options.counts) {
    for (const std::string& warning : listing::UnknownNameWarnings(p)) {
      std::fprintf(stderr, "plivet-render: warning: %s: %s\n", source.c_str(), warning.c_str());
    }
  }

  if (options.print) {
    if (const int status = WriteText(FormatParameterSet(p)); status != 0) return status;
  }
  if (const int refused = CheckOutputTargets(options)) return refused;
  if (keepCounts) return RenderCounts(options, p, range);

  OrbitReport report;
  if (options.format != ImageFormat::None) {
    if (const int status = RenderImage(options, p, thumbnail, report); status != 0) return status;
  } else if (options.explore.report) {
    report = ReportOrbit(p, [](std::int64_t, std::int64_t) { return !InterruptionRequested(); });
    if (InterruptionRequested()) {
      return Fail(source, "interrupted");
    }
  }
  if (options.explore.report) {
    if (const int status = WriteText(ReportLines(report)); status != 0) return status;
  }

  return options.saveHop ? SaveHop(options, p, options.format != ImageFormat::None) : 0;
}

}  // namespace

int main(int argc, char** argv) {
  OpenStandardDescriptors();
  ReturnLargeBlocksWhenFreed();
  InstallSignalHandlers();
  NameStandardOutputDash();
  qInstallMessageHandler(DropQtMessage);
  const std::vector<std::string> args(argv + 1, argv + argc);
  std::string error;
  auto options = ParseCommandLine(args, error);
  if (!options) return UsageError(error);
  if (options->help) {
    std::fputs(UsageText().c_str(), stdout);
    return std::fflush(stdout) == 0 ? 0 : kExitFailure;
  }
  if (options->version) {
    std::printf("plivet-render %s\n", PLIVET_VERSION_LINE);
    return std::fflush(stdout) == 0 ? 0 : kExitFailure;
  }
  if (std::string file; !ReadPaletteOptions(*options, file, error)) return Fail(file, error);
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
                                                                     : InputName(options->input);
    return Fail(file, "not enough memory");
  }
}
