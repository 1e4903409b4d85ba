// A colour and the pixel buffer a picture renders into.
#pragma once

#include <cstdint>
#include <vector>

// A colour as 0x00BBGGRR: red in the lowest byte.
using Colorref = std::uint32_t;

// W x H entries, row-major, top row first; entry y * W + x; 0 is black.
using PixelBuffer = std::vector<Colorref>;
