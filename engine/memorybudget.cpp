/*
 * Estimates the bytes a render needs, reads what the system can give, and makes renders take turns
 * when they do not fit together. ReservePictureMemory joins the parts: PictureMemoryBytes gives
 * the size, and MemoryBudget::Reserve grants, queues or refuses it against the figure
 * AvailableMemory returned. Sizes saturate at kNone instead of wrapping. The bytes held, the
 * capacity and the queue of tickets are shared under one mutex, and a MemoryReservation hands its
 * bytes back to the budget it came from when it ends.
 */
#include "engine/memorybudget.h"

#include <sys/resource.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>
#include <utility>
#include <vector>

#include "engine/density.h"
#include "engine/parameterset.h"
#include "engine/plotmodes.h"
#include "engine/threadpool.h"

namespace {

// Stands both for "no limit" and for a size too large to count. Being the largest value, it drops
// out of every std::min over the rooms.
constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

// A file that cannot be opened gives an empty text, which the parsers below report as no number or
// no line, so an absent limit file sets no limit.
std::string ReadSmallFile(const std::string& path) {
  std::ifstream in(path);
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The leading decimal number of `text` after blanks; false when there is
// none.
bool LeadingNumber(std::string_view text, std::uint64_t& value) {
  const std::size_t start = text.find_first_not_of(" \t");
  if (start == std::string_view::npos) return false;
  const char* first = text.data() + start;
  // Parsing stops at the first character that is no digit, so "123 kB" gives 123, while "max" and
  // numbers past 64 bits fail.
  const auto [end, ec] = std::from_chars(first, text.data() + text.size(), value);
  return ec == std::errc() && end != first;
}

std::size_t ToSize(std::uint64_t v) { return v > kNone ? kNone : static_cast<std::size_t>(v); }

// The value of the line "NAME: N kB" of a /proc file, in bytes.
std::size_t KilobytesLine(const std::string& text, std::string_view name) {
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    // The colon must follow the name directly, so a longer name that starts alike does not match.
    // The size test comes first to keep line[name.size()] in range.
    if (line.size() <= name.size() || line.compare(0, name.size(), name) != 0 ||
        line[name.size()] != ':') {
      continue;
    }
    std::uint64_t kb = 0;
    if (!LeadingNumber(std::string_view(line).substr(name.size() + 1), kb)) return kNone;
    if (kb > kNone / 1024) return kNone;
    return ToSize(kb * 1024);
  }
  return kNone;
}

// The room one group's limit leaves: `limit` less `usage`, kNone without a
// limit ("max", or v1's "no limit" near 2^63).
std::size_t GroupRoom(const std::string& dir, const char* limitFile, const char* usageFile) {
  const std::string limitText = ReadSmallFile(dir + "/" + limitFile);
  std::uint64_t limit = 0;
  // v1's "no limit" varies with the page size, so the test is a wide threshold, not an equality.
  if (!LeadingNumber(limitText, limit) || limit >= (std::uint64_t{1} << 62)) return kNone;
  std::uint64_t usage = 0;
  // Without a readable usage the whole limit counts as room.
  if (!LeadingNumber(ReadSmallFile(dir + "/" + usageFile), usage)) usage = 0;
  // Usage can stand above a limit; the unsigned difference would then wrap to a huge room.
  return usage >= limit ? 0 : ToSize(limit - usage);
}

// The least room over the group at `path` below `base` and its parents.
std::size_t HierarchyRoom(const std::string& base, std::string path, const char* limitFile,
                          const char* usageFile) {
  std::size_t room = kNone;
  // A parent's limit binds its children too, so the walk goes up to the top: "/a/b" reads
  // base/a/b, then base/a, then base itself, where path is "/" and the loop ends.
  for (;;) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    room = std::min(room,
                    GroupRoom(base + (path == "/" ? std::string() : path), limitFile, usageFile));
    const std::size_t slash = path.rfind('/');
    if (path.empty() || path == "/" || slash == std::string::npos) break;
    path.resize(slash == 0 ? 1 : slash);
  }
  return room;
}

// The room an address-space limit leaves beside the address space in use.
std::size_t AddressSpaceRoom() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kNone;
  // RLIMIT_AS bounds virtual address space, so it is set against VmSize, not the resident size.
  const std::size_t used = KilobytesLine(ReadSmallFile("/proc/self/status"), "VmSize");
  if (used == kNone) return kNone;
  const auto cap = static_cast<std::uint64_t>(limit.rlim_cur);
  return used >= cap ? 0 : ToSize(cap - used);
}

