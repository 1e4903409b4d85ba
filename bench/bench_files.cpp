// Parameter files: the text listing written and read back, a PNG with its
// parameters written, and the loader reading the parameters of a PNG.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "parameterfile.h"
#include "parametertext.h"
#include "pngfile.h"
#include "render.h"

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
  RenderAttractor(p, pixels, nullptr, view);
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

BENCHMARK_MAIN();
