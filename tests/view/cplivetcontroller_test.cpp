// The controller beside the view: each change of the document says so once,
// and the Tone panel and the Explore window follow it with no view at all.
#include "view/cplivetcontroller.h"

#include <QDoubleSpinBox>
#include <QSignalSpy>
#include <QTest>
#include <memory>
#include <string>

#include "document/cplivetdoc.h"
#include "document/picturecache.h"
#include "engine/plotmodes.h"
#include "view/cexplorewnd.h"
#include "view/cplivetview.h"
#include "view/ctonepanel.h"

// Lets QVariant hold the enum, which addColumn and QFETCH need below.
Q_DECLARE_METATYPE(CPlivetController::Apply)

namespace {

// A small density document, quick to render, with a view to render it.
struct Fixture {
  // Members are destroyed in reverse order: spies, view, controller, then the document, so each
  // goes before the object it was given a pointer to.
  CPlivetDoc doc;
  std::unique_ptr<CPlivetController> controller;
  std::unique_ptr<CPlivetView> view;
  std::unique_ptr<QSignalSpy> parameters;
  std::unique_ptr<QSignalSpy> picture;
  std::unique_ptr<QSignalSpy> finished;

  // The spies are made last, so loading and the view's first update are not counted. With withView
  // false, view stays null and RenderAndWait must not be called.
  explicit Fixture(bool withView) {
    ParameterSet p;
    p.m_width = 160;
    p.m_height = 120;
    p.m_iterations = 20000;
    p.m_plotMode = std::string(kPlotDensitySimple);
    std::string error;
    // A QVERIFY would merely return from the constructor and let the test go on with a broken
    // fixture.
    if (!doc.Load(p, error)) qFatal("%s", error.c_str());  // as Open does
    controller = std::make_unique<CPlivetController>(&doc);
    if (withView) {
      view = std::make_unique<CPlivetView>(controller.get());
      view->resize(200, 150);
      view->show();
      if (!QTest::qWaitForWindowExposed(view.get())) qFatal("view not exposed");
      view->OnInitialUpdate();
    }
    parameters =
        std::make_unique<QSignalSpy>(controller.get(), &CPlivetController::parametersChanged);
    picture = std::make_unique<QSignalSpy>(controller.get(), &CPlivetController::pictureChanged);
    finished = std::make_unique<QSignalSpy>(controller.get(), &CPlivetController::renderFinished);
  }
  // A pass may already end inside OnRender, and wait sees later signals alone; the count taken
  // before covers both cases.
  bool RenderAndWait() {
    const qsizetype before = finished->count();
    view->OnRender();
    return finished->count() > before || finished->wait(20000);
  }
  // finished is left out: the tests compare it with a count of their own.
  void Clear() {
    parameters->clear();
    picture->clear();
  }
};

}  // namespace

class CPlivetControllerTest : public QObject {
  Q_OBJECT

 private slots:
  void aChangeSaysSoOnce_data() {
    QTest::addColumn<CPlivetController::Apply>("how");
    QTest::addColumn<int>("pictures");  // pictureChanged until the change has settled
    QTest::newRow("render") << CPlivetController::Apply::Render << 1;
    QTest::newRow("keep the picture") << CPlivetController::Apply::KeepPicture << 0;
    QTest::newRow("re-tone") << CPlivetController::Apply::Retone << 1;
    QTest::newRow("next pass") << CPlivetController::Apply::NextPass << 0;
  }
  void aChangeSaysSoOnce() {
    QFETCH(CPlivetController::Apply, how);
    QFETCH(int, pictures);
    Fixture f(true);
    QVERIFY(f.RenderAndWait());
    f.Clear();
    ParameterSet p = f.doc.GetParameterSet();
    p.m_gamma = 2.5;
    const qsizetype rendered = f.finished->count();
    QVERIFY(f.controller->ApplyParameters(p, how));
    // Checked before any waiting, so the notice must come from within ApplyParameters.
    QCOMPARE(f.parameters->count(), 1);
    if (how == CPlivetController::Apply::Render) QVERIFY(f.finished->wait(20000));
    // Time for a surplus signal or an unwanted pass to show up; without it the counts below would
    // prove less.
    QTest::qWait(50);
    QCOMPARE(f.picture->count(), pictures);
    // The comparison adds 1 for Render and 0 for the other three, which must not start a pass.
    QCOMPARE(f.finished->count(), rendered + (how == CPlivetController::Apply::Render));
    // The same parameters again: a re-tone or a density option says nothing.
    if (how == CPlivetController::Apply::Retone || how == CPlivetController::Apply::NextPass) {
      f.Clear();
      QVERIFY(f.controller->ApplyParameters(p, how));
      QCOMPARE(f.parameters->count(), 0);
      QCOMPARE(f.picture->count(), 0);
    }
  }

