// A live preview of a picture while its parameters are dragged: a density
// picture at a small budget of steps a frame, which goes on refining while
// the parameters rest. The orbits of the picture (up to 64 of them) step
// on the program's pool, each from where its last frame left it, and
// their hits add to counts of the preview's own, toned after every frame.
// The counts are those of a density pass at oversample 1 whose orbits have
// run the steps so far: the same for any thread count.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "engine/density.h"
#include "engine/parameterset.h"

class DensityPreview {
 public:
  // The orbits stepped: the picture's, at most kPreviewOrbits (an orbit's
  // start decides which rings of an attractor it visits, so the preview
  // runs the picture's own); and the steps of a frame of the window.
  static constexpr int kPreviewOrbits = 64;
  static constexpr std::int64_t kFrameSteps = 1'000'000;
  // The steps of all orbits together after which the preview stops
  // refining, so that no count can wrap.
  static constexpr std::int64_t kMaxTotalSteps = std::int64_t{UINT32_MAX};

  // Starts afresh on `p` at its size: "Density (Simple)" at oversample 1
  // whatever the plot mode (a classic picture is previewed as its hits), and
  // `p`'s tone. False, with nothing to show, when the formula is not one of
  // the catalogue. Throws std::bad_alloc when the counts cannot be had.
  bool Start(const ParameterSet& p);
  // Every orbit steps `steps` / Orbits() more (at least one; none once it
  // has made the picture's iterations, or the orbits kMaxTotalSteps steps
  // together: the preview is then the picture itself), its hits are
  // counted, and the counts are toned into `pixels` (Parameters()' width x
  // height, relaxed atomic stores). `threads` as for ParallelFor.
  void Frame(std::int64_t steps, std::span<Colorref> pixels, int threads = 0);

  const ParameterSet& Parameters() const { return m_params; }
  int Orbits() const { return static_cast<int>(m_x.size()); }
  // The steps each orbit has made since Start.
  std::int64_t StepsPerOrbit() const { return m_steps; }
  const DensityGrid& Counts() const { return m_grid; }
  bool Started() const { return !m_x.empty(); }

 private:
  ParameterSet m_params;
  DensityGrid m_grid;
  std::vector<double> m_x, m_y;  // where each orbit is
  std::int64_t m_steps = 0;
  FormulaId m_formula = 1;
};
