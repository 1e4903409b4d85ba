// The compiled part of the plivet module for Python (`plivet._plivet`): the
// parameter set over the field table, and the renders, counts, tones,
// merges and explorations of the programs, run with the interpreter lock
// released. The pure-Python part (python/plivet/__init__.py) adds the
// counts' array type, Picture and the documentation.
#include "python/plivetmodule.h"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <exception>
#include <string>
#include <string_view>

#include "engine/builtinpalettes.h"
#include "engine/formula.h"
#include "engine/plotmodes.h"
#include "engine/threadpool.h"

using namespace pyplivet;

PYBIND11_MODULE(_plivet, m) {
  m.doc() = "The compiled part of plivet: use the plivet package.";

  py::register_exception_translator([](std::exception_ptr error) {
    try {
      if (error) std::rethrow_exception(error);
    } catch (const ValueFailure& e) {
      PyErr_SetString(PyExc_ValueError, e.what());
    } catch (const FileFailure& e) {
      PyErr_SetString(PyExc_OSError, e.what());
    } catch (const MemoryFailure& e) {
      PyErr_SetString(PyExc_MemoryError, e.what());
    }
  });

  DefineParameters(m);

  py::list formulas;
  for (const FormulaRow& row : kFormulas) formulas.append(py::str(std::string(row.label)));
  m.attr("FORMULAS") = py::tuple(formulas);
  py::list modes;
  for (const std::string_view mode : kAllPlotModes) modes.append(py::str(std::string(mode)));
  m.attr("PLOT_MODES") = py::tuple(modes);
  py::list palettes;
  for (const std::string_view name : BuiltinPaletteNames()) {
    palettes.append(py::str(std::string(name)));
  }
  m.attr("PALETTES") = py::tuple(palettes);

  m.def("render", &Render, py::arg("p"), py::arg("threads") = py::none(), py::arg("depth") = 8,
        py::arg("progress") = py::none());
  m.def("counts", &Counts, py::arg("p"), py::arg("orbit_range") = py::none(),
        py::arg("threads") = py::none(), py::arg("progress") = py::none());
  m.def("tone", &Tone, py::arg("counts"), py::arg("p"), py::arg("source") = py::none(),
        py::arg("depth") = 8, py::arg("threads") = py::none());
  m.def("merge", &Merge, py::arg("counts"), py::arg("documents"), py::arg("ranges"),
        py::arg("names"), py::arg("threads") = py::none());
  m.def("write_picture", &WritePicture, py::arg("pixels"), py::arg("p"), py::arg("path"),
        py::arg("bmp") = false);
  m.def("random", &Random, py::arg("formula"), py::arg("seed"), py::arg("base") = py::none());
  m.def("fit", &Fit, py::arg("p"), py::arg("threads") = py::none());
  m.def("report", &Report, py::arg("p"));
  m.def("gallery", &GalleryOf, py::arg("formula"), py::arg("seed"), py::arg("base") = py::none(),
        py::arg("mutate") = false);
  m.def("usable_processors", &UsableProcessors);
}
