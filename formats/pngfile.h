// PNG files that carry the parameters they were drawn from.
//
// Every PNG the program writes holds, before the image data, a tEXt chunk
// with the keyword "plivet" whose text is the parameter listing (see
// parametertext.h), and a tEXt chunk "Software" with "plivet" and the
// version. Reading such a PNG back gives the parameter set bit for bit.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/palette.h"
#include "engine/parameterset.h"

// The keyword of the chunk that holds the listing.
inline constexpr const char* kPngParameterKeyword = "plivet";

// "plivet 2.0.0.1": the Software text of the PNGs the program writes.
std::string PngSoftwareText();

// Writes `pixels` (width x height, 0x00BBGGRR) as an 8-bit RGB PNG carrying
// `parameters`, through WriteFileAtomically (atomicfile.h), under the same
// target rules as every other output. On failure returns false with a
// reason in `error`.
//
// The buffer is packed in place into the RGB rows the encoder reads, so that
// no second copy of the picture is made: afterwards its contents are
// meaningless and it must be refilled before it is used again.
bool WritePng(PixelBuffer& pixels, int width, int height, const ParameterSet& parameters,
              const std::string& path, std::string& error);

// Writes `pixels` (width x height colours of 16 bits a channel, row by row)
// as a 16-bit RGB PNG, with the same chunks as WritePng, in the same way.
// The encoder is handed a copy of the picture (8 bytes a pixel); no memory
// for it fails the write with a message that says so.
bool WritePng16(std::span<const Rgb16> pixels, int width, int height,
                const ParameterSet& parameters, const std::string& path, std::string& error);

// An 8-bit picture with 16 bits a channel: each channel c becomes c x 257,
// so that 0 stays 0 and 255 becomes 0xFFFF. May throw std::bad_alloc.
std::vector<Rgb16> WidenTo16(std::span<const Colorref> pixels);

// True when `bytes` begin with the PNG signature.
bool IsPng(std::span<const std::uint8_t> bytes);

// The text of the "plivet" tEXt chunk of the PNG in `bytes`, exactly as
// stored. Nothing when the PNG has none (`error` is then empty), and nothing
// with the reason in `error` when the chunk's checksum is wrong or the file
// is cut off before one.
std::optional<std::string> ReadPngParameterText(std::span<const std::uint8_t> bytes,
                                                std::string& error);

// The picture of the PNG in `bytes` (0x00BBGGRR, row by row), when its
// image is `width` x `height` pixels. False, with `pixels` left alone, when
// it cannot be decoded (a damaged or truncated image, too large to decode)
// or is of another size.
bool ReadPngPicture(std::span<const std::uint8_t> bytes, int width, int height,
                    PixelBuffer& pixels);