  void backShowsAKeptPictureOnceWithoutAPass() {
    Fixture f(true);
    QVERIFY(f.RenderAndWait());
    ParameterSet p = f.doc.GetParameterSet();
    p.m_a += 0.25;
    QVERIFY(f.controller->ApplyParameters(p));
    QVERIFY(f.finished->wait(20000));
    // The pictures before and after the change of m_a are both kept, which OnBack relies on below.
    QCOMPARE(f.controller->Pictures().Count(), std::size_t{2});
    f.Clear();
    const qsizetype rendered = f.finished->count();
    f.controller->OnBack();
    // No wait since OnBack: both signals must come within the call.
    QCOMPARE(f.parameters->count(), 1);
    QCOMPARE(f.picture->count(), 1);
    QTest::qWait(50);
    QCOMPARE(f.finished->count(), rendered);
    QCOMPARE(f.view->Rendered(), 1);
  }

  void theTonePanelFollowsTheControllerWithNoView() {
    Fixture f(false);
    CTonePanel panel;
    panel.Follow(*f.controller);
    ParameterSet p = f.doc.GetParameterSet();
    p.m_gamma = 1.75;
    QVERIFY(f.controller->ApplyParameters(p, CPlivetController::Apply::KeepPicture));
    QCOMPARE(panel.Values().m_gamma, 1.75);
    // And the panel's own change reaches the document through it.
    auto* gamma = panel.findChild<QDoubleSpinBox*>(QStringLiteral("gamma"));
    // Found by its object name, so renaming the spin box breaks this test.
    QVERIFY(gamma != nullptr);
    gamma->setValue(0.5);
    QCOMPARE(f.doc.m_gamma, 0.5);
    // One change from ApplyParameters and one from the spin box. A third would mean that the panel
    // sent a followed change back to the controller.
    QCOMPARE(f.parameters->count(), 2);
    QVERIFY(f.controller->CanGoBack());
  }

  void theExploreWindowFollowsTheControllerWithNoView() {
    Fixture f(false);
    CExploreWnd explore(f.controller.get());
    QSignalSpy ready(&explore, &CExploreWnd::galleryReady);
    explore.show();
    explore.ShowFor(f.doc.GetParameterSet());
    // The gallery may be ready before ShowFor returns, when wait would miss it.
    QVERIFY(ready.count() > 0 || ready.wait(20000));
    QTRY_VERIFY(!explore.IsBusy());
    // Another formula in the document: a gallery of it follows.
    ParameterSet p = f.doc.GetParameterSet();
    p.m_formula = "Hopalong Formula 2";
    QVERIFY(f.controller->ApplyParameters(p, CPlivetController::Apply::KeepPicture));
    // No look at the count here: it is above 0 from the first gallery, so a new signal has to
    // arrive.
    QVERIFY(ready.wait(20000));
    QTRY_VERIFY(!explore.IsBusy());
    QVERIFY(!explore.Candidates().empty());
    QCOMPARE(explore.Candidates().front().parameters.m_formula, p.m_formula);
    // A pick goes into the document through the controller.
    f.parameters->clear();
    explore.Pick(0);
    // The pick may take effect after Pick returns, so this polls until the count is 1.
    QTRY_COMPARE(f.parameters->count(), 1);
    QCOMPARE(f.doc.m_a, explore.Candidates().front().parameters.m_a);
    QCOMPARE(f.controller->BackLabel(), QStringLiteral("Explore Pick"));
  }
};

QTEST_MAIN(CPlivetControllerTest)
#include "cplivetcontroller_test.moc"
