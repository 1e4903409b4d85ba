// Parameter files: the text listing written and read back, a PNG with its
// parameters written (and the standard density picture's, alone and as the
// whole plivet-render command), and the loader reading the parameters of a
// PNG; and
// the frames of an animation: what a run of a billion frames does before
// its first frame, and small frames written side by side.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "document/animationkeys.h"
#include "engine/picture.h"
#include "engine/render.h"
#include "engine/threadpool.h"
#include "fileio/picturejobs.h"
#include "formats/parameterfile.h"
#include "formats/parametertext.h"
#include "formats/pngfile.h"

namespace {

ParameterSet Picture(int side) {
  ParameterSet p;
  p.m_width = side;
  p.m_height = side;
  p.m_iterations = 2'000'000;
  p.m_plotMode = "Blend (Gradient)";
  p.m_a = -0.55;
  p.m_b = 0.8;
  p.m_c = 0.1;
  p.m_top = 12;
  p.m_bottom = -12;
  p.m_left = -16;
  p.m_right = 16;
  return p;
}

PixelBuffer Rendered(const ParameterSet& p) {
  PixelBuffer pixels(static_cast<std::size_t>(p.m_width) * static_cast<std::size_t>(p.m_height));
  RenderAttractor(p, kFirstFormula, pixels);
  return pixels;
}

std::string TempPath(const char* name) {
  return (std::filesystem::temp_directory_path() / name).string();
}

void BM_ListingWrite(benchmark::State& state) {
  const ParameterSet p = Picture(800);
  for (auto _ : state) benchmark::DoNotOptimize(listing::FormatParameterSet(p));
}
BENCHMARK(BM_ListingWrite)->Unit(benchmark::kMicrosecond);

void BM_ListingRead(benchmark::State& state) {
  const std::string text = listing::FormatParameterSet(Picture(800));
  for (auto _ : state) {
    ParameterSet p;
    std::string error;
    benchmark::DoNotOptimize(listing::ParseParameterText(text, p, error));
  }
}
BENCHMARK(BM_ListingRead)->Unit(benchmark::kMicrosecond);

// Export PNG of a rendered picture, side x side, to a file: packing, encoding,
// the text chunks and the atomic write.
void BM_WritePng(benchmark::State& state) {
  const ParameterSet p = Picture(static_cast<int>(state.range(0)));
  const PixelBuffer pixels = Rendered(p);
  const std::string path = TempPath("plivet-bench-write.png");
  for (auto _ : state) {
    PixelBuffer copy = pixels;  // the writer packs its buffer in place
    std::string error;
    if (!WritePng(copy, p.m_width, p.m_height, p, path, error)) state.SkipWithError(error.c_str());
  }
  std::remove(path.c_str());
}
BENCHMARK(BM_WritePng)->Arg(800)->Arg(2000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The standard density picture: formula 1 at 1920 x 1080, oversample 2,
// 8 orbits a thread of 1,000,000 steps, as the listing of plivet-render's
// benchmark below gives it.
ParameterSet StandardDensity() {
  ParameterSet p;
  p.m_formula = "Hopalong Formula 1";
  p.m_plotMode = std::string(kPlotDensitySimple);
  p.m_a = 0.1;
  p.m_b = 1.8;
  p.m_c = 0.1;
  p.m_initialX = 0.1;
  p.m_initialY = -0.05;
  p.m_iterations = 1'000'000;
  p.m_top = 20;
  p.m_bottom = -20;
  p.m_left = -20.0 * 1920 / 1080;
  p.m_right = 20.0 * 1920 / 1080;
  p.m_width = 1920;
  p.m_height = 1080;
  p.m_oversample = 2;
  p.m_orbits = 8 * UsableProcessors();
  return p;
}

// The PNG of the standard density picture, 8 or 16 bits (range(0)), its
// bands deflated on range(1) threads (0: all).
void BM_WriteStandardPng(benchmark::State& state) {
  const ParameterSet p = StandardDensity();
  PixelBuffer pixels(static_cast<std::size_t>(p.m_width) * static_cast<std::size_t>(p.m_height));
  RenderPicture(p, kFirstFormula, pixels);
  const std::vector<Rgb16> deep = WidenTo16(pixels);
  const std::string path = TempPath("plivet-bench-standard.png");
  const PngSplit split{0, static_cast<int>(state.range(1))};
  for (auto _ : state) {
    std::string error;
    const bool written = state.range(0) == 16
                             ? WritePng16(deep, p.m_width, p.m_height, p, path, error, split)
                             : WritePng(pixels, p.m_width, p.m_height, p, path, error, split);
    if (!written) state.SkipWithError(error.c_str());
  }
  state.counters["file_bytes"] = static_cast<double>(std::filesystem::file_size(path));
  std::remove(path.c_str());
}
BENCHMARK(BM_WriteStandardPng)
    ->ArgsProduct({{8, 16}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The whole command, plivet-render writing the standard density picture as
// PNG: range(0) 0 is this build's, 1 the program PLIVET_BENCH_BASELINE_RENDER
// names (skipped without it). Run with
// --benchmark_enable_random_interleaving=true to set the two side by side.
void BM_RenderStandardPngCommand(benchmark::State& state) {
  const char* baseline = std::getenv("PLIVET_BENCH_BASELINE_RENDER");
  if (state.range(0) == 1 && baseline == nullptr) {
    state.SkipWithError("PLIVET_BENCH_BASELINE_RENDER names no program");
    return;
  }
  const std::string program = state.range(0) == 1 ? baseline : PLIVET_RENDER_PATH;
  const std::string listingPath = TempPath("plivet-bench-standard.txt");
  const std::string output = TempPath("plivet-bench-standard-command.png");
  std::FILE* file = std::fopen(listingPath.c_str(), "w");
  const std::string text = listing::FormatParameterSet(StandardDensity());
  std::fwrite(text.data(), 1, text.size(), file);
  std::fclose(file);
  for (auto _ : state) {
    const pid_t child = ::fork();
    if (child == 0) {
      ::execl(program.c_str(), program.c_str(), "--no-progress", listingPath.c_str(),
              output.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("plivet-render failed");
      break;
    }
  }
  std::remove(output.c_str());
  std::remove(listingPath.c_str());
}
BENCHMARK(BM_RenderStandardPngCommand)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);

// File Open of a plivet PNG: the file is read and its chunks walked to the
// listing; the picture is not decoded.
void BM_LoadPng(benchmark::State& state) {
  const ParameterSet p = Picture(static_cast<int>(state.range(0)));
  PixelBuffer pixels = Rendered(p);
  const std::string path = TempPath("plivet-bench-load.png");
  std::string error;
  if (!WritePng(pixels, p.m_width, p.m_height, p, path, error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  state.counters["file_bytes"] = static_cast<double>(std::filesystem::file_size(path));
  for (auto _ : state) {
    LoadedParameters loaded;
    ParameterFileError failure;
    if (!LoadParameterFile(path, loaded, failure)) state.SkipWithError(failure.reason.c_str());
  }
  std::remove(path.c_str());
}
BENCHMARK(BM_LoadPng)->Arg(800)->Arg(2000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// Keys 10 and 20 iterations apart over a billion frames.
FramePlan BillionFrames(const std::string& folder) {
  ParameterSet a = Picture(16);
  a.m_iterations = 10;
  ParameterSet b = a;
  b.m_a = 0.9;
  b.m_iterations = 20;
  return FramePlan({a, b}, 1'000'000'000, Ease::Smooth, folder, "png");
}

// The progress total of a billion frames, counted before the first frame.
void BM_BillionFrameIterations(benchmark::State& state) {
  const FramePlan plan = BillionFrames("out");
  for (auto _ : state) benchmark::DoNotOptimize(plan.Iterations(0, plan.Frames(), {}));
}
BENCHMARK(BM_BillionFrameIterations)->Unit(benchmark::kMicrosecond);

// The check of a billion frame files in an empty folder.
void BM_BillionFrameCheck(benchmark::State& state) {
  const std::string folder = TempPath("plivet-bench-frames-check");
  std::filesystem::create_directories(folder);
  const FramePlan plan = BillionFrames(folder);
  for (auto _ : state) {
    FrameRefusal refusal;
    if (CheckFrameTargets(plan, 0, plan.Frames(), {}, {}, refusal) != FrameCheck::Fine) {
      state.SkipWithError("the frames were refused");
      break;
    }
  }
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_BillionFrameCheck)->Unit(benchmark::kMicrosecond);

// The first range(0) frames of a billion, 16 x 16 pixels, written as PNGs
// by one job per processor: frames a second, and the peak resident memory
// of the process so far (it stays flat however long the run).
void BM_SmallFrames(benchmark::State& state) {
  const std::string folder = TempPath("plivet-bench-small-frames");
  std::filesystem::create_directories(folder);
  const FramePlan plan = BillionFrames(folder);
  PictureJobSettings settings;
  settings.jobs = UsableProcessors();
  const auto frames = static_cast<std::int64_t>(state.range(0));
  for (auto _ : state) {
    const PictureJobsOutcome outcome =
        RunPictureJobs(FrameJobs(plan, 0, frames, *plan.Iterations(0, frames, {})), settings);
    if (outcome.written != static_cast<std::size_t>(frames)) {
      state.SkipWithError("frames were not written");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  struct rusage usage {};
  ::getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_SmallFrames)->Arg(5000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

BENCHMARK_MAIN();
