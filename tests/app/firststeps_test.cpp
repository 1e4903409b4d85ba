// A new user's first steps in the window: File "Examples", Actions
// "Formula", and Edit "Undo" and "Redo" with the names of their steps. Every
// question is answered by a fake or the view's confirmation hook.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QMenu>
#include <QProgressDialog>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <bit>
#include <memory>

#include "app/cmainframe.h"
#include "app/cplivetapp.h"
#include "app/examples.h"
#include "app/sizeexport.h"
#include "document/cplivetdoc.h"
#include "document/parameterhistory.h"
#include "document/picturecache.h"
#include "engine/density.h"
#include "engine/formula.h"
#include "engine/memorybudget.h"
#include "engine/orbitreport.h"
#include "engine/picture.h"
#include "engine/render.h"
#include "formats/hopfile.h"
#include "formats/parameterfile.h"
#include "framework/commandids.h"
#include "framework/singledoctemplate.h"
#include "tests/support/fakedialogs.h"
#include "view/cplivetcontroller.h"
#include "view/cplivetview.h"

namespace {
int g_argc = 1;
char g_arg0[] = "plivet_firststeps_tests";
char* g_argv[] = {g_arg0, nullptr};

// A quick orbit well inside the default window, unlike the defaults in every
// field Formula must keep.
ParameterSet Shape() {
  ParameterSet p;
  p.m_a = 0.1;
  p.m_b = 1.8;
  p.m_c = 0.1;
  p.m_d = -0.7;
  p.m_e = 0.25;
  p.m_rotation = 3.5;
  p.m_initialX = 0.1;
  p.m_initialY = -0.05;
  p.m_iterations = 20000;
  p.m_plotMode = "Blend (Gradient)";
  p.m_color2 = 0x00123456;
  p.m_width = 320;
  p.m_height = 240;
  p.m_gamma = 1.5;
  return p;
}
}  // namespace

class FirstStepsTest : public QObject {
  Q_OBJECT

 private:
  std::shared_ptr<FakeDialogs> m_dialogs;
  std::unique_ptr<CPlivetApp> m_app;
  int m_asked = 0;
  bool m_answer = true;

  void Start() {
    m_app = std::make_unique<CPlivetApp>(g_argc, g_argv);
    m_app->SetDialogs(m_dialogs);
    m_app->SetSettingsRunner([](QWidget*, ParameterSet& p) {
      p.m_a = 0.75;
      return true;
    });
    QVERIFY(m_app->InitInstance({QStringLiteral("plivet")}));
    View()->SetConfirmation([this](int, double, double, double, double) {
      ++m_asked;
      return m_answer;
    });
  }
  CMainFrame* Frame() const { return m_app->Frame(); }
  CPlivetDoc* Doc() const { return m_app->Document(); }
  CPlivetView* View() const { return m_app->View(); }
  // The Tone panel's gamma and brightness, the other fields the document's.
  void Tone(double gamma, double brightness) {
    ParameterSet values = Doc()->GetParameterSet();
    values.m_gamma = gamma;
    values.m_brightness = brightness;
    View()->Controller().ApplyTone(values);
  }
  void Trigger(int id) { QVERIFY(Frame()->Router().Execute(id)); }
  void WaitForRest() {
    QTRY_VERIFY_WITH_TIMEOUT(
        !View()->Controller().IsFitting() && !View()->Controller().IsRendering(), 30000);
  }
  QAction* Item(int id) {
    Frame()->UpdateAllMenus();
    return Frame()->ActionFor(id);
  }
  QList<QAction*> FormulaItems() {
    Frame()->UpdateAllMenus();
    return Frame()->Submenu(ID_ACTIONS_FORMULA)->actions();
  }

 private slots:
  void init() {
    QSettings(QString::fromLatin1(CPlivetApp::kRegistryKey), QStringLiteral("plivet")).clear();
    m_dialogs = std::make_shared<FakeDialogs>();
    m_asked = 0;
    m_answer = true;
  }
  void cleanup() { m_app.reset(); }

