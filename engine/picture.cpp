// A picture from its parameters: a density plot mode's pass and tone, or
// the classic render.
#include "engine/density.h"
#include "engine/render.h"

RenderOutcome RenderDensity(const ParameterSet& p, std::span<Colorref> pixels, RenderView& view,
                            const RenderProgress& progress, int threads) {
  if (p.m_width < 1 || p.m_height < 1 ||
      pixels.size() != static_cast<std::size_t>(p.m_width) * static_cast<std::size_t>(p.m_height)) {
    return {};
  }
  DensityGrid grid;
  grid.Reset(p);
  const RenderOutcome outcome = AccumulateDensity(p, grid, view, progress, threads);
  if (!outcome.stopped) ToneDensity(grid, p, pixels, threads);
  return outcome;
}

RenderOutcome RenderPicture(const ParameterSet& p, std::span<Colorref> pixels, RenderView& view,
                            const RenderProgress& progress, int threads) {
  if (IsDensityPlotMode(p.m_plotMode)) return RenderDensity(p, pixels, view, progress, threads);
  return RenderAttractor(p, pixels, nullptr, view, progress);
}
