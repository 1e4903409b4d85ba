/*
 * Keeps one lock-free flag that a signal handler can set and ordinary code polls; relaxed order
 * suffices, as it guards no other data.
 */
#include "formats/interruption.h"

#include <atomic>

namespace {
std::atomic<int> g_requested{0};
static_assert(std::atomic<int>::is_always_lock_free, "used from a signal handler");
}  // namespace

void RequestInterruption() noexcept { g_requested.store(1, std::memory_order_relaxed); }
bool InterruptionRequested() noexcept { return g_requested.load(std::memory_order_relaxed) != 0; }
void ClearInterruption() noexcept { g_requested.store(0, std::memory_order_relaxed); }
