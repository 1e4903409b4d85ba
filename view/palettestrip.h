// Palettes as the Tone panel shows them: strips of their colours, and the
// colours of a document as Qt's.
#pragma once

#include <QColor>
#include <QImage>
#include <vector>

#include "engine/palette.h"
#include "engine/pixelbuffer.h"

struct ParameterSet;

// 0x00BBGGRR and back.
QColor ColourOf(Colorref colour);
Colorref ColorrefOf(const QColor& colour);

// A strip of `width` x `height` pixels with the colours of `palette` from 0
// at the left to 1 at the right.
QImage PaletteStripImage(const Palette& palette, int width, int height);

// "Classic" as stops: Colors 1 to 4 of `p`, evenly spaced, the ramp a
// "Density (Simple)" picture runs along. A palette edited from "Classic"
// starts from these.
std::vector<PaletteStop> ClassicStops(const ParameterSet& p);
