// Writing a 2000 x 2000 bitmap: the two writers against the same bytes put
// together in one buffer and written with one fwrite. The writers should
// take at most 1.5 x as long.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/pixelbuffer.h"
#include "formats/atomicfile.h"
#include "formats/bmpwriter.h"

namespace {

constexpr std::uint32_t kSide = 2000;

std::vector<Colorref> Picture() {
  std::vector<Colorref> pixels(static_cast<std::size_t>(kSide) * kSide);
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    pixels[i] = static_cast<Colorref>(i * 2654435761u) & 0x00FFFFFFu;
  }
  return pixels;
}

// A file in the temporary directory, removed at the end.
class ScratchFile {
 public:
  ScratchFile() {
    std::string pattern = (std::filesystem::temp_directory_path() / "plivet-bench-XXXXXX").string();
    const int fd = ::mkstemp(pattern.data());
    if (fd >= 0) ::close(fd);
    m_path = pattern;
  }
  ~ScratchFile() { std::remove(m_path.c_str()); }
  const char* path() const { return m_path.c_str(); }

 private:
  std::string m_path;
};

void Put(std::vector<std::uint8_t>& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// The same file built in memory by the most direct code.
std::vector<std::uint8_t> WholeFile(const std::vector<Colorref>& pixels, std::uint32_t height,
                                    std::uint32_t width) {
  const std::uint32_t row = (3 * width + 3) & ~3u;
  std::vector<std::uint8_t> out;
  out.reserve(54 + static_cast<std::size_t>(row) * height);
  out.push_back('B');
  out.push_back('M');
  Put(out, 54 + row * height, 4);
  Put(out, 0, 4);
  Put(out, 54, 4);
  Put(out, 40, 4);
  Put(out, width, 4);
  Put(out, height, 4);
  Put(out, 1, 2);
  Put(out, 24, 2);
  Put(out, 0, 4);
  Put(out, row * height, 4);
  for (int i = 0; i < 4; ++i) Put(out, 0, 4);
  for (std::uint32_t y = height; y-- > 0;) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const Colorref c = pixels[static_cast<std::size_t>(y) * width + x];
      out.push_back(static_cast<std::uint8_t>(c >> 16));
      out.push_back(static_cast<std::uint8_t>(c >> 8));
      out.push_back(static_cast<std::uint8_t>(c));
    }
    for (std::uint32_t pad = 3 * width; pad < row; ++pad) out.push_back(0);
  }
  return out;
}

void BM_ExportWriters(benchmark::State& state) {
  const std::vector<Colorref> pixels = Picture();
  ScratchFile file;
  for (auto _ : state) {
    std::FILE* f = std::fopen(file.path(), "wb");
    if (f == nullptr) {
      state.SkipWithError("cannot open the scratch file");
      break;
    }
    const bool ok =
        WriteBmpHeader(f, kSide, kSide) && WriteBmpPixels(pixels.data(), kSide, kSide, f);
    std::fclose(f);
    if (!ok) {
      state.SkipWithError("write failed");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * (54 + 6000 * kSide));
}
BENCHMARK(BM_ExportWriters)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ExportOneBuffer(benchmark::State& state) {
  const std::vector<Colorref> pixels = Picture();
  ScratchFile file;
  for (auto _ : state) {
    const std::vector<std::uint8_t> bytes = WholeFile(pixels, kSide, kSide);
    std::FILE* f = std::fopen(file.path(), "wb");
    if (f == nullptr) {
      state.SkipWithError("cannot open the scratch file");
      break;
    }
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    std::fclose(f);
    if (!ok) {
      state.SkipWithError("write failed");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * (54 + 6000 * kSide));
}
BENCHMARK(BM_ExportOneBuffer)->Unit(benchmark::kMillisecond)->UseRealTime();

// The whole save as the program does it: the target checked by the file
// rules, a temporary file written by the two writers, synced, and renamed
// over the last one. Against BM_ExportWriters (the writers into a file
// opened with "wb", which truncates the last one), the price of a save that
// never leaves a half-written file; what the sync costs depends on the disk.
void BM_SaveBmpThroughTheFileRules(benchmark::State& state) {
  std::string error;
  const std::vector<Colorref> pixels = Picture();
  ScratchFile file;
  for (auto _ : state) {
    const bool ok = WriteFileAtomically(
        file.path(),
        [&](std::FILE* f) {
          return WriteBmpHeader(f, kSide, kSide) && WriteBmpPixels(pixels.data(), kSide, kSide, f);
        },
        error);
    if (!ok) {
      state.SkipWithError(error.c_str());
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * (54 + 6000 * kSide));
}
BENCHMARK(BM_SaveBmpThroughTheFileRules)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
