// What a density picture counts per cell: hits alone, or hits with the
// colour of the plot mode's gradient (or the position along the orbit when
// a palette colours it).
#pragma once

#include <cstdint>

enum class DensityKind : std::uint8_t { Simple, Gradient };
