// The pictures of the module: rendered as plivet-render renders them,
// handed to NumPy as arrays (H, W, 3) and written as PNG or BMP files.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <new>
#include <string>
#include <vector>

#include "engine/colourchannels.h"
#include "engine/plotmodes.h"
#include "engine/density.h"
#include "formats/bmpwriter.h"
#include "formats/pngwriter.h"
#include "python/plivetmodule.h"

namespace pyplivet {

namespace {

// An array of pixels (H, W, 3) of uint8 or uint16 in the picture buffers of
// the writers.
void ArrayToPixels(const py::array& array, const ParameterSet& p, PixelBuffer& pixels,
                   std::vector<Rgb16>& deep, bool& sixteen) {
  // NumPy puts rows first, so a picture 640 wide and 480 high must come as (480, 640, 3). ndim is
  // tested first because shape(1) and shape(2) exist only in an array with enough axes.
  const bool shaped = array.ndim() == 3 && array.shape(0) == p.m_height &&
                      array.shape(1) == p.m_width && array.shape(2) == 3;
  sixteen = py::isinstance<py::array_t<std::uint16_t>>(array);
  if (!shaped || !(sixteen || py::isinstance<py::array_t<std::uint8_t>>(array))) {
    throw ValueFailure(
        "the pixels are not a picture of the parameters: expected uint8 or "
        "uint16 of shape (" +
        std::to_string(p.m_height) + ", " + std::to_string(p.m_width) + ", 3)");
  }
  // Widened before the multiplication: 50000 by 50000 is 2500000000 pixels, past the largest
  // 32-bit int of 2147483647.
  const std::size_t count =
      static_cast<std::size_t>(p.m_width) * static_cast<std::size_t>(p.m_height);
  if (sixteen) {
    // ensure gives a C-contiguous array, copying a sliced or transposed one, so that from can step
    // through it in threes, row after row. c must stay alive while from is read, since it may own
    // that copy.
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
      px = RgbOf(from[0], from[1], from[2]);
      from += 3;
    }
  }
}

}  // namespace

PixelBuffer RenderPixels(const ParameterSet& p, int threads, const py::object& progress,
                         std::vector<Rgb16>* deep) {
  PixelBuffer pixels;
  RunReleased(progress, [&](Run& run) {
    MemoryReservation memory;
    ReserveMemory(p, threads, run, memory);
    // An interrupted reservation returns without throwing, so the stop is tested before the
    // picture is allocated.
    if (run.Stopped()) return;
    try {
      pixels.assign(static_cast<std::size_t>(p.m_width) * static_cast<std::size_t>(p.m_height), 0);
    } catch (const std::bad_alloc&) {
      throw MemoryFailure(PictureMemoryMessage(p));
    }
    PictureRender how;
    how.progress = run.Progress();
    how.densityThreads = threads;
    try {
      if (deep != nullptr && PlotModeOf(p).keepsCounts) {
        // Toned at 16 bits from the counts, as plivet-render --depth 16.
        DensityGrid grid;
        // With tone off and no pixels handed over, this pass yields counts alone; ToneDensity16
        // then turns them into deep. pixels keeps its zeros here and serves only for its size.
        how.counts = &grid;
        how.tone = false;
        const RenderOutcome outcome = RenderPicture(p, kFirstFormula, {}, how);
        if (outcome.stopped) return;
        deep->resize(pixels.size());
        ToneDensity16(grid, p, *deep, threads);
      } else {
        RenderPicture(p, kFirstFormula, pixels, how);
        // Modes that keep no counts have only the 8-bit picture to widen, so deep gets the 16-bit
        // layout the caller asked for but no finer steps.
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
  const std::vector<py::ssize_t> shape = {height, width, 3};
  if (deep != nullptr) {
    py::array_t<std::uint16_t> out(shape);
    std::uint16_t* to = out.mutable_data();
    // The pointer is taken while the lock is still held; the loop then touches plain memory only,
    // so other Python threads can run during it.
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
  for (const Colorref c : pixels) {
    *to++ = static_cast<std::uint8_t>(RedOf(c));
    *to++ = static_cast<std::uint8_t>(GreenOf(c));
    *to++ = static_cast<std::uint8_t>(BlueOf(c));
  }
  return out;
}

void CheckDepth(int depth) {
  if (depth != 8 && depth != 16) throw ValueFailure("depth needs 8 or 16 (bits per channel)");
}

// p is a copy, so Python code that changes its Parameters during the render cannot reach it. The
// cheap checks of depth and threads come before the long work.
py::array Render(ParameterSet p, const py::object& threads, int depth, const py::object& progress) {
  CheckDepth(depth);
  const int t = ThreadsOf(threads);
  WarnAboutNames(p);
  std::vector<Rgb16> deep;
  const PixelBuffer pixels = RenderPixels(p, t, progress, depth == 16 ? &deep : nullptr);
  return PixelsToArray(pixels, depth == 16 ? &deep : nullptr, p.m_width, p.m_height);
}

void WritePicture(const py::array& array, ParameterSet p, const std::string& path, bool bmp) {
  PixelBuffer pixels;
  std::vector<Rgb16> deep;
  bool sixteen = false;
  ArrayToPixels(array, p, pixels, deep, sixteen);
  if (bmp && sixteen) throw ValueFailure(path + ": a BMP file holds 8 bits a channel, not 16");
  std::string error;
  bool written = false;
  {
    py::gil_scoped_release release;
    // bmp is looked at first; the check above has made sure that its pixels are 8-bit. A failure
    // is thrown only after the block, with the lock held again.
    written = bmp       ? WriteBmpFile(path, pixels, p.m_width, p.m_height, error)
              : sixteen ? WritePng16(deep, p.m_width, p.m_height, p, path, error)
                        : WritePng(pixels, p.m_width, p.m_height, p, path, error);
  }
  if (!written) throw FileFailure(path + ": " + error);
}

}  // namespace pyplivet
