// The outputs of one run of plivet-render, and how it reports a failure:
// "plivet-render: FILE: reason" on stderr with exit status 1, or a usage
// error with 2; the memory a render takes, reserved first; the picture, the
// counts or the shard as OUTPUT and the counts of --counts; the listing on
// stdout and the .hop file of --save-hop; and the check that no two outputs
// are one file.
#pragma once

#include <string>

#include "cli/renderoptions.h"
#include "engine/density.h"
#include "engine/memorybudget.h"
#include "engine/pixelbuffer.h"
#include "engine/render.h"

struct ParameterSet;

namespace rendercli {

inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

// "plivet-render: FILE: reason" on stderr ("stdout" for "-", an input being
// named by InputName); returns kExitFailure.
int Fail(const std::string& file, const std::string& reason);
// "plivet-render: usage: reason; try ..." on stderr; returns kExitUsage.
int UsageError(const std::string& reason);

// Writes `pixels`, the picture of `p`, as OUTPUT. The PNG writer packs the
// pixel buffer in place: the last use of it. At --depth 16 a classic picture
// is widened, each channel c to c x 257 (a density picture is toned at 16
// bits instead: WriteDensityOutputs).
bool WriteImage(PixelBuffer& pixels, const ParameterSet& p, const Options& options,
                std::string& error);

// BMP or PNG, as opposed to counts, a shard or no OUTPUT.
bool IsPicture(ImageFormat format);

// Reserves all the memory a render of `p` takes before any of it is
// allocated (a picture written at `bitsPerChannel`); 0, or the exit status
// of a failure reported against `target`.
int ReserveMemory(const ParameterSet& p, int threads, const std::string& target,
                  MemoryReservation& memory, int bitsPerChannel = 8);

// Makes `pixels` a black picture of `p`'s width x height; 0, or the exit
// status of the failure reported against `target`.
int MakePixelBuffer(const ParameterSet& p, PixelBuffer& pixels, const std::string& target);

// Writes what a density pass or a merge made of `grid`: the picture, or the
// counts or a shard as OUTPUT, then the counts of --counts. Returns the exit
// status.
int WriteDensityOutputs(const Options& options, const ParameterSet& p, const DensityGrid& grid,
                        OrbitRange range);

// Writes `text` on stdout; returns the exit status.
int WriteText(const std::string& text);

// Writes `p` as the .hop file of --save-hop, unless a stop was asked for
// (`wroteBefore`: after the image was written); returns the exit status.
int SaveHop(const Options& options, const ParameterSet& p, bool wroteBefore);

// Two outputs of one run that are one file, by any spelling or through a
// link: the one written later would replace the other; and an output that
// is a file the run reads (the INPUT, a shard of --merge). Checked before
// anything is rendered; returns the exit status of the refusal, or 0.
int RefuseOutputNamedTwice(const Options& options);

}  // namespace rendercli
