// The compiled part of the plivet module for Python (`plivet._plivet`): the
// parameter set over the field table, and the renders, counts, tones,
// merges and explorations of the programs, run with the interpreter lock
// released. The pure-Python part (python/plivet/__init__.py) adds the
// counts' array type, Picture and the documentation.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "engine/builtinpalettes.h"
#include "engine/density.h"
#include "engine/explore.h"
#include "engine/formula.h"
#include "engine/memorybudget.h"
#include "engine/orbitreport.h"
#include "engine/parameterset.h"
#include "engine/picture.h"
#include "engine/threadpool.h"
#include "engine/windowfit.h"
#include "formats/atomicfile.h"
#include "formats/bmpwriter.h"
#include "formats/hopfile.h"
#include "formats/numbertext.h"
#include "formats/parameterfields.h"
#include "formats/parameterfile.h"
#include "formats/parametertext.h"
#include "formats/pngfile.h"
#include "formats/shardmerge.h"

namespace py = pybind11;

namespace {

// Failures that become Python exceptions of their own kind, with the
// programs' message texts.
struct ValueFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};
// Raised in Python as OSError by the translator in PYBIND11_MODULE, as ValueFailure becomes
// ValueError. A new kind of failure needs its own catch there, or pybind11 turns it into
// RuntimeError like other std::runtime_error exceptions.
struct FileFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};
// Thrown both when the memory budget refuses a reservation and when an allocation itself fails, so
// either way of running short reaches Python as MemoryError.
struct MemoryFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// ---------------------------------------------------------------------------
// Work run with the interpreter lock released.

// What the work and the calling thread share: the stop asked for, and the
// progress of the pass.
struct Run {
  // Set by the calling thread only, in RunReleased, and never cleared: a Run serves one piece of
  // work. Relaxed order is enough because the flag publishes no other data; the results are handed
  // over under the mutex of Sync.
  std::atomic<bool> stop{false};
  std::atomic<std::int64_t> done{0};
  std::atomic<std::int64_t> total{0};

  bool Stopped() const { return stop.load(std::memory_order_relaxed); }
  // The hook holds a pointer to this Run, so it must not be called after the RunReleased call that
  // owns the Run has returned. The same holds for the callback from Progress().
  std::function<bool()> StopHook() {
    return [this] { return Stopped(); };
  }
  RenderProgress Progress() {
    return [this](std::int64_t d, std::int64_t t) {
      // The two stores are not one step, so a reader may pair a new total with an old done. That
      // only shifts the fraction shown for one poll, and RunReleased caps it at 1.0.
      total.store(t, std::memory_order_relaxed);
      done.store(d, std::memory_order_relaxed);
      // False tells the pass to stop, so a render that reports its progress needs no separate stop
      // hook.
      return !Stopped();
    };
  }
};

// The end of the work, as the job reports it to the waiting thread. finished and error are written
// together under mutex, so whoever sees finished as true also sees the final error.
struct Sync {
  std::mutex mutex;
  std::condition_variable ended;
  bool finished = false;
  std::exception_ptr error;
};

// How often the calling thread looks at the signals and the progress.
constexpr auto kPollInterval = std::chrono::milliseconds(20);

// Runs `work` on a background thread of the pool while the calling thread,
// without the interpreter lock, waits for it, taking the lock every 20 ms to
// let Python handle its signals (Ctrl+C) and to call `progress` with the
// fraction done. A pending Python exception (KeyboardInterrupt, or one
// raised by `progress`) stops the work through its stop hook; once it has
// ended, the exception is raised. The work's own exceptions are raised here.
void RunReleased(const py::object& progress, const std::function<void(Run&)>& work) {
  // Shared, not a local: the calling thread may see finished and return while the job is still
  // notifying or unlocking, and the job's own reference keeps the mutex alive until then. run and
  // work can be plain references because the job does not touch them after finished is set.
  auto sync = std::make_shared<Sync>();
  Run run;
  auto job = [sync, &run, &work] {
    std::exception_ptr error;
    try {
      // Everything thrown is caught here and carried over as an exception_ptr. Left to escape, it
      // would skip the report below and the calling thread would wait for an end that never comes.
      work(run);
    } catch (...) {
      error = std::current_exception();
    }
    std::lock_guard lock(sync->mutex);
    sync->error = error;
    sync->finished = true;
    sync->ended.notify_all();
  };
  // Returns whether the work has ended; with forever it returns only then. The interpreter lock is
  // released before the mutex is taken and, by the order of destruction, taken again after the
  // mutex is free, so the thread never waits for Python while holding up the job.
  const auto waitFor = [&](bool forever) {
    py::gil_scoped_release release;
    std::unique_lock lock(sync->mutex);
    if (forever) {
      // The predicate covers wake-ups without a notification, and work that ended before this wait
      // began and whose notification nobody heard.
      sync->ended.wait(lock, [&] { return sync->finished; });
      return true;
    }
    return sync->ended.wait_for(lock, kPollInterval, [&] { return sync->finished; });
  };
  bool started = false;
  {
    py::gil_scoped_release release;
    started = ThreadPool::Shared().StartBackground(job);
  }
  // Run this way the job has set finished before the loop below starts, so its first test ends it.
  // Signals and progress are then not looked at while the work runs.
  if (!started) {
    // No thread for it: the work runs here, still without the lock.
    py::gil_scoped_release release;
    job();
  }
  // Each exit by exception from the loop must pass through here first: the job uses run, work and
  // the caller's locals by reference, and unwinding the stack under it would leave it with
  // dangling references.
  const auto stopAndWait = [&] {
    run.stop.store(true, std::memory_order_relaxed);
    waitFor(true);
  };
  // No fraction is negative, so the first poll always reports, even when the fraction is still
  // 0.0.
  double shown = -1.0;
  while (!waitFor(false)) {
    if (PyErr_CheckSignals() != 0) {
      // error_already_set takes the exception out of the interpreter's error state and keeps it.
      // That has to happen before stopAndWait gives up the lock, and it lets the same exception be
      // thrown once the work has ended.
      py::error_already_set pending;
      stopAndWait();
      throw pending;
    }
    if (!progress.is_none()) {
      const std::int64_t total = run.total.load(std::memory_order_relaxed);
      const std::int64_t done = run.done.load(std::memory_order_relaxed);
      // 30 of 120 steps gives 0.25. Before the pass has reported a total the fraction is 0.0,
      // which also avoids a division by zero.
      const double fraction =
          total > 0 ? std::min(1.0, static_cast<double>(done) / static_cast<double>(total)) : 0.0;
      // The callback runs only when the fraction has changed, so a slow pass does not call into
      // Python every 20 ms with the same number.
      if (fraction != shown) {
        shown = fraction;
        try {
          progress(fraction);
        } catch (...) {
          stopAndWait();
          throw;
        }
      }
    }
  }
  // Read without the mutex: the loop ended because waitFor saw finished under it, and the job
  // writes nothing after that.
  if (sync->error) std::rethrow_exception(sync->error);
  // Short work can end before a poll sees its last step, or before any poll at all, so the final
  // 1.0 is sent here unless it was already shown.
  if (!progress.is_none() && !run.Stopped() && shown != 1.0) progress(1.0);
}

