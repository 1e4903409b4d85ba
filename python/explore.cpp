// Exploring from the module: the random pick, the window fit, the orbit
// report and the Explore window's gallery.
#include "engine/explore.h"

#include <pybind11/pybind11.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/orbitreport.h"
#include "engine/windowfit.h"
#include "python/plivetmodule.h"

namespace pyplivet {

namespace {

// The formula replaces the one in `base`, or in a default set when `base` is None. It goes through
// SetField, so a name that is refused raises before any search starts.
ParameterSet WithFormula(const py::object& base, const std::string& formula) {
  ParameterSet p = base.is_none() ? ParameterSet{} : base.cast<ParameterSet>();
  SetField(p, *listing::FindField("formula"), py::str(formula));
  return p;
}

// The Explore window's gallery: twelve candidates, thumbnails of 160 x 120.
constexpr int kGalleryCount = 12;
constexpr int kThumbWidth = 160;
constexpr int kThumbHeight = 120;

}  // namespace

ParameterSet Random(const std::string& formula, std::uint64_t seed, const py::object& base) {
  const ParameterSet p = WithFormula(base, formula);
  // Stays empty when the search finds nothing, which is told apart from a pick only after the run
  // has ended.
  std::optional<ParameterSet> pick;
  RunReleased(py::none(), [&](Run& run) { pick = RandomPick(p, seed, 20000, 0, run.StopHook()); });
  if (!pick) {
    throw ValueFailure("no candidate of seed " + std::to_string(seed) +
                       " lights enough of the picture; try another seed");
  }
  return *pick;
}

// Just the four edges of the window change; every other field is returned as it came. A fit that
// fails raises with its reason instead of returning the old window.
ParameterSet Fit(ParameterSet p, const py::object& threads) {
  const int t = ThreadsOf(threads);
  WindowFit fit;
  RunReleased(py::none(), [&](Run& run) { fit = FitWindow(p, run.Progress(), t); });
  if (!fit.ok) throw ValueFailure("cannot fit the window: " + fit.reason);
  ParameterSet fitted = p;
  fitted.m_top = fit.top;
  fitted.m_left = fit.left;
  fitted.m_bottom = fit.bottom;
  fitted.m_right = fit.right;
  return fitted;
}

py::dict Report(ParameterSet p) {
  OrbitReport r;
  RunReleased(py::none(), [&](Run& run) { r = ReportOrbit(p, run.Progress()); });
  py::dict out;
  out["iterations"] = r.iterations;
  out["pixels"] = r.pixels;
  out["lit"] = r.lit;
  out["outside"] = r.outside;
  // Zero stands for "did not happen" in escapedAt and cyclePeriod, so both turn into None here. A
  // cycle of period 3 that starts at step 10 comes out as (3, 10).
  out["escaped"] = r.escapedAt == 0 ? py::object(py::none()) : py::object(py::int_(r.escapedAt));
  out["cycle"] = r.cyclePeriod == 0 ? py::object(py::none())
                                    : py::object(py::make_tuple(r.cyclePeriod, r.cycleStart));
  out["text"] = ReportLines(r);
  return out;
}

// MakeGallery is asked for thumbnails too, but only the parameters of the candidates go back, in
// the gallery's order.
std::vector<ParameterSet> GalleryOf(const std::string& formula, std::uint64_t seed,
                                    const py::object& base, bool mutate) {
  const ParameterSet p = WithFormula(base, formula);
  Gallery gallery;
  RunReleased(py::none(), [&](Run&) {
    gallery = MakeGallery(p, seed, mutate, kGalleryCount, kThumbWidth, kThumbHeight);
  });
  std::vector<ParameterSet> out;
  for (const Candidate& c : gallery.candidates) out.push_back(c.parameters);
  return out;
}

}  // namespace pyplivet
