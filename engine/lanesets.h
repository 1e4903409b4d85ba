// The instruction sets whose vector lanes the density pass and the
// smoothing choose from at run time, and what the processor and the
// environment allow of them.
#pragma once

namespace densitypass {

enum class LaneSet { kPlain, kAvx2, kAvx512 };

// Whether this processor has `set`.
bool LaneSetAvailable(LaneSet set);
// Whether the environment asks for the plain set (PLIVET_DENSITY_PLAIN=1),
// for the density pass and the smoothing alike.
bool PlainLanesAsked();

}  // namespace densitypass