// Reserves the memory a render of `p` takes from the program's budget, as
// plivet-render does, before any of it is allocated.
void ReserveMemory(const ParameterSet& p, int threads, Run& run, MemoryReservation& memory) {
  // Returning does not mean that the memory was granted: an interrupted wait also returns, with
  // nothing thrown. Callers therefore test run.Stopped() before they allocate. The reservation
  // belongs to the caller's memory object, which they declare first so that it outlasts the
  // buffers made inside the work.
  switch (MemoryBudget::Shared().Reserve(PictureMemoryBytes(p, threads), memory, run.StopHook())) {
    case MemoryBudget::Grant::kGranted:
    case MemoryBudget::Grant::kInterrupted:  // the caller raises what stopped it
      return;
    case MemoryBudget::Grant::kRefused:
      throw MemoryFailure(IsDensityPlotMode(p.m_plotMode) ? DensityMemoryMessage(p)
                                                          : PictureMemoryMessage(p));
  }
}

// The bare name of the value's class for messages, such as float for 1.5 or NoneType for None.
std::string TypeName(py::handle value) {
  return py::str(py::type::handle_of(value).attr("__name__"));
}

// None becomes 0, the value that stands for all threads in the engine calls below; a 0 given from
// Python is refused, so the two cannot be confused.
int ThreadsOf(const py::object& threads) {
  if (threads.is_none()) return 0;
  // bool is a subclass of int in Python, so True would pass PyLong_Check and count as 1. The bool
  // test has to come as well, here and in FieldText.
  if (PyBool_Check(threads.ptr()) || !PyLong_Check(threads.ptr())) {
    throw py::type_error("threads takes a whole number or None, not " + TypeName(threads));
  }
  const int t = threads.cast<int>();
  if (t < 1) throw ValueFailure("threads needs a whole number of at least 1, or None for all");
  return t;
}

// Needs the interpreter lock, so it is called before RunReleased and not from the work.
void WarnAboutNames(const ParameterSet& p) {
  for (const std::string& warning : listing::UnknownNameWarnings(p)) {
    // PyErr_WarnEx returns nonzero when the user's filters turn warnings into errors; the
    // exception is then already set and is passed on. A C++ function has no Python frame, so level
    // 2 names the caller of the Python function that called in.
    if (PyErr_WarnEx(PyExc_UserWarning, warning.c_str(), 2) != 0) throw py::error_already_set();
  }
}

// ---------------------------------------------------------------------------
// The parameter set over the field table.

py::object TextToPython(const std::string& text) {
  // With surrogateescape, bytes that are not UTF-8 survive the trip: a lone byte 0xE9 becomes
  // U+DCE9, and TextFromPython turns it back into 0xE9. A strict decoder would make such a field
  // unreadable from Python.
  PyObject* s =
      PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "surrogateescape");
  if (s == nullptr) throw py::error_already_set();
  // The decoder returned a new reference; steal takes it over without counting it again, so it is
  // freed with the object.
  return py::reinterpret_steal<py::object>(s);
}

// The reverse of TextToPython. bytes are taken as they are, str is encoded, and other types raise
// TypeError under the field's name instead of being turned into text silently.
std::string TextFromPython(py::handle value, const std::string& name) {
  if (PyBytes_Check(value.ptr())) return value.cast<std::string>();
  if (!PyUnicode_Check(value.ptr())) {
    throw py::type_error(name + " takes a str, not " +
                         std::string(py::str(py::type::handle_of(value).attr("__name__"))));
  }
  PyObject* bytes = PyUnicode_AsEncodedString(value.ptr(), "utf-8", "surrogateescape");
  if (bytes == nullptr) throw py::error_already_set();
  const auto owned = py::reinterpret_steal<py::bytes>(bytes);
  return owned.cast<std::string>();
}

// The alternative held by the variant picks the Python type: float, int, a colour as text, or str.
// The last line assumes that only a string is left, and std::get would throw if the variant gained
// another alternative.
py::object FieldToPython(const listing::FieldInfo& field, const ParameterSet& p) {
  const listing::FieldValue value = listing::ValueOf(field, p);
  if (const auto* d = std::get_if<double>(&value)) return py::float_(*d);
  if (const auto* i = std::get_if<std::int32_t>(&value)) return py::int_(*i);
  if (const auto* c = std::get_if<Colorref>(&value)) return py::str(listing::FormatColour(*c));
  return TextToPython(std::get<std::string>(value));
}

