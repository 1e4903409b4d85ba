#include "fileio/waitingpictures.h"

#include <array>

namespace picturejobs {

// Packs `pixels`, false when they hold more than 256 colours. `changes`:
// the number of places where the colour changes from one pixel to the
// next, counted on the way (all of them only when it succeeds).
bool Pack(const PixelBuffer& pixels, PackedPixels& packed, std::size_t& changes) {
  changes = 0;
  packed.indices.resize(pixels.size());
  packed.palette.clear();
  if (pixels.empty()) return true;
  // Colours seen so far, by a hash of the colour: slot + 1 of the palette
  // entry, 0 for none.
  constexpr std::size_t kSlots = 1024;
  std::array<std::uint16_t, kSlots> slots{};
  const auto find = [&](Colorref c) -> int {
    std::size_t h = (static_cast<std::uint32_t>(c) * 2654435761u) >> 22;
    for (;; h = (h + 1) % kSlots) {
      if (slots[h] == 0) {
        if (packed.palette.size() == 256) return -1;
        packed.palette.push_back(c);
        slots[h] = static_cast<std::uint16_t>(packed.palette.size());
        return slots[h] - 1;
      }
      if (packed.palette[slots[h] - 1u] == c) return slots[h] - 1;
    }
  };
  // The colour last met at each of 64 places, chosen by the top bits of the
  // same hash, with its index: most pixels find their colour there, so that
  // the loop seldom branches on what the picture holds (a branch at every
  // change of colour is slow for scattered points). Every place starts out
  // with the first pixel's colour.
  constexpr int kSeenShift = 26;  // 64 places
  std::array<Colorref, std::size_t{1} << (32 - kSeenShift)> seen;
  std::array<std::uint8_t, std::size_t{1} << (32 - kSeenShift)> seenIndex;
  seen.fill(pixels[0]);
  seenIndex.fill(static_cast<std::uint8_t>(find(pixels[0])));
  Colorref last = pixels[0];
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    const Colorref c = pixels[i];
    changes += c != last;
    last = c;
    const std::size_t at = (static_cast<std::uint32_t>(c) * 2654435761u) >> kSeenShift;
    if (seen[at] != c) {
      const int index = find(c);
      if (index < 0) return false;
      seen[at] = c;
      seenIndex[at] = static_cast<std::uint8_t>(index);
    }
    packed.indices[i] = seenIndex[at];
  }
  return true;
}

// How long a PNG of these pixels takes to compress, roughly: the encoder's
// time follows the number of places where the colour changes (a plain
// background costs next to nothing, scattered points the most).
std::size_t EncodingCost(const PixelBuffer& pixels) {
  std::size_t changes = 0;
  for (std::size_t i = 1; i < pixels.size(); ++i) changes += pixels[i] != pixels[i - 1];
  return changes;
}

// What a waiting picture takes besides its pixels: its job with its names,
// the entry itself, and the allocator's own share of each block, roughly.
// Small pictures wait by the thousand, and this is most of their memory.
std::size_t HeldBytes(const PictureJob& job) {
  constexpr std::size_t kBlocks = 6;          // the four strings and the packed pixels
  constexpr std::size_t kBytesPerBlock = 16;  // glibc's header and rounding
  return sizeof(WaitingPictures::Picture) + job.name.capacity() + job.output.capacity() +
         job.p.m_formula.capacity() + job.p.m_plotMode.capacity() + kBlocks * kBytesPerBlock;
}

}  // namespace picturejobs
