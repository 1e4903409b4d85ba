// The one way a picture is made from its parameters: the classic pass or,
// for a density plot mode, the density pass and its tone. The window's
// render, plivet-render, batches and animations, Export PNG at Size and the
// gallery's thumbnails all come through RenderPicture, so that a picture
// is the same bytes wherever it is made.
#pragma once

#include <functional>
#include <span>

#include "engine/density.h"
#include "engine/pixelbuffer.h"
#include "engine/render.h"

struct ParameterSet;

struct OrbitReport;

// How a picture is made, besides its parameters. The defaults give the
// picture as plivet-render writes it.
struct PictureRender {
  // Called every kProgressInterval iterations with the iterations run so
  // far and their total (PassIterations); false stops the pass. A density
  // pass calls it from one of its threads at a time.
  RenderProgress progress;
  // The threads of a density pass (0: all of the pool), and of a classic
  // one (PassThreads::One for a pass among many jobs).
  int densityThreads = 0;
  PassThreads classicThreads = PassThreads::Any;
  // With a report: the orbit report too. A classic pass gathers it beside
  // the pixels; a density pass reports the pixels its orbits hit and the
  // iterations that hit none (escapes and cycles are not looked for), also
  // when it was stopped.
  OrbitReport* report = nullptr;
  // A density pass counts into `counts` when given (Reset here), which
  // keeps them for toning again or for writing; otherwise into a grid of
  // its own.
  DensityGrid* counts = nullptr;
  // The orbits a density pass runs (all of them by default): the counts of
  // ranges that split the orbits add up to those of the whole pass.
  OrbitRange orbits;
  // Whether a density pass tones its counts into the pixels when it ends
  // (never when stopped: a stopped picture is not wanted, and toning a
  // large grid takes seconds). Without, the pixels stay as they are, and
  // may be none, and the caller tones `counts` itself.
  bool tone = true;
  // Live toning: called once, on the pass's thread, when its counts may be
  // toned (ToneDensity) on another thread while it goes on: just before a
  // density pass first reports progress. May be empty.
  std::function<void()> countsLive;
};

// The picture of `p` into `pixels` (m_width x m_height entries, written
// with relaxed atomic stores, so that another thread may copy them while
// the pass runs), without a screen, after a pass that drew with `previous`
// (PassFormula: kFirstFormula without one). Returns what it drew, the
// formula among it. Throws std::bad_alloc when a density grid cannot be
// allocated.
RenderOutcome RenderPicture(const ParameterSet& p, FormulaId previous, std::span<Colorref> pixels,
                            const PictureRender& how = {});