// Fixed costs of a render beside its buffers: the encoder's, the pass's
// small tables.
constexpr std::size_t kRenderOverhead = std::size_t{16} << 20;
// The band buffers of one thread of a density pass that shares its grid:
// 64 bands of at most 1024 hits of at most 8 bytes.
constexpr std::size_t kDensityThreadBuffers = std::size_t{64} * 1024 * 8;

// Compares b with what is left above a, since a + b itself could wrap before it was tested.
std::size_t AddClamped(std::size_t a, std::size_t b) { return b > kNone - a ? kNone : a + b; }

std::size_t Times(std::size_t count, std::size_t bytes) {
  return bytes != 0 && count > kNone / bytes ? kNone : count * bytes;
}

// A 16-bit PNG: the picture at 16 bits a channel, and the encoder's copy
// of it with a filler word a pixel.
constexpr std::size_t kDeepBytesPerPixel = 6 + 8;

}  // namespace

std::size_t MemAvailableFrom(const std::string& meminfo) {
  return KilobytesLine(meminfo, "MemAvailable");
}

std::size_t CgroupRoom(const std::string& procCgroup, const std::string& root) {
  // Each line can only lower this, so with v1 and v2 mounted side by side the tighter limit wins.
  std::size_t room = kNone;
  std::istringstream lines(procCgroup);
  for (std::string line; std::getline(lines, line);) {
    // id:controllers:path
    const std::size_t first = line.find(':');
    const std::size_t second = first == std::string::npos ? first : line.find(':', first + 1);
    if (second == std::string::npos) continue;
    const std::string id = line.substr(0, first);
    const std::string controllers = line.substr(first + 1, second - first - 1);
    // Only the first two colons split the line; a path that contains colons stays whole.
    const std::string path = line.substr(second + 1);
    if (path.empty() || path[0] != '/') continue;
    // "0::/job" is the v2 form, while a v1 line such as "5:cpu,memory:/job" names its controllers,
    // of which only memory matters here.
    if (id == "0" && controllers.empty()) {
      // The unified hierarchy: mounted at the root itself, or beside the v1
      // ones under "unified".
      const bool atRoot = std::ifstream(root + "/cgroup.controllers").good();
      const std::string base = atRoot ? root : root + "/unified";
      room = std::min(room, HierarchyRoom(base, path, "memory.max", "memory.current"));
      continue;
    }
    std::istringstream names(controllers);
    for (std::string name; std::getline(names, name, ',');) {
      if (name == "memory") {
        room = std::min(room, HierarchyRoom(root + "/memory", path, "memory.limit_in_bytes",
                                            "memory.usage_in_bytes"));
      }
    }
  }
  return room;
}

std::size_t AvailableMemory() {
  if (const char* given = std::getenv("PLIVET_AVAILABLE_MEMORY")) {
    std::uint64_t bytes = 0;
    const std::string_view text(given);
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), bytes);
    // The whole value must be one decimal number: "512M" stops at the M and is ignored, and the
    // system is read instead.
    if (ec == std::errc() && end == text.data() + text.size() && !text.empty()) {
      return ToSize(bytes);
    }
  }
  std::size_t room = MemAvailableFrom(ReadSmallFile("/proc/meminfo"));
  room = std::min(room, CgroupRoom(ReadSmallFile("/proc/self/cgroup"), "/sys/fs/cgroup"));
  room = std::min(room, AddressSpaceRoom());
  return room;
}

