// One density pass, for BM_DensityPeakMemory: prints the process's peak
// resident size in KiB (VmHWM, which starts afresh with the program; the
// getrusage figure would carry over the peak of the process that started
// it) after rendering into a pixel buffer as plivet-render does.
//
//   plivet_density_probe WIDTH HEIGHT OVERSAMPLE simple|gradient ITERATIONS ORBITS THREADS
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/density.h"
#include "engine/parameterset.h"
#include "tests/support/renderdensity.h"

int main(int argc, char** argv) {
  if (argc != 8) {
    std::fprintf(stderr, "usage: %s W H OVERSAMPLE simple|gradient ITERATIONS ORBITS THREADS\n",
                 argv[0]);
    return 2;
  }
  ParameterSet p;
  p.m_width = std::atoi(argv[1]);
  p.m_height = std::atoi(argv[2]);
  p.m_oversample = std::atoi(argv[3]);
  p.m_plotMode = std::string(argv[4]) == "gradient" ? std::string(kPlotDensityGradient)
                                                    : std::string(kPlotDensitySimple);
  p.m_iterations = std::atoi(argv[5]);
  p.m_orbits = std::atoi(argv[6]);
  const int threads = std::atoi(argv[7]);
  // Formula 1 with an orbit that fills much of the window.
  p.m_a = 0.1;
  p.m_b = 1.8;
  p.m_c = 0.1;
  p.m_left = p.m_bottom = -20.0;
  p.m_right = p.m_top = 20.0;
  p.m_spread = 1.0;
  PixelBuffer pixels(static_cast<std::size_t>(p.m_width) * static_cast<std::size_t>(p.m_height));
  RenderDensity(p, kFirstFormula, pixels, {}, threads);
  std::FILE* status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) return 1;
  char line[256];
  long peak = -1;
  while (std::fgets(line, sizeof line, status) != nullptr) {
    if (std::strncmp(line, "VmHWM:", 6) == 0) peak = std::strtol(line + 6, nullptr, 10);
  }
  std::fclose(status);
  if (peak < 0) return 1;
  std::printf("%ld\n", peak);
  return 0;
}
