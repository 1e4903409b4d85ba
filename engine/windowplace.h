// Where Fit Window puts the window over the box of the points it kept:
// square pixels whose edges are whole multiples of a power of two, so that
// every edge difference is exact, within the Settings dialog's reach.
#pragma once

#include "engine/windowfit.h"

struct ParameterSet;

// The window over the box [loX, hiX] x [loY, hiY] for a picture of `p`'s
// size: its edges in `fit` (`clipped` when it had to keep within -1000 to
// 1000) and the size of a pixel in `pixel`. False when the box has no
// finite size: the points are too far apart.
bool PlaceWindow(const ParameterSet& p, double loX, double hiX, double loY, double hiY,
                 WindowFit& fit, double& pixel);
