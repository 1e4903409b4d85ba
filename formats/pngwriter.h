// The PNG writer: every PNG the program writes holds, before the image
// data, a tEXt chunk with the keyword "plivet" whose text is the parameter
// listing (see parametertext.h), and a tEXt chunk "Software" with "plivet"
// and the version.
//
// The image is cut into bands of rows, each filtered and deflated on the
// program's pool (threadpool.h) and ended with a full flush, so that the
// bands join into one zlib stream, written as IDAT chunks. What a band
// holds depends only on its rows, so the file is the same whatever the
// number of threads. No Qt.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "engine/palette.h"
#include "engine/pixelbuffer.h"

struct ParameterSet;

// The keyword of the chunk that holds the listing.
inline constexpr const char* kPngParameterKeyword = "plivet";

// "plivet 2.0.0.1": the Software text of the PNGs the program writes.
std::string PngSoftwareText();

// How an encoding is cut up. `bandRows`: the rows of a band (0: as many as
// make about kPngBandBytes of image data, at least one); the file's bytes
// depend on it. `threads`: the threads of the pool the bands are deflated
// on (0: all of them); the bytes never depend on it.
struct PngSplit {
  int bandRows = 0;
  int threads = 0;
};
inline constexpr std::size_t kPngBandBytes = std::size_t{1} << 18;

// Writes `pixels` (width x height, 0x00BBGGRR) as an 8-bit RGB PNG carrying
// `parameters`, through WriteFileAtomically (atomicfile.h), under the same
// target rules as every other output. On failure returns false with a
// reason in `error`. `pixels` is left as it was.
bool WritePng(PixelBuffer& pixels, int width, int height, const ParameterSet& parameters,
              const std::string& path, std::string& error, PngSplit split = {});

// Writes `pixels` (width x height colours of 16 bits a channel, row by row)
// as a 16-bit RGB PNG, with the same chunks as WritePng, in the same way.
bool WritePng16(std::span<const Rgb16> pixels, int width, int height,
                const ParameterSet& parameters, const std::string& path, std::string& error,
                PngSplit split = {});

// An 8-bit picture with 16 bits a channel: each channel c becomes c x 257,
// so that 0 stays 0 and 255 becomes 0xFFFF. May throw std::bad_alloc.
std::vector<Rgb16> WidenTo16(std::span<const Colorref> pixels);
