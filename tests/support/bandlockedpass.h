// The density pass as it ran before the vector lanes, for the tests and
// benchmarks that compare the lanes with it: one orbit after another on
// each thread, each orbit stepped alone; orbits that share the grid collect
// their hits in per-band buffers and add a full band's worth under that
// band's lock.
#pragma once

#include "engine/densitypass.h"

// Pass options that run the orbits so (AccumulateDensityWith).
densitypass::PassOptions BandLockedPass();

// Runs orbits [first, first + orbits) of a prepared pass so, on up to
// `threads` threads (a densitypass::OrbitRunner).
void RunBandLockedOrbits(densitypass::Shared& s, int first, int orbits, int threads);
