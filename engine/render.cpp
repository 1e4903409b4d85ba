#include "engine/render.h"

#ifdef __linux__
#include <sched.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <new>
#include <span>
#include <system_error>
#include <thread>
#include <type_traits>
#include <vector>

#include "engine/colourchannels.h"
#include "engine/formulasteps.h"
#include "engine/orbitreport.h"
#include "engine/orbitthread.h"
#include "engine/parameterset.h"
#include "engine/threadpool.h"
#include "engine/tonemap.h"

namespace {

// Entries of the palette's table for the gradient modes.
constexpr std::size_t kGradientPaletteEntries = 4096;

}  // namespace

int SegmentsOf(PlotSegments segments, const ParameterSet& p, Segment out[4]) {
  const std::int64_t n = p.m_iterations;
  if (segments == PlotSegments::Simple) {
    out[0] = {0, n / 4, p.m_color1, p.m_color1};
    out[1] = {n / 4, n / 2, p.m_color2, p.m_color2};
    out[2] = {n / 2, (3 * n) / 4, p.m_color3, p.m_color3};
    out[3] = {(3 * n) / 4, n, p.m_color4, p.m_color4};
    return 4;
  }
  out[0] = {0, n / 3, p.m_color1, p.m_color2};
  out[1] = {n / 3, (2 * n) / 3, p.m_color2, p.m_color3};
  out[2] = {(2 * n) / 3, n, p.m_color3, p.m_color4};
  return 3;
}

struct RenderContext {
  StepConstants k;
  FormulaId formulaId;
  WorldWindow window;
  int width;
  int height;
  Colorref* pixels;
  const RenderProgress* progress;
  std::int64_t done;
  std::int64_t total;
  OrbitRing* orbit;   // the points of the orbit thread, or null for one thread
  OrbitTally* tally;  // the report being gathered, or null
  // The gradient modes with a palette other than "Classic": the colour of
  // point i is entry i x paletteStep (rounded) of this table; null for
  // Colors 1 to 4.
  const Colorref* palette = nullptr;
  double paletteStep = 0.0;
};

namespace {

struct Channels {
  double r, g, b;
};
inline Channels ChannelsOf(Colorref c) {
  return {static_cast<double>(RedOf(c)), static_cast<double>(GreenOf(c)),
          static_cast<double>(BlueOf(c))};
}
inline Colorref GradientChannel(double a, double b, double t) {
  return static_cast<Colorref>(static_cast<int>((1 - t) * a + b * t));
}

// Maps the points of one segment to pixels and colours them by the mode's
// colour rule; with kReport, also tallies them for the orbit report.
template <PlotColourRule kRule, PlotSegments kSegments, bool kReport>
class Plotter {
  static constexpr bool kGradient = kSegments == PlotSegments::Gradient;

 public:
  Plotter(const RenderContext& ctx, std::int64_t start, std::int64_t end, Colorref from,
          Colorref to)
      : W(ctx.width),
        map(MakePixelMap(ctx.window, ctx.width, ctx.height)),
        a(ChannelsOf(from)),
        b(ChannelsOf(to)),
        start(start),
        span(static_cast<double>(end - start)),
        from(from),
        pixels(ctx.pixels),
        tally(ctx.tally),
        hitBits(ctx.tally != nullptr ? ctx.tally->Bits() : nullptr),
        palette(ctx.palette),
        paletteStep(ctx.paletteStep) {}

  // Point i of the orbit, (qx, qy). Always inlined: with the report's few
  // extra instructions GCC would call it per point, at a fifth of the pass.
  [[gnu::always_inline]] void operator()(double qx, double qy, std::int64_t i) const {
    double cd, rd;
    PixelOf(map, qx, qy, cd, rd);
    if (!InPicture(map, cd, rd)) {
      if constexpr (kReport) {
        tally->Outside(i, qx, qy);
        tally->Track(i, qx, qy);
      }
      return;
    }
    const int c = static_cast<int>(cd);
    const int r = static_cast<int>(rd);
    const std::size_t index =
        static_cast<std::size_t>(r) * static_cast<std::size_t>(W) + static_cast<std::size_t>(c);
    Colorref colour = from;
    if constexpr (kGradient) {
      if (palette != nullptr) {
        // The position along the whole orbit picks the palette's colour.
        colour = palette[static_cast<std::size_t>(static_cast<double>(i) * paletteStep + 0.5)];
      } else {
        const double t = static_cast<double>(i - start) / span;
        colour = RgbOf(GradientChannel(a.r, b.r, t), GradientChannel(a.g, b.g, t),
                       GradientChannel(a.b, b.b, t));
      }
    }
    // The colour rule: "Overwrite" stores the colour as it is.
    if constexpr (kRule == PlotColourRule::Blend) colour = BlendColour(pixels[index], colour);
    // A relaxed atomic store is a plain store on every machine we build for;
    // it lets the window copy the buffer while the pass draws into it.
    std::atomic_ref<Colorref>(pixels[index]).store(colour, std::memory_order_relaxed);
    if constexpr (kReport) {
      OrbitTally::Hit(hitBits, index);
      tally->Track(i, qx, qy);
    }
  }

