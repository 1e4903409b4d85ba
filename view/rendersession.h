// The render session of the canvas view: one pass at a time in the
// background (a BackgroundJob on the program's pool), into a pixel buffer
// of its own, with its progress, the timer that refreshes the screen about
// thirty times a second, the live toning of a density pass's counts, and
// the counts of the last density pass, kept for toning its picture again.
//
// The session knows nothing of the document or the widget: the view starts
// a pass with a copy of the parameters and paints the pass's screen from
// ScreenPixels() on every tick(); the controller that holds the session
// takes the pass's result over with Finish() once finished() says its
// worker has ended. The pass writes its
// buffer with relaxed atomic stores, which the screen reads with relaxed
// atomic loads; everything else is touched by the user-interface thread
// only, or by the worker before it ends and by that thread after.
#pragma once

#include <QObject>
#include <QPoint>
#include <QTimer>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>

#include "engine/backgroundjob.h"
#include "engine/orbitreport.h"
#include "engine/parameterset.h"
#include "engine/render.h"

class DensityGrid;

// What a pass left: its picture (unless it failed), its outcome (the
// formula it drew with among it) and report.
struct PassResult {
  ParameterSet params;
  PixelBuffer pixels;
  RenderOutcome outcome;
  OrbitReport report;
  bool failed = false;  // no memory for the pass
  double seconds = 0.0;
};

class RenderSession : public QObject {
  Q_OBJECT

 public:
  // The parameters to tone a pass's counts with, from the pass's own (the
  // controller's: the pass's, with the document's gamma and brightness now).
  using ToneParameters = std::function<ParameterSet(const ParameterSet& pass)>;
  explicit RenderSession(ToneParameters tone, QObject* parent = nullptr);
  // Stops a running pass and waits for it; keeps nothing.
  ~RenderSession() override;

  // Starts a pass over `p` after one that drew with `formula`; its screen is a
  // white m_width x m_height rectangle at the origin with the picture at
  // `offset`. The last pass's counts are let go. started() follows at once.
  // When no thread can be had, not even a worker of the pool, the pass runs
  // here, before Start returns, and finished() follows, queued.
  void Start(const ParameterSet& p, FormulaId formula, QPoint offset);
  bool Running() const { return m_running; }
  // Asks the pass to stop, and waits for its worker; it looks at the flag
  // every kProgressInterval iterations, so that is a few milliseconds.
  void Stop();

  // Ends the pass whose worker has ended: a density pass's counts are
  // toned a last time, with the tone of this moment, and kept for toning
  // again. Nothing when no pass runs or its worker is still at work.
  std::optional<PassResult> Finish();

  // --- the pass's screen, for painting ---
  // The screen is on show: while a pass runs, and after it until the next
  // ordinary repaint when KeepScreenShown() asked for it.
  bool ScreenShown() const { return m_running || m_showScreen; }
  void KeepScreenShown() { m_showScreen = true; }
  void DropScreen();
  // The pass has cleared its buffer and draws into it (acquire).
  bool ScreenDrawn() const { return m_screenReady.load(std::memory_order_acquire); }
  int ScreenWidth() const { return m_screenWidth; }
  int ScreenHeight() const { return m_screenHeight; }
  QPoint ScreenOffset() const { return m_screenOffset; }
  // The running pass's buffer; look at it only once ScreenDrawn().
  std::span<Colorref> ScreenPixels() { return m_result.pixels; }
  // While a pass runs: its screen's picture at this moment (black before it
  // draws) into `pixels`; true. False when no pass runs. May throw
  // std::bad_alloc.
  bool PictureInProgress(PixelBuffer& pixels) const;

  // --- counts ---
  // The picture on show (or in progress) has counts to tone again.
  bool HasCounts() const;
  // Tones the running pass's counts into its buffer; false when it has
  // none yet.
  bool RetoneLive();
  // The last pass's counts when they made a picture of width x height in
  // `pixels` entries and no pass runs; null when there are none, or they are
  // of another size (after New, Open or a change of size).
  const DensityGrid* LastCountsFor(int width, int height, std::size_t pixels) const;
  // The parameters the last pass's counts were made with.
  const ParameterSet& LastCountsParameters() const { return m_lastParams; }
  std::shared_ptr<const DensityGrid> LastCounts() const { return m_lastGrid; }
  // Counts kept elsewhere (a picture of Back and Forward) become the last
  // pass's; null drops them (a new document's picture is not theirs).
  void KeepCounts(std::shared_ptr<const DensityGrid> grid, const ParameterSet& params);

 signals:
  void started(qint64 total);
  // A refresh during a pass, after any toning: time to repaint.
  void ticked(qint64 done, qint64 total);
  // The pass's worker has ended, completed or stopped: Finish() takes it
  // over. `showScreen`: the screen should stay on show until the next
  // ordinary repaint.
  void finished(bool showScreen);

 private:
  void OnTick();
  void Run();  // the worker

  ToneParameters m_tone;
  // Shared with the worker while it runs.
  std::atomic<bool> m_workerDone{false};
  // The worker's buffer is allocated and cleared, and the pass draws into it.
  std::atomic<bool> m_screenReady{false};
  std::atomic<std::int64_t> m_done{0};
  // A density pass counts into this grid; the session tones it into the
  // pixels on every refresh (the worker never writes the pixels then). Made
  // before the worker starts, allocated by it; read once m_gridReady.
  std::shared_ptr<DensityGrid> m_grid;
  std::atomic<bool> m_gridReady{false};
  // Written before the worker starts and read after it has ended (the
  // pixels also with atomic loads once m_screenReady); the worker owns them
  // meanwhile.
  PassResult m_result;

  // User-interface thread only.
  std::int64_t m_total = 0;
  bool m_running = false;
  bool m_showScreen = false;
  int m_screenWidth = 0;
  int m_screenHeight = 0;
  QPoint m_screenOffset;
  int m_ticksSinceTone = 0;  // refreshes since the last tone
  int m_toneEvery = 1;
  QTimer m_timer;
  std::shared_ptr<const DensityGrid> m_lastGrid;
  ParameterSet m_lastParams;
  BackgroundJob m_worker;  // last: it ends before the members it writes go
};
