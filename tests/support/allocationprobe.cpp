/*
 * Replaces the global operator new and delete with versions built on malloc and free, so that one
 * function sees each requested size, notes the largest and can refuse big ones.
 */
#include "tests/support/allocationprobe.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<bool> g_armed{false};
std::atomic<std::size_t> g_largest{0};
std::atomic<std::size_t> g_failFrom{0};

void* Allocate(std::size_t size) {
  if (g_armed.load(std::memory_order_relaxed)) {
    std::size_t seen = g_largest.load(std::memory_order_relaxed);
    // A failed exchange reloads `seen`, so a larger size stored by another thread is kept: with 64
    // stored, 100 replaces it and 32 does not.
    while (size > seen && !g_largest.compare_exchange_weak(seen, size)) {
    }
  }
  const std::size_t failFrom = g_failFrom.load(std::memory_order_relaxed);
  // Tested after the recording, so a refused size still counts while armed; refusal itself does
  // not need arming.
  if (failFrom != 0 && size >= failFrom) throw std::bad_alloc();
  // malloc(0) may return null, which would pass for exhaustion.
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
}  // namespace

namespace allocationprobe {
void Arm() {
  // Reset first, so no size noted after arming is wiped.
  g_largest = 0;
  g_armed = true;
}
void Disarm() { g_armed = false; }
std::size_t Largest() { return g_largest; }
void FailFrom(std::size_t size) { g_failFrom = size; }
}  // namespace allocationprobe

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
// Must be free, to pair with malloc in Allocate.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