  // Points first .. first + n - 1, handed over by the orbit thread. Kept
  // out of line so that its loop is compiled on its own.
  [[gnu::noinline]] void PlotPoints(const Pair* points, std::int64_t n, std::int64_t first) const {
    for (std::int64_t j = 0; j < n; ++j) (*this)(points[j][0], points[j][1], first + j);
  }

 private:
  const int W;
  const PixelMap map;
  const Channels a, b;
  const std::int64_t start;
  const double span;
  const Colorref from;
  Colorref* const pixels;
  OrbitTally* const tally;
  std::uint64_t* const hitBits;
  const Colorref* const palette;
  const double paletteStep;
};

template <int Id, PlotColourRule kRule, PlotSegments kSegments, bool kReport>
bool RunSegment(RenderContext& ctx, double& x, double& y, std::int64_t start, std::int64_t end,
                Colorref from, Colorref to) {
  // The formulas that call the maths library run one step ahead: point i is
  // plotted after point i + 1 has been computed. The stores keep the orbit's
  // order, so the pixels are the same; the processor overlaps the plotting
  // with the next library call instead of waiting on it between two calls.
  // Formula 1's step is a handful of instructions that overlap well as it is.
  constexpr bool kAhead = Id != 1;
  const Plotter<kRule, kSegments, kReport> plot(ctx, start, end, from, to);
  const StepConstants k = ctx.k;

  for (std::int64_t chunkStart = start; chunkStart < end;) {
    const std::int64_t chunkEnd = std::min(end, chunkStart + kProgressInterval);
    if (ctx.orbit != nullptr) {
      // The orbit thread has computed the points: plot them as they come.
      for (std::int64_t i = chunkStart; i < chunkEnd;) {
        const std::span<const Pair> points = ctx.orbit->Next(chunkEnd - i);
        const auto n = static_cast<std::int64_t>(points.size());
        plot.PlotPoints(points.data(), n, i);
        x = points.back()[0];
        y = points.back()[1];
        ctx.orbit->Consumed(n);
        i += n;
      }
    } else {
      double px = x;
      double py = y;
      if constexpr (kAhead) {
        StepOf<Id>(px, py, k, SignOf(px));
        for (std::int64_t i = chunkStart; i + 1 < chunkEnd; ++i) {
          const double qx = px;
          const double qy = py;
          StepOf<Id>(px, py, k, SignOf(px));
          plot(qx, qy, i);
        }
        plot(px, py, chunkEnd - 1);
      } else {
        for (std::int64_t i = chunkStart; i < chunkEnd; ++i) {
          StepOf<Id>(px, py, k, SignOf(px));
          plot(px, py, i);
        }
      }
      x = px;
      y = py;
    }
    ctx.done += chunkEnd - chunkStart;
    chunkStart = chunkEnd;
    if (*ctx.progress && !(*ctx.progress)(ctx.done, ctx.total)) return false;
  }
  return true;
}

template <PlotColourRule kRule, PlotSegments kSegments>
bool RunSegmentFor(RenderContext& ctx, double& x, double& y, const Segment& segment) {
  bool finished = true;
  // The loop is built twice per formula and mode, with and without a
  // report, so that a pass tests nothing per point for what it does not
  // have.
  DispatchFormula(ctx.formulaId, [&](auto formula) {
    constexpr int kId = decltype(formula)::value;
    const Colorref to = kSegments == PlotSegments::Gradient ? segment.to : segment.from;
    finished = ctx.tally != nullptr ? RunSegment<kId, kRule, kSegments, true>(
                                          ctx, x, y, segment.start, segment.end, segment.from, to)
                                    : RunSegment<kId, kRule, kSegments, false>(
                                          ctx, x, y, segment.start, segment.end, segment.from, to);
  });
  return finished;
}

template <PlotColourRule kRule>
bool RunSegmentWith(const PlotModeRow& mode, RenderContext& ctx, double& x, double& y,
                    const Segment& segment) {
  return mode.segments == PlotSegments::Gradient
             ? RunSegmentFor<kRule, PlotSegments::Gradient>(ctx, x, y, segment)
             : RunSegmentFor<kRule, PlotSegments::Simple>(ctx, x, y, segment);
}

// Runs iterations [segment.start, segment.end) from (x, y) by the mode's
// colour rule and segments, each a template argument; leaves the orbit's
// last point in (x, y) and returns false if the progress hook stopped it.
bool RunPlotSegment(const PlotModeRow& mode, RenderContext& ctx, double& x, double& y,
                    const Segment& segment) {
  switch (mode.colour) {
    case PlotColourRule::Overwrite:
      return RunSegmentWith<PlotColourRule::Overwrite>(mode, ctx, x, y, segment);
    case PlotColourRule::Blend:
      return RunSegmentWith<PlotColourRule::Blend>(mode, ctx, x, y, segment);
    case PlotColourRule::Tone:
    case PlotColourRule::Nothing:
      break;
  }
  return true;
}

// Two threads pay off from two progress intervals on, given two processors
// to run on; on one, the threads would only take turns.
bool WorthTwoThreads(std::int64_t iterations) {
  static const bool twoProcessors = UsableProcessors() >= 2;
  return twoProcessors && iterations > kProgressInterval;
}

}  // namespace

