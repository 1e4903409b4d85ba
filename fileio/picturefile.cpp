/*
 * Renders one picture into a pixel buffer and writes that buffer as a BMP or PNG, as two halves
 * that RenderPictureFile chains. The write follows only a render that ended kDone. Stops and
 * failed allocations come back as a status, and the interruption hook is polled between steps.
 */
#include "fileio/picturefile.h"

#include <new>
#include <utility>

#include "engine/parameterset.h"
#include "engine/picture.h"
#include "formats/bmpwriter.h"
#include "formats/pngwriter.h"

namespace {

bool Interrupted(const PictureFileRender& how) { return how.interrupted && how.interrupted(); }

// The outcome stays at its defaults and passRan false, so this suits endings where no pass began.
PictureFileResult Ending(PictureFileStatus status, std::string message) {
  PictureFileResult result;
  result.status = status;
  result.message = std::move(message);
  return result;
}

}  // namespace

PictureFileResult RenderForFile(const ParameterSet& p, PixelBuffer& pixels,
                                MemoryReservation& memory, const PictureFileRender& how) {
  switch (
      ReservePictureMemory(p, memory, how.interrupted, how.densityThreads, how.bitsPerChannel)) {
    case MemoryBudget::Grant::kGranted:
      break;
    case MemoryBudget::Grant::kRefused:
      return Ending(PictureFileStatus::kRefused, MemoryMessage(p));
    case MemoryBudget::Grant::kInterrupted:
      return Ending(PictureFileStatus::kStopped, {});
  }
  // Widened before multiplying: 50000 x 50000 is 2,500,000,000, too large for a 32-bit int.
  const std::size_t count =
      static_cast<std::size_t>(p.m_width) * static_cast<std::size_t>(p.m_height);
  try {
    // Only the pixel count matters, so an 800 x 600 buffer also serves 600 x 800.
    if (pixels.size() != count) {
      // Allocated before the old ones go: a failure leaves them as they were.
      PixelBuffer fresh(count, 0);
      pixels.swap(fresh);
    }
  } catch (const std::bad_alloc&) {
    return Ending(PictureFileStatus::kNoMemory, PictureMemoryMessage(p));
  }
  // Last poll before `started`: a stop here means that hook is never called.
  if (Interrupted(how)) return Ending(PictureFileStatus::kStopped, {});

  if (how.started) how.started();
  PictureRender render;
  render.progress = how.progress;
  render.densityThreads = how.densityThreads;
  render.classicThreads = how.classicThreads;
  render.report = how.report;
  PictureFileResult result;
  // Set before the pass, so a failed allocation inside it still reports that it ran.
  result.passRan = true;
  try {
    result.outcome = RenderPicture(p, kFirstFormula, pixels, render);
  } catch (const std::bad_alloc&) {
    // The counts of a density picture, or anything else the pass needs.
    result.status = PictureFileStatus::kNoMemory;
    result.message = MemoryMessage(p);
    return result;
  }
  // An interruption seen only now discards even a completed pass.
  result.status = result.outcome.stopped || Interrupted(how) ? PictureFileStatus::kStopped
                                                             : PictureFileStatus::kDone;
  return result;
}

PictureFileResult WritePictureFile(PixelBuffer& pixels, const ParameterSet& p,
                                   const std::string& path, const PictureFileRender& how) {
  if (Interrupted(how)) return Ending(PictureFileStatus::kStopped, {});
  PictureFileResult result;
  try {
    bool written = false;
    // Tested first, so a BMP ignores bitsPerChannel.
    if (how.format == PictureFormat::Bmp) {
      written = WriteBmpFile(path, pixels, p.m_width, p.m_height, result.message);
    } else if (how.bitsPerChannel == 16) {
      // Widening maps 255 to 65535 and can itself run out of memory, hence inside the try.
      written = WritePng16(WidenTo16(pixels), p.m_width, p.m_height, p, path, result.message);
    } else {
      written = WritePng(pixels, p.m_width, p.m_height, p, path, result.message);
    }
    result.status = written ? PictureFileStatus::kDone : PictureFileStatus::kFailed;
  } catch (const std::bad_alloc&) {
    return Ending(PictureFileStatus::kNoMemory, "not enough memory");
  }
  return result;
}

PictureFileResult RenderPictureFile(const ParameterSet& p, const std::string& path,
                                    const PictureFileRender& how) {
  // Declared before the pixels, so destroyed after them.
  MemoryReservation memory;
  PixelBuffer pixels;
  PictureFileResult rendered = RenderForFile(p, pixels, memory, how);
  if (rendered.status != PictureFileStatus::kDone) return rendered;
  // A copy, because beforeWrite may change the size along with the pixels.
  ParameterSet written = p;
  if (how.beforeWrite) how.beforeWrite(rendered.outcome, pixels, written);
  PictureFileResult result = WritePictureFile(pixels, written, path, how);
  // The write's result knows nothing of the pass, so its figures are carried over, even when the
  // write failed.
  result.outcome = rendered.outcome;
  result.passRan = true;
  return result;
}
