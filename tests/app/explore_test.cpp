// Exploring through the program's window: Fit Window, the orbit report in
// the status bar, and the Explore gallery. Every dialog is answered by a
// fake or the view's confirmation hook, so nothing waits on a window.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <bit>
#include <cmath>
#include <limits>
#include <memory>

#include "app/cmainframe.h"
#include "app/cplivetapp.h"
#include "document/cplivetdoc.h"
#include "engine/orbitreport.h"
#include "engine/threadpool.h"
#include "engine/windowfit.h"
#include "framework/classicstatusbar.h"
#include "framework/commandids.h"
#include "framework/singledoctemplate.h"
#include "tests/support/busyworkers.h"
#include "tests/support/fakedialogs.h"
#include "view/cexplorewnd.h"
#include "view/cplivetcontroller.h"
#include "view/cplivetview.h"
#include "view/orbitreporttext.h"

Q_DECLARE_METATYPE(ParameterSet)

namespace {
int g_argc = 1;
char g_arg0[] = "plivet_explore_tests";
char* g_argv[] = {g_arg0, nullptr};

struct Asked {
  int kind;
  double top, left, bottom, right;
};

// An orbit that fills a shape well inside the default window.
ParameterSet Shape() {
  ParameterSet p;
  p.m_a = 0.1;
  p.m_b = 1.8;
  p.m_c = 0.1;
  p.m_initialX = 0.1;
  p.m_initialY = -0.05;
  p.m_iterations = 20000;
  return p;
}
}  // namespace

class ExploreTest : public QObject {
  Q_OBJECT

 private:
  std::shared_ptr<FakeDialogs> m_dialogs;
  std::unique_ptr<CPlivetApp> m_app;
  QList<Asked> m_asked;
  bool m_answer = true;

  void Start() {
    m_app = std::make_unique<CPlivetApp>(g_argc, g_argv);
    m_app->SetDialogs(m_dialogs);
    m_app->SetSettingsRunner([](QWidget*, ParameterSet&) { return false; });
    QVERIFY(m_app->InitInstance({QStringLiteral("plivet")}));
    View()->SetConfirmation([this](int kind, double top, double left, double bottom, double right) {
      m_asked.push_back({kind, top, left, bottom, right});
      return m_answer;
    });
  }
  CMainFrame* Frame() const { return m_app->Frame(); }
  CPlivetDoc* Doc() const { return m_app->Document(); }
  CPlivetView* View() const { return m_app->View(); }
  bool RenderAndWait() {
    QSignalSpy finished(&View()->Controller(), &CPlivetController::renderFinished);
    View()->OnRender();
    QCoreApplication::processEvents();
    return finished.count() > 0 || finished.wait(20000);
  }

 private slots:
  void init() {
    QSettings(QString::fromLatin1(CPlivetApp::kRegistryKey), QStringLiteral("plivet")).clear();
    m_dialogs = std::make_shared<FakeDialogs>();
    m_asked.clear();
    m_answer = true;
  }
  void cleanup() { m_app.reset(); }

  // Fit Window offers the fitted window as a zoom is offered, then renders
  // it; Back returns to the old window.
  void fitWindowProposesTheFit() {
    Start();
    View()->Controller().ApplyParameters(Shape(), CPlivetController::Apply::KeepPicture);
    ParameterSet fitted = Shape();
    QVERIFY(ApplyFit(fitted));
    QSignalSpy started(&View()->Controller(), &CPlivetController::renderStarted);
    QVERIFY(Frame()->Router().Execute(ID_FIT_WINDOW));
    QTRY_COMPARE(m_asked.size(), 1);
    // "Zoom Out?" for a window larger than the one before, as the wheel asks.
    const bool larger = (fitted.m_top - fitted.m_bottom) * (fitted.m_right - fitted.m_left) > 100;
    QCOMPARE(m_asked[0].kind,
             int(larger ? CPlivetView::kConfirmZoomOut : CPlivetView::kConfirmZoomIn));
    QCOMPARE(m_asked[0].top, fitted.m_top);
    QCOMPARE(m_asked[0].left, fitted.m_left);
    QCOMPARE(m_asked[0].bottom, fitted.m_bottom);
    QCOMPARE(m_asked[0].right, fitted.m_right);
    QCOMPARE(Doc()->GetParameterSet(), fitted);
    QTRY_VERIFY(started.count() >= 1);
    QCOMPARE(Frame()->windowTitle(), QStringLiteral("Untitled* - plivet"));
    View()->Controller().OnBack();
    QCOMPARE(Doc()->GetParameterSet(), Shape());

    // Refused: nothing changes. Without asking: applied at once.
    m_answer = false;
    Frame()->Router().Execute(ID_FIT_WINDOW);
    QTRY_COMPARE(m_asked.size(), 2);
    QCOMPARE(Doc()->GetParameterSet(), Shape());
    View()->SetAskBeforeZooming(false);
    Frame()->Router().Execute(ID_FIT_WINDOW);
    QTRY_COMPARE(Doc()->GetParameterSet(), fitted);
    QCOMPARE(m_asked.size(), 2);
    View()->Controller().StopRender();
  }

