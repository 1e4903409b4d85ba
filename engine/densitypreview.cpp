#include "engine/densitypreview.h"

#include <algorithm>
#include <atomic>
#include <optional>

#include "engine/formula.h"
#include "engine/formulasteps.h"
#include "engine/render.h"
#include "engine/threadpool.h"

bool DensityPreview::Start(const ParameterSet& p) {
  m_x.clear();
  m_y.clear();
  m_steps = 0;
  const std::optional<FormulaId> id = FormulaIdFromName(p.m_formula);
  if (!id || p.m_width < 1 || p.m_height < 1) return false;
  m_formula = *id;
  m_params = p;
  m_params.m_plotMode = std::string(kPlotDensitySimple);
  m_params.m_oversample = 1;
  m_params.m_orbits = std::min(DensityOrbitCount(p), kPreviewOrbits);
  m_grid.Reset(m_params);
  const int orbits = m_params.m_orbits;
  m_x.resize(static_cast<std::size_t>(orbits));
  m_y.resize(static_cast<std::size_t>(orbits));
  for (int k = 0; k < orbits; ++k) {
    DensityOrbitStart(m_params, k, m_x[static_cast<std::size_t>(k)],
                      m_y[static_cast<std::size_t>(k)]);
  }
  return true;
}

namespace {

// `steps` steps of one orbit from (x, y), each hit counted into `counts`
// (W x H, added to atomically: the orbits share them).
template <int Id>
void StepAndCount(const StepConstants& k, const WorldWindow& window, int width, int height,
                  std::int64_t steps, double& x, double& y, std::uint32_t* counts) {
  double px = x, py = y;
  for (std::int64_t i = 0; i < steps; ++i) {
    StepOf<Id>(px, py, k, SignOf(px));
    int column = 0, row = 0;
    if (!WorldToPixel(window, width, height, px, py, column, row)) continue;
    std::atomic_ref<std::uint32_t> cell(
        counts[static_cast<std::size_t>(row) * static_cast<std::size_t>(width) +
               static_cast<std::size_t>(column)]);
    cell.fetch_add(1, std::memory_order_relaxed);
  }
  x = px;
  y = py;
}

}  // namespace

void DensityPreview::Frame(std::int64_t steps, std::span<Colorref> pixels, int threads) {
  if (!Started()) return;
  const ParameterSet& p = m_params;
  std::int64_t each = std::max<std::int64_t>(1, steps / Orbits());
  // No cell can count more hits than there are steps: kept below 2^32, no
  // count wraps.
  each = std::min(each, kMaxTotalSteps / Orbits() - m_steps);
  // Nor beyond the picture's own iterations: an orbit that runs on visits
  // rings of the attractor that the picture never reaches.
  each = std::min(each, std::int64_t{m_params.m_iterations} - m_steps);
  if (each <= 0) return;
  const StepConstants k = MakeStepConstants(p.m_a, p.m_b, p.m_c, p.m_d, p.m_e, p.m_rotation);
  const WorldWindow window{p.m_left, p.m_top, p.m_right, p.m_bottom};
  std::uint32_t* counts = m_grid.Counts();
  ThreadPool::Shared().ParallelFor(
      m_x.size(),
      [&](std::size_t orbit) {
        DispatchFormula(m_formula, [&](auto formula) {
          StepAndCount<decltype(formula)::value>(k, window, p.m_width, p.m_height, each, m_x[orbit],
                                                 m_y[orbit], counts);
        });
      },
      threads);
  m_steps += each;
  ToneDensity(m_grid, p, pixels, threads);
}
