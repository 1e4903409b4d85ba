// Writing a pixel buffer as a PNG file.
#pragma once

#include <string>

#include "parameterset.h"

// Writes `pixels` (width x height, 0x00BBGGRR) as an 8-bit RGB PNG through
// WriteFileAtomically (atomicfile.h), under the same target rules as every
// other output. On failure returns false with a reason in `error`.
//
// The buffer is packed in place into the RGB rows the encoder reads, so that
// no second copy of the picture is made: afterwards its contents are
// meaningless and it must be refilled before it is used again.
bool WritePng(PixelBuffer& pixels, int width, int height, const std::string& path,
              std::string& error);