  void fitWindowThatFindsNoWindowSaysWhy() {
    Start();
    ParameterSet p = Shape();
    p.m_initialX = std::numeric_limits<double>::quiet_NaN();
    View()->Controller().ApplyParameters(p, CPlivetController::Apply::KeepPicture);
    QSignalSpy finished(&View()->Controller(), &CPlivetController::fitFinished);
    Frame()->Router().Execute(ID_FIT_WINDOW);
    QTRY_COMPARE(m_dialogs->warnings.size(), 1);
    QCOMPARE(m_dialogs->warnings[0],
             QStringLiteral("Fit Window found no window: the orbit has no finite point."));
    QVERIFY(m_asked.isEmpty());
    QCOMPARE(Frame()->StatusBar()->Message(), QStringLiteral("Ready"));
  }

  // A density picture of File New's values with a million iterations
  // lights a tenth of the window, with 94% of its points outside: the
  // message pane says so after the render and names Fit Window with its key
  // as the menu shows it.
  void mostPointsOutsideNamesFitWindow() {
    Start();
    ParameterSet p;
    p.m_plotMode = "Density (Simple)";
    p.m_iterations = 1'000'000;
    View()->Controller().ApplyParameters(p, CPlivetController::Apply::KeepPicture);
    QVERIFY(RenderAndWait());
    const OrbitReport* report = View()->Controller().LastReport();
    QVERIFY(report != nullptr);
    QVERIFY(report->outside * 2 > report->iterations);
    const QString key =
        Frame()->ActionFor(ID_FIT_WINDOW)->shortcut().toString(QKeySequence::NativeText);
    const QString how =
        key.isEmpty() ? QStringLiteral("Fit Window (Actions menu)") : "Fit Window (" + key + ")";
    const QString message = Frame()->StatusBar()->Message();
    QVERIFY2(message.startsWith(QStringLiteral("Rendered 1,000,000 iterations in ")) &&
                 message.endsWith(". Most of the points fell outside the picture: try " + how),
             qPrintable(message));
    QCOMPARE(Frame()->ReportPane()->text(), OrbitReportText(*report));
    QCOMPARE(
        OrbitReportAdvice(*report, QStringLiteral("Ctrl+F")),
        QStringLiteral("Most of the points fell outside the picture: try Fit Window (Ctrl+F)"));
    // Half outside is not most; an escape has its own warning.
    OrbitReport half = *report;
    half.outside = half.iterations / 2;
    half.iterations = half.outside * 2;
    QCOMPARE(OrbitReportAdvice(half, QString()), QString());
    OrbitReport escaped = *report;
    escaped.escapedAt = 12;
    QCOMPARE(OrbitReportAdvice(escaped, QString()), QString());
    // A picture whose points fall inside says nothing of it.
    ParameterSet inside = p;
    inside.m_iterations = 20000;
    View()->Controller().ApplyParameters(inside, CPlivetController::Apply::KeepPicture);
    QVERIFY(RenderAndWait());
    QVERIFY(View()->Controller().LastReport()->outside * 2 <=
            View()->Controller().LastReport()->iterations);
    QVERIFY2(!Frame()->StatusBar()->Message().contains(QStringLiteral("Most of the points")),
             qPrintable(Frame()->StatusBar()->Message()));
  }