  void examplesMenuListsEveryExample() {
    Start();
    const std::vector<ExampleEntry> examples = ListExamples();
    QVERIFY(examples.size() >= 24);
    QMenu* menu = Frame()->Submenu(ID_FILE_EXAMPLES);
    QVERIFY(menu != nullptr);
    QCOMPARE(menu->actions().size(), qsizetype(examples.size()));
    for (std::size_t i = 0; i < examples.size(); ++i) {
      QCOMPARE(menu->actions().at(qsizetype(i))->text(), examples[i].name);
      ParameterSet p;
      QString error;
      QVERIFY2(LoadExample(examples[i], p, error), qPrintable(error));
    }
    QCOMPARE(ExampleName(QStringLiteral("amber-web.txt")), QStringLiteral("Amber Web"));
  }

  // An example opens as an untitled document under its name and renders at
  // once; saving it asks for a name.
  void exampleOpensUntitledAndRenders() {
    Start();
    const ExampleEntry entry = ListExamples().front();
    ParameterSet expected;
    QString error;
    QVERIFY(LoadExample(entry, expected, error));
    QSignalSpy started(&View()->Controller(), &CPlivetController::renderStarted);
    Frame()->Submenu(ID_FILE_EXAMPLES)->actions().front()->trigger();
    QCOMPARE(Doc()->GetParameterSet(), expected);
    QCOMPARE(Frame()->windowTitle(), QStringLiteral("Example: %1 - plivet").arg(entry.name));
    QVERIFY(m_app->Template()->PathName().isEmpty());
    QTRY_VERIFY(started.count() >= 1);
    QVERIFY(!View()->Controller().CanGoBack());  // a document of its own: nothing to go back to
    WaitForRest();
    Trigger(ID_FILE_SAVE);
    QCOMPARE(m_dialogs->saveRequests.size(), 1);
    // Files are proposed under the example's name.
    QCOMPARE(m_dialogs->saveRequests.last().proposed, entry.name + QStringLiteral(".hop"));
    Trigger(ID_EXPORT_PNG);
    QCOMPARE(m_dialogs->saveRequests.last().proposed, entry.name + QStringLiteral(".png"));
    // New leaves the example's name behind.
    Trigger(ID_FILE_NEW);
    QCOMPARE(Frame()->windowTitle(), QStringLiteral("Untitled - plivet"));
  }

  // The check mark is on the document's formula, whichever way it came.
  void formulaCheckFollowsTheDocument() {
    Start();
    QList<QAction*> items = FormulaItems();
    QCOMPARE(items.size(), qsizetype(kFormulaCount));
    for (int i = 0; i < kFormulaCount; ++i) {
      QCOMPARE(items[i]->text().toStdString(), std::string(FormulaLabel(i + 1)));
      QCOMPARE(items[i]->isChecked(), i == 0);
    }
    ParameterSet p = Shape();
    p.m_formula = "Tarnwell Three";
    QVERIFY(View()->Controller().ApplyParameters(p, CPlivetController::Apply::KeepPicture));
    items = FormulaItems();
    for (int i = 0; i < kFormulaCount; ++i) QCOMPARE(items[i]->isChecked(), i == 8);
    // A name the catalogue does not know checks nothing.
    p.m_formula = "Hopalong Formula 3";
    QVERIFY(View()->Controller().ApplyParameters(p, CPlivetController::Apply::KeepPicture));
    for (QAction* item : FormulaItems()) QVERIFY(!item->isChecked());
  }

  // Without asking: the formula changes, every other parameter but the
  // window is kept, the window is fitted, and Back restores every field.
  void formulaFitsRendersAndBackRestores() {
    Start();
    View()->SetAskBeforeZooming(false);
    QVERIFY(View()->Controller().ApplyParameters(Shape(), CPlivetController::Apply::KeepPicture));
    const ParameterSet before = Doc()->GetParameterSet();
    QSignalSpy started(&View()->Controller(), &CPlivetController::renderStarted);
    FormulaItems().at(3)->trigger();  // "Three Ply"
    QTRY_VERIFY(started.count() >= 1);
    WaitForRest();
    QCOMPARE(m_asked, 0);
    ParameterSet after = Doc()->GetParameterSet();
    QCOMPARE(after.m_formula, std::string("Three Ply"));
    QVERIFY(after.m_top != before.m_top || after.m_right != before.m_right);
    ParameterSet kept = after;
    kept.m_formula = before.m_formula;
    kept.m_top = before.m_top;
    kept.m_left = before.m_left;
    kept.m_bottom = before.m_bottom;
    kept.m_right = before.m_right;
    QVERIFY(SameParameterBits(kept, before));
    QCOMPARE(Item(ID_EDIT_UNDO)->text(), QStringLiteral("&Undo Formula\tCtrl+Z"));
    Trigger(ID_EDIT_UNDO);
    WaitForRest();
    QVERIFY(SameParameterBits(Doc()->GetParameterSet(), before));
    Trigger(ID_EDIT_REDO);
    WaitForRest();
    QVERIFY(SameParameterBits(Doc()->GetParameterSet(), after));
  }

