// Parameter files: the text listing written and read back, a PNG with its
// parameters written, and the loader reading the parameters of a PNG; and
// the frames of an animation: what a run of a billion frames does before
// its first frame, and small frames written side by side.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "document/animationkeys.h"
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
  RenderView view;
  RenderAttractor(p, pixels, view);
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