// The text of a Python value as a listing would give it for `field`, so
// that the listing's parser checks it, with the listing's reasons.
std::string FieldText(const listing::FieldInfo& field, py::handle value) {
  const std::string name(field.name);
  // Only the kind of value matters here, so a default ParameterSet serves; the numbers in it are
  // not used.
  const listing::FieldValue kind = listing::ValueOf(field, ParameterSet{});
  if (std::holds_alternative<double>(kind)) {
    if (PyBool_Check(value.ptr()) || !(PyFloat_Check(value.ptr()) || PyLong_Check(value.ptr()))) {
      throw py::type_error(name + " takes a number, not " + TypeName(value));
    }
    // A Python int is accepted for a float field and converted, so a=1 and a=1.0 give the same
    // text.
    return listing::FormatDouble(value.cast<double>());
  }
  if (std::holds_alternative<std::int32_t>(kind)) {
    if (PyBool_Check(value.ptr()) || !PyLong_Check(value.ptr())) {
      throw py::type_error(name + " takes a whole number, not " + TypeName(value));
    }
    // The number goes on as its decimal digits, not through a C++ integer, so one too large for 32
    // bits reaches the parser whole and is judged there instead of being cut down or failing in a
    // cast.
    return py::str(value).cast<std::string>();
  }
  if (std::holds_alternative<Colorref>(kind)) {
    // Colour text is passed on unchecked; ParseFieldValue in SetField judges its form.
    if (PyUnicode_Check(value.ptr())) return value.cast<std::string>();
    // Room for the number sign, six hexadecimal digits and the closing zero, which is exactly
    // eight. The range checks below keep each form to six digits.
    char text[8];
    if (PyLong_Check(value.ptr()) && !PyBool_Check(value.ptr())) {
      const long long rgb = value.cast<long long>();
      if (rgb < 0 || rgb > 0xFFFFFF) {
        throw ValueFailure(name + " = " + std::to_string(rgb) +
                           ": out of range (0x000000 to 0xFFFFFF)");
      }
      // Red is the high byte of the number given from Python: 0xFF8000 gives #FF8000. Colorref, in
      // contrast, keeps red in its low byte, so the number must not be used as a Colorref
      // directly.
      std::snprintf(text, sizeof text, "#%06llX", rgb);
      return text;
    }
    if (py::isinstance<py::tuple>(value) || py::isinstance<py::list>(value)) {
      const auto items = py::reinterpret_borrow<py::sequence>(value);
      int channels[3] = {-1, -1, -1};
      // The length is checked before an item is read, and the loop stops at the first bad item.
      // The tuple (255, 128, 0) gives #FF8000; (255, 128) and (255, 128, 256) are both refused
      // with the whole value shown.
      bool ok = py::len(items) == 3;
      for (std::size_t i = 0; ok && i < 3; ++i) {
        const py::object item = items[i];
        ok = PyLong_Check(item.ptr()) && !PyBool_Check(item.ptr());
        // The cast is made only for a true integer; for other items it could raise an error of its
        // own in place of the message below.
        if (ok) {
          const long long c = item.cast<long long>();
          ok = c >= 0 && c <= 255;
          channels[i] = static_cast<int>(c);
        }
      }
      if (!ok) {
        throw ValueFailure(name + " = " + std::string(py::repr(value)) +
                           ": expected (red, green, blue), each 0 to 255");
      }
      std::snprintf(text, sizeof text, "#%02X%02X%02X", channels[0], channels[1], channels[2]);
      return text;
    }
    throw py::type_error(name + " takes \"#RRGGBB\", (red, green, blue) or 0xRRGGBB, not " +
                         TypeName(value));
  }
  return TextFromPython(value, name);
}

// Sets one field as `plivet-render --set` does: the listing's parser and
// range, a formula or plot mode the programs know, and a palette they have.
void SetField(ParameterSet& p, const listing::FieldInfo& field, py::handle value) {
  const std::string text = FieldText(field, value);
  const std::string name(field.name);
  // Text and colours are quoted in messages, numbers are not. The text shown is what the parser
  // received, not the Python value before FieldText.
  const std::string shown = std::holds_alternative<std::string>(listing::ValueOf(field, p)) ||
                                    std::holds_alternative<Colorref>(listing::ValueOf(field, p))
                                ? listing::QuotedForMessage(text)
                                : text;
  std::string reason;
  std::optional<listing::FieldAssignment> assignment =
      listing::ParseFieldValue(field, text, false, reason);
  if (!assignment) throw ValueFailure(name + " = " + shown + ": " + reason);
  if (!listing::NameIsKnown(field, text, reason)) {
    throw ValueFailure(name + " = " + shown + ": " + reason);
  }
  // The change is made on a copy and taken over only after the last check, so a refused value
  // leaves the caller's parameters exactly as they were.
  ParameterSet changed = p;
  listing::Apply(*assignment, changed);
  // The palette test needs the whole set with the new value in it, so it can only follow Apply.
  // Both fields lead to it, because a change of either can alter what the palette test finds.
  if ((field.name == "palette" || field.name == "paletteStops") &&
      !listing::PaletteIsKnown(changed, reason)) {
    throw ValueFailure(name + " = " + shown + ": " + reason);
  }
  p = changed;
}

// Raises AttributeError with the list of known names, so a misspelt field shows the right
// spelling. The reference returned is to the table's own entry, not to a copy.
const listing::FieldInfo& FieldNamed(const std::string& name) {
  const listing::FieldInfo* field = listing::FindField(name);
  if (field == nullptr) {
    std::string known;
    for (const listing::FieldInfo& f : listing::Fields()) {
      known += (known.empty() ? "" : ", ") + std::string(f.name);
    }
    throw py::attribute_error("unknown field '" + name + "' (fields: " + known + ")");
  }
  return *field;
}

