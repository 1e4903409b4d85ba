// The memory a render takes, asked for before it starts.
//
// A picture's pixels, and a density picture's grid even more so, can take
// more memory than the machine has to give: allocated anyway, the pages
// would be touched one by one until the system swaps or ends the program.
// So every render (plivet-render's picture, each job of a batch or an
// animation, the window's pass) first reserves what it will need from one
// budget for the process, and renders only if that fits beside what the
// renders running at the same time hold. A job that does not fit waits for
// the others to hand their memory back, so fewer jobs run at once; a
// picture that does not fit on its own is refused as "not enough memory".
//
// What the system can give is read when no reservation is held: the least
// of MemAvailable (/proc/meminfo), the room the control group leaves
// (cgroup v2 memory.max less memory.current, v1 memory.limit_in_bytes less
// memory.usage_in_bytes, over the group and its parents) and the room an
// address-space limit (ulimit -v, RLIMIT_AS) leaves. While reservations are
// held the figure stays as read, since the memory they took has already
// left it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

struct ParameterSet;

// Bytes the system can still give this process, as described above, or
// SIZE_MAX when none of it can be read. The environment variable
// PLIVET_AVAILABLE_MEMORY, a number of bytes, stands in for all of it (for
// tests, which must not have to fill the machine).
std::size_t AvailableMemory();

// The parts of AvailableMemory, for tests. `meminfo`: the text of
// /proc/meminfo; SIZE_MAX when it has no MemAvailable line.
std::size_t MemAvailableFrom(const std::string& meminfo);
// The least room any control group of this process leaves: `procCgroup` is
// the text of /proc/self/cgroup, `root` the folder the hierarchies are
// mounted in (/sys/fs/cgroup). SIZE_MAX when no limit is set.
std::size_t CgroupRoom(const std::string& procCgroup, const std::string& root);

// The memory the render of `p` takes at most: its pixels, and for a density
// plot mode the grid, the pass's own buffers on `threads` threads (0: the
// whole pool) and the buffers of the tone's smoothing (ToneMemoryBytes);
// with `bitsPerChannel` 16, the picture at 16 bits and the PNG encoder's
// copy of it. A new buffer of the pass or of the tone is to be counted here.
std::size_t PictureMemoryBytes(const ParameterSet& p, int threads = 0, int bitsPerChannel = 8);
// The part of it the tone of a density picture of `p` takes while it runs,
// beyond the grid and the pixels: the buffers of smoothing (a float and a
// level for every fine cell; in "Density (Gradient)" four floats and a
// level for every pixel too). 0 without smoothing, and in a classic mode.
std::size_t ToneMemoryBytes(const ParameterSet& p);

// Makes every allocation of 1 MiB or more a mapping of its own, handed
// back to the system when it is freed. Without it the C library raises that
// threshold as large blocks are freed and keeps later ones in its heaps,
// where freed memory stays with the process: jobs that take turns by the
// budget would then hold the memory of every earlier turn. Called once at
// start-up, before any thread.
void ReturnLargeBlocksWhenFreed();

// The reasons given when a picture, or a density picture, finds no memory:
// "not enough memory for a picture of W x H pixels" and "... for a density
// picture of W x H pixels at oversample N".
std::string PictureMemoryMessage(const ParameterSet& p);
std::string DensityMemoryMessage(const ParameterSet& p);
// The reason a render of `p` finds no memory: DensityMemoryMessage for a
// density plot mode, PictureMemoryMessage otherwise.
std::string MemoryMessage(const ParameterSet& p);

class MemoryBudget;

// Memory held from a budget; handed back when this ends (or on Release).
class MemoryReservation {
 public:
  MemoryReservation() = default;
  MemoryReservation(MemoryReservation&& other) noexcept;
  MemoryReservation& operator=(MemoryReservation&& other) noexcept;
  MemoryReservation(const MemoryReservation&) = delete;
  MemoryReservation& operator=(const MemoryReservation&) = delete;
  ~MemoryReservation();

  std::size_t Bytes() const { return m_bytes; }
  // Hands back all but `bytes` of it (nothing when it holds no more).
  void ShrinkTo(std::size_t bytes);
  void Release();

 private:
  friend class MemoryBudget;
  MemoryBudget* m_budget = nullptr;
  std::size_t m_bytes = 0;
};

class MemoryBudget {
 public:
  // `available` is read whenever no reservation is held.
  explicit MemoryBudget(std::function<std::size_t()> available = AvailableMemory);
  MemoryBudget(const MemoryBudget&) = delete;
  MemoryBudget& operator=(const MemoryBudget&) = delete;

  // The process's budget, which every render reserves from.
  static MemoryBudget& Shared();

  enum class Grant { kGranted, kRefused, kInterrupted };

  // Reserves `bytes` into `out` if they fit beside what is held now and no
  // one is waiting; true then.
  bool TryReserve(std::size_t bytes, MemoryReservation& out);
  // Reserves `bytes` into `out`, waiting in turn while they do not fit
  // beside what others hold. kRefused when they do not fit with nothing
  // else held; kInterrupted when `interrupted` (polled while waiting, may
  // be empty) returns true first.
  Grant Reserve(std::size_t bytes, MemoryReservation& out,
                const std::function<bool()>& interrupted = {});

  // Bytes held by reservations now, and the reservations waiting in turn.
  std::size_t Held() const;
  std::size_t Waiting() const;

 private:
  friend class MemoryReservation;
  void Release(std::size_t bytes);
  // Under m_mutex: whether `bytes` fit now, reading the system's figure
  // when nothing is held.
  bool FitsLocked(std::size_t bytes);

  const std::function<std::size_t()> m_available;
  mutable std::mutex m_mutex;
  std::condition_variable m_released;
  std::size_t m_held = 0;
  std::size_t m_capacity = 0;         // the figure read when m_held was last 0
  std::deque<std::uint64_t> m_queue;  // tickets of those waiting, in turn
  std::uint64_t m_nextTicket = 0;
};

// The one reservation of a render: all the memory of `p`'s
// (PictureMemoryBytes(p, threads, bitsPerChannel)) from the shared budget,
// waiting in turn; `interrupted` as in MemoryBudget::Reserve. A refusal's
// reason is MemoryMessage(p).
MemoryBudget::Grant ReservePictureMemory(const ParameterSet& p, MemoryReservation& memory,
                                         const std::function<bool()>& interrupted = {},
                                         int threads = 0, int bitsPerChannel = 8);
