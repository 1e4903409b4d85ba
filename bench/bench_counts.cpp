// Counts as files: a shard written, and the merge of 15 shards of a
// 1920 x 1080 picture at oversample 2 in both density modes, beside the bare
// reading of the same files (the bound a merge cannot beat); and the pass of
// a shard's orbits beside the whole pass. The files are
// in the page cache after the first run, as on a machine that has just
// received them; from disk, the disk's rate bounds all three.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/mergeshards.h"
#include "formats/countsfile.h"
#include "tests/support/gridcounts.h"

namespace {

constexpr int kShards = 15;

ParameterSet Poster(bool gradient) {
  ParameterSet p;
  p.m_width = 1920;
  p.m_height = 1080;
  p.m_oversample = 2;
  p.m_orbits = 64;
  p.m_iterations = 1'000'000'000;
  p.m_plotMode = gradient ? "Density (Gradient)" : "Density (Simple)";
  return p;
}

// Counts as a long pass leaves them: most cells hit, a few very often.
DensityGrid Counts(const ParameterSet& p) {
  DensityGrid grid;
  grid.Reset(p);
  std::uint64_t z = 1;
  for (int fy = 0; fy < p.m_height * p.m_oversample; ++fy) {
    for (int fx = 0; fx < p.m_width * p.m_oversample; ++fx) {
      z = z * 6364136223846793005u + 1442695040888963407u;
      SetCellHits(grid, fx, fy, (z >> 33) % 3 == 0 ? 0 : (z >> 40) % 400);
    }
  }
  for (int y = 0; y < p.m_height; ++y) {
    for (int x = 0; x < p.m_width; ++x) {
      const std::uint64_t n = grid.PixelHits(x, y);
      SetColourSums(grid, x, y, 100 * n, 50 * n, 200 * n);
    }
  }
  return grid;
}

// The 15 shards of the mode, written once.
const std::vector<std::string>& Shards(bool gradient) {
  static std::vector<std::string> files[2];
  std::vector<std::string>& names = files[gradient ? 1 : 0];
  if (!names.empty()) return names;
  const ParameterSet p = Poster(gradient);
  const DensityGrid grid = Counts(p);
  const auto dir = std::filesystem::temp_directory_path() / "plivet-bench-shards";
  std::filesystem::create_directories(dir);
  for (int i = 0; i < kShards; ++i) {
    std::string leaf = gradient ? "g" : "s";
    leaf += std::to_string(i);
    leaf += ".npz";
    const std::string name = (dir / leaf).string();
    std::FILE* file = std::fopen(name.c_str(), "wb");
    counts::WriteShard(file, grid, p, {i * 64 / kShards, (i + 1) * 64 / kShards});
    std::fclose(file);
    names.push_back(name);
  }
  return names;
}

std::int64_t Bytes(const std::vector<std::string>& names) {
  std::int64_t bytes = 0;
  for (const std::string& name : names) {
    bytes += static_cast<std::int64_t>(std::filesystem::file_size(name));
  }
  return bytes;
}

void BM_MergeShards(benchmark::State& state) {
  const bool gradient = state.range(0) != 0;
  const std::vector<std::string>& names = Shards(gradient);
  for (auto _ : state) {
    ParameterSet p;
    DensityGrid grid;
    MergeFailure failure;
    if (!MergeShards(names, p, grid, {}, failure, static_cast<int>(state.range(1)))) {
      state.SkipWithError(failure.reason.c_str());
    }
    benchmark::DoNotOptimize(grid.Empty());
  }
  state.SetBytesProcessed(state.iterations() * Bytes(names));
  state.SetLabel(gradient ? "gradient" : "simple");
}
// Arguments: the mode (0 simple, 1 gradient), the threads (0: all).
BENCHMARK(BM_MergeShards)
    ->Args({0, 1})
    ->Args({0, 0})
    ->Args({1, 1})
    ->Args({1, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The same files read and thrown away, a megabyte at a time.
void BM_ReadShardFiles(benchmark::State& state) {
  const bool gradient = state.range(0) != 0;
  const std::vector<std::string>& names = Shards(gradient);
  std::vector<char> buffer(1 << 20);
  for (auto _ : state) {
    for (const std::string& name : names) {
      const int fd = ::open(name.c_str(), O_RDONLY);
      while (::read(fd, buffer.data(), buffer.size()) > 0) {
      }
      ::close(fd);
    }
  }
  state.SetBytesProcessed(state.iterations() * Bytes(names));
  state.SetLabel(gradient ? "gradient" : "simple");
}
BENCHMARK(BM_ReadShardFiles)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// One shard written to a file, checksums and all.
void BM_WriteShard(benchmark::State& state) {
  const bool gradient = state.range(0) != 0;
  const ParameterSet p = Poster(gradient);
  const DensityGrid grid = Counts(p);
  const std::string name =
      (std::filesystem::temp_directory_path() / "plivet-bench-write.npz").string();
  for (auto _ : state) {
    std::FILE* file = std::fopen(name.c_str(), "wb");
    counts::WriteShard(file, grid, p, {0, 64});
    std::fclose(file);
  }
  state.SetBytesProcessed(state.iterations() *
                          static_cast<std::int64_t>(std::filesystem::file_size(name)));
  std::filesystem::remove(name);
  state.SetLabel(gradient ? "gradient" : "simple");
}
BENCHMARK(BM_WriteShard)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// A shard's pass beside the whole pass on the same 8 threads: steps per
// second for orbits FROM to TO - 1 of sixteen (the arguments).
void BM_CountOrbitRange(benchmark::State& state) {
  ParameterSet p = Poster(state.range(2) != 0);
  p.m_orbits = 16;
  p.m_iterations = 1'000'000;
  p.m_spread = 0.5;
  const OrbitRange range{static_cast<int>(state.range(0)), static_cast<int>(state.range(1))};
  DensityGrid grid;
  grid.Reset(p);
  for (auto _ : state) {
    benchmark::DoNotOptimize(AccumulateDensity(p, grid, kFirstFormula, {}, 8, range).iterations);
  }
  state.SetItemsProcessed(state.iterations() * std::int64_t{p.m_iterations} *
                          (range.last - range.first));
  state.SetLabel(state.range(2) != 0 ? "gradient" : "simple");
}
BENCHMARK(BM_CountOrbitRange)
    ->Args({0, 16, 0})
    ->Args({0, 8, 0})
    ->Args({8, 16, 0})
    ->Args({0, 16, 1})
    ->Args({0, 8, 1})
    ->Args({8, 16, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove_all(std::filesystem::temp_directory_path() / "plivet-bench-shards");
  return 0;
}
