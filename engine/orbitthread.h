// One orbit on two threads: a helper thread runs the bare steps and hands
// its points over a chunk at a time through a ring, and the pass's own
// thread takes them in the orbit's order, so what it draws or counts is what
// one thread gives. Shared by the classic pass and the density pass; not
// part of the engine's interface.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <new>
#include <span>
#include <thread>

#include "engine/formulasteps.h"
#include "engine/threadpool.h"

// Two doubles in one SSE2 register (GCC and Clang vector extensions).
typedef double Pair __attribute__((vector_size(16)));

// A long pass runs on two threads: a helper thread runs the orbit and hands
// its points over a chunk at a time, and the pass's own thread maps and
// colours them in the orbit's order, so the pixels are the ones a single
// thread draws. The orbit thread runs the bare step, free of the plotting's
// registers and stores; the plotting runs beside it.
class OrbitRing {
  // Returns a's value once ready(value) holds. A hand-over is usually a few
  // hundred microseconds away, and a thread put to sleep and woken costs
  // the pass more than that, so the wait yields the processor for up to a
  // millisecond before it sleeps on the atomic.
  template <class Ready>
  static std::int64_t Await(const std::atomic<std::int64_t>& a, Ready ready) {
    const auto sleepAfter = std::chrono::steady_clock::now() + std::chrono::milliseconds(1);
    for (int turn = 1;; ++turn) {
      const std::int64_t value = a.load(std::memory_order_acquire);
      if (ready(value)) return value;
      if (turn % 64 == 0 && std::chrono::steady_clock::now() > sleepAfter) break;
      std::this_thread::yield();
    }
    for (;;) {
      const std::int64_t value = a.load(std::memory_order_acquire);
      if (ready(value)) return value;
      a.wait(value, std::memory_order_acquire);
    }
  }

 public:
  static constexpr std::int64_t kSlots = 4;
  static constexpr std::int64_t kChunk = 16384;  // 256 KiB of points

  OrbitRing() : points_(new Pair[kSlots * kChunk]) {}

  // Orbit thread: the buffer for chunk c, once it may be written; null once
  // the pass has ended.
  Pair* SlotToFill(std::int64_t c) {
    const std::int64_t released =
        Await(released_, [c](std::int64_t r) { return r == kEnded || c - r < kSlots; });
    return released == kEnded ? nullptr : Slot(c);
  }
  void Publish(std::int64_t c) {
    published_.store(c + 1, std::memory_order_release);
    published_.notify_one();
  }

  // Pass thread: the next points of the orbit, at most `wanted` of them.
  std::span<const Pair> Next(std::int64_t wanted) {
    const std::int64_t c = next_ / kChunk;
    Await(published_, [c](std::int64_t published) { return published > c; });
    const std::int64_t offset = next_ % kChunk;
    return {Slot(c) + offset, static_cast<std::size_t>(std::min(wanted, kChunk - offset))};
  }
  // The pass thread is done with the `count` points Next gave it.
  void Consumed(std::int64_t count) {
    next_ += count;
    if (next_ % kChunk == 0) {
      released_.store(next_ / kChunk, std::memory_order_release);
      released_.notify_one();
    }
  }
  // Lets the orbit thread go, whether or not it has finished.
  void End() {
    released_.store(kEnded, std::memory_order_release);
    released_.notify_one();
  }

 private:
  static constexpr std::int64_t kEnded = -(kSlots + 1);

  Pair* Slot(std::int64_t c) { return points_.get() + (c % kSlots) * kChunk; }

  std::unique_ptr<Pair[]> points_;
  std::int64_t next_ = 0;  // pass thread only
  alignas(64) std::atomic<std::int64_t> published_{0};
  alignas(64) std::atomic<std::int64_t> released_{0};
};

// The bare orbit for n steps from (x, y), each point stored. Out of line,
// so that the loop is compiled apart from the thread's waiting: inlined
// into it, the step has run 10% slower.
template <int Id>
[[gnu::noinline]] void RunOrbit(Pair* points, std::int64_t n, double& x, double& y,
                                const StepConstants& constants) {
  const StepConstants k = constants;
  double px = x;
  double py = y;
  for (std::int64_t j = 0; j < n; ++j) {
    StepOf<Id>(px, py, k, SignOf(px));
    points[j] = Pair{px, py};
  }
  x = px;
  y = py;
}

// The orbit thread of one pass: runs the orbit's `total` points into a
// ring, and is ended and joined when the pass leaves, however it leaves.
class OrbitThread {
 public:
  OrbitThread() = default;
  OrbitThread(const OrbitThread&) = delete;
  OrbitThread& operator=(const OrbitThread&) = delete;
  ~OrbitThread() {
    if (!thread_.joinable()) return;
    ring_->End();
    thread_.join();
  }

  // The ring the thread fills, or null, with nothing started, when no
  // thread or buffer can be had: the pass then runs on one thread.
  OrbitRing* Start(FormulaId id, const StepConstants& k, double x, double y, std::int64_t total) {
    try {
      ring_ = std::make_unique<OrbitRing>();
      DispatchFormula(id, [&](auto formula) {
        constexpr int kId = decltype(formula)::value;
        thread_ = TryStartThread([&ring = *ring_, k, x, y, total] {
          double px = x;
          double py = y;
          for (std::int64_t c = 0, first = 0; first < total; ++c, first += OrbitRing::kChunk) {
            Pair* points = ring.SlotToFill(c);
            if (points == nullptr) return;
            RunOrbit<kId>(points, std::min(total - first, OrbitRing::kChunk), px, py, k);
            ring.Publish(c);
          }
        });
      });
    } catch (const std::bad_alloc&) {
    }
    return thread_.joinable() ? ring_.get() : nullptr;
  }

 private:
  std::unique_ptr<OrbitRing> ring_;
  std::thread thread_;
};
