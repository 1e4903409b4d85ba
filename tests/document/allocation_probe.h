// Records the largest single allocation made through operator new while the
// probe is armed, so a test can show that a reader sized nothing after a
// length it had not yet checked.
#pragma once

#include <cstddef>

namespace allocation_probe {
void Arm();
void Disarm();
std::size_t Largest();
}  // namespace allocation_probe
