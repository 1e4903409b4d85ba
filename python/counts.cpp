// The counts of the module: the grid of a density pass, handed to NumPy
// without a copy, toned and merged as plivet-render does.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "engine/density.h"
#include "engine/fieldranges.h"
#include "engine/plotmodes.h"
#include "formats/parametertext.h"
#include "formats/shardmerge.h"
#include "python/plivetmodule.h"

namespace pyplivet {

namespace {

// Works as a type tag: GridToArray makes its capsules under this name, and GridBehind takes a
// capsule for a DensityGrid only when the name matches. A capsule keeps the pointer it is given,
// not a copy of the text, so the string has to stay in static storage.
constexpr const char* kCountsCapsule = "plivet.counts";

// Throws rather than returning a flag, so Counts, Tone and Merge call it before they allocate or
// compute for the document.
void CheckHasCounts(const ParameterSet& p) {
  if (!PlotModeOf(p).keepsCounts) {
    throw ValueFailure("the plot mode " + listing::QuoteString(p.m_plotMode) +
                       " keeps no counts; counts need " + CountingPlotModeNames());
  }
}

// The shape and element type of the counts of `p`, as --counts writes them.
struct CountsShape {
  std::vector<py::ssize_t> shape;
  bool gradient;
};
// An oversample outside 1 to 4 is clamped: 0 counts as 1, 9 as 4. At oversample 2 a 640 x 480
// picture has counts of shape (480, 640, 7) when the density kind is Gradient, from 2 * 2 + 3, and
// (960, 1280) otherwise.
CountsShape ShapeOf(const ParameterSet& p) {
  const py::ssize_t os = std::clamp(p.m_oversample, 1, 4);
  if (PlotModeOf(p).density == DensityKind::Gradient)
    return {{p.m_height, p.m_width, os * os + 3}, true};
  return {{p.m_height * os, p.m_width * os}, false};
}

// Follows Python's way of writing tuples, since the text goes into messages: one dimension gives
// "(5,)" and none gives "()".
std::string ShapeText(const std::vector<py::ssize_t>& shape) {
  std::string text = "(";
  for (std::size_t i = 0; i < shape.size(); ++i) {
    text += (i == 0 ? "" : ", ") + std::to_string(shape[i]);
  }
  return text + (shape.size() == 1 ? ",)" : ")");
}

// Refuses counts that are not those of `p`: another shape or element type.
void CheckCountsFit(const py::array& counts, const ParameterSet& p, const std::string& what) {
  const CountsShape want = ShapeOf(p);
  // The element type has to match as it stands; an int64 array is refused, not converted. Strides
  // are not looked at, so a stepped or transposed view passes if its shape fits, and GridOf and
  // Merge lay it out afresh before reading it.
  const bool typed = want.gradient ? py::isinstance<py::array_t<std::uint64_t>>(counts)
                                   : py::isinstance<py::array_t<std::uint32_t>>(counts);
  std::vector<py::ssize_t> shape(counts.shape(), counts.shape() + counts.ndim());
  if (!typed || shape != want.shape) {
    throw ValueFailure(what + " of shape " + ShapeText(shape) + " and type " +
                       std::string(py::str(counts.dtype())) +
                       " are not counts of the document, whose counts are " +
                       ShapeText(want.shape) + " " + (want.gradient ? "uint64" : "uint32"));
  }
}

// The array points into the grid's own memory and holds the capsule as its base, so the grid lives
// until the last array or view on it is gone. The raw pointer is taken first because the
// unique_ptr is empty after the release.
py::array GridToArray(std::unique_ptr<DensityGrid> grid) {
  DensityGrid* g = grid.get();
  py::capsule owner(g, kCountsCapsule, [](PyObject* capsule) {
    delete static_cast<DensityGrid*>(PyCapsule_GetPointer(capsule, kCountsCapsule));
  });
  // Released only once the capsule exists: if making the capsule throws, the unique_ptr still
  // frees the grid, and from here on the capsule alone deletes it.
  grid.release();
  const auto os = static_cast<py::ssize_t>(g->Oversample());
  const py::ssize_t w = g->Width();
  const py::ssize_t h = g->Height();
  if (g->Kind() == DensityKind::Gradient) {
    const auto words = static_cast<py::ssize_t>(g->BlockWords());
    // The last dimension shows SumsOffset() + 3 words, while the strides step by BlockWords(). If
    // a block has 8 words and the record 7, the next pixel starts 64 bytes on and the eighth word
    // stays hidden.
    const auto record = static_cast<py::ssize_t>(g->SumsOffset()) + 3;
    constexpr py::ssize_t kWord = sizeof(std::uint64_t);
    return py::array_t<std::uint64_t>({h, w, record}, {w * words * kWord, words * kWord, kWord},
                                      g->Blocks(), owner);
  }
  constexpr py::ssize_t kCell = sizeof(std::uint32_t);
  return py::array_t<std::uint32_t>({h * os, w * os}, {w * os * kCell, kCell}, g->Counts(), owner);
}

// The grid behind `counts` when they are a grid's own array, unchanged in
// shape and strides; else null.
const DensityGrid* GridBehind(const py::array& counts) {
  py::object base = counts.base();
  // A view of a view can have an array as its base, so the chain is followed until it ends in a
  // capsule, in some other object or in None.
  while (!base.is_none() && !py::isinstance<py::capsule>(base) && py::isinstance<py::array>(base)) {
    base = py::reinterpret_borrow<py::array>(base).base();
  }
  if (base.is_none() || !PyCapsule_IsValid(base.ptr(), kCountsCapsule)) return nullptr;
  const auto* grid =
      static_cast<const DensityGrid*>(PyCapsule_GetPointer(base.ptr(), kCountsCapsule));
  const void* data = grid->Kind() == DensityKind::Gradient
                         ? static_cast<const void*>(grid->Blocks())
                         : static_cast<const void*>(grid->Counts());
  // A view that starts elsewhere, such as counts[1:], reaches the same capsule but is not the
  // grid's whole array.
  if (counts.data() != data) return nullptr;
  // Strides as GridToArray made them.
  const auto os = static_cast<py::ssize_t>(grid->Oversample());
  const py::ssize_t w = grid->Width();
  std::vector<py::ssize_t> want;
  if (grid->Kind() == DensityKind::Gradient) {
    const auto words = static_cast<py::ssize_t>(grid->BlockWords());
    want = {w * words * 8, words * 8, 8};
  } else {
    want = {w * os * 4, 4};
  }
  // Catches views that start at the same address but step differently: counts[::2] doubles the row
  // stride. A cut such as counts[:100] keeps both start and strides, which is why Tone also
  // compares the grid's size with the document's.
  std::vector<py::ssize_t> strides(counts.strides(), counts.strides() + counts.ndim());
  return strides == want ? grid : nullptr;
}

// The range is half open, and None means all orbits. The pair is read as long long so that a
// number too big for int still reaches the message. It is held first against the fixed limit, then
// against this document: (0, 5) with 4 orbits fails the second test.
OrbitRange RangeOf(const ParameterSet& p, const py::object& range) {
  const int orbits = DensityOrbitCount(p);
  if (range.is_none()) return {0, orbits};
  const auto pair = range.cast<std::pair<long long, long long>>();
  const std::string shown =
      "(" + std::to_string(pair.first) + ", " + std::to_string(pair.second) + ")";
  if (!(pair.first >= 0 && pair.first < pair.second &&
        pair.second <= static_cast<long long>(kOrbitsRange.maximum))) {
    throw ValueFailure("orbit_range " + shown +
                       ": expected (FROM, TO), whole numbers with 0 <= FROM < TO <= " +
                       std::to_string(static_cast<int>(kOrbitsRange.maximum)));
  }
  if (pair.second > orbits) {
    throw ValueFailure("orbit_range " + shown + " goes past the " + std::to_string(orbits) +
                       " orbits of the document");
  }
  return {static_cast<int>(pair.first), static_cast<int>(pair.second)};
}

// A grid of `source` holding `counts` (checked to fit it).
std::unique_ptr<DensityGrid> GridOf(const py::array& counts, const ParameterSet& source,
                                    int threads) {
  auto grid = std::make_unique<DensityGrid>();
  try {
    grid->Reset(source);
  } catch (const std::bad_alloc&) {
    throw MemoryFailure(DensityMemoryMessage(source));
  }
  // AddCountsRecords gets a bare pointer, so the records must lie in C order without gaps. `flat`
  // keeps the array behind that pointer alive until the counts are added.
  const py::array flat =
      ShapeOf(source).gradient
          ? py::array(py::array_t<std::uint64_t, py::array::c_style>::ensure(counts))
          : py::array(py::array_t<std::uint32_t, py::array::c_style>::ensure(counts));
  const void* data = flat.data();
  // Declared after `flat`, so it is destroyed first: the GIL is held again by the time `flat`
  // drops its Python reference.
  py::gil_scoped_release release;
  AddCountsRecords(data, *grid, threads);
  return grid;
}

}  // namespace

// Checks the mode, the range and the threads before any work, then has RenderPicture fill the grid
// passed in how.counts. The result is the pair of counts and (first, last); a caller needs that
// range to merge the counts with others later.
py::tuple Counts(ParameterSet p, const py::object& orbitRange, const py::object& threads,
                 const py::object& progress) {
  CheckHasCounts(p);
  const OrbitRange range = RangeOf(p, orbitRange);
  const int t = ThreadsOf(threads);
  WarnAboutNames(p);
  auto grid = std::make_unique<DensityGrid>();
  RunReleased(progress, [&](Run& run) {
    // Lives in the lambda's scope, so the reservation lasts through the whole render.
    MemoryReservation memory;
    ReserveMemory(p, t, run, memory);
    if (run.Stopped()) return;
    PictureRender how;
    how.progress = run.Progress();
    how.densityThreads = t;
    how.counts = grid.get();
    how.orbits = range;
    how.tone = false;
    try {
      RenderPicture(p, kFirstFormula, {}, how);
    } catch (const std::bad_alloc&) {
      throw MemoryFailure(DensityMemoryMessage(p));
    }
  });
  return py::make_tuple(GridToArray(std::move(grid)), py::make_tuple(range.first, range.last));
}

// Uses the grid behind `counts` directly when it still matches the document, and otherwise copies
// the counts into a grid of its own. `source` is the document whose pass made the counts, for when
// `p` has been changed since; None means `p` itself.
py::array Tone(const py::array& counts, ParameterSet p, const py::object& source, int depth,
               const py::object& threads) {
  CheckDepth(depth);
  CheckHasCounts(p);
  CheckCountsFit(counts, p, "counts");
  const int t = ThreadsOf(threads);
  const ParameterSet counted = source.is_none() ? p : source.cast<ParameterSet>();
  std::unique_ptr<DensityGrid> own;
  const DensityGrid* grid = GridBehind(counts);
  // CheckCountsFit has tied the shape of `counts` to `p`; these tests tie the grid to `p` as well,
  // so a grid larger than the view is never toned in its place.
  if (grid == nullptr || grid->Width() != p.m_width || grid->Height() != p.m_height ||
      grid->Oversample() != std::clamp(p.m_oversample, 1, 4) ||
      (grid->Kind() == DensityKind::Gradient) != ShapeOf(p).gradient) {
    own = GridOf(counts, p, t);
    // The colour sums are what the pass that made them counted.
    own->SetCountsPositions(CountsPositions(counted));
    grid = own.get();
  }
  // Both factors are widened before the product: 50000 x 50000 is 2500000000, more than a 32-bit
  // int holds.
  const std::size_t count =
      static_cast<std::size_t>(p.m_width) * static_cast<std::size_t>(p.m_height);
  // Just one of the two buffers is sized, by depth; the other stays empty.
  PixelBuffer pixels;
  std::vector<Rgb16> deep;
  try {
    (depth == 16 ? deep.resize(count) : pixels.resize(count));
  } catch (const std::bad_alloc&) {
    throw MemoryFailure(PictureMemoryMessage(p));
  }
  RunReleased(py::none(), [&](Run&) {
    if (depth == 16) {
      ToneDensity16(*grid, p, deep, t);
    } else {
      ToneDensity(*grid, p, pixels, t);
    }
  });
  return PixelsToArray(pixels, depth == 16 ? &deep : nullptr, p.m_width, p.m_height);
}

// The lists are parallel: entry i of each describes shard i. Every shard is checked against its
// own document first, then all of them against each other, and only then is the grid allocated and
// filled.
py::array Merge(const std::vector<py::array>& counts, const std::vector<ParameterSet>& documents,
                const std::vector<std::pair<int, int>>& ranges,
                const std::vector<std::string>& names, const py::object& threads) {
  if (counts.empty()) throw ValueFailure("merge needs at least one shard");
  const int t = ThreadsOf(threads);
  std::vector<ShardSummary> shards(counts.size());
  for (std::size_t i = 0; i < counts.size(); ++i) {
    CheckHasCounts(documents[i]);
    CheckCountsFit(counts[i], documents[i], names[i] + ": the counts");
    shards[i] = {names[i], documents[i], {ranges[i].first, ranges[i].second}};
  }
  std::vector<std::size_t> order;
  MergeFailure failure;
  if (!CheckShardsOfOneDocument(shards, order, failure)) {
    throw ValueFailure(failure.file + ": " + failure.reason);
  }
  // Once the shards are known to be of one document, the first can stand for them all.
  const ParameterSet& p = documents[0];
  auto grid = std::make_unique<DensityGrid>();
  try {
    grid->Reset(p);
  } catch (const std::bad_alloc&) {
    throw MemoryFailure(DensityMemoryMessage(p));
  }
  // The grid is reset once, before the loop, so the shards add up in it.
  for (const std::size_t k : order) {
    const py::array flat =
        ShapeOf(p).gradient
            ? py::array(py::array_t<std::uint64_t, py::array::c_style>::ensure(counts[k]))
            : py::array(py::array_t<std::uint32_t, py::array::c_style>::ensure(counts[k]));
    const void* data = flat.data();
    // Ends with each pass of the loop, because making the next `flat` needs the GIL.
    py::gil_scoped_release release;
    AddCountsRecords(data, *grid, t);
  }
  return GridToArray(std::move(grid));
}

}  // namespace pyplivet
