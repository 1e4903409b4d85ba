// Rendered pictures waiting to be written, packed to a byte a pixel when
// they have few colours, and written costliest first: the write side of
// the picture jobs (picturejobs.h).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "engine/pixelbuffer.h"
#include "fileio/picturejobs.h"

namespace picturejobs {

// Memory that pictures waiting to be written may take: a MiB for each job
// beyond the second. A single render spends about 2 MiB beyond its picture
// on things done once (the program's set-up, the encoder's first use),
// which N jobs spend only once between them; the waiting pictures take less
// than that leaves, so that N jobs stay within the memory of N single
// renders. Two jobs have little to spare, and little to gain: each writes
// half the pictures, and their ends come out nearly even anyway. A MiB
// holds two pictures of 800 x 600 in a few colours; a picture too large for
// the whole allowance is written as soon as it is rendered.
constexpr std::size_t kWaitingBytesPerJob = std::size_t{1} << 20;

// A picture of at most 256 colours, a byte a pixel: a quarter of its
// pixels' memory while it waits.
struct PackedPixels {
  std::vector<std::uint8_t> indices;
  std::vector<Colorref> palette;

  std::size_t Bytes() const { return indices.size() + palette.size() * sizeof(Colorref); }
  void UnpackInto(PixelBuffer& pixels) const {
    for (std::size_t i = 0; i < indices.size(); ++i) pixels[i] = palette[indices[i]];
  }
};

// Packs `pixels`, false when they hold more than 256 colours. `changes`:
// the number of places where the colour changes from one pixel to the
// next, counted on the way (all of them only when it succeeds).
bool Pack(const PixelBuffer& pixels, PackedPixels& packed, std::size_t& changes);

// How long a PNG of these pixels takes to compress, roughly: the encoder's
// time follows the number of places where the colour changes (a plain
// background costs next to nothing, scattered points the most).
std::size_t EncodingCost(const PixelBuffer& pixels);

// Rendered pictures waiting to be written. A PNG takes from a fraction of
// its render's time to several times it, depending on the picture, which
// is known only once it is rendered. Keeping some rendered pictures back
// and writing the costliest first leaves the cheap ones for the end, where
// they fill the gaps beside the last long ones instead of one long write
// running on alone.
class WaitingPictures {
 public:
  struct Picture {
    std::size_t job = 0;  // its number
    PictureJob work;
    std::size_t cost = 0;
    std::size_t bytes = 0;
    std::unique_ptr<PixelBuffer> pixels;  // the rendered pixels, or null when
    PackedPixels packed;                  // they are packed here
  };

  // `budget`: the bytes pictures may take while they wait. `renders`: how
  // many pictures are to be rendered in all.
  WaitingPictures(std::size_t budget, std::size_t renders) : m_budget(budget), m_renders(renders) {}

  bool Keeps() const { return m_budget > 0; }

  // Counts a render begun; true for the last one. From then on, every
  // picture waiting is written as soon as a thread is free for it.
  bool RenderStarted() {
    return m_started.fetch_add(1, std::memory_order_relaxed) + 1 == m_renders;
  }

  void Add(Picture picture) {
    std::lock_guard lock(m_mutex);
    m_bytes += picture.bytes;
    m_waiting.push_back(std::move(picture));
  }

  // The picture to write now, if one should be: the costliest, while the
  // waiting ones take more than the budget or no render is left to begin.
  std::optional<Picture> TakeToWrite() {
    std::lock_guard lock(m_mutex);
    if (m_waiting.empty()) return std::nullopt;
    if (m_bytes <= m_budget && m_started.load(std::memory_order_relaxed) < m_renders) {
      return std::nullopt;
    }
    // Among equal costs, the earlier job.
    auto costliest = m_waiting.begin();
    for (auto it = m_waiting.begin(); it != m_waiting.end(); ++it) {
      if (it->cost > costliest->cost || (it->cost == costliest->cost && it->job < costliest->job))
        costliest = it;
    }
    Picture picture = std::move(*costliest);
    m_waiting.erase(costliest);
    m_bytes -= picture.bytes;
    return picture;
  }

 private:
  const std::size_t m_budget;
  const std::size_t m_renders;
  std::atomic<std::size_t> m_started{0};
  std::mutex m_mutex;
  std::vector<Picture> m_waiting;  // under m_mutex
  std::size_t m_bytes = 0;         // under m_mutex
};

// What a waiting picture takes besides its pixels: its job with its names,
// the entry itself, and the allocator's own share of each block, roughly.
// Small pictures wait by the thousand, and this is most of their memory.
std::size_t HeldBytes(const PictureJob& job);

}  // namespace picturejobs
