// Records the largest single allocation made through operator new while the
// probe is armed, so a test can show that a reader sized nothing after a
// length it had not yet checked. It can also make every allocation of at
// least a given size fail, as it would on a machine short of memory.
#pragma once

#include <cstddef>

namespace allocationprobe {
void Arm();
void Disarm();
std::size_t Largest();
// Every allocation of `size` bytes or more throws std::bad_alloc; 0 ends it.
void FailFrom(std::size_t size);
}  // namespace allocationprobe