std::size_t ToneMemoryBytes(const ParameterSet& p) {
  const PlotModeRow& mode = PlotModeOf(p);
  if (!mode.keepsCounts || p.m_width < 1 || p.m_height < 1) return 0;
  // A value out of range is sized as the nearest one in range, which also keeps the cell count
  // positive and small.
  const int oversample = std::clamp(p.m_oversample, static_cast<int>(kOversampleRange.minimum),
                                    static_cast<int>(kOversampleRange.maximum));
  // Smoothing of less than a cell spreads nothing (densitytone.cpp).
  if (!(p.m_smoothing * oversample >= 1.0)) return 0;
  const std::size_t pixels =
      static_cast<std::size_t>(p.m_width) * static_cast<std::size_t>(p.m_height);
  const auto cellsPerPixel = static_cast<std::size_t>(oversample) * oversample;
  // The divisor is more than the 5 bytes a cell and 17 bytes a pixel added below, so this one test
  // covers both products.
  if (pixels > kNone / (cellsPerPixel * 8 + 32)) return kNone;
  // For 1000 x 1000 pixels at oversample 2: 4,000,000 cells of 5 bytes make 20,000,000 bytes, and
  // Gradient adds 17,000,000.
  std::size_t bytes = pixels * cellsPerPixel * (sizeof(float) + 1);
  if (mode.density == DensityKind::Gradient) bytes += pixels * (4 * sizeof(float) + 1);
  return bytes;
}

std::size_t PictureMemoryBytes(const ParameterSet& p, int threads, int bitsPerChannel) {
  if (p.m_width < 1 || p.m_height < 1) return 0;
  const std::size_t pixels =
      static_cast<std::size_t>(p.m_width) * static_cast<std::size_t>(p.m_height);
  if (pixels > kNone / sizeof(Colorref)) return kNone;
  std::size_t bytes = AddClamped(pixels * sizeof(Colorref), kRenderOverhead);
  if (bitsPerChannel > 8) bytes = AddClamped(bytes, Times(pixels, kDeepBytesPerPixel));
  if (PlotModeOf(p).density) {
    bytes = AddClamped(bytes, DensityGrid::BytesFor(p));
    bytes = AddClamped(bytes, ToneMemoryBytes(p));
    // The pass's own buffers.
    const int busy = std::min(threads > 0 ? threads : ThreadPool::Shared().ThreadCount(),
                              std::max(p.m_orbits, 1));
    // Orbits cap the thread count: 8 threads with 4 orbits count as 4, giving 4 * 524,288 =
    // 2,097,152 bytes plus m_height.
    if (busy > 1) {
      bytes = AddClamped(bytes, static_cast<std::size_t>(busy) * kDensityThreadBuffers +
                                    static_cast<std::size_t>(p.m_height));
    }
  }
  return bytes;
}

void ReturnLargeBlocksWhenFreed() {
#if defined(__GLIBC__)
  // MALLOC_MMAP_THRESHOLD_ in the environment is the user's to set.
  if (std::getenv("MALLOC_MMAP_THRESHOLD_") == nullptr) ::mallopt(M_MMAP_THRESHOLD, 1 << 20);
#endif
}

std::string PictureMemoryMessage(const ParameterSet& p) {
  return "not enough memory for a picture of " + std::to_string(p.m_width) + " x " +
         std::to_string(p.m_height) + " pixels";
}

std::string DensityMemoryMessage(const ParameterSet& p) {
  return "not enough memory for a density picture of " + std::to_string(p.m_width) + " x " +
         std::to_string(p.m_height) + " pixels at oversample " + std::to_string(p.m_oversample);
}

std::string MemoryMessage(const ParameterSet& p) {
  return PlotModeOf(p).density ? DensityMemoryMessage(p) : PictureMemoryMessage(p);
}

// --- reservations -------------------------------------------------------------

MemoryReservation::MemoryReservation(MemoryReservation&& other) noexcept
    : m_budget(std::exchange(other.m_budget, nullptr)), m_bytes(std::exchange(other.m_bytes, 0)) {}

MemoryReservation& MemoryReservation::operator=(MemoryReservation&& other) noexcept {
  if (this != &other) {
    // The bytes held so far go back before the pointer is overwritten; otherwise the budget would
    // count them as held for good.
    Release();
    m_budget = std::exchange(other.m_budget, nullptr);
    m_bytes = std::exchange(other.m_bytes, 0);
  }
  return *this;
}

MemoryReservation::~MemoryReservation() { Release(); }

void MemoryReservation::ShrinkTo(std::size_t bytes) {
  if (m_budget == nullptr || bytes >= m_bytes) return;
  // Only the difference is returned, and the test above keeps it from wrapping.
  m_budget->Release(m_bytes - bytes);
  m_bytes = bytes;
}

// Clearing both fields makes a second call do nothing, so the destructor may follow an explicit
// Release.
void MemoryReservation::Release() {
  if (m_budget != nullptr) m_budget->Release(m_bytes);
  m_budget = nullptr;
  m_bytes = 0;
}