// Goes through the field table, so a field added there takes part in == without a change here. The
// first difference ends the comparison.
bool SameBits(const ParameterSet& a, const ParameterSet& b) {
  for (const listing::FieldInfo& field : listing::Fields()) {
    if (!listing::SameBits(field, a, b)) return false;
  }
  return true;
}

// A text that fails to parse throws, so a set filled halfway is never returned. Unpickling goes
// through here too.
ParameterSet FromText(const std::string& text) {
  ParameterSet p;
  std::string error;
  if (!listing::ParseParameterText(text, p, error)) throw ValueFailure(error);
  return p;
}

// Warnings come only after the file has loaded. If the user's filters turn one into an error, the
// exception is raised and the parameters read are dropped.
ParameterSet Load(const std::string& path) {
  LoadedParameters loaded;
  ParameterFileError error;
  if (!LoadParameterFile(path, loaded, error)) {
    throw FileFailure(ParameterFileMessage(path, error));
  }
  for (const std::string& warning : loaded.warnings) {
    const std::string message = path + ": " + warning;
    if (PyErr_WarnEx(PyExc_UserWarning, message.c_str(), 2) != 0) throw py::error_already_set();
  }
  return loaded.parameters;
}

void WriteBytes(const std::string& path, const std::string& bytes) {
  std::string error;
  const bool written = WriteFileAtomically(
      path,
      [&](std::FILE* file) {
        // A short write makes the callback return false. Empty bytes count as written, since 0
        // equals 0.
        return std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
      },
      error);
  if (!written) throw FileFailure(path + ": " + error);
}

// ---------------------------------------------------------------------------
// Pictures.

PixelBuffer RenderPixels(const ParameterSet& p, int threads, const py::object& progress,
                         std::vector<Rgb16>* deep) {
  PixelBuffer pixels;
  // The work fills pixels and deep by reference. That is sound because RunReleased does not return
  // or throw before the work has ended.
  RunReleased(progress, [&](Run& run) {
    MemoryReservation memory;
    ReserveMemory(p, threads, run, memory);
    // A stopped reservation holds no memory, so nothing may be allocated. The empty pixels are not
    // seen by the caller, as RunReleased throws the exception that caused the stop.
    if (run.Stopped()) return;
    try {
      pixels.assign(static_cast<std::size_t>(p.m_width) * static_cast<std::size_t>(p.m_height), 0);
    } catch (const std::bad_alloc&) {
      throw MemoryFailure(PictureMemoryMessage(p));
    }
    RenderView view;
    PictureRender how;
    how.progress = run.Progress();
    how.densityThreads = threads;
    try {
      if (deep != nullptr && PictureHasCounts(p)) {
        // Toned at 16 bits from the counts, as plivet-render --depth 16.
        DensityGrid grid;
        // The pass writes its counts into grid, which lives until the toning below is done. With
        // tone off and no pixels given, no 8-bit picture is made on the way.
        how.counts = &grid;
        how.tone = false;
        const RenderOutcome outcome = RenderPicture(p, {}, view, how);
        // Counts of a stopped pass are incomplete, so they are not toned.
        if (outcome.stopped) return;
        deep->resize(pixels.size());
        ToneDensity16(grid, p, *deep, threads);
      } else {
        RenderPicture(p, pixels, view, how);
        // Without counts there is nothing finer than the 8-bit picture; widening gives the 16-bit
        // layout, not more levels.
        if (deep != nullptr) *deep = WidenTo16(pixels);
      }
    } catch (const std::bad_alloc&) {
      throw MemoryFailure(DensityMemoryMessage(p));
    }
  });
  return pixels;
}

py::array PixelsToArray(const PixelBuffer& pixels, const std::vector<Rgb16>* deep, int width,
                        int height) {
  // Height comes first, as NumPy expects: a 640 by 480 picture is (480, 640, 3). The new array is
  // contiguous, so one pointer can fill it in the order of the pixel buffer, which must hold width
  // times height entries.
  const std::vector<py::ssize_t> shape = {height, width, 3};
  if (deep != nullptr) {
    py::array_t<std::uint16_t> out(shape);
    std::uint16_t* to = out.mutable_data();
    py::gil_scoped_release release;
    for (const Rgb16& c : *deep) {
      *to++ = c.red;
      *to++ = c.green;
      *to++ = c.blue;
    }
    return out;
  }
  py::array_t<std::uint8_t> out(shape);
  std::uint8_t* to = out.mutable_data();
  py::gil_scoped_release release;
  // Colorref keeps red in the lowest byte, then green, then blue: 0x0080FF gives 255, 128, 0.
  // ArrayToPixels packs them in the same order, so the two functions must be changed together.
  for (const Colorref c : pixels) {
    *to++ = static_cast<std::uint8_t>(c & 0xFF);
    *to++ = static_cast<std::uint8_t>((c >> 8) & 0xFF);
    *to++ = static_cast<std::uint8_t>((c >> 16) & 0xFF);
  }
  return out;
}

void CheckDepth(int depth) {
  if (depth != 8 && depth != 16) throw ValueFailure("depth needs 8 or 16 (bits per channel)");
}

// p is taken by value, so another Python thread may change its Parameters while the lock is
// released without touching this render. deep is passed on only for a depth of 16, and its
// presence is what picks the uint16 array.
py::array Render(ParameterSet p, const py::object& threads, int depth, const py::object& progress) {
  CheckDepth(depth);
  const int t = ThreadsOf(threads);
  WarnAboutNames(p);
  std::vector<Rgb16> deep;
  const PixelBuffer pixels = RenderPixels(p, t, progress, depth == 16 ? &deep : nullptr);
  return PixelsToArray(pixels, depth == 16 ? &deep : nullptr, p.m_width, p.m_height);
}

