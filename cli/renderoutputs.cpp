/*
 * Writes what a run produces: a picture or density counts, a .hop file, and text on stdout. The
 * functions that return int give 0 or an exit status and have already printed the reason, so a
 * caller can pass a non-zero result straight on. RefuseOutputNamedTwice has to run before any
 * output is written, since its messages promise that nothing was. OUTPUT is written before
 * --counts, and SaveHop is told whether an image came before it, so that the messages of an
 * interruption tell what is already on disk.
 */
#include "cli/renderoutputs.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "fileio/picturefile.h"
#include "formats/atomicfile.h"
#include "formats/countsfile.h"
#include "formats/hopfile.h"
#include "formats/interruption.h"
#include "formats/paths.h"
#include "formats/pngfile.h"

namespace rendercli {

// Returns the exit status so that callers can report and leave in one statement. OutputName turns
// "-" into "stdout" for the message.
int Fail(const std::string& file, const std::string& reason) {
  std::fprintf(stderr, "plivet-render: %s: %s\n", OutputName(file).c_str(), reason.c_str());
  return kExitFailure;
}

int UsageError(const std::string& reason) {
  std::fprintf(stderr, "plivet-render: usage: %s; try 'plivet-render --help'\n", reason.c_str());
  return kExitUsage;
}

// Any format but Bmp is written as a PNG, so callers test IsPicture first. `error` is overwritten
// on success as well.
bool WriteImage(PixelBuffer& pixels, const ParameterSet& p, const Options& options,
                std::string& error) {
  PictureFileRender how;
  how.format = options.format == ImageFormat::Bmp ? PictureFormat::Bmp : PictureFormat::Png;
  how.bitsPerChannel = options.depth;
  PictureFileResult written = WritePictureFile(pixels, p, options.output, how);
  error = std::move(written.message);
  return written.status == PictureFileStatus::kDone;
}

bool IsPicture(ImageFormat format) {
  return format == ImageFormat::Bmp || format == ImageFormat::Png;
}

int ReserveMemory(const ParameterSet& p, int threads, const std::string& target,
                  MemoryReservation& memory, int bitsPerChannel) {
  switch (ReservePictureMemory(p, memory, InterruptionRequested, threads, bitsPerChannel)) {
    case MemoryBudget::Grant::kGranted:
      return 0;
    case MemoryBudget::Grant::kRefused:
      return Fail(target, MemoryMessage(p));
    case MemoryBudget::Grant::kInterrupted:
      break;
  }
  // Reached only from the interrupted case; the other two return inside the switch.
  return Fail(target, "interrupted; nothing written");
}

int MakePixelBuffer(const ParameterSet& p, PixelBuffer& pixels, const std::string& target) {
  try {
    // Both factors are widened before multiplying: 65536 x 65536 is 2^32, which a 32-bit int
    // cannot hold. The pixels start at 0.
    pixels.assign(static_cast<std::size_t>(p.m_width) * static_cast<std::size_t>(p.m_height), 0);
  } catch (const std::bad_alloc&) {
    return Fail(target, PictureMemoryMessage(p));
  }
  return 0;
}

// Takes a finished grid and writes up to two files from it. With format None only --counts is
// written; a failure of OUTPUT returns at once, and --counts is then not attempted.
int WriteDensityOutputs(const Options& options, const ParameterSet& p, const DensityGrid& grid,
                        OrbitRange range) {
  std::string error;
  if (IsPicture(options.format)) {
    PixelBuffer pixels;
    if (const int status = MakePixelBuffer(p, pixels, options.output); status != 0) return status;
    if (options.depth == 16) {
      // Toned at 16 bits from the counts, not widened from 8.
      std::vector<Rgb16> deep(pixels.size());
      ToneDensity16(grid, p, deep, options.threads);
      if (!WritePng16(deep, p.m_width, p.m_height, p, options.output, error)) {
        return Fail(options.output, error);
      }
    } else {
      ToneDensity(grid, p, pixels, options.threads);
      if (!WriteImage(pixels, p, options, error)) return Fail(options.output, error);
    }
  } else if (options.format == ImageFormat::Npy || options.format == ImageFormat::Npz) {
    const bool written = WriteFileAtomically(
        options.output,
        [&](std::FILE* file) {
          // Only the shard gets the parameters and the orbit range, which a later merge needs; the
          // .npy holds the counts alone.
          return options.format == ImageFormat::Npy ? counts::WriteCountsNpy(file, grid)
                                                    : counts::WriteShard(file, grid, p, range);
        },
        error);
    if (!written) return Fail(options.output, error);
  }
  if (options.counts) {
    // Checked again between the two files, as writing the first may take a while. An OUTPUT
    // already written stays, and the message says so.
    if (InterruptionRequested()) {
      return Fail(*options.counts,
                  options.format == ImageFormat::None
                      ? "interrupted; nothing written"
                      : "interrupted after " + options.output + " was written; not written");
    }
    const bool written = WriteFileAtomically(
        *options.counts, [&](std::FILE* file) { return counts::WriteCountsNpy(file, grid); },
        error);
    if (!written) return Fail(*options.counts, error);
  }
  return 0;
}

int WriteText(const std::string& text) {
  // fwrite may only fill the buffer, so a full disk can show up first at the flush. The || stops
  // at the first failure, before another call could change errno.
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
    return Fail("stdout", std::strerror(errno));
  }
  return 0;
}