MemoryBudget::MemoryBudget(std::function<std::size_t()> available)
    : m_available(std::move(available)) {}

// Built once, on the first call, even if threads race for it. Reservations keep a plain pointer to
// their budget, so a budget has to outlive them.
MemoryBudget& MemoryBudget::Shared() {
  static MemoryBudget budget;
  return budget;
}

bool MemoryBudget::FitsLocked(std::size_t bytes) {
  // An empty function means no limit. The call runs with m_mutex held, so it must not use this
  // budget itself.
  if (m_held == 0) m_capacity = m_available ? m_available() : kNone;
  // Subtracts instead of adding, as m_held + bytes could wrap. With a capacity of 1000 and 600
  // held, 400 fits and 401 does not.
  return m_held <= m_capacity && bytes <= m_capacity - m_held;
}

bool MemoryBudget::TryReserve(std::size_t bytes, MemoryReservation& out) {
  // Has to come before the lock: if `out` holds bytes of this same budget, its Release takes
  // m_mutex too. It also means `out` is empty after a false.
  out.Release();
  const std::lock_guard lock(m_mutex);
  // Anyone queued goes first even if these bytes would fit, so small requests cannot starve a
  // large one.
  if (!m_queue.empty() || !FitsLocked(bytes)) return false;
  m_held += bytes;
  out.m_budget = this;
  out.m_bytes = bytes;
  return true;
}

MemoryBudget::Grant MemoryBudget::Reserve(std::size_t bytes, MemoryReservation& out,
                                          const std::function<bool()>& interrupted) {
  // Given back before queueing, or the caller could wait for bytes it holds itself.
  out.Release();
  std::unique_lock lock(m_mutex);
  const std::uint64_t ticket = m_nextTicket++;
  m_queue.push_back(ticket);
  for (;;) {
    // Only the front ticket tries, so a large request holds back smaller ones behind it until it
    // is settled.
    if (m_queue.front() == ticket) {
      if (FitsLocked(bytes)) {
        m_queue.pop_front();
        m_held += bytes;
        out.m_budget = this;
        out.m_bytes = bytes;
        // The next in turn may fit beside this one.
        m_released.notify_all();
        return Grant::kGranted;
      }
      // Nothing is held, so no release can come to make room, and waiting would block the queue.
      if (m_held == 0) {
        m_queue.pop_front();
        m_released.notify_all();
        return Grant::kRefused;
      }
    }
    // Asked only after a failed try: a request that fits at once is granted without polling.
    if (interrupted) {
      // Unlocked during the call, so a slow callback does not stall other threads and may itself
      // query the budget.
      lock.unlock();
      const bool stop = interrupted();
      lock.lock();
      if (stop) {
        // The queue may have moved while unlocked, so the ticket is searched for by value. Left in
        // place, it would reach the front and block everyone behind it.
        m_queue.erase(std::find(m_queue.begin(), m_queue.end(), ticket));
        m_released.notify_all();
        return Grant::kInterrupted;
      }
    }
    // Woken by a release; the timeout only polls `interrupted`.
    m_released.wait_for(lock, std::chrono::milliseconds(50));
  }
}

std::size_t MemoryBudget::Held() const {
  const std::lock_guard lock(m_mutex);
  return m_held;
}

std::size_t MemoryBudget::Waiting() const {
  const std::lock_guard lock(m_mutex);
  return m_queue.size();
}

void MemoryBudget::Release(std::size_t bytes) {
  const std::lock_guard lock(m_mutex);
  // Clamped so that the count stops at zero instead of wrapping.
  m_held -= std::min(bytes, m_held);
  // Wakes all waiters, since only the front one can act and a single wake-up might reach another.
  m_released.notify_all();
}

MemoryBudget::Grant ReservePictureMemory(const ParameterSet& p, MemoryReservation& memory,
                                         const std::function<bool()>& interrupted, int threads,
                                         int bitsPerChannel) {
  // After a refusal or an interruption `memory` is empty. After a grant the caller keeps it as
  // long as the buffers live; ending it sooner would let another render count on bytes still in
  // use.
  return MemoryBudget::Shared().Reserve(PictureMemoryBytes(p, threads, bitsPerChannel), memory,
                                        interrupted);
}
