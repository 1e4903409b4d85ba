// A picture from its parameters: a density plot mode's pass and tone, or
// the classic render.
#include "engine/picture.h"

#include "engine/density.h"
#include "engine/orbitreport.h"
#include "engine/parameterset.h"

namespace {

RenderOutcome DensityPicture(const ParameterSet& p, std::span<Colorref> pixels, RenderView& view,
                             const PictureRender& how) {
  if (p.m_width < 1 || p.m_height < 1 ||
      (how.tone && pixels.size() != static_cast<std::size_t>(p.m_width) *
                                        static_cast<std::size_t>(p.m_height))) {
    return {};
  }
  DensityGrid own;
  DensityGrid& grid = how.counts != nullptr ? *how.counts : own;
  grid.Reset(p);
  RenderProgress progress = how.progress;
  if (how.countsLive) {
    progress = [&how, live = false](std::int64_t done, std::int64_t total) mutable {
      if (!live) {
        live = true;
        how.countsLive();
      }
      return !how.progress || how.progress(done, total);
    };
  }
  const RenderOutcome outcome =
      AccumulateDensity(p, grid, view, progress, how.densityThreads, how.orbits);
  if (how.tone && !outcome.stopped) ToneDensity(grid, p, pixels, how.densityThreads);
  if (how.report != nullptr) *how.report = DensityReport(grid, outcome.iterations);
  return outcome;
}

}  // namespace

bool PictureHasCounts(const ParameterSet& p) { return IsDensityPlotMode(p.m_plotMode); }

RenderOutcome RenderPicture(const ParameterSet& p, std::span<Colorref> pixels, RenderView& view,
                            const PictureRender& how) {
  if (PictureHasCounts(p)) return DensityPicture(p, pixels, view, how);
  return RenderAttractor(p, pixels, view, how.progress, how.classicThreads, how.report);
}
