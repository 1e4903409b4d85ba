#include "view/rendersession.h"

#include <QElapsedTimer>
#include <QMetaObject>
#include <algorithm>
#include <chrono>
#include <new>
#include <utility>

#include "engine/density.h"
#include "engine/memorybudget.h"
#include "engine/picture.h"

namespace {

// How often the screen is refreshed during a pass.
constexpr int kRefreshMilliseconds = 33;

}  // namespace

RenderSession::RenderSession(ToneParameters tone, QObject* parent)
    : QObject(parent), m_tone(std::move(tone)) {
  m_timer.setInterval(kRefreshMilliseconds);
  connect(&m_timer, &QTimer::timeout, this, &RenderSession::OnTick);
}

RenderSession::~RenderSession() {
  m_worker.Stop();
  m_worker.Wait();
}

void RenderSession::DropScreen() {
  m_screenReady.store(false, std::memory_order_relaxed);
  m_showScreen = false;
}

void RenderSession::Start(const ParameterSet& p, FormulaId formula, QPoint offset) {
  DropScreen();
  m_screenWidth = p.m_width;
  m_screenHeight = p.m_height;
  m_screenOffset = offset;

  m_result = PassResult{};
  m_result.params = p;
  m_result.outcome.formula = formula;
  m_workerDone.store(false, std::memory_order_relaxed);
  m_done.store(0, std::memory_order_relaxed);
  m_total = PassIterations(p);
  m_lastGrid.reset();
  m_gridReady.store(false, std::memory_order_relaxed);
  m_ticksSinceTone = 0;
  m_toneEvery = 1;
  m_grid = PlotModeOf(p).keepsCounts ? std::make_shared<DensityGrid>() : nullptr;
  m_running = true;

  const bool begun =
      m_worker.Start([this] { Run(); },
                     [this] {
                       // Queued to the session's thread; dropped if the session is gone by
                       // then (its destructor waits for this job first).
                       QMetaObject::invokeMethod(
                           this, [this] { emit finished(true); }, Qt::QueuedConnection);
                     });
  if (!begun) {
    // No thread for it, not even a worker of the pool (a tight limit on
    // processes): the pass runs here, on the window's thread, as
    // plivet-render runs it, with whatever workers the pool has. The window
    // waits for it meanwhile.
    emit started(m_total);
    Run();
    QMetaObject::invokeMethod(
        this, [this] { emit finished(false); }, Qt::QueuedConnection);
    return;
  }
  m_timer.start();
  emit started(m_total);
}

// The buffers are allocated (and their pages touched) here, on the worker,
// so that starting a large pass does not hold up the window.
void RenderSession::Run() {
  PassResult& r = m_result;
  const auto start = std::chrono::steady_clock::now();
  try {
    // All the memory the pass takes, asked for first: a picture that does
    // not fit fails here, before any of it is touched, and one that must
    // wait for a render elsewhere in the program (an export) waits here,
    // where Esc stops it.
    MemoryReservation memory;
    const MemoryBudget::Grant grant =
        ReservePictureMemory(r.params, memory, [this] { return m_worker.Stopping(); });
    if (grant == MemoryBudget::Grant::kRefused) throw std::bad_alloc();
    if (grant == MemoryBudget::Grant::kInterrupted) {
      // Stopped while waiting: no picture, and the document keeps its own.
      r.outcome.stopped = true;
    } else {
      r.pixels.assign(static_cast<std::size_t>(std::max(r.params.m_width, 0)) *
                          static_cast<std::size_t>(std::max(r.params.m_height, 0)),
                      Colorref{0});
      // The pass clears the buffer before its first step; from its first
      // progress call on, the window may copy the buffer.
      PictureRender how;
      how.progress = [this](std::int64_t done, std::int64_t) {
        m_screenReady.store(true, std::memory_order_release);
        m_done.store(done, std::memory_order_relaxed);
        return !m_worker.Stopping();
      };
      how.report = &r.report;
      // A density pass's orbits run on the shared pool; the pixels stay
      // black until the session tones the first counts, and it tones the
      // last ones too, with the tone of that moment.
      how.counts = m_grid.get();
      how.tone = false;
      how.countsLive = [this] { m_gridReady.store(true, std::memory_order_release); };
      r.outcome = RenderPicture(r.params, r.outcome.formula, r.pixels, how);
    }
  } catch (const std::bad_alloc&) {
    // The buffer, or anything the pass needs: no picture, and a message
    // once the pass has been taken back on the window's thread.
    r.failed = true;
  }
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  m_workerDone.store(true, std::memory_order_release);
}