// `wroteBefore` changes only the wording of the message, not what is done.
int SaveHop(const Options& options, const ParameterSet& p, bool wroteBefore) {
  if (InterruptionRequested()) {
    return Fail(*options.saveHop, wroteBefore
                                      ? "interrupted after the image was written; not written"
                                      : "interrupted; nothing written");
  }
  std::string error;
  const std::vector<std::uint8_t> bytes = HopBytes(p);
  const bool written = WriteFileAtomically(
      *options.saveHop,
      [&](std::FILE* file) {
        // A short write returns false, which makes WriteFileAtomically fail.
        return std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
      },
      error);
  if (!written) return Fail(*options.saveHop, error);
  return 0;
}

// Gives 0 when no names clash. The lists hold pointers into `options`, not copies, so they are
// valid only during this call.
int RefuseOutputNamedTwice(const Options& options) {
  struct Output {
    const std::string* file;
    const char* role;
  };
  std::vector<Output> outputs;
  if (options.format != ImageFormat::None) outputs.push_back({&options.output, "OUTPUT"});
  if (options.counts) outputs.push_back({&*options.counts, "--counts"});
  if (options.saveHop) outputs.push_back({&*options.saveHop, "--save-hop"});
  // Nor may an output replace a file the run reads (by device and inode,
  // whatever either is named): the INPUT, or a shard of a merge.
  std::vector<std::pair<const std::string*, const char*>> inputs;
  // With --defaults or --merge there is no INPUT, and stdin is not a file that an output could
  // replace.
  if (!options.defaults && !options.merge && options.input != kStandardStream) {
    inputs.push_back({&options.input, "the INPUT"});
  }
  for (const std::string& shard : options.shards) inputs.push_back({&shard, "the shard"});
  for (const Output& output : outputs) {
    // Writing to stdout by "-" replaces no named file, so there is nothing to compare with the
    // inputs.
    if (IsStandardOutput(*output.file)) continue;
    for (const auto& [input, what] : inputs) {
      if (IsSameFile(*input, *output.file)) {
        return Fail(*output.file, std::string(output.role) + " would replace " + what + " " +
                                      *input + "; nothing written");
      }
    }
  }
  // Compares each output with those before it, so a pair is met once: for three outputs (1,0),
  // (2,0) and (2,1). "a.png" given as OUTPUT and to --save-hop is reported as named as both.
  for (std::size_t later = 1; later < outputs.size(); ++later) {
    for (std::size_t earlier = 0; earlier < later; ++earlier) {
      if (IsSameOutput(*outputs[earlier].file, *outputs[later].file)) {
        return Fail(*outputs[later].file, std::string("named as both ") + outputs[earlier].role +
                                              " and " + outputs[later].role + "; nothing written");
      }
    }
  }
  return 0;
}

}  // namespace rendercli
