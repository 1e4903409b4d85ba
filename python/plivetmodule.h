// What the parts of the plivet module for Python (`plivet._plivet`) share:
// the failures that become Python exceptions, the work run with the
// interpreter lock released, and the functions the module defines, each in
// the file of its part (parametersclass.cpp, pictures.cpp, counts.cpp,
// explore.cpp; the work in releasedwork.cpp).
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "engine/memorybudget.h"
#include "engine/parameterset.h"
#include "engine/picture.h"
#include "formats/parameterfields.h"

namespace pyplivet {

namespace py = pybind11;

// Failures that become Python exceptions of their own kind, with the
// programs' message texts.
struct ValueFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};
struct FileFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};
struct MemoryFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// ---------------------------------------------------------------------------
// Work run with the interpreter lock released (releasedwork.cpp).

// What the work and the calling thread share: the stop asked for, and the
// progress of the pass.
struct Run {
  std::atomic<bool> stop{false};
  std::atomic<std::int64_t> done{0};
  std::atomic<std::int64_t> total{0};

  bool Stopped() const { return stop.load(std::memory_order_relaxed); }
  std::function<bool()> StopHook() {
    return [this] { return Stopped(); };
  }
  RenderProgress Progress() {
    return [this](std::int64_t d, std::int64_t t) {
      total.store(t, std::memory_order_relaxed);
      done.store(d, std::memory_order_relaxed);
      return !Stopped();
    };
  }
};

// Runs `work` on a background thread of the pool while the calling thread,
// without the interpreter lock, waits for it, taking the lock every 20 ms to
// let Python handle its signals (Ctrl+C) and to call `progress` with the
// fraction done. A pending Python exception (KeyboardInterrupt, or one
// raised by `progress`) stops the work through its stop hook; once it has
// ended, the exception is raised. The work's own exceptions are raised here.
void RunReleased(const py::object& progress, const std::function<void(Run&)>& work);

// Reserves the memory a render of `p` takes from the program's budget, as
// plivet-render does, before any of it is allocated.
void ReserveMemory(const ParameterSet& p, int threads, Run& run, MemoryReservation& memory);

std::string TypeName(py::handle value);
// The threads a call asks for: 0 (all) for None, else a whole number >= 1.
int ThreadsOf(const py::object& threads);
// The warnings of a formula, plot mode or palette the programs do not know.
void WarnAboutNames(const ParameterSet& p);

// ---------------------------------------------------------------------------
// The parameter set over the field table (parametersclass.cpp).

// Sets one field as `plivet-render --set` does: the listing's parser and
// range, a formula or plot mode the programs know, and a palette they have.
void SetField(ParameterSet& p, const listing::FieldInfo& field, py::handle value);
// The class Parameters.
void DefineParameters(py::module_& m);

// ---------------------------------------------------------------------------
// Pictures (pictures.cpp).

void CheckDepth(int depth);
// The picture of `p`, and in `deep`, when given, its 16-bit picture.
PixelBuffer RenderPixels(const ParameterSet& p, int threads, const py::object& progress,
                         std::vector<Rgb16>* deep);
py::array PixelsToArray(const PixelBuffer& pixels, const std::vector<Rgb16>* deep, int width,
                        int height);
py::array Render(ParameterSet p, const py::object& threads, int depth, const py::object& progress);
void WritePicture(const py::array& array, ParameterSet p, const std::string& path, bool bmp);

// ---------------------------------------------------------------------------
// Counts: the grid of a density pass, handed to NumPy without a copy
// (counts.cpp).

py::tuple Counts(ParameterSet p, const py::object& orbitRange, const py::object& threads,
                 const py::object& progress);
py::array Tone(const py::array& counts, ParameterSet p, const py::object& source, int depth,
               const py::object& threads);
py::array Merge(const std::vector<py::array>& counts, const std::vector<ParameterSet>& documents,
                const std::vector<std::pair<int, int>>& ranges,
                const std::vector<std::string>& names, const py::object& threads);

// ---------------------------------------------------------------------------
// Exploring (explore.cpp).

ParameterSet Random(const std::string& formula, std::uint64_t seed, const py::object& base);
ParameterSet Fit(ParameterSet p, const py::object& threads);
py::dict Report(ParameterSet p);
std::vector<ParameterSet> GalleryOf(const std::string& formula, std::uint64_t seed,
                                    const py::object& base, bool mutate);

}  // namespace pyplivet
