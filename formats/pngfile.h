// PNG files that carry the parameters they were drawn from: the writer
// (pngwriter.h, no Qt) and the readers. Reading a PNG the program wrote
// gives the parameter set bit for bit; the stored picture is decoded with
// Qt's PNG reader.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/palette.h"
#include "engine/pixelbuffer.h"
#include "formats/pngwriter.h"

// True when `bytes` begin with the PNG signature.
bool IsPng(std::span<const std::uint8_t> bytes);

// The text of the "plivet" text chunk of the PNG in `bytes`: a tEXt chunk
// exactly as stored, or a zTXt or iTXt chunk (as other tools save the text
// again) decompressed, to at most kMaxParameterFileBytes (inputfile.h).
// Nothing when the PNG has none (`error` is then empty), and nothing with
// the reason in `error` when the chunk's checksum is wrong, its text does
// not decompress or is too long, or the file is cut off before one.
std::optional<std::string> ReadPngParameterText(std::span<const std::uint8_t> bytes,
                                                std::string& error);

// The width and height in the IHDR chunk that begins the PNG in `bytes`;
// false when it does not begin so.
bool PngImageSize(std::span<const std::uint8_t> bytes, int& width, int& height);

// The picture of the PNG in `bytes` (0x00BBGGRR, row by row), when its
// image is `width` x `height` pixels. False, with `pixels` left alone, when
// it cannot be decoded (a damaged or truncated image, too large to decode)
// or is of another size.
bool ReadPngPicture(std::span<const std::uint8_t> bytes, int width, int height,
                    PixelBuffer& pixels);
