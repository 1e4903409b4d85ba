// What drawing costs in the program: a render pass on its own and as the
// view runs it, a repaint of the largest picture from its pixel buffer,
// and how long events wait while a long pass runs.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QImage>
#include <QPainter>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

#include "document/cplivetdoc.h"
#include "engine/render.h"
#include "framework/imageconversion.h"
#include "view/cplivetcontroller.h"
#include "view/cplivetview.h"

namespace {

constexpr std::int32_t kIterations = 10'000'000;

ParameterSet LongPass() {
  ParameterSet p;
  p.m_iterations = kIterations;
  return p;
}

// The pass on its own: no progress hook.
void BM_PassAlone(benchmark::State& state) {
  const ParameterSet p = LongPass();
  PixelBuffer pixels(static_cast<std::size_t>(p.m_width) * p.m_height);
  for (auto _ : state) {
    benchmark::DoNotOptimize(RenderAttractor(p, 1, pixels));
  }
  state.SetItemsProcessed(state.iterations() * kIterations);
}
BENCHMARK(BM_PassAlone)->Unit(benchmark::kMillisecond)->UseRealTime();

// The pass as the program runs it: the view's worker thread, with the
// progress hook, while the window repaints from the pass's buffer thirty
// times a second. The time is the worker's own, from its
// start to the pass's end (it includes allocating the pass's buffers).
void BM_PassInTheView(benchmark::State& state) {
  CPlivetDoc doc;
  doc.m_iterations = kIterations;
  CPlivetView view(&doc);
  view.resize(1000, 700);
  view.show();
  view.OnInitialUpdate();
  double seconds = 0.0;
  QObject::connect(&view.Controller(), &CPlivetController::renderFinished,
                   [&](qint64, double s, bool) { seconds = s; });
  for (auto _ : state) {
    QEventLoop loop;
    const auto connection = QObject::connect(&view.Controller(), &CPlivetController::renderFinished,
                                             &loop, &QEventLoop::quit);
    view.OnRender();
    loop.exec();
    QObject::disconnect(connection);
    state.SetIterationTime(seconds);
  }
  state.SetItemsProcessed(state.iterations() * kIterations);
}
BENCHMARK(BM_PassInTheView)->Unit(benchmark::kMillisecond)->UseManualTime();

// A whole repaint of a 2000 x 2000 picture, through the view's own paint
// into an image the size of the viewport.
void BM_RepaintLargestPicture(benchmark::State& state) {
  CPlivetDoc doc;
  doc.ReplacePixelBuffer(2000 * 2000);
  doc.m_width = 2000;
  doc.m_height = 2000;
  for (std::size_t i = 0; i < doc.m_pixels.size(); ++i) {
    doc.m_pixels[i] = static_cast<Colorref>(i * 2654435761u) & 0xFFFFFFu;
  }
  CPlivetView view(&doc);
  view.resize(2000, 2000);
  view.show();
  view.OnInitialUpdate();
  QImage target(view.viewport()->size(), QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    view.viewport()->render(&target);
    benchmark::DoNotOptimize(target.constBits());
  }
  state.SetItemsProcessed(state.iterations() * 2000 * 2000);
}
BENCHMARK(BM_RepaintLargestPicture)->Unit(benchmark::kMillisecond);

// Copying a whole 2000 x 2000 picture from a pass's buffer with atomic
// loads, as a paint during a pass does for what is visible of it.
void BM_ScreenSnapshotLargest(benchmark::State& state) {
  PixelBuffer pixels(2000 * 2000, 0x00FFFFFFu);
  QImage display;
  for (auto _ : state) {
    PixelsToImage(pixels, 2000, 2000, QRect(0, 0, 2000, 2000), display, PixelSource::BeingDrawn);
    benchmark::DoNotOptimize(display.constBits());
  }
}
BENCHMARK(BM_ScreenSnapshotLargest)->Unit(benchmark::kMillisecond);

// How late events are handled while the view renders a 10,000,000-iteration
// pass: a thread posts a timestamped call to the window every 5 ms, and the
// window records how long each waited. Reported as max and mean latency.
void EventLatency(benchmark::State& state, int width, int height) {
  CPlivetDoc doc;
  doc.ReplacePixelBuffer(static_cast<std::size_t>(width) * height);
  doc.m_width = width;
  doc.m_height = height;
  doc.m_iterations = kIterations;
  CPlivetView view(&doc);
  view.resize(std::max(1000, width), std::max(700, height));
  view.show();
  view.OnInitialUpdate();
  double maxMs = 0.0;
  double sumMs = 0.0;
  std::int64_t count = 0;
  for (auto _ : state) {
    QEventLoop loop;
    const auto connection = QObject::connect(&view.Controller(), &CPlivetController::renderFinished,
                                             &loop, &QEventLoop::quit);
    std::atomic<bool> stop{false};
    QElapsedTimer clock;
    clock.start();
    std::thread poster([&] {
      while (!stop.load()) {
        const qint64 posted = clock.nsecsElapsed();
        QMetaObject::invokeMethod(
            &view,
            [&, posted] {
              const double ms = static_cast<double>(clock.nsecsElapsed() - posted) / 1e6;
              maxMs = std::max(maxMs, ms);
              sumMs += ms;
              ++count;
            },
            Qt::QueuedConnection);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
    view.OnRender();
    loop.exec();
    QObject::disconnect(connection);
    stop.store(true);
    poster.join();
    QCoreApplication::processEvents();  // the calls still queued
  }
  state.counters["max_latency_ms"] = maxMs;
  state.counters["mean_latency_ms"] = count > 0 ? sumMs / static_cast<double>(count) : 0.0;
  state.counters["events"] = static_cast<double>(count);
}
BENCHMARK_CAPTURE(EventLatency, default_800x600, 800, 600)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(EventLatency, largest_2000x2000, 2000, 2000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