  // Asking: the fitted window is offered first; No changes nothing.
  void formulaAsksFirstAndNoKeepsEverything() {
    Start();
    QVERIFY(View()->AskBeforeZooming());
    QVERIFY(View()->Controller().ApplyParameters(Shape(), CPlivetController::Apply::KeepPicture));
    const ParameterSet before = Doc()->GetParameterSet();
    m_answer = false;
    FormulaItems().at(4)->trigger();
    WaitForRest();
    QCOMPARE(m_asked, 1);
    QVERIFY(SameParameterBits(Doc()->GetParameterSet(), before));
    m_answer = true;
    FormulaItems().at(4)->trigger();
    WaitForRest();
    QCOMPARE(m_asked, 2);
    QCOMPARE(Doc()->m_formula, std::string("Quadrup 2"));

    // No orbit to fit: the window stays, and there is no zoom to ask about.
    ParameterSet empty = Shape();
    empty.m_iterations = 0;
    QVERIFY(View()->Controller().ApplyParameters(empty, CPlivetController::Apply::KeepPicture));
    FormulaItems().at(6)->trigger();
    WaitForRest();
    QCOMPARE(m_asked, 2);
    empty.m_formula = "Tarnwell One";
    QVERIFY(SameParameterBits(Doc()->GetParameterSet(), empty));
  }

  // Undo and Redo name the step they take and are enabled only when there
  // is one; Ctrl+Z, Ctrl+Shift+Z and Ctrl+Y reach them.
  void undoAndRedoNameTheirSteps() {
    Start();
    Frame()->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(Frame()));
    QAction* undo = Item(ID_EDIT_UNDO);
    QAction* redo = Item(ID_EDIT_REDO);
    QCOMPARE(undo->text(), QStringLiteral("&Undo\tCtrl+Z"));
    QVERIFY(!undo->isEnabled());
    QCOMPARE(redo->text(), QStringLiteral("&Redo\tCtrl+Shift+Z"));
    QVERIFY(!redo->isEnabled());
    QVERIFY(redo->shortcuts().contains(QKeySequence(QStringLiteral("Ctrl+Y"))));

    View()->SetAskBeforeZooming(false);
    ParameterSet p = Doc()->GetParameterSet();
    p.m_iterations = 1000;
    QVERIFY(
        View()->Controller().ApplyParameters(p, CPlivetController::Apply::KeepPicture, "Settings"));
    const ParameterSet settings = Doc()->GetParameterSet();
    ParameterSet zoomed = settings;
    zoomed.m_top = 2.5;
    zoomed.m_bottom = -2.5;
    zoomed.m_left = -2.5;
    zoomed.m_right = 2.5;
    QVERIFY(View()->Controller().ApplyParameters(zoomed, CPlivetController::Apply::KeepPicture));
    ParameterSet moved = zoomed;
    moved.m_top += 1.0;
    moved.m_bottom += 1.0;
    QVERIFY(View()->Controller().ApplyParameters(moved, CPlivetController::Apply::KeepPicture));
    QCOMPARE(Item(ID_EDIT_UNDO)->text(), QStringLiteral("&Undo Recenter\tCtrl+Z"));
    QVERIFY(Item(ID_EDIT_UNDO)->isEnabled());
    QVERIFY(!Item(ID_EDIT_REDO)->isEnabled());