// An array of pixels (H, W, 3) of uint8 or uint16 in the picture buffers of
// the writers.
void ArrayToPixels(const py::array& array, const ParameterSet& p, PixelBuffer& pixels,
                   std::vector<Rgb16>& deep, bool& sixteen) {
  const bool shaped = array.ndim() == 3 && array.shape(0) == p.m_height &&
                      array.shape(1) == p.m_width && array.shape(2) == 3;
  // The element type is tested before any conversion, so floats or wider integers are refused
  // instead of being narrowed without notice.
  sixteen = py::isinstance<py::array_t<std::uint16_t>>(array);
  if (!shaped || !(sixteen || py::isinstance<py::array_t<std::uint8_t>>(array))) {
    throw ValueFailure(
        "the pixels are not a picture of the parameters: expected uint8 or "
        "uint16 of shape (" +
        std::to_string(p.m_height) + ", " + std::to_string(p.m_width) + ", 3)");
  }
  const std::size_t count =
      static_cast<std::size_t>(p.m_width) * static_cast<std::size_t>(p.m_height);
  if (sixteen) {
    // A sliced or transposed array has gaps or another order between its elements; ensure copies
    // it into contiguous rows, and c keeps that copy alive for from.
    const auto c = py::array_t<std::uint16_t, py::array::c_style>::ensure(array);
    const std::uint16_t* from = c.data();
    deep.resize(count);
    for (Rgb16& px : deep) {
      px = {from[0], from[1], from[2]};
      from += 3;
    }
  } else {
    const auto c = py::array_t<std::uint8_t, py::array::c_style>::ensure(array);
    const std::uint8_t* from = c.data();
    pixels.resize(count);
    for (Colorref& px : pixels) {
      px = Colorref{from[0]} | Colorref{from[1]} << 8 | Colorref{from[2]} << 16;
      from += 3;
    }
  }
}

void WritePicture(const py::array& array, ParameterSet p, const std::string& path, bool bmp) {
  PixelBuffer pixels;
  std::vector<Rgb16> deep;
  bool sixteen = false;
  // Shape and type are settled here, so the writers can rely on buffers of exactly width times
  // height pixels. Only the buffer that matches sixteen is filled; the other stays empty.
  ArrayToPixels(array, p, pixels, deep, sixteen);
  if (bmp && sixteen) throw ValueFailure(path + ": a BMP file holds 8 bits a channel, not 16");
  std::string error;
  bool written = false;
  {
    py::gil_scoped_release release;
    written = bmp       ? WriteBmpFile(path, pixels, p.m_width, p.m_height, error)
              : sixteen ? WritePng16(deep, p.m_width, p.m_height, p, path, error)
                        : WritePng(pixels, p.m_width, p.m_height, p, path, error);
  }
  if (!written) throw FileFailure(path + ": " + error);
}

// Only ASCII letters change, whatever the locale, so the bytes of other characters in a path stay
// intact. Save uses the result to test the ending and writes to the path as it was given.
std::string Lowercase(std::string s) {
  for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return s;
}

void Save(ParameterSet p, const std::string& path) {
  const std::string lower = Lowercase(path);
  const auto endsWith = [&](const char* suffix) { return lower.ends_with(suffix); };
  std::string error;
  if (endsWith(".hop")) {
    const std::vector<std::uint8_t> bytes = HopBytes(p);
    WriteBytes(path, std::string(bytes.begin(), bytes.end()));
  } else if (endsWith(".txt")) {
    // The listing is plain text that from_text reads back.
    WriteBytes(path, listing::FormatParameterSet(p));
  } else if (endsWith(".png") || endsWith(".bmp")) {
    // Checked before a long render.
    if (!CheckOutputTarget(path, error)) throw FileFailure(path + ": " + error);
    WarnAboutNames(p);
    const PixelBuffer pixels = RenderPixels(p, 0, py::none(), nullptr);
    // The picture takes the same way as one written from Python, through an array and the checks
    // of WritePicture, so the two cannot drift apart. A thread count of 0 means all of them, and
    // there is no progress callback.
    WritePicture(PixelsToArray(pixels, nullptr, p.m_width, p.m_height), p, path, endsWith(".bmp"));
  } else {
    throw ValueFailure(path + ": the name ends in neither .hop, .txt, .png nor .bmp");
  }
}

// ---------------------------------------------------------------------------
// Counts: the grid of a density pass, handed to NumPy without a copy.

constexpr const char* kCountsCapsule = "plivet.counts";

// Must come before ShapeOf, which treats each mode other than the gradient one as the simple one.
void CheckHasCounts(const ParameterSet& p) {
  if (!PictureHasCounts(p)) {
    throw ValueFailure("the plot mode " + listing::QuoteString(p.m_plotMode) +
                       " keeps no counts; counts need \"" + std::string(kPlotDensitySimple) +
                       "\" or \"" + std::string(kPlotDensityGradient) + "\"");
  }
}

// The shape and element type of the counts of `p`, as --counts writes them.
struct CountsShape {
  std::vector<py::ssize_t> shape;
  bool gradient;
};
// At 640 by 480 with an oversample of 2, the simple mode gives (960, 1280), one count per
// subpixel, and the gradient mode (480, 640, 7), four values and three sums per pixel. The clamp
// maps 0 to 1 and 9 to 4, so the shape stays valid for odd parameters.
CountsShape ShapeOf(const ParameterSet& p) {
  const py::ssize_t os = std::clamp(p.m_oversample, 1, 4);
  if (p.m_plotMode == kPlotDensityGradient) return {{p.m_height, p.m_width, os * os + 3}, true};
  return {{p.m_height * os, p.m_width * os}, false};
}

std::string ShapeText(const std::vector<py::ssize_t>& shape) {
  std::string text = "(";
  for (std::size_t i = 0; i < shape.size(); ++i) {
    text += (i == 0 ? "" : ", ") + std::to_string(shape[i]);
  }
  // Written as Python writes tuples, so a single axis gets its trailing comma: (5,).
  return text + (shape.size() == 1 ? ",)" : ")");
}