namespace {

// The context of a pass over `p` with `formula` into `pixels`, without an
// orbit thread, a report or a palette yet.
RenderContext ContextOf(const ParameterSet& p, FormulaId formula, std::span<Colorref> pixels,
                        const RenderProgress& progress) {
  return RenderContext{MakeStepConstants(p.m_a, p.m_b, p.m_c, p.m_d, p.m_e, p.m_rotation),
                       formula,
                       {p.m_left, p.m_top, p.m_right, p.m_bottom},
                       p.m_width,
                       p.m_height,
                       pixels.data(),
                       &progress,
                       0,
                       p.m_iterations > 0 ? p.m_iterations : 0,
                       nullptr,
                       nullptr,
                       nullptr,
                       0.0};
}

}  // namespace

FormulaId PassFormula(const ParameterSet& p, FormulaId previous) {
  if (const auto id = FormulaIdFromName(p.m_formula)) return *id;
  return previous >= 1 && previous <= kFormulaCount ? previous : kFirstFormula;
}

RenderOutcome RenderAttractor(const ParameterSet& p, FormulaId previous, std::span<Colorref> pixels,
                              const RenderProgress& progress, PassThreads threads,
                              OrbitReport* report) {
  const int W = p.m_width;
  const int H = p.m_height;
  RenderOutcome outcome;
  outcome.formula = previous;
  if (W < 1 || H < 1 ||
      pixels.size() != static_cast<std::size_t>(W) * static_cast<std::size_t>(H)) {
    return outcome;  // the document keeps its buffer at W x H; nothing to draw into
  }

  outcome.formula = PassFormula(p, previous);

  std::fill(pixels.begin(), pixels.end(), Colorref{0});

  RenderContext ctx = ContextOf(p, outcome.formula, pixels, progress);
  std::optional<OrbitTally> tally;
  if (report != nullptr) {
    tally.emplace(W, H);
    ctx.tally = &*tally;
  }

  double x = p.m_initialX;
  double y = p.m_initialY;
  const PlotModeRow& mode = PlotModeOf(p);
  // A density mode or an unknown name: no segment runs, the picture stays
  // black.
  if (!mode.Classic() || mode.colour == PlotColourRule::Nothing) return outcome;
  std::vector<Colorref> paletteColours;
  if (mode.usesPalette) {
    if (const std::shared_ptr<const Palette> palette = PaletteOf(p)) {
      paletteColours = palette->Table(kGradientPaletteEntries);
      ctx.palette = paletteColours.data();
      // Point 0 takes the palette's first colour, the orbit's last point its
      // last.
      ctx.paletteStep = ctx.total > 1 ? static_cast<double>(kGradientPaletteEntries - 1) /
                                            static_cast<double>(ctx.total - 1)
                                      : 0.0;
    }
  }
  // "Classic" runs Colors 1 to 4, or 4 to 1 when reversed; a palette's
  // colours come from its table, whatever the segments carry.
  Segment segments[4];
  Colorref colours[4];
  ClassicColours(p, colours);
  const int count = SegmentsOf(mode.segments, WithColours(p, colours), segments);

  OrbitThread orbit;
  if (threads == PassThreads::Any && WorthTwoThreads(ctx.total))
    ctx.orbit = orbit.Start(ctx.formulaId, ctx.k, x, y, ctx.total);
  for (int s = 0; s < count; ++s) {
    const bool finished = RunPlotSegment(mode, ctx, x, y, segments[s]);
    if (!finished) {
      outcome.stopped = true;
      break;
    }
  }
  outcome.iterations = ctx.done;
  if (report != nullptr) {
    *report = tally->Finish(p, ctx.done,
                            [&] { return *ctx.progress && !(*ctx.progress)(ctx.done, ctx.total); });
  }
  return outcome;
}