void RenderSession::OnTick() {
  if (!m_running) return;
  if (m_workerDone.load(std::memory_order_acquire)) {
    emit finished(true);
    return;
  }
  if (m_grid && m_gridReady.load(std::memory_order_acquire) && ++m_ticksSinceTone >= m_toneEvery) {
    // A large picture takes a while to tone while the pass keeps the pool
    // busy; it is toned less often then, so that the window stays quick.
    QElapsedTimer toning;
    toning.start();
    ToneDensity(*m_grid, m_tone(m_result.params), m_result.pixels);
    m_ticksSinceTone = 0;
    m_toneEvery = std::clamp(static_cast<int>(toning.elapsed() / 8) + 1, 1, 10);
  }
  emit ticked(m_done.load(std::memory_order_relaxed), m_total);
}

void RenderSession::Stop() {
  if (!m_running) return;
  m_worker.Stop();
  m_worker.Wait();
}

std::optional<PassResult> RenderSession::Finish() {
  if (!m_running || !m_workerDone.load(std::memory_order_acquire)) return std::nullopt;
  m_worker.Wait();
  m_running = false;
  m_timer.stop();
  // Nothing draws any more; the view shows the screen once more, whole,
  // from the buffer the document takes over.
  DropScreen();
  if (m_grid && !m_result.failed) {
    // The counts as they ended, toned as the window shows them now; kept
    // for toning again.
    ToneDensity(*m_grid, m_tone(m_result.params), m_result.pixels);
    m_lastGrid = std::move(m_grid);
    m_lastParams = m_result.params;
  }
  m_grid.reset();
  PassResult result = std::move(m_result);
  m_result = PassResult{};
  return result;
}

bool RenderSession::PictureInProgress(PixelBuffer& pixels) const {
  if (!m_running) return false;
  const std::size_t count =
      static_cast<std::size_t>(m_screenWidth) * static_cast<std::size_t>(m_screenHeight);
  PixelBuffer copy(count, Colorref{0});
  // Until the worker has cleared its buffer the screen shows nothing drawn.
  if (ScreenDrawn() && m_result.pixels.size() == count) {
    // The pass goes on storing with relaxed atomic stores; these are their
    // counterpart, as the screen's copies are.
    auto& source = const_cast<PixelBuffer&>(m_result.pixels);
    for (std::size_t i = 0; i < count; ++i) {
      copy[i] = std::atomic_ref<Colorref>(source[i]).load(std::memory_order_relaxed);
    }
  }
  pixels.swap(copy);
  return true;
}

bool RenderSession::HasCounts() const {
  return m_running ? m_grid != nullptr : m_lastGrid != nullptr;
}

bool RenderSession::RetoneLive() {
  if (!m_running || !m_grid || !m_gridReady.load(std::memory_order_acquire)) return false;
  ToneDensity(*m_grid, m_tone(m_result.params), m_result.pixels);
  return true;
}

const DensityGrid* RenderSession::LastCountsFor(int width, int height, std::size_t pixels) const {
  // Only the picture those counts made: not after New or Open, nor once the
  // image size has changed.
  if (m_running || !m_lastGrid || m_lastGrid->Width() != width || m_lastGrid->Height() != height ||
      pixels != static_cast<std::size_t>(width) * static_cast<std::size_t>(height)) {
    return nullptr;
  }
  return m_lastGrid.get();
}

void RenderSession::KeepCounts(std::shared_ptr<const DensityGrid> grid,
                               const ParameterSet& params) {
  m_lastGrid = std::move(grid);
  m_lastParams = params;
}
