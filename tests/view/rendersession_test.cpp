// The view's render session on its own: a pass's result is the picture and
// report of RenderPicture, a density pass is toned with the tone of the
// moment it ends and can be toned again, Stop ends a long pass promptly
// with what it drew, and a pass without a thread says so.
#include "view/rendersession.h"

#include <QSignalSpy>
#include <QTest>
#include <optional>

#include "engine/density.h"
#include "engine/picture.h"
#include "engine/threadpool.h"
#include "tests/support/busyworkers.h"

namespace {

ParameterSet Picture(std::string_view mode, std::int32_t iterations) {
  ParameterSet p;
  p.m_plotMode = std::string(mode);
  p.m_formula = "Hopalong Formula 2";
  p.m_a = -0.5;
  p.m_b = 2.5;
  p.m_c = -0.9;
  p.m_left = -5.0;
  p.m_right = 5.0;
  p.m_bottom = -5.0;
  p.m_top = 5.0;
  p.m_width = 90;
  p.m_height = 70;
  p.m_iterations = iterations;
  p.m_orbits = 3;
  return p;
}

PixelBuffer Rendered(const ParameterSet& p, OrbitReport* report = nullptr) {
  PixelBuffer pixels(static_cast<std::size_t>(p.m_width) * static_cast<std::size_t>(p.m_height), 0);
  PictureRender how;
  how.report = report;
  RenderPicture(p, kFirstFormula, pixels, how);
  return pixels;
}

// Waits for the pass's end and takes it over.
PassResult Ended(RenderSession& session, QSignalSpy& finished) {
  if (finished.isEmpty()) finished.wait(60000);
  std::optional<PassResult> result = session.Finish();
  return result ? std::move(*result) : PassResult{};
}

}  // namespace

class RenderSessionTest : public QObject {
  Q_OBJECT

 private slots:
  void aPassGivesThePictureAndReportOfRenderPicture() {
    for (const std::string_view mode : {kPlotBlendGradient, kPlotDensitySimple}) {
      const ParameterSet p = Picture(mode, 200000);
      RenderSession session([](const ParameterSet& pass) { return pass; });
      QSignalSpy started(&session, &RenderSession::started);
      QSignalSpy finished(&session, &RenderSession::finished);
      session.Start(p, 1, QPoint(55, 15));
      QVERIFY(session.Running());
      QCOMPARE(started.count(), 1);
      QCOMPARE(started.first().first().toLongLong(), PassIterations(p));
      QCOMPARE(session.ScreenOffset(), QPoint(55, 15));
      const PassResult pass = Ended(session, finished);
      QVERIFY(!session.Running());
      QVERIFY(!pass.failed);
      QVERIFY(!pass.outcome.stopped);
      OrbitReport report;
      QVERIFY(pass.pixels == Rendered(p, &report));
      QVERIFY(pass.report == report);
      // The pass centred its picture in the client, as the view does.
      QCOMPARE(session.ScreenOffset().x(), CentringOffset(200, p.m_width));
      QCOMPARE(session.HasCounts(), PlotModeOf(p).keepsCounts);
    }
  }

  // The counts are toned with the tone of the moment the pass ends, and
  // kept for the picture they made.
  void aDensityPassIsTonedWithTheToneOfTheMoment() {
    const ParameterSet p = Picture(kPlotDensityGradient, 100000);
    const double gamma = 2.5;
    RenderSession session([gamma](const ParameterSet& pass) {
      ParameterSet t = pass;
      t.m_gamma = gamma;
      return t;
    });
    QSignalSpy finished(&session, &RenderSession::finished);
    session.Start(p, kFirstFormula, QPoint());
    PassResult pass = Ended(session, finished);
    ParameterSet toned = p;
    toned.m_gamma = 2.5;
    QVERIFY(pass.pixels == Rendered(toned));
    QVERIFY(session.LastCounts() != nullptr);
    toned.m_gamma = 0.5;
    const DensityGrid* counts = session.LastCountsFor(p.m_width, p.m_height, pass.pixels.size());
    QVERIFY(counts != nullptr);
    ToneDensity(*counts, toned, pass.pixels);
    QVERIFY(pass.pixels == Rendered(toned));
    QCOMPARE(session.LastCountsParameters().m_iterations, p.m_iterations);
    // Not for a picture of another size.
    QVERIFY(!session.LastCountsFor(p.m_width - 1, p.m_height, pass.pixels.size()));
    session.KeepCounts(nullptr, {});
    QVERIFY(!session.HasCounts());
    QVERIFY(!session.LastCountsFor(p.m_width, p.m_height, pass.pixels.size()));
  }

  // Stop ends a pass of billions of iterations at once, with what it drew.
  void stopEndsALongPassPromptly() {
    const ParameterSet p = Picture(kPlotBlendSimple, 2'000'000'000);
    RenderSession session([](const ParameterSet& pass) { return pass; });
    QSignalSpy ticked(&session, &RenderSession::ticked);
    session.Start(p, kFirstFormula, QPoint());
    QVERIFY(ticked.wait(60000));
    PixelBuffer shown;
    QVERIFY(session.PictureInProgress(shown));
    QCOMPARE(shown.size(), static_cast<std::size_t>(p.m_width) * p.m_height);
    session.Stop();
    std::optional<PassResult> pass = session.Finish();
    QVERIFY(pass.has_value());
    QVERIFY(pass->outcome.stopped);
    QVERIFY(pass->outcome.iterations < PassIterations(p));
    QVERIFY(!session.PictureInProgress(shown));
  }

  // Without a thread of its own the pass runs on a worker of the pool; with
  // every worker taken too, on the calling thread, as plivet-render runs it.
  // Either way it is the picture a render gives, never a pass that failed.
  void aPassWithoutAThreadRunsOnTheThreadsThereAre_data() {
    QTest::addColumn<bool>("workersBusy");
    QTest::newRow("a worker free") << false;
    QTest::newRow("every worker busy") << true;
  }
  void aPassWithoutAThreadRunsOnTheThreadsThereAre() {
    QFETCH(bool, workersBusy);
    const ParameterSet p = Picture(kPlotDensitySimple, 10000);
    PixelBuffer expected(static_cast<std::size_t>(p.m_width) * p.m_height);
    RenderPicture(p, kFirstFormula, expected);
    RenderSession session([](const ParameterSet& pass) { return pass; });
    QSignalSpy started(&session, &RenderSession::started);
    QSignalSpy finished(&session, &RenderSession::finished);
    ThreadPool::Shared();  // its workers are not what is refused
    {
      std::optional<BusyWorkers> busy;
      if (workersBusy) busy.emplace();
      LimitThreadStartsForTesting(0);
      session.Start(p, kFirstFormula, QPoint());
      if (workersBusy) QVERIFY(session.Running());
      QVERIFY(finished.wait(20000));
      LimitThreadStartsForTesting(-1);
    }
    QCOMPARE(started.count(), 1);
    std::optional<PassResult> pass = session.Finish();
    QVERIFY(pass.has_value());
    QVERIFY(!pass->failed);
    QCOMPARE(pass->outcome.iterations, PassIterations(p));
    QVERIFY(pass->pixels == expected);
    QVERIFY(!session.Running());
  }
};

QTEST_MAIN(RenderSessionTest)
#include "rendersession_test.moc"
