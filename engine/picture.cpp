// A picture from its parameters: a density plot mode's pass and tone, or
// the classic render.
#include "engine/picture.h"

#include "engine/density.h"
#include "engine/orbitreport.h"
#include "engine/parameterset.h"
#include "engine/plotmodes.h"

namespace {

// A size below 1, or a pixel count that does not match when toning is wanted, returns early with
// `previous` as the formula, leaving the counts and the report untouched.
RenderOutcome DensityPicture(const ParameterSet& p, FormulaId previous, std::span<Colorref> pixels,
                             const PictureRender& how) {
  if (p.m_width < 1 || p.m_height < 1 ||
      (how.tone && pixels.size() != static_cast<std::size_t>(p.m_width) *
                                        static_cast<std::size_t>(p.m_height))) {
    RenderOutcome none;
    none.formula = previous;
    return none;
  }
  DensityGrid own;
  // The caller's grid keeps its counts after the return; the local one is gone with it.
  DensityGrid& grid = how.counts != nullptr ? *how.counts : own;
  grid.Reset(p);
  RenderProgress progress = how.progress;
  if (how.countsLive) {
    // `live` belongs to the wrapper, so the first progress call announces the counts and later
    // ones only forward. Without a progress callback it returns true, which lets the pass run on.
    progress = [&how, live = false](std::int64_t done, std::int64_t total) mutable {
      if (!live) {
        live = true;
        how.countsLive();
      }
      return !how.progress || how.progress(done, total);
    };
  }
  const RenderOutcome outcome =
      AccumulateDensity(p, grid, previous, progress, how.densityThreads, how.orbits);
  if (how.tone && !outcome.stopped) ToneDensity(grid, p, pixels, how.densityThreads);
  if (how.report != nullptr) *how.report = DensityReport(grid, outcome.iterations);
  return outcome;
}

}  // namespace

RenderOutcome RenderPicture(const ParameterSet& p, FormulaId previous, std::span<Colorref> pixels,
                            const PictureRender& how) {
  // A classic pass takes only the progress, thread and report settings; the others have no effect
  // on it.
  if (PlotModeOf(p).density) return DensityPicture(p, previous, pixels, how);
  return RenderAttractor(p, previous, pixels, how.progress, how.classicThreads, how.report);
}
