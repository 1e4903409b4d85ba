// One orbit of a density pass counted point by point: the orbit's points,
// stepped here or handed over by another thread, mapped as the classic
// pass maps them and handed to a sink with their colours. Not part of the
// engine's interface.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "engine/colourchannels.h"
#include "engine/densitykind.h"
#include "engine/densitypass.h"
#include "engine/formulasteps.h"
#include "engine/orbitthread.h"
#include "engine/worldtopixel.h"

namespace densitypass {

// The points of an orbit, computed here: one step per point. The formulas
// that call the maths library run one step ahead, as in the classic pass:
// point i is handed out once point i + 1 has been started, so that counting
// it overlaps the next library call instead of waiting between two. The
// points come out in the same order, so the counts are the same.
template <int Id>
class Stepper {
  static constexpr bool kAhead = Id != 1;

 public:
  Stepper(const StepConstants& k, double x, double y) : k_(k), x_(x), y_(y) {
    if constexpr (kAhead) StepOf<Id>(x_, y_, k_, SignOf(x_));
  }
  void Next(double& x, double& y) {
    if constexpr (kAhead) {
      x = x_;
      y = y_;
      StepOf<Id>(x_, y_, k_, SignOf(x_));
    } else {
      StepOf<Id>(x_, y_, k_, SignOf(x_));
      x = x_;
      y = y_;
    }
  }

 private:
  const StepConstants k_;
  double x_, y_;
};

// Counts one orbit's points from `source` into `sink` (Add(cell, pixel,
// row, colour)); false if the pass was stopped.
template <DensityKind K, class Source, class Sink>
bool CountOrbit(Shared& s, Source& source, Sink& sink) {
  const PixelMap world = s.world;
  const CellMap map = CellMap::Of(s);
  for (int seg = 0; seg < s.segmentCount; ++seg) {
    const Segment& segment = s.segments[seg];
    const double ar = static_cast<double>(RedOf(segment.from));
    const double ag = static_cast<double>(GreenOf(segment.from));
    const double ab = static_cast<double>(BlueOf(segment.from));
    const double br = static_cast<double>(RedOf(segment.to));
    const double bg = static_cast<double>(GreenOf(segment.to));
    const double bb = static_cast<double>(BlueOf(segment.to));
    const double span = static_cast<double>(segment.end - segment.start);
    for (std::int64_t chunk = segment.start; chunk < segment.end;) {
      const std::int64_t chunkEnd = std::min(segment.end, chunk + kProgressInterval);
      for (std::int64_t i = chunk; i < chunkEnd; ++i) {
        double px;
        double py;
        source.Next(px, py);
        // The classic pass's mapping, operation for operation.
        double cd, rd;
        PixelOf(world, px, py, cd, rd);
        if (!InPicture(world, cd, rd)) continue;
        const int r = static_cast<int>(rd);
        std::size_t cell;
        std::size_t sub;
        CellOf<K>(map, cd, rd, cell, sub);
        if constexpr (K == DensityKind::Gradient) {
          const double t = static_cast<double>(i - segment.start) / span;
          // Red and green side by side in one register: each lane is the
          // classic (1 - t) * a + b * t, rounded the same way.
          const Pair tt = {t, t};
          const Pair rg = (Pair{1.0, 1.0} - tt) * Pair{ar, ag} + Pair{br, bg} * tt;
          const Colorref colour = static_cast<Colorref>(static_cast<int>(rg[0])) |
                                  (static_cast<Colorref>(static_cast<int>(rg[1])) << 8) |
                                  (GradientChannel(ab, bb, t) << 16);
          sink.Add(static_cast<std::uint32_t>(sub), static_cast<std::uint32_t>(cell), r, colour);
        } else {
          sink.Add(static_cast<std::uint32_t>(cell), 0, r, 0);
        }
      }
      if (!s.Report(chunkEnd - chunk)) return false;
      chunk = chunkEnd;
    }
  }
  return true;
}

}  // namespace densitypass