// Refuses counts that are not those of `p`: another shape or element type.
void CheckCountsFit(const py::array& counts, const ParameterSet& p, const std::string& what) {
  const CountsShape want = ShapeOf(p);
  const bool typed = want.gradient ? py::isinstance<py::array_t<std::uint64_t>>(counts)
                                   : py::isinstance<py::array_t<std::uint32_t>>(counts);
  // Only shape and type are compared, not the strides. Slices and transposed arrays of the right
  // shape pass, and GridBehind and GridOf deal with their layout.
  std::vector<py::ssize_t> shape(counts.shape(), counts.shape() + counts.ndim());
  if (!typed || shape != want.shape) {
    throw ValueFailure(what + " of shape " + ShapeText(shape) + " and type " +
                       std::string(py::str(counts.dtype())) +
                       " are not counts of the document, whose counts are " +
                       ShapeText(want.shape) + " " + (want.gradient ? "uint64" : "uint32"));
  }
}

py::array GridToArray(std::unique_ptr<DensityGrid> grid) {
  DensityGrid* g = grid.get();
  // The array gets this capsule as its base, so the grid lives as long as the array or a view of
  // it does and is deleted with the last one. The capsule's name also tells GridBehind that the
  // pointer is a DensityGrid.
  py::capsule owner(g, kCountsCapsule, [](PyObject* capsule) {
    delete static_cast<DensityGrid*>(PyCapsule_GetPointer(capsule, kCountsCapsule));
  });
  // Released only once the capsule exists: if making it throws, the unique_ptr still frees the
  // grid, and afterwards the capsule alone does. The pointer g stays valid through owner.
  grid.release();
  const auto os = static_cast<py::ssize_t>(g->Oversample());
  const py::ssize_t w = g->Width();
  const py::ssize_t h = g->Height();
  if (g->Kind() == DensityKind::Gradient) {
    const auto words = static_cast<py::ssize_t>(g->BlockWords());
    // The array shows only the first record words of each block and steps over whatever follows
    // them. With 8 words a block and a width of 640, the strides are 40960, 64 and 8 bytes.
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
  // A view of a view can have several arrays between it and the capsule, so the chain of bases is
  // followed until it ends in something that is not an array.
  while (!base.is_none() && !py::isinstance<py::capsule>(base) && py::isinstance<py::array>(base)) {
    base = py::reinterpret_borrow<py::array>(base).base();
  }
  // The name must match before the pointer is cast; a capsule from another library could hold
  // anything. The grid returned is still owned by the capsule, so it may be used only while counts
  // is alive.
  if (base.is_none() || !PyCapsule_IsValid(base.ptr(), kCountsCapsule)) return nullptr;
  const auto* grid =
      static_cast<const DensityGrid*>(PyCapsule_GetPointer(base.ptr(), kCountsCapsule));
  const void* data = grid->Kind() == DensityKind::Gradient
                         ? static_cast<const void*>(grid->Blocks())
                         : static_cast<const void*>(grid->Counts());
  // Another start, as in counts[1:], means that the array no longer shows the grid from its first
  // cell.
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
  std::vector<py::ssize_t> strides(counts.strides(), counts.strides() + counts.ndim());
  // Equal vectors also mean an equal number of axes. The extents are not compared here: Tone
  // checks them against the document and the grid.
  return strides == want ? grid : nullptr;
}

OrbitRange RangeOf(const ParameterSet& p, const py::object& range) {
  const int orbits = DensityOrbitCount(p);
  // The range is half-open, so (0, orbits) is the whole document and the ranges (0, 4) and (4, 8)
  // share no orbit.
  if (range.is_none()) return {0, orbits};
  // Read as long long so that numbers beyond int are refused below with their value shown, and the
  // narrowing at the end happens only after both limits have been checked.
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

py::tuple Counts(ParameterSet p, const py::object& orbitRange, const py::object& threads,
                 const py::object& progress) {
  // The checks that need no rendering come first, so a wrong mode, range or thread count fails
  // before memory is reserved.
  CheckHasCounts(p);
  const OrbitRange range = RangeOf(p, orbitRange);
  const int t = ThreadsOf(threads);
  WarnAboutNames(p);
  auto grid = std::make_unique<DensityGrid>();
  RunReleased(progress, [&](Run& run) {
    MemoryReservation memory;
    ReserveMemory(p, t, run, memory);
    if (run.Stopped()) return;
    RenderView view;
    PictureRender how;
    how.progress = run.Progress();
    how.densityThreads = t;
    // The pass fills the grid through a plain pointer while the unique_ptr here keeps it. If the
    // work throws, the grid is freed; else it moves into the array without a copy.
    how.counts = grid.get();
    how.orbits = range;
    how.tone = false;
    try {
      RenderPicture(p, {}, view, how);
    } catch (const std::bad_alloc&) {
      throw MemoryFailure(DensityMemoryMessage(p));
    }
  });
  // The range goes back with the counts, resolved to numbers even when None was given, since Merge
  // needs the range of each shard.
  return py::make_tuple(GridToArray(std::move(grid)), py::make_tuple(range.first, range.last));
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
  // Counts of any stride pattern become contiguous records here, the layout in which
  // AddCountsRecords receives them. The element type follows the document, which CheckCountsFit
  // has already compared with the array.
  const py::array flat =
      ShapeOf(source).gradient
          ? py::array(py::array_t<std::uint64_t, py::array::c_style>::ensure(counts))
          : py::array(py::array_t<std::uint32_t, py::array::c_style>::ensure(counts));
  const void* data = flat.data();
  // Declared after flat on purpose: locals are destroyed in reverse, so the lock is held again
  // before flat gives up its Python reference.
  py::gil_scoped_release release;
  AddCountsRecords(data, *grid, threads);
  return grid;
}

py::array Tone(const py::array& counts, ParameterSet p, const py::object& source, int depth,
               const py::object& threads) {
  CheckDepth(depth);
  CheckHasCounts(p);
  CheckCountsFit(counts, p, "counts");
  const int t = ThreadsOf(threads);
  const ParameterSet counted = source.is_none() ? p : source.cast<ParameterSet>();
  std::unique_ptr<DensityGrid> own;
  // Counts straight from the module are toned in place, which saves a copy of the grid. Changes
  // made to the array from Python are seen too, as it is the grid's own memory.
  const DensityGrid* grid = GridBehind(counts);
  // A slice can pass GridBehind and still not be the whole grid: counts[:240] of 480 rows has the
  // same start and strides. Toned with a height of 240 it passes the shape check, but the grid's
  // height of 480 sends it to the copy.
  if (grid == nullptr || grid->Width() != p.m_width || grid->Height() != p.m_height ||
      grid->Oversample() != std::clamp(p.m_oversample, 1, 4) ||
      (grid->Kind() == DensityKind::Gradient) != ShapeOf(p).gradient) {
    own = GridOf(counts, p, t);
    // The colour sums are what the pass that made them counted.
    own->SetCountsPositions(CountsPositions(counted));
    grid = own.get();
  }
  const std::size_t count =
      static_cast<std::size_t>(p.m_width) * static_cast<std::size_t>(p.m_height);
  PixelBuffer pixels;
  std::vector<Rgb16> deep;
  try {
    (depth == 16 ? deep.resize(count) : pixels.resize(count));
  } catch (const std::bad_alloc&) {
    throw MemoryFailure(PictureMemoryMessage(p));
  }
  // The lambda takes no hook from Run, so toning cannot be cut short: a Ctrl+C is raised only once
  // it has finished.
  RunReleased(py::none(), [&](Run&) {
    if (depth == 16) {
      ToneDensity16(*grid, p, deep, t);
    } else {
      ToneDensity(*grid, p, pixels, t);
    }
  });
  return PixelsToArray(pixels, depth == 16 ? &deep : nullptr, p.m_width, p.m_height);
}

py::array Merge(const std::vector<py::array>& counts, const std::vector<ParameterSet>& documents,
                const std::vector<std::pair<int, int>>& ranges,
                const std::vector<std::string>& names, const py::object& threads) {
  if (counts.empty()) throw ValueFailure("merge needs at least one shard");
  const int t = ThreadsOf(threads);
  std::vector<ShardSummary> shards(counts.size());
  // Entry i of the four lists describes one shard. Each is checked alone first, so the message can
  // name the shard at fault before the shards are compared with each other.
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
  // Any of the documents would do for the grid, since the check above has accepted them as one
  // document; the first is always there because an empty list was refused.
  const ParameterSet& p = documents[0];
  auto grid = std::make_unique<DensityGrid>();
  try {
    grid->Reset(p);
  } catch (const std::bad_alloc&) {
    throw MemoryFailure(DensityMemoryMessage(p));
  }
  for (const std::size_t k : order) {
    const py::array flat =
        ShapeOf(p).gradient
            ? py::array(py::array_t<std::uint64_t, py::array::c_style>::ensure(counts[k]))
            : py::array(py::array_t<std::uint32_t, py::array::c_style>::ensure(counts[k]));
    const void* data = flat.data();
    // The lock is released for the adding only and taken again at the end of each round, before
    // flat is freed and the next array is converted.
    py::gil_scoped_release release;
    AddCountsRecords(data, *grid, t);
  }
  return GridToArray(std::move(grid));
}

// ---------------------------------------------------------------------------
// Exploring.

ParameterSet WithFormula(const py::object& base, const std::string& formula) {
  ParameterSet p = base.is_none() ? ParameterSet{} : base.cast<ParameterSet>();
  // Set through SetField, not directly, so an unknown formula raises ValueError here and no search
  // starts with it. Without a base the search starts from the default parameters.
  SetField(p, *listing::FindField("formula"), py::str(formula));
  return p;
}

ParameterSet Random(const std::string& formula, std::uint64_t seed, const py::object& base) {
  const ParameterSet p = WithFormula(base, formula);
  std::optional<ParameterSet> pick;
  RunReleased(py::none(), [&](Run& run) { pick = RandomPick(p, seed, 20000, 0, run.StopHook()); });
  // An interrupted search also leaves pick empty, but then RunReleased has already thrown, so
  // reaching this line empty means that the search itself found nothing.
  if (!pick) {
    throw ValueFailure("no candidate of seed " + std::to_string(seed) +
                       " lights enough of the picture; try another seed");
  }
  return *pick;
}

ParameterSet Fit(ParameterSet p, const py::object& threads) {
  const int t = ThreadsOf(threads);
  WindowFit fit;
  RunReleased(py::none(), [&](Run& run) { fit = FitWindow(p, run.Progress(), t); });
  if (!fit.ok) throw ValueFailure("cannot fit the window: " + fit.reason);
  // Only the four edges are replaced; the other fields keep their values, and the Parameters
  // object passed from Python is not changed.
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
  // 0 stands for no escape in the report and becomes None, so Python code cannot take it for an
  // iteration number. The cycle below is treated likewise and is else a pair of period and start.
  out["escaped"] = r.escapedAt == 0 ? py::object(py::none()) : py::object(py::int_(r.escapedAt));
  out["cycle"] = r.cyclePeriod == 0 ? py::object(py::none())
                                    : py::object(py::make_tuple(r.cyclePeriod, r.cycleStart));
  out["text"] = ReportLines(r);
  return out;
}

// The Explore window's gallery: twelve candidates, thumbnails of 160 x 120.
constexpr int kGalleryCount = 12;
constexpr int kThumbWidth = 160;
constexpr int kThumbHeight = 120;

std::vector<ParameterSet> GalleryOf(const std::string& formula, std::uint64_t seed,
                                    const py::object& base, bool mutate) {
  const ParameterSet p = WithFormula(base, formula);
  Gallery gallery;
  RunReleased(py::none(), [&](Run&) {
    // The candidates are judged at the thumbnail size, but only their parameters are returned; the
    // caller renders them at whatever size it needs.
    gallery = MakeGallery(p, seed, mutate, kGalleryCount, kThumbWidth, kThumbHeight);
  });
  std::vector<ParameterSet> out;
  for (const Candidate& c : gallery.candidates) out.push_back(c.parameters);
  return out;
}

}  // namespace

PYBIND11_MODULE(_plivet, m) {
  m.doc() = "The compiled part of plivet: use the plivet package.";

  // An exception that matches none of the catches leaves this function again, and pybind11 then
  // offers it to its other translators. That is how its own type_error and attribute_error keep
  // their Python types.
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

  py::class_<ParameterSet> parameters(m, "Parameters", R"doc(The parameters of one picture.

Parameters() are those of File New; Parameters(a=0.4, plotMode="Density (Simple)")
sets fields as it goes. Every field of the listing is an attribute of its type
(float, int, str, and a colour as "#RRGGBB", set also as (r, g, b) or 0xRRGGBB);
a value the programs refuse raises ValueError with their reason.)doc");
  parameters.def(py::init([](const py::kwargs& fields) {
                   ParameterSet p;
                   // The fields are set in the order in which they were written, each checked with
                   // those before it in place. The first refusal ends construction, so no object
                   // with only some of them set comes out.
                   for (const auto& [name, value] : fields) {
                     const std::string field = py::str(name);
                     if (listing::FindField(field) == nullptr) {
                       throw py::type_error("Parameters() has no field '" + field + "'");
                     }
                     SetField(p, *listing::FindField(field), value);
                   }
                   return p;
                 }),
                 "File New, then each keyword field set in turn.");
  for (const listing::FieldInfo& field : listing::Fields()) {
    // The accessors capture this pointer by value. It points at the table's entry, which must stay
    // in place as long as the module is loaded, while the loop variable is gone after each round.
    const listing::FieldInfo* f = &field;
    std::string doc = "The field " + std::string(field.name);
    if (field.range.minimum != listing::kUnbounded.minimum ||
        field.range.maximum != listing::kUnbounded.maximum) {
      doc += " (" + listing::FormatDouble(field.range.minimum) + " to " +
             listing::FormatDouble(field.range.maximum) + ")";
    }
    parameters.def_property(
        std::string(field.name).c_str(),
        [f](const ParameterSet& p) { return FieldToPython(*f, p); },
        [f](ParameterSet& p, const py::object& value) { SetField(p, *f, value); }, doc.c_str());
  }
  // Copies are plain values, so a deep copy needs no memo. Overloads of __eq__ are tried in order,
  // and the second answers False for anything that is not a Parameters. Pickles hold the listing
  // text, so they depend on the listing format and not on the layout of ParameterSet.
  parameters
      .def_static("load", &Load, py::arg("path"),
                  "Reads a .hop file, a plivet PNG or a listing, as File Open does.")
      .def("save", &Save, py::arg("path"),
           "Writes by extension: .hop, .txt (the listing), .png or .bmp (the picture).")
      .def_static("from_text", &FromText, py::arg("text"), "Reads a listing.")
      .def("to_text", &listing::FormatParameterSet, "The listing, as plivet-render --print.")
      .def("copy", [](const ParameterSet& p) { return p; })
      .def("__copy__", [](const ParameterSet& p) { return p; })
      .def("__deepcopy__", [](const ParameterSet& p, const py::object&) { return p; })
      .def("__eq__", [](const ParameterSet& a, const ParameterSet& b) { return SameBits(a, b); })
      .def("__eq__", [](const ParameterSet&, const py::object&) { return false; })
      .def("__getitem__",
           [](const ParameterSet& p, const std::string& name) {
             return FieldToPython(FieldNamed(name), p);
           })
      .def("__setitem__", [](ParameterSet& p, const std::string& name,
                             const py::object& value) { SetField(p, FieldNamed(name), value); })
      .def_static("fields",
                  [] {
                    std::vector<std::string> names;
                    for (const listing::FieldInfo& f : listing::Fields())
                      names.emplace_back(f.name);
                    return names;
                  })
      .def_static("range_of",
                  [](const std::string& name) -> py::object {
                    const listing::FieldInfo& f = FieldNamed(name);
                    // Image sides get their own limits, ahead of the table's range, so this answer
                    // can differ from the range given in the attribute's doc text.
                    if (f.imageSide) return py::make_tuple(1, kMaxFileImageSide);
                    if (f.range.minimum == listing::kUnbounded.minimum &&
                        f.range.maximum == listing::kUnbounded.maximum) {
                      return py::none();
                    }
                    return py::make_tuple(f.range.minimum, f.range.maximum);
                  })
      .def("__str__", &listing::FormatParameterSet)
      .def("__repr__",
           [](const ParameterSet& p) {
             return "plivet.Parameters(formula=" + listing::QuoteString(p.m_formula) +
                    ", plotMode=" + listing::QuoteString(p.m_plotMode) +
                    ", width=" + std::to_string(p.m_width) +
                    ", height=" + std::to_string(p.m_height) + ")";
           })
      .def(py::pickle([](const ParameterSet& p) { return listing::FormatParameterSet(p); },
                      [](const std::string& text) { return FromText(text); }));
  // Parameters compare by value and can be changed, so a hash would go stale inside a set or dict.
  // With None, hash() raises TypeError.
  parameters.attr("__hash__") = py::none();

  // The lists are built from the engine's own tables and published as tuples, so Python code can
  // neither fall out of step with them nor change them by accident.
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
  // Takes parallel lists, not shard objects; the names serve to point at the shard at fault in
  // error messages.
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