    QTest::keySequence(Frame(), QKeySequence(QStringLiteral("Ctrl+Z")));
    WaitForRest();
    QVERIFY(SameParameterBits(Doc()->GetParameterSet(), zoomed));
    QCOMPARE(Item(ID_EDIT_UNDO)->text(), QStringLiteral("&Undo Zoom In\tCtrl+Z"));
    QCOMPARE(Item(ID_EDIT_REDO)->text(), QStringLiteral("&Redo Recenter\tCtrl+Shift+Z"));
    QTest::keySequence(Frame(), QKeySequence(QStringLiteral("Alt+Backspace")));
    WaitForRest();
    QVERIFY(SameParameterBits(Doc()->GetParameterSet(), settings));
    QCOMPARE(Item(ID_EDIT_UNDO)->text(), QStringLiteral("&Undo Settings\tCtrl+Z"));
    QCOMPARE(Item(ID_EDIT_REDO)->text(), QStringLiteral("&Redo Zoom In\tCtrl+Shift+Z"));
    Trigger(ID_EDIT_UNDO);
    WaitForRest();
    QVERIFY(!Item(ID_EDIT_UNDO)->isEnabled());
    QCOMPARE(Item(ID_EDIT_UNDO)->text(), QStringLiteral("&Undo\tCtrl+Z"));
    QCOMPARE(Item(ID_EDIT_REDO)->text(), QStringLiteral("&Redo Settings\tCtrl+Shift+Z"));

    QTest::keySequence(Frame(), QKeySequence(QStringLiteral("Ctrl+Y")));
    WaitForRest();
    QVERIFY(SameParameterBits(Doc()->GetParameterSet(), settings));
    QTest::keySequence(Frame(), QKeySequence(QStringLiteral("Ctrl+Shift+Z")));
    WaitForRest();
    QVERIFY(SameParameterBits(Doc()->GetParameterSet(), zoomed));

