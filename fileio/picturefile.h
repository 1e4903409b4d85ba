// One picture rendered and written as a file: the one way plivet-render's
// picture, each job of a batch or an animation, and File "Export PNG at
// Size..." make one. All the memory of the render is reserved first
// (ReservePictureMemory), the pass (RenderPicture) draws into a pixel
// buffer of the picture's size, and the file is written with WriteBmpFile,
// WritePng or WritePng16. The picture jobs take the two halves apart, so
// that a rendered picture can wait for its write.
#pragma once

#include <functional>
#include <string>

#include "engine/memorybudget.h"
#include "engine/pixelbuffer.h"
#include "engine/render.h"

struct OrbitReport;
struct ParameterSet;

enum class PictureFormat { Png, Bmp };

// How a picture is rendered and written, besides its parameters.
struct PictureFileRender {
  PictureFormat format = PictureFormat::Png;
  // 16: a PNG of 16 bits a channel, each channel c widened to c x 257.
  int bitsPerChannel = 8;
  // The threads of a density pass (0: all of the pool), and of a classic one.
  int densityThreads = 0;
  PassThreads classicThreads = PassThreads::Any;
  // The pass's progress hook (PictureRender::progress); false stops it.
  RenderProgress progress;
  // Polled while the memory is waited for, before and after the pass and
  // before the write; true stops. May be empty.
  std::function<bool()> interrupted;
  // With a report: the orbit report too.
  OrbitReport* report = nullptr;
  // Called once the memory and the pixels are had, just before the pass.
  // May be empty.
  std::function<void()> started;
  // Called with the whole picture before it is written; it may change the
  // pixels and the parameters they are written with (a thumbnail shrinks
  // both). May be empty.
  std::function<void(const RenderOutcome&, PixelBuffer&, ParameterSet&)> beforeWrite;
};

enum class PictureFileStatus {
  kDone,      // rendered (RenderForFile), or written
  kRefused,   // the budget cannot give the render's memory
  kNoMemory,  // an allocation failed even so
  kStopped,   // interrupted, or the pass stopped, before the file was written
  kFailed,    // the writer failed
};

struct PictureFileResult {
  PictureFileStatus status = PictureFileStatus::kStopped;
  // Why it was refused or failed: MemoryMessage (PictureMemoryMessage for
  // the pixels), "not enough memory" in the writer, or the writer's reason.
  std::string message;
  RenderOutcome outcome;  // what the pass did
  bool passRan = false;   // the pass began (after `started`)
};

// Reserves the memory of the render of `p` into `memory`, makes `pixels`
// the picture's size (a buffer of that size already is kept: the pass
// clears it) and renders into them.
PictureFileResult RenderForFile(const ParameterSet& p, PixelBuffer& pixels,
                                MemoryReservation& memory, const PictureFileRender& how);

// Writes `pixels`, the picture of `p`, as the file `path` in `how`'s format;
// the PNG writer packs the buffer in place, so this is its last use.
PictureFileResult WritePictureFile(PixelBuffer& pixels, const ParameterSet& p,
                                   const std::string& path, const PictureFileRender& how);

// Both: the picture of `p` rendered and written as `path`; the memory is
// held until the file is written.
PictureFileResult RenderPictureFile(const ParameterSet& p, const std::string& path,
                                    const PictureFileRender& how);