  // The Formula menu fits the window of the formula it picks; Hopalong
  // Formula 2 from File New falls into a 2-cycle, whose two points span no
  // area: no window is proposed, the formula goes in with the window it had,
  // and a message names the period.
  void aFormulaWhoseOrbitIsAShortCycleKeepsItsWindowAndSaysWhy() {
    Start();
    const ParameterSet fresh;
    QVERIFY(Frame()->Router().Execute(ID_FORMULA_FIRST + 1));
    QTRY_COMPARE(m_dialogs->warnings.size(), 1);
    QCOMPARE(m_dialogs->warnings[0],
             QStringLiteral("Fit Window found no window: the orbit falls into a cycle of period 2, "
                            "whose points span no area to fit."));
    QVERIFY(m_asked.isEmpty());
    QTRY_COMPARE(Doc()->GetParameterSet().m_formula, std::string("Hopalong Formula 2"));
    QCOMPARE(Doc()->m_top, fresh.m_top);
    QCOMPARE(Doc()->m_left, fresh.m_left);
    QCOMPARE(Doc()->m_bottom, fresh.m_bottom);
    QCOMPARE(Doc()->m_right, fresh.m_right);
    View()->Controller().StopRender();
  }

  // A change of the parameters while a fit runs: the fit's window is for
  // other parameters and is never offered.
  void changeDuringAFitCancelsIt() {
    Start();
    ParameterSet p = Shape();
    p.m_iterations = 200'000'000;
    View()->Controller().ApplyParameters(p, CPlivetController::Apply::KeepPicture);
    Frame()->Router().Execute(ID_FIT_WINDOW);
    QVERIFY(View()->Controller().IsFitting());
    View()->Controller().ApplyParameters(Shape(), CPlivetController::Apply::KeepPicture);
    QVERIFY(!View()->Controller().IsFitting());
    QTest::qWait(50);
    QVERIFY(m_asked.isEmpty());
    QCOMPARE(Doc()->GetParameterSet(), Shape());

    // Esc ends a long fit too, as it ends a render.
    View()->Controller().ApplyParameters(p, CPlivetController::Apply::KeepPicture);
    Frame()->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(Frame()));
    Frame()->Router().Execute(ID_FIT_WINDOW);
    QVERIFY(View()->Controller().IsFitting());
    QTest::keyClick(Frame(), Qt::Key_Escape);
    QVERIFY(!View()->Controller().IsFitting());
    QTest::qWait(50);
    QVERIFY(m_asked.isEmpty());
    QCOMPARE(Frame()->StatusBar()->Message(), QStringLiteral("Ready"));
  }

  // Where the report says "try Fit Window", Fit Window finds one.
  void fitWindowFindsAWindowWhereTheReportSuggestsIt_data() {
    QTest::addColumn<ParameterSet>("p");
    ParameterSet escape = Shape();
    escape.m_formula = "Hopalong Formula 2";
    escape.m_a = 0.50940261030336842;
    escape.m_b = -1.4089948273613118;
    escape.m_c = 2.6726077349158004;
    QTest::newRow("an escape") << escape;
    ParameterSet away = Shape();
    away.m_left = 1000.0;
    away.m_right = 1010.0;
    QTest::newRow("nothing inside") << away;
    ParameterSet orbits = away;
    orbits.m_plotMode = "Density (Simple)";
    orbits.m_orbits = 16;
    QTest::newRow("nothing inside, 16 orbits") << orbits;
  }
  void fitWindowFindsAWindowWhereTheReportSuggestsIt() {
    QFETCH(ParameterSet, p);
    Start();
    View()->Controller().ApplyParameters(p, CPlivetController::Apply::KeepPicture);
    QVERIFY(RenderAndWait());
    QVERIFY(View()->Controller().LastReport() != nullptr);
    QVERIFY2(OrbitReportWarning(*View()->Controller().LastReport())
                 .contains(QStringLiteral("try Fit Window")),
             qPrintable(OrbitReportText(*View()->Controller().LastReport())));
    QVERIFY(Frame()->Router().Execute(ID_FIT_WINDOW));
    QTRY_COMPARE(m_asked.size(), 1);
    QVERIFY(!View()->Controller().IsFitting());
    QVERIFY(RenderAndWait());
    QVERIFY(View()->Controller().LastReport()->lit > 0);
    QCOMPARE(m_dialogs->warnings, QStringList());
  }

  // After every render the report pane shows the pass's counts, and warns
  // of an escape or a cycle in words.
  void reportPaneAfterRender_data() {
    QTest::addColumn<double>("a");
    QTest::addColumn<double>("b");
    QTest::addColumn<double>("c");
    QTest::addColumn<QString>("formula");
    QTest::addColumn<QString>("warning");
    QTest::newRow("a shape") << 0.1 << 1.8 << 0.1 << "Hopalong Formula 1"
                             << "";
    QTest::newRow("escape") << 0.50940261030336842 << -1.4089948273613118 << 2.6726077349158004
                            << "Hopalong Formula 2"
                            << "Escaped at iteration 1,448: try Fit Window or smaller parameters";
    QTest::newRow("cycle") << -1.2037970934979967 << 2.8778054688009433 << 0.95940803110715933
                           << "Hopalong Formula 2"
                           << "Fell into a cycle of period 8 at iteration 2,208: try other "
                              "parameters";
    QTest::newRow("fixed point") << 0.0 << 0.0 << 0.0 << "Hopalong Formula 1"
                                 << "Fell into a fixed point at iteration 1: try other parameters";
  }

  void reportPaneAfterRender() {
    QFETCH(double, a);
    QFETCH(double, b);
    QFETCH(double, c);
    QFETCH(QString, formula);
    QFETCH(QString, warning);
    Start();
    QVERIFY(Frame()->ReportPane()->isHidden());
    ParameterSet p = Shape();
    p.m_formula = formula.toStdString();
    p.m_a = a;
    p.m_b = b;
    p.m_c = c;
    p.m_initialX = 0.0;
    p.m_initialY = 0.0;
    View()->Controller().ApplyParameters(p, CPlivetController::Apply::KeepPicture);
    QVERIFY(RenderAndWait());
    const OrbitReport expected = ReportOrbit(p);
    QCOMPARE(Frame()->ReportPane()->text(), OrbitReportText(expected));
    QVERIFY(!Frame()->ReportPane()->isHidden());
    QVERIFY(Frame()->ReportPane()->text().startsWith(
        QLocale(QLocale::English).toString(qint64{expected.lit}) + " pixels lit ("));
    QCOMPARE(OrbitReportWarning(expected), warning);
    // The classic message pane keeps its own text.
    QVERIFY(Frame()->StatusBar()->Message().startsWith(QStringLiteral("Rendered 20,000")));
    // A new document has no render yet: no report.
    QVERIFY(m_app->Template()->OnFileNew());
    QVERIFY(Frame()->ReportPane()->isHidden());
  }

  // When the system gives no thread (a limit on processes) and every worker
  // of the pool is taken: Render (F5) on a density picture runs on the
  // window's thread, as plivet-render does, and gives the same picture; Fit
  // Window and Explore, which need a thread, say so; the document stays as
  // it was, and all works again once threads can be had.
  void withoutAThreadNothingIsLostAndTheWindowSaysWhy() {
    Start();
    ParameterSet p = Shape();
    p.m_plotMode = "Density (Simple)";
    View()->Controller().ApplyParameters(p, CPlivetController::Apply::KeepPicture);
    QVERIFY(RenderAndWait());
    const ParameterSet before = Doc()->GetParameterSet();
    const PixelBuffer picture = Doc()->m_pixels;
    const QString why = QString::fromLatin1(kNoThreadReason);
    const QString rendered = Frame()->StatusBar()->Message();
    QVERIFY2(rendered.startsWith(QStringLiteral("Rendered 20,000 iterations")),
             qPrintable(rendered));

    {
      const BusyWorkers busy;
      QSignalSpy finished(&View()->Controller(), &CPlivetController::renderFinished);
      Doc()->m_pixels.assign(Doc()->m_pixels.size(), Colorref{0});
      QVERIFY(Frame()->Router().Execute(ID_RENDER));
      QTRY_COMPARE(finished.count(), 1);
      QCOMPARE(finished.first().first().toLongLong(), qint64{20000});
      QVERIFY(!View()->Controller().IsRendering());
      QVERIFY(Doc()->m_pixels == picture);
      QVERIFY(
          Frame()->StatusBar()->Message().startsWith(QStringLiteral("Rendered 20,000 iterations")));
      QVERIFY(m_dialogs->warnings.isEmpty());
      QVERIFY(Frame()->Router().Execute(ID_FIT_WINDOW));
      QTRY_COMPARE(m_dialogs->warnings.size(), 1);
      QCOMPARE(m_dialogs->warnings[0], QStringLiteral("Fit Window found no window: %1.").arg(why));
      QVERIFY(!View()->Controller().IsFitting());
      QVERIFY(Frame()->Router().Execute(ID_EXPLORE));
      CExploreWnd* wnd = m_app->ExploreWindow();
      QVERIFY(wnd != nullptr);
      QCOMPARE(wnd->StatusLabel()->text(),
               QStringLiteral("Could not look for pictures: %1.").arg(why));
      QVERIFY(!wnd->IsBusy());
      QVERIFY(Doc()->GetParameterSet() == before);
      QVERIFY(m_asked.isEmpty());
    }

    QVERIFY(RenderAndWait());
    QVERIFY(Doc()->m_pixels == picture);
    QCOMPARE(m_dialogs->warnings.size(), 1);
  }

  // Explore: twelve thumbnails for the document's formula; a click takes
  // one into the document (Back undoes it); a seed makes its gallery again.
  void galleryPicksAndRepeats() {
    Start();
    ParameterSet start;
    start.m_formula = "Tarnwell Three";
    start.m_iterations = 20000;
    View()->Controller().ApplyParameters(start, CPlivetController::Apply::KeepPicture);
    QVERIFY(Frame()->Router().Execute(ID_EXPLORE));
    CExploreWnd* wnd = m_app->ExploreWindow();
    QVERIFY(wnd != nullptr && wnd->isVisible());
    QVERIFY(!wnd->isModal());
    QSignalSpy ready(wnd, &CExploreWnd::galleryReady);
    QVERIFY(ready.wait(20000));
    QCOMPARE(int(wnd->Candidates().size()), CExploreWnd::kCount);
    for (int i = 0; i < CExploreWnd::kCount; ++i) {
      QVERIFY(wnd->Thumbnail(i)->isEnabled());
      QVERIFY(!wnd->Thumbnail(i)->icon().isNull());
      const Candidate& c = wnd->Candidates()[static_cast<std::size_t>(i)];
      QCOMPARE(c.parameters.m_formula, std::string("Tarnwell Three"));
      QVERIFY(c.screening.passed);
      // Drawn in the document's plot mode, as a pick will be.
      QVERIFY(wnd->Thumbnails()[static_cast<std::size_t>(i)] ==
              RenderShownThumbnail(CExploreWnd::ShownAs(c.parameters, start),
                                   CExploreWnd::kThumbWidth, CExploreWnd::kThumbHeight));
    }
    QVERIFY(wnd->Thumbnails()[0] != RenderThumbnail(wnd->Candidates()[0].parameters,
                                                    CExploreWnd::kThumbWidth,
                                                    CExploreWnd::kThumbHeight)
                                        .pixels);
    QCOMPARE(wnd->SeedField()->text(), QString::number(wnd->Seed()));

    // The same seed, typed in, gives the same gallery.
    const std::vector<Candidate> first = wnd->Candidates();
    wnd->SeedField()->setText(QString::number(wnd->Seed()));
    QTest::keyClick(wnd->SeedField(), Qt::Key_Return);
    QVERIFY(ready.wait(20000));
    QCOMPARE(wnd->Candidates().size(), first.size());
    for (std::size_t i = 0; i < first.size(); ++i) {
      QCOMPARE(wnd->Candidates()[i].index, first[i].index);
      QCOMPARE(wnd->Candidates()[i].parameters.m_a, first[i].parameters.m_a);
    }

    // A click takes the candidate, with a fitted window, and renders it.
    QSignalSpy started(&View()->Controller(), &CPlivetController::renderStarted);
    const std::size_t before = Doc()->m_history.Size();
    QVERIFY(!wnd->MoreLikeThisButton()->isEnabled());
    QTest::mouseClick(wnd->Thumbnail(2), Qt::LeftButton);
    const ParameterSet taken = wnd->Candidates()[2].parameters;
    QCOMPARE(Doc()->m_a, taken.m_a);
    QCOMPARE(Doc()->m_d, taken.m_d);
    QCOMPARE(Doc()->m_initialX, taken.m_initialX);
    QCOMPARE(Doc()->m_iterations, 20000);
    ParameterSet fitted = Doc()->GetParameterSet();
    QVERIFY(ApplyFit(fitted));
    QCOMPARE(Doc()->m_top, fitted.m_top);  // fitted at the document's size
    QCOMPARE(Doc()->m_history.Size(), before + 1);
    QVERIFY(started.count() >= 1 || started.wait(5000));
    QVERIFY(wnd->Thumbnail(2)->isChecked());
    View()->Controller().OnBack();
    QCOMPARE(Doc()->GetParameterSet(), start);

    // More Like This: mutations of the one taken, for the same formula.
    QVERIFY(wnd->MoreLikeThisButton()->isEnabled());
    QTest::mouseClick(wnd->MoreLikeThisButton(), Qt::LeftButton);
    QVERIFY(ready.wait(20000));
    QVERIFY(!wnd->Candidates().empty());
    const double a = wnd->Candidates()[0].parameters.m_a;
    QVERIFY(std::fabs(a - taken.m_a) <= 0.05 * (std::fabs(taken.m_a) + 0.1));
    View()->Controller().StopRender();
  }

  // A density document with a palette: the thumbnails have its plot mode,
  // palette and tone, and the window opens beside the main window.
  void thumbnailsShowTheDocumentsLook() {
    Start();
    ParameterSet start;
    start.m_formula = "Hopalong Formula 1";
    start.m_plotMode = std::string(kPlotDensityGradient);
    start.m_palette = "Magma";
    start.m_exposure = "auto";
    start.m_iterations = 20000;
    View()->Controller().ApplyParameters(start, CPlivetController::Apply::KeepPicture);
    Frame()->showNormal();
    Frame()->setGeometry(20, 40, 500, 400);
    QVERIFY(Frame()->Router().Execute(ID_EXPLORE));
    CExploreWnd* wnd = m_app->ExploreWindow();
    QSignalSpy ready(wnd, &CExploreWnd::galleryReady);
    QVERIFY(ready.wait(20000));
    QVERIFY(!wnd->Candidates().empty());
    for (std::size_t i = 0; i < wnd->Candidates().size(); ++i) {
      const ParameterSet shown = CExploreWnd::ShownAs(wnd->Candidates()[i].parameters, start);
      QCOMPARE(shown.m_plotMode, start.m_plotMode);
      QCOMPARE(shown.m_palette, std::string("Magma"));
      QVERIFY(wnd->Thumbnails()[i] ==
              RenderShownThumbnail(shown, CExploreWnd::kThumbWidth, CExploreWnd::kThumbHeight));
    }
    const QRect screen = Frame()->screen()->availableGeometry();
    if (screen.width() >= 500 + wnd->width() + 40) {
      QVERIFY2(!wnd->frameGeometry().intersects(Frame()->geometry()),
               qPrintable(QStringLiteral("%1,%2").arg(wnd->x()).arg(wnd->y())));
    }
  }

  // Where the window opens: beside the main window, else beside the picture,
  // else in the screen's corner that covers the least of it.
  void explorePlacement_data() {
    QTest::addColumn<QRect>("frame");
    QTest::addColumn<QRect>("picture");
    QTest::addColumn<QPoint>("expected");
    const QRect full(0, 0, 1920, 1080);
    QTest::newRow("right of the window")
        << QRect(0, 0, 800, 600) << QRect(10, 40, 780, 500) << QPoint(800, 0);
    QTest::newRow("left of a window at the right")
        << QRect(1100, 100, 820, 600) << QRect(1110, 140, 800, 500) << QPoint(400, 100);
    QTest::newRow("maximised: right of the picture")
        << full << QRect(100, 100, 400, 300) << QPoint(500, 100);
    QTest::newRow("maximised: below a wide picture")
        << full << QRect(0, 50, 1920, 400) << QPoint(0, 450);
    QTest::newRow("no room: the corner over the least of it")
        << full << QRect(300, 200, 1400, 700) << QPoint(0, 0);
  }
  void explorePlacement() {
    QFETCH(QRect, frame);
    QFETCH(QRect, picture);
    QFETCH(QPoint, expected);
    QCOMPARE(CExploreWnd::PlaceBeside(frame, picture, QSize(700, 500), QRect(0, 0, 1920, 1080)),
             expected);
  }

  // The window names its formula and follows the document's; the seed
  // shown after More Like This makes the same gallery when typed in.
  void galleryFollowsTheFormulaAndItsSeedNamesRepeat() {
    Start();
    ParameterSet start;
    start.m_formula = "Tarnwell Six";
    start.m_iterations = 20000;
    View()->Controller().ApplyParameters(start, CPlivetController::Apply::KeepPicture);
    QVERIFY(Frame()->Router().Execute(ID_EXPLORE));
    CExploreWnd* wnd = m_app->ExploreWindow();
    QSignalSpy ready(wnd, &CExploreWnd::galleryReady);
    QVERIFY(ready.wait(20000));
    QCOMPARE(wnd->windowTitle(), QStringLiteral("Explore: Tarnwell Six"));
    QVERIFY(wnd->StatusLabel()->text().contains(QStringLiteral("Tarnwell Six")));

    // More Like This on picture 3: its name is the seed's and the picture's.
    const QString root = wnd->SeedName();
    QTest::mouseClick(wnd->Thumbnail(2), Qt::LeftButton);
    View()->Controller().StopRender();
    QTest::mouseClick(wnd->MoreLikeThisButton(), Qt::LeftButton);
    QVERIFY(ready.wait(20000));
    QCOMPARE(wnd->SeedField()->text(), root + QStringLiteral(".3"));
    QCOMPARE(wnd->SeedName(), root + QStringLiteral(".3"));
    const std::vector<Candidate> like = wnd->Candidates();
    QVERIFY(!like.empty());

    // Typed in after another gallery, the name makes it again.
    wnd->OnShuffle();
    QVERIFY(ready.wait(20000));
    wnd->SeedField()->setText(root + QStringLiteral(".3"));
    QTest::keyClick(wnd->SeedField(), Qt::Key_Return);
    QVERIFY(ready.wait(20000));
    QCOMPARE(wnd->Candidates().size(), like.size());
    for (std::size_t i = 0; i < like.size(); ++i) {
      QCOMPARE(wnd->Candidates()[i].index, like[i].index);
      QCOMPARE(std::bit_cast<std::uint64_t>(wnd->Candidates()[i].parameters.m_a),
               std::bit_cast<std::uint64_t>(like[i].parameters.m_a));
    }

    // A name that is not one changes nothing and says what a seed is.
    const std::vector<Candidate> shown = wnd->Candidates();
    wnd->SeedField()->setText(root + QStringLiteral(".13"));
    QTest::keyClick(wnd->SeedField(), Qt::Key_Return);
    QVERIFY(!wnd->IsBusy());
    QVERIFY(wnd->StatusLabel()->text().startsWith(QStringLiteral("A seed is a whole number")));
    QCOMPARE(wnd->Candidates().size(), shown.size());

    // Another formula in the document: a gallery for it follows.
    ParameterSet other = Doc()->GetParameterSet();
    other.m_formula = "Hopalong Formula 1";
    View()->Controller().ApplyParameters(other, CPlivetController::Apply::KeepPicture);
    QVERIFY(wnd->IsBusy());
    QVERIFY(ready.wait(20000));
    QCOMPARE(wnd->Formula(), std::string("Hopalong Formula 1"));
    QCOMPARE(wnd->windowTitle(), QStringLiteral("Explore: Hopalong Formula 1"));
    for (const Candidate& c : wnd->Candidates())
      QCOMPARE(c.parameters.m_formula, std::string("Hopalong Formula 1"));

    // New: the defaults' formula is the same, nothing new; hidden, nothing.
    QVERIFY(m_app->Template()->OnFileNew());
    QVERIFY(!wnd->IsBusy());
    wnd->hide();
    other.m_formula = "Tarnwell Two";
    View()->Controller().ApplyParameters(other, CPlivetController::Apply::KeepPicture);
    QVERIFY(!wnd->IsBusy());
  }

  void seedNames_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<qulonglong>("seed");
    QTest::addColumn<QList<int>>("picks");
    QTest::newRow("a seed") << "2024" << true << 2024ull << QList<int>{};
    QTest::newRow("the largest") << "18446744073709551615" << true << 18446744073709551615ull
                                 << QList<int>{};
    QTest::newRow("two picks") << "7.3.12" << true << 7ull << QList<int>{3, 12};
    QTest::newRow("picture 0") << "7.0" << false << 0ull << QList<int>{};
    QTest::newRow("picture 13") << "7.13" << false << 0ull << QList<int>{};
    QTest::newRow("beyond 64 bits") << "18446744073709551616" << false << 0ull << QList<int>{};
    QTest::newRow("a dot at the end") << "7." << false << 0ull << QList<int>{};
    QTest::newRow("empty") << "" << false << 0ull << QList<int>{};
  }
  void seedNames() {
    QFETCH(QString, text);
    QFETCH(bool, ok);
    QFETCH(qulonglong, seed);
    QFETCH(QList<int>, picks);
    const auto parsed = CExploreWnd::ParseSeedName(text);
    QCOMPARE(parsed.has_value(), ok);
    if (!ok) return;
    QCOMPARE(qulonglong(parsed->first), seed);
    QCOMPARE(QList<int>(parsed->second.begin(), parsed->second.end()), picks);
  }

  // A pick whose picture draws many orbits of many iterations is fitted to
  // all of them, at the document's iterations, on the fit's thread: the
  // window stays free meanwhile, and the pick goes in when the fit ends.
  void aLongPickIsFittedToEveryOrbit() {
    Start();
    ParameterSet start;
    start.m_formula = "Tarnwell Three";
    start.m_iterations = 150000;
    start.m_plotMode = "Density (Simple)";
    start.m_orbits = 16;
    start.m_spread = 0.5;
    View()->Controller().ApplyParameters(start, CPlivetController::Apply::KeepPicture);
    QVERIFY(Frame()->Router().Execute(ID_EXPLORE));
    CExploreWnd* wnd = m_app->ExploreWindow();
    QSignalSpy ready(wnd, &CExploreWnd::galleryReady);
    QVERIFY(ready.wait(20000));
    QVERIFY(!wnd->Candidates().empty());
    QSignalSpy fitted(&View()->Controller(), &CPlivetController::fitFinished);
    QTest::mouseClick(wnd->Thumbnail(0), Qt::LeftButton);
    QVERIFY(fitted.count() == 1 || fitted.wait(20000));
    QCOMPARE(fitted.first().first().toString(), QString());
    const Candidate& c = wnd->Candidates()[0];
    ParameterSet expected = start;
    expected.m_a = c.parameters.m_a;
    expected.m_b = c.parameters.m_b;
    expected.m_c = c.parameters.m_c;
    expected.m_d = c.parameters.m_d;
    expected.m_e = c.parameters.m_e;
    expected.m_initialX = c.parameters.m_initialX;
    expected.m_initialY = c.parameters.m_initialY;
    QVERIFY(ApplyFit(expected));
    QCOMPARE(Doc()->GetParameterSet(), expected);
    QCOMPARE(m_asked.size(), 0);  // a pick asks nothing
    View()->Controller().StopRender();
  }
};

QTEST_MAIN(ExploreTest)
#include "explore_test.moc"