    // A tone change not yet recorded is what Undo takes back first.
    Tone(3.0, 1.0);
    QCOMPARE(Item(ID_EDIT_UNDO)->text(), QStringLiteral("&Undo Tone\tCtrl+Z"));
    QVERIFY(!Item(ID_EDIT_REDO)->isEnabled());
  }

  // Back and Forward to a picture still kept show it at once: no pass
  // starts, and the pixels, the counts and the report are the pass's.
  void backShowsAKeptPictureAtOnce_data() {
    QTest::addColumn<QString>("mode");
    QTest::newRow("classic") << "Blend (Gradient)";
    QTest::newRow("density") << "Density (Gradient)";
  }
  void backShowsAKeptPictureAtOnce() {
    QFETCH(QString, mode);
    Start();
    View()->SetAskBeforeZooming(false);
    ParameterSet first = Shape();
    first.m_plotMode = mode.toStdString();
    QSignalSpy finished(&View()->Controller(), &CPlivetController::renderFinished);
    QVERIFY(View()->Controller().ApplyParameters(first));
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 30000);
    const PixelBuffer firstPixels = Doc()->m_pixels;
    const OrbitReport firstReport = *View()->Controller().LastReport();
    QVERIFY(std::count(firstPixels.begin(), firstPixels.end(), Colorref{0}) <
            qsizetype(firstPixels.size()));

    ParameterSet second = first;
    second.m_top = 1.0;
    second.m_bottom = -1.0;
    QVERIFY(View()->Controller().ApplyParameters(second));
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 2, 30000);
    const PixelBuffer secondPixels = Doc()->m_pixels;
    QVERIFY(secondPixels != firstPixels);
    QCOMPARE(View()->Controller().Pictures().Count(), std::size_t{2});

    QSignalSpy started(&View()->Controller(), &CPlivetController::renderStarted);
    Trigger(ID_EDIT_UNDO);
    QVERIFY(SameParameterBits(Doc()->GetParameterSet(), first));
    QCOMPARE(Doc()->m_pixels, firstPixels);  // at once, before any paint
    QCOMPARE(View()->Rendered(), 1);
    QCOMPARE(*View()->Controller().LastReport(), firstReport);
    QCOMPARE(View()->Controller().HasDensityCounts(), mode.startsWith(QStringLiteral("Density")));
    Trigger(ID_EDIT_REDO);
    QCOMPARE(Doc()->m_pixels, secondPixels);
    QTest::qWait(100);  // a paint that would start a pass has had its turn
    QCOMPARE(started.count(), 0);
    QVERIFY(!View()->Controller().IsRendering());
    if (mode.startsWith(QStringLiteral("Density"))) {
      // The kept counts tone again as the pass's did.
      Tone(1.0, 2.0);
      QVERIFY(Doc()->m_pixels != secondPixels);
      Trigger(ID_EDIT_UNDO);  // the tone
      QCOMPARE(Doc()->m_pixels, secondPixels);
    }
  }

  // Past the budget a picture is not kept, and Back renders it again.
  void backRendersAPictureBeyondTheBudget() {
    Start();
    View()->SetAskBeforeZooming(false);
    // Room for one 320 x 240 picture: the second drops the first.
    View()->Controller().Pictures().SetBudget(320 * 240 * sizeof(Colorref));
    QSignalSpy finished(&View()->Controller(), &CPlivetController::renderFinished);
    const ParameterSet first = Shape();
    QVERIFY(View()->Controller().ApplyParameters(first));
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 30000);
    const PixelBuffer firstPixels = Doc()->m_pixels;
    ParameterSet second = first;
    second.m_top = 1.0;
    QVERIFY(View()->Controller().ApplyParameters(second));
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 2, 30000);
    QCOMPARE(View()->Controller().Pictures().Count(), std::size_t{1});

    QSignalSpy started(&View()->Controller(), &CPlivetController::renderStarted);
    Trigger(ID_EDIT_UNDO);
    QTRY_VERIFY_WITH_TIMEOUT(started.count() == 1, 30000);
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 3, 30000);
    QCOMPARE(Doc()->m_pixels, firstPixels);  // the same picture, rendered again
    // A stopped pass is not kept: Forward to it renders again.
    View()->Controller().Pictures().SetBudget(PictureCache::kDefaultBudget);
    View()->Controller().Pictures().Clear();
    ParameterSet third = first;
    third.m_iterations = 200'000'000;
    QVERIFY(View()->Controller().ApplyParameters(third));
    QTRY_VERIFY_WITH_TIMEOUT(View()->Controller().IsRendering(), 30000);
    View()->Controller().OnStopRender();
    QTRY_VERIFY(!View()->Controller().IsRendering());
    QCOMPARE(View()->Controller().Pictures().Find(third), nullptr);
  }

  // The window of another size keeps the centre and the pixel shape, and
  // shows at least the document's window.
  void sizedForExportKeepsTheCentreAndShape() {
    ParameterSet p;  // 800 x 600, window -5..5 each way
    const ParameterSet same = SizedForExport(p, 3200, 2400);
    QCOMPARE(same.m_width, 3200);
    QCOMPARE(same.m_height, 2400);
    QVERIFY(SameParameterBits(same, [&] {
      ParameterSet q = p;
      q.m_width = 3200;
      q.m_height = 2400;
      return q;
    }()));
    struct Case {
      int width, height;
      double left, right, bottom, top;
    };
    // 800 x 600 over 10 x 10 units: 1/80 by 1/60 unit per pixel.
    const Case cases[] = {
        {1600, 600, -10.0, 10.0, -5.0, 5.0},  // twice as wide: twice the x extent
        {800, 1200, -5.0, 5.0, -10.0, 10.0},  // twice as high
        {400, 600, -5.0, 5.0, -10.0, 10.0},   // narrower: the x extent stays, y grows
    };
    for (const Case& c : cases) {
      const ParameterSet q = SizedForExport(p, c.width, c.height);
      QCOMPARE(q.m_left, c.left);
      QCOMPARE(q.m_right, c.right);
      QCOMPARE(q.m_bottom, c.bottom);
      QCOMPARE(q.m_top, c.top);
    }
    // A flipped window stays flipped.
    p.m_top = -5.0;
    p.m_bottom = 5.0;
    const ParameterSet flipped = SizedForExport(p, 800, 1200);
    QCOMPARE(flipped.m_top, -10.0);
    QCOMPARE(flipped.m_bottom, 10.0);
  }

  void sizeDialogKeepsTheShapeUntilToldNot() {
    CExportSizeDlg dialog(QSize(320, 240), false);
    QCOMPARE(dialog.Size(), QSize(320, 240));
    QVERIFY(dialog.KeepShape()->isChecked());
    dialog.Width()->setValue(3200);
    QCOMPARE(dialog.Size(), QSize(3200, 2400));
    dialog.Height()->setValue(16384);  // the width follows, within its range
    QCOMPARE(dialog.Size(), QSize(16384, 16384));
    dialog.KeepShape()->setChecked(false);
    dialog.Width()->setValue(100);
    QCOMPARE(dialog.Size(), QSize(100, 16384));
    dialog.Width()->setValue(0);  // below the range
    QCOMPARE(dialog.Width()->value(), 1);
  }

  // "Keep the density": the hits grow with the area, the orbits first, then
  // the iterations, each within its limit and never below the document's.
  void keepingTheDensityScalesTheHits_data() {
    QTest::addColumn<QString>("mode");
    QTest::addColumn<int>("orbits");
    QTest::addColumn<int>("iterations");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("keptOrbits");
    QTest::addColumn<int>("keptIterations");
    const QString simple = QString::fromLatin1(kPlotDensitySimple.data());
    const QString gradient = QString::fromLatin1(kPlotDensityGradient.data());
    // The document is 800 x 600.
    QTest::newRow("four times the area")
        << simple << 1 << 1'000'000 << QSize(1600, 1200) << 4 << 1'000'000;
    QTest::newRow("nine times") << gradient << 8 << 2'000'000 << QSize(2400, 1800) << 72
                                << 2'000'000;
    QTest::newRow("a part of an orbit more")
        << simple << 1 << 1'000'000 << QSize(1200, 900) << 2 << 1'125'000;
    QTest::newRow("orbits at their limit, then iterations")
        << simple << 4000 << 1'000'000 << QSize(1600, 1200) << 4096 << 3'906'250;
    QTest::newRow("both at their limits")
        << simple << 4096 << 5'000'000 << QSize(16000, 12000) << 4096 << 10'000'000;
    QTest::newRow("never fewer than the document's")
        << simple << 4096 << 20'000'000 << QSize(1600, 1200) << 4096 << 20'000'000;
    QTest::newRow("a smaller picture")
        << simple << 3 << 1'000'000 << QSize(400, 300) << 3 << 1'000'000;
    QTest::newRow("another shape, the same area")
        << simple << 3 << 1'000'000 << QSize(600, 800) << 3 << 1'000'000;
    QTest::newRow("a classic mode") << QStringLiteral("Blend (Gradient)") << 1 << 1'000'000
                                    << QSize(1600, 1200) << 1 << 1'000'000;
  }
  void keepingTheDensityScalesTheHits() {
    QFETCH(QString, mode);
    QFETCH(int, orbits);
    QFETCH(int, iterations);
    QFETCH(QSize, size);
    QFETCH(int, keptOrbits);
    QFETCH(int, keptIterations);
    ParameterSet p = Shape();
    p.m_width = 800;
    p.m_height = 600;
    p.m_plotMode = mode.toStdString();
    p.m_orbits = orbits;
    p.m_iterations = iterations;
    const ParameterSet sized = SizedForExport(p, size.width(), size.height());
    ParameterSet kept = WithDensityKept(p, sized);
    QCOMPARE(kept.m_orbits, keptOrbits);
    QCOMPARE(kept.m_iterations, keptIterations);
    QVERIFY(static_cast<double>(kept.m_orbits) * kept.m_iterations <= 4096.0 * 20'000'000);
    // Nothing else of the sized picture changes.
    kept.m_orbits = sized.m_orbits;
    kept.m_iterations = sized.m_iterations;
    QVERIFY(SameParameterBits(kept, sized));
  }

  // The dialog opens wide enough for its title, with "Keep the density" on
  // for a density picture (greyed for a classic one), and with the size
  // exported last, at the document's shape while the shape is kept.
  void sizeDialogRemembersTheLastSize() {
    Start();  // the program's settings, emptied for each test
    {
      CExportSizeDlg dialog(QSize(320, 240), true);
      QCOMPARE(dialog.Size(), QSize(320, 240));
      QVERIFY(dialog.KeepDensity()->isEnabled() && dialog.KeepDensity()->isChecked());
      QVERIFY(dialog.Choice().keepDensity);
      QVERIFY(dialog.minimumWidth() >
              dialog.fontMetrics().horizontalAdvance(dialog.windowTitle()) + 100);
      dialog.Width()->setValue(3200);
      dialog.reject();  // a cancelled size is not remembered
    }
    {
      CExportSizeDlg dialog(QSize(320, 240), false);
      QCOMPARE(dialog.Size(), QSize(320, 240));
      QVERIFY(!dialog.KeepDensity()->isEnabled());
      QVERIFY(!dialog.Choice().keepDensity);
      dialog.Width()->setValue(3200);
      dialog.accept();
    }
    CExportSizeDlg same(QSize(320, 240), true);
    QCOMPARE(same.Size(), QSize(3200, 2400));
    CExportSizeDlg wider(QSize(400, 100), true);
    QCOMPARE(wider.Size(), QSize(3200, 800));
  }

  // The file dialog opens in the document's folder, then in the folder of the
  // last export; never in the folder another dialog was left in.
  void exportAtSizeOpensInTheDocumentsFolderThenTheLast() {
    Start();
    QTemporaryDir documents;
    QTemporaryDir posters;
    const QString file = QDir(documents.path()).filePath(QStringLiteral("Lace.hop"));
    {
      QFile out(file);
      const std::vector<std::uint8_t> bytes = HopBytes(Shape());
      QVERIFY(out.open(QIODevice::WriteOnly));
      out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
    }
    m_dialogs->openAnswers = {file};
    Trigger(ID_FILE_OPEN);
    QCOMPARE(m_dialogs->warnings, QStringList());
    m_app->SizeExport()->SetSizeRunner(
        [](QWidget*, QSize, bool) -> std::optional<ExportSizeChoice> { return QSize(64, 48); });
    QSignalSpy finished(m_app->SizeExport(), &CSizeExport::finished);
    m_dialogs->saveAnswers = {QDir(posters.path()).filePath(QStringLiteral("small.png"))};
    Trigger(ID_EXPORT_PNG_AT_SIZE);
    QCOMPARE(m_dialogs->saveRequests.last().proposed,
             QDir(documents.path()).filePath(QStringLiteral("Lace-64x48.png")));
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 30000);
    Trigger(ID_EXPORT_PNG_AT_SIZE);  // answered with Cancel
    QCOMPARE(m_dialogs->saveRequests.last().proposed,
             QDir(posters.path()).filePath(QStringLiteral("Lace-64x48.png")));
    QCOMPARE(finished.count(), 1);
  }

  // The file has the asked size, the picture a render of that size draws and
  // the parameters with it; the document and the screen do not change.
  void exportAtSizeWritesTheFileAndChangesNothing() {
    Start();
    View()->SetAskBeforeZooming(false);
    QSignalSpy rendered(&View()->Controller(), &CPlivetController::renderFinished);
    QVERIFY(View()->Controller().ApplyParameters(Shape()));
    QTRY_COMPARE_WITH_TIMEOUT(rendered.count(), 1, 30000);
    const ParameterSet before = Doc()->GetParameterSet();
    const PixelBuffer pixelsBefore = Doc()->m_pixels;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("big.png"));
    m_dialogs->saveAnswers.append(path);
    m_app->SizeExport()->SetSizeRunner(
        [](QWidget*, QSize document, bool) -> std::optional<ExportSizeChoice> {
          if (document != QSize(320, 240)) return std::nullopt;
          return QSize(500, 300);  // another shape
        });
    QSignalSpy finished(m_app->SizeExport(), &CSizeExport::finished);
    Trigger(ID_EXPORT_PNG_AT_SIZE);
    QCOMPARE(m_dialogs->saveRequests.last().proposed, QStringLiteral("Untitled-500x300.png"));
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 60000);
    QCOMPARE(finished.first().first().toBool(), true);
    QCOMPARE(m_dialogs->warnings, QStringList());

    const ParameterSet expected = SizedForExport(before, 500, 300);
    LoadedParameters loaded;
    ParameterFileError error;
    QVERIFY(LoadParameterFile(QFile::encodeName(path).toStdString(), loaded, error, true));
    QVERIFY(SameParameterBits(loaded.parameters, expected));
    PixelBuffer reference(500 * 300, Colorref{0});
    RenderPicture(expected, kFirstFormula, reference);
    QCOMPARE(loaded.picture, reference);
    QCOMPARE(QImage(path).size(), QSize(500, 300));

    QVERIFY(SameParameterBits(Doc()->GetParameterSet(), before));
    QCOMPARE(Doc()->m_pixels, pixelsBefore);
    QCOMPARE(rendered.count(), 1);
  }

  // Cancel stops the render and leaves no file, not even a temporary one.
  void exportAtSizeCancelLeavesNothing() {
    Start();
    ParameterSet p = Shape();
    p.m_iterations = 2'000'000'000;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("cancelled.png"));
    QSignalSpy finished(m_app->SizeExport(), &CSizeExport::finished);
    QVERIFY(m_app->SizeExport()->Start(SizedForExport(p, 1000, 1000), path));
    QVERIFY(m_app->SizeExport()->IsRunning());
    QVERIFY(m_app->SizeExport()->Progress()->isVisible());
    QVERIFY(!Item(ID_EXPORT_PNG_AT_SIZE)->isEnabled());
    QTest::qWait(100);
    QPushButton* cancel = m_app->SizeExport()->Progress()->findChild<QPushButton*>();
    QVERIFY(cancel != nullptr);
    QTest::mouseClick(cancel, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 30000);
    QCOMPARE(finished.first().first().toBool(), false);
    QVERIFY(!m_app->SizeExport()->Progress()->isVisible());
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList());
    QCOMPARE(m_dialogs->warnings, QStringList());
    QCOMPARE(Frame()->IdleMessage(), QStringLiteral("Export cancelled: nothing was written"));
  }

  // A smoothed density poster's tone takes as much memory again as its
  // grid: the export asks for it first, and without the room refuses with a
  // message, writes nothing and leaves the document as it was.
  void exportAtSizeAsksForTheMemoryOfItsTone() {
    Start();
    ParameterSet p = Shape();
    p.m_plotMode = "Density (Gradient)";
    p.m_smoothing = 1.0;
    View()->Controller().ApplyParameters(p, CPlivetController::Apply::KeepPicture);
    const ParameterSet before = Doc()->GetParameterSet();
    const ParameterSet sized = SizedForExport(p, 1000, 1000);
    QVERIFY(ToneMemoryBytes(sized) > 0);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("smooth.png"));
    qputenv("PLIVET_AVAILABLE_MEMORY",
            QByteArray::number(
                static_cast<qulonglong>(PictureMemoryBytes(sized) - ToneMemoryBytes(sized) / 2)));
    QSignalSpy finished(m_app->SizeExport(), &CSizeExport::finished);
    QVERIFY(m_app->SizeExport()->Start(sized, path));
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 30000);
    qunsetenv("PLIVET_AVAILABLE_MEMORY");
    QCOMPARE(finished.first().first().toBool(), false);
    QCOMPARE(m_dialogs->warnings.size(), 1);
    QVERIFY2(m_dialogs->warnings.first().contains(
                 QStringLiteral("not enough memory for a picture of 1000 x 1000 pixels")),
             qPrintable(m_dialogs->warnings.first()));
    QVERIFY(!QFileInfo::exists(path));
    QVERIFY(Doc()->GetParameterSet() == before);
  }

  // A file that cannot be written is reported, and nothing is claimed.
  void exportAtSizeFailureIsReported() {
    Start();
    ParameterSet p = Shape();
    QSignalSpy finished(m_app->SizeExport(), &CSizeExport::finished);
    QVERIFY(m_app->SizeExport()->Start(SizedForExport(p, 64, 48),
                                       QStringLiteral("/nonexistent-folder/x.png")));
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 30000);
    QCOMPARE(finished.first().first().toBool(), false);
    QCOMPARE(m_dialogs->warnings.size(), 1);
    QVERIFY(m_dialogs->warnings.first().startsWith(
        QStringLiteral("Could not export the picture \"/nonexistent-folder/x.png\"")));
  }
};

QTEST_MAIN(FirstStepsTest)
#include "firststeps_test.moc"
