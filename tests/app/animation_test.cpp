// File "Export Animation...": the dialog's checks of the keys, the frames it
// writes (their ends are the keys, bit for bit), and a progress dialog that
// stops the export at once and leaves the window usable.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <memory>

#include "app/animationexport.h"
#include "app/cmainframe.h"
#include "app/cplivetapp.h"
#include "document/cplivetdoc.h"
#include "document/parameterhistory.h"
#include "engine/threadpool.h"
#include "formats/hopfile.h"
#include "formats/parameterfile.h"
#include "framework/classicstatusbar.h"
#include "framework/commandids.h"
#include "tests/support/busyworkers.h"
#include "tests/support/fakedialogs.h"
#include "tests/support/programfixture.h"
#include "view/cplivetcontroller.h"
#include "view/cplivetview.h"

namespace {
// The fixture is constructed from these, so they sit at namespace scope and live as long as the
// process.
int g_argc = 1;
char g_arg0[] = "plivet_animation_tests";
char* g_argv[] = {g_arg0, nullptr};

// All keys made here share one small size and plot mode and differ only in A and the iterations,
// so they can be animated together. The negative zero equals 0.0 under ==, so only a bit
// comparison notices a lost sign.
ParameterSet Key(double a, std::int32_t iterations) {
  ParameterSet p;
  p.m_width = 57;
  p.m_height = 41;
  p.m_a = a;
  p.m_iterations = iterations;
  p.m_plotMode = "Blend (Gradient)";
  p.m_initialY = -0.0;
  return p;
}

// Runs plivet-render in `dir` and returns its exit status (-1: it did not
// run or exit). posix_spawn rather than QProcess: QProcess starts its child
// with vfork semantics, in this process's memory, where ThreadSanitizer's
// bookkeeping of the child lands in the parent's and stops the next thread
// it starts.
int RunRender(const QString& dir, const QStringList& args) {
  // The vector argv holds raw pointers into `bytes`, so `bytes` is filled completely before any
  // pointer is taken and has to live until the spawn returns.
  const QByteArray directory = QFile::encodeName(dir);
  std::vector<QByteArray> bytes = {QByteArray(PLIVET_RENDER_PATH)};
  for (const QString& arg : args) bytes.push_back(arg.toLocal8Bit());
  std::vector<char*> argv;
  for (QByteArray& b : bytes) argv.push_back(b.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child changes its folder, not this process: relative names such as "k0.hop" and "cli" then
  // resolve inside `dir`, and the tests' own working directory stays put.
  posix_spawn_file_actions_addchdir_np(&actions, directory.constData());
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns the error number itself rather than -1 with errno, so anything but 0 means
  // that no child exists to wait for.
  if (spawned != 0) return -1;
  int status = 0;
  // A child ended by a signal fails WIFEXITED and gives -1, which no real exit status (0 to 255)
  // can be mistaken for.
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// True only when the whole serialized set reached the file. The bytes are the .hop form whatever
// the name says; one test below writes them under a .png name, where only the path matters.
bool WriteKey(const QString& path, const ParameterSet& p) {
  const std::vector<std::uint8_t> bytes = HopBytes(p);
  QFile file(path);
  return file.open(QIODevice::WriteOnly) &&
         file.write(reinterpret_cast<const char*>(bytes.data()),
                    static_cast<qint64>(bytes.size())) == static_cast<qint64>(bytes.size());
}

// The parameters a frame's PNG carries.
std::optional<ParameterSet> FrameParametersOf(const QString& path) {
  // Reads the frame back through the program's own loader, so a frame that cannot be loaded gives
  // nullopt and fails the caller's check instead of comparing default values.
  LoadedParameters loaded;
  ParameterFileError error;
  if (!LoadParameterFile(QFile::encodeName(path).toStdString(), loaded, error)) return std::nullopt;
  return loaded.parameters;
}
}  // namespace

// Qt Test calls init() before and cleanup() after each test, so the fixture's SetUp and TearDown
// bracket every one. A test calls Start() first, then drives the export through the command router
// or through Start() of the export object.
class AnimationTest : public QObject, protected ProgramFixture {
  Q_OBJECT

 public:
  AnimationTest() : ProgramFixture(g_argc, g_argv) {}

 private:
  CAnimationExport* Export() const { return m_app->AnimationExport(); }
  // Builds a request without the dialog. Key names are made up from the index (k0.hop, k1.hop),
  // the folder is placed under the test's own directory, and `keyFiles` is left unset for the test
  // that needs it.
  AnimationRequest Request(std::vector<ParameterSet> keys, int frames, const QString& folder) {
    AnimationRequest request;
    for (std::size_t i = 0; i < keys.size(); ++i) {
      request.keyNames.append(QStringLiteral("k%1.hop").arg(i));
    }
    // Moved only after the loop, which still reads the size of `keys`.
    request.keys = std::move(keys);
    request.frames = frames;
    request.folder = Path(folder);
    return request;
  }
  // Sorted by name. A folder that was never created gives an empty list just as an empty one does,
  // so "wrote nothing" covers both cases.
  QStringList Frames(const QString& folder) const {
    return QDir(Path(folder)).entryList(QDir::Files, QDir::Name);
  }

 private Q_SLOTS:
  void init() { SetUp(); }
  void cleanup() { TearDown(); }

  // Export stays open, with a message, until the keys can be animated.
  void dialogChecksTheKeysBeforeItCloses() {
    QVERIFY(Start());
    QVERIFY(WriteKey(Path("a.hop"), Key(0.3, 1000)));
    ParameterSet wider = Key(0.5, 1000);
    wider.m_width = 58;
    QVERIFY(WriteKey(Path("wider.hop"), wider));
    QVERIFY(WriteKey(Path("b.hop"), Key(0.7, 2000)));

    ParameterHistory history;
    // The history holds two states, A = 0.35 and then A = 0.4; AddHistory() later turns them into
    // two keys in that order.
    history.Reset(Key(0.35, 1000));
    history.Record(Key(0.4, 1000));
    CExportAnimationDlg dialog(history, *m_dialogs);
    QVERIFY(dialog.AddKeyFile(Path("a.hop")));
    dialog.Folder()->setText(Path("frames"));
    dialog.accept();
    // A refused accept() leaves the result at Rejected, the value a dialog starts with, so the
    // same dialog can be corrected and accepted again below.
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    QCOMPARE(m_dialogs->warnings.size(), 1);
    QVERIFY2(m_dialogs->warnings.last().contains(QStringLiteral("at least two keys")),
             qPrintable(m_dialogs->warnings.last()));

    QVERIFY(dialog.AddKeyFile(Path("wider.hop")));
    dialog.accept();
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    QVERIFY2(m_dialogs->warnings.last().contains(
                 QStringLiteral("wider.hop: width is 58, but 57 in a.hop")),
             qPrintable(m_dialogs->warnings.last()));

    QVERIFY(!dialog.AddKeyFile(Path("missing.hop")));
    QVERIFY2(m_dialogs->warnings.last().contains(QStringLiteral("missing.hop")),
             qPrintable(m_dialogs->warnings.last()));
    // The file that could not be loaded added a warning but no row: a.hop and wider.hop are still
    // the only keys.
    QCOMPARE(dialog.Keys()->count(), 2);

    // Without the wider key, with Back/Forward's two states after it, and
    // the last one moved to the front.
    dialog.RemoveKey(1);
    dialog.AddHistory();
    QCOMPARE(dialog.Keys()->count(), 3);
    QCOMPARE(dialog.Keys()->item(2)->text(), QStringLiteral("Back/Forward 2 of 2"));
    // Row 2 moves up by two, so the A values 0.3, 0.35, 0.4 become 0.4, 0.3, 0.35, the order
    // checked in the request.
    dialog.MoveKey(2, -2);
    dialog.Frames()->setValue(7);
    // The refusals above left their warnings in the list, so the accepted case is judged by the
    // count not growing.
    const int warnings = m_dialogs->warnings.size();
    dialog.accept();
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(m_dialogs->warnings.size(), warnings);
    const AnimationRequest request = dialog.Request();
    QCOMPARE(request.keys.size(), std::size_t{3});
    QVERIFY(SameParameterBits(request.keys[0], Key(0.4, 1000)));
    QVERIFY(SameParameterBits(request.keys[1], Key(0.3, 1000)));
    QVERIFY(SameParameterBits(request.keys[2], Key(0.35, 1000)));
    QCOMPARE(request.keyNames.first(), QStringLiteral("Back/Forward 2 of 2"));
    QCOMPARE(request.frames, 7);
    QCOMPARE(request.folder, Path("frames"));
  }

  // The dialog shows the keys and choices it closed with, exported or
  // cancelled, the next time it is opened while the program runs.
  void dialogRemembersItsKeys() {
    QVERIFY(Start());
    QVERIFY(WriteKey(Path("a.hop"), Key(0.3, 1000)));
    QVERIFY(WriteKey(Path("b.hop"), Key(0.7, 2000)));
    QStringList seen;
    // Executing the command blocks in the dialog's modal loop, so the answer is queued beforehand
    // and runs inside that loop. `fill` is captured by value because the call that passed it has
    // returned by then.
    const auto answer = [&](bool fill) {
      QTimer::singleShot(0, [&, fill] {
        auto* dialog = qobject_cast<CExportAnimationDlg*>(QApplication::activeModalWidget());
        if (dialog == nullptr) return;
        QStringList keys;
        for (int i = 0; i < dialog->Keys()->count(); ++i) keys << dialog->Keys()->item(i)->text();
        // One opening is recorded as keys/frames/folder, for example "a.hop,b.hop/9/frames". If no
        // dialog was active nothing is recorded, and the comparison at the end fails.
        seen << keys.join(QLatin1Char(',')) + QLatin1Char('/') +
                    QString::number(dialog->Frames()->value()) + QLatin1Char('/') +
                    dialog->Folder()->text();
        if (fill) {
          dialog->AddKeyFile(Path("a.hop"));
          dialog->AddKeyFile(Path("b.hop"));
          dialog->Frames()->setValue(9);
          dialog->Folder()->setText(QStringLiteral("frames"));
        }
        // Closing with reject() shows that a cancelled dialog is remembered too, and keeps the
        // export from starting.
        dialog->reject();
      });
    };
    answer(true);
    QVERIFY(m_app->Frame()->Router().Execute(ID_EXPORT_ANIMATION));
    answer(false);
    QVERIFY(m_app->Frame()->Router().Execute(ID_EXPORT_ANIMATION));
    QCOMPARE(seen, (QStringList{"/60/", "a.hop,b.hop/9/frames"}));
    QVERIFY(!Export()->IsRunning());
  }

  void exportWritesTheFramesAndItsEndsAreTheKeys() {
    QVERIFY(Start());
    const ParameterSet first = Key(0.3, 40000);
    const ParameterSet last = Key(0.8, 90000);
    // Replaces the dialog with a ready request, so the command runs from the menu route to the
    // files without a modal loop.
    Export()->SetRequestRunner([&](QWidget*) {
      return std::optional(Request({first, last}, 5, QStringLiteral("out")));
    });
    // The spy is attached before the command, since a short export could finish before a later one
    // listens; the checks below accept either order.
    QSignalSpy finished(Export(), &CAnimationExport::finished);
    QVERIFY(m_app->Frame()->Router().Execute(ID_EXPORT_ANIMATION));
    QVERIFY(Export()->IsRunning() || finished.count() == 1);
    QVERIFY(finished.count() == 1 || finished.wait(20000));
    QCOMPARE(finished.first().first().toBool(), true);
    QVERIFY(!Export()->IsRunning());
    QVERIFY(!Export()->Progress()->isVisible());
    QCOMPARE(m_dialogs->warnings, QStringList());
    // The numbers are padded to five digits, so the name order of the listing is also the frame
    // order.
    QCOMPARE(Frames(QStringLiteral("out")),
             (QStringList{"frame-00000.png", "frame-00001.png", "frame-00002.png",
                          "frame-00003.png", "frame-00004.png"}));
    const auto start = FrameParametersOf(Path("out/frame-00000.png"));
    const auto middle = FrameParametersOf(Path("out/frame-00002.png"));
    const auto end = FrameParametersOf(Path("out/frame-00004.png"));
    QVERIFY(start && middle && end);
    QVERIFY(SameParameterBits(*start, first));
    QVERIFY(SameParameterBits(*end, last));
    // Frames 0 to 4 put frame 2 at 2/4 = 0.5 of the way: A is 0.3 + 0.5 * 0.5 = 0.55, and the
    // iterations are 40000 + 0.5 * 50000 = 65000.
    QCOMPARE(middle->m_a, 0.55);  // halfway, also with the smooth ease
    QCOMPARE(middle->m_iterations, 65000);

    // The same files as plivet-render --animate writes for the same keys.
    QVERIFY(WriteKey(Path("k0.hop"), first));
    QVERIFY(WriteKey(Path("k1.hop"), last));
    QCOMPARE(RunRender(m_dir->path(),
                       {"--animate", "--frames", "5", "--out-dir", "cli", "k0.hop", "k1.hop"}),
             0);
    // The lists are compared first, so the loop below finds a partner for every file it opens and
    // no extra file goes unnoticed.
    QCOMPARE(Frames(QStringLiteral("cli")), Frames(QStringLiteral("out")));
    for (const QString& name : Frames(QStringLiteral("out"))) {
      QFile window(Path("out/" + name));
      QFile cli(Path("cli/" + name));
      QVERIFY(window.open(QIODevice::ReadOnly) && cli.open(QIODevice::ReadOnly));
      QVERIFY2(window.readAll() == cli.readAll(), qPrintable(name));
    }
  }

  // With no thread to be had for the export, it says so and starts nothing;
  // the next export, with threads, runs as ever.
  void anExportWithoutAThreadSaysSoAndWritesNothing() {
    QVERIFY(Start());
    const std::vector<ParameterSet> keys = {Key(0.3, 2000), Key(0.8, 2000)};
    bool started = false;
    {
      // The block ends the shortage: the workers are released at its closing brace, before the
      // checks and before the second export that needs threads.
      const BusyWorkers busy;  // no thread, and every worker of the pool taken
      started = Export()->Start(Request(keys, 3, QStringLiteral("out")));
    }
    QVERIFY(!started);
    QVERIFY(!Export()->IsRunning());
    QVERIFY(!Export()->Progress()->isVisible());
    QCOMPARE(
        m_dialogs->warnings,
        QStringList{
            QStringLiteral("Could not start the export: %1.").arg(QLatin1String(kNoThreadReason))});
    QCOMPARE(Frames(QStringLiteral("out")), QStringList());
    // This spy is made after the failed start, so its first signal can only belong to the second
    // export.
    QSignalSpy finished(Export(), &CAnimationExport::finished);
    QVERIFY(Export()->Start(Request(keys, 3, QStringLiteral("out"))));
    QVERIFY(finished.wait(20000));
    QCOMPARE(finished.first().first().toBool(), true);
    QCOMPARE(Frames(QStringLiteral("out")).size(), 3);
  }

  void cancelStopsTheExportAndTheWindowStaysUsable() {
    QVERIFY(Start());
    // Two billion still fits a 32-bit signed integer (at most 2,147,483,647) and is far too much
    // work for a frame to be done before Cancel is clicked.
    const ParameterSet first = Key(0.3, 2'000'000'000);
    const ParameterSet last = Key(0.8, 2'000'000'000);
    QSignalSpy finished(Export(), &CAnimationExport::finished);
    QVERIFY(Export()->Start(Request({first, last}, 40, QStringLiteral("long"))));
    QVERIFY(Export()->IsRunning());
    QVERIFY(Export()->Progress()->isVisible());
    // The menu item is greyed, and the command asks nothing, while it runs.
    QAction* item = nullptr;
    for (QAction* top : m_app->Frame()->menuBar()->actions()) {
      for (QAction* action : top->menu()->actions()) {
        if (action->data().toInt() == ID_EXPORT_ANIMATION) item = action;
      }
    }
    QVERIFY(item != nullptr);
    // The item is updated by hand because the test never opens the menu.
    m_app->Frame()->Router().UpdateAction(item);
    QVERIFY(!item->isEnabled());
    int asked = 0;
    // Installed after the export has started, so `asked` counts only requests made by the command
    // executed while it runs.
    Export()->SetRequestRunner([&](QWidget*) -> std::optional<AnimationRequest> {
      ++asked;
      return std::nullopt;
    });
    // Execute still returns true: the command counts as handled although it asks for nothing.
    QVERIFY(m_app->Frame()->Router().Execute(ID_EXPORT_ANIMATION));
    QCOMPARE(asked, 0);

    // The window answers while the frames render.
    QSignalSpy rendered(&m_app->View()->Controller(), &CPlivetController::renderFinished);
    QVERIFY(m_app->Frame()->Router().Execute(ID_RENDER));
    QVERIFY(rendered.wait(20000));
    // Billions of iterations have been counted by now, and no frame is
    // done: the bar says what the count says.
    QTest::qWait(200);
    QCOMPARE(Export()->Progress()->labelText(), QStringLiteral("Rendering frames: 0 of 40 done"));
    QCOMPARE(Export()->Progress()->value(), 0);

    auto* cancel = Export()->Progress()->findChild<QPushButton*>();
    QVERIFY(cancel != nullptr);
    QTest::mouseClick(cancel, Qt::LeftButton);
    // wait() only sees signals that arrive after it is called, so the end of the export has to
    // come through the event loop and not from within the click.
    QVERIFY(finished.wait(10000));
    QCOMPARE(finished.first().first().toBool(), false);
    QVERIFY(!Export()->IsRunning());
    // A stop the user asked for is no failure, so no message appears.
    QCOMPARE(m_dialogs->warnings, QStringList());
    QCOMPARE(Frames(QStringLiteral("long")), QStringList());  // no frame, no temporary file
  }

  // The export's result goes to the message pane, which goes on showing
  // what comes after it: a render's progress and result, a menu's prompts.
  void theMessagePaneGoesOnAfterAnExport_data() {
    QTest::addColumn<bool>("cancel");
    QTest::newRow("finished") << false;
    QTest::newRow("cancelled") << true;
  }
  void theMessagePaneGoesOnAfterAnExport() {
    QFETCH(bool, cancel);
    QVERIFY(Start());
    // The cancelled row needs an export that outlives the click; the other row needs one that ends
    // quickly by itself.
    const std::int32_t iterations = cancel ? 2'000'000'000 : 1000;
    QSignalSpy finished(Export(), &CAnimationExport::finished);
    QVERIFY(Export()->Start(
        Request({Key(0.3, iterations), Key(0.8, iterations)}, 3, QStringLiteral("out"))));
    if (cancel) {
      auto* button = Export()->Progress()->findChild<QPushButton*>();
      QVERIFY(button != nullptr);
      QTest::mouseClick(button, Qt::LeftButton);
    }
    QVERIFY(finished.count() == 1 || finished.wait(20000));
    CClassicStatusBar* bar = m_app->Frame()->StatusBar();
    const QString expected = cancel ? QStringLiteral("Export stopped: 0 of 3 frames written to %1")
                                    : QStringLiteral("Exported 3 frames to %1");
    QCOMPARE(bar->Message(), expected.arg(Path(QStringLiteral("out"))));
    // currentMessage() is the temporary text of QStatusBar, which hides the ordinary panes while
    // it shows. It has to be empty, or the pane with the result would not be visible.
    QCOMPARE(bar->currentMessage(), QString());
    QLabel* pane = bar->PaneById(0);
    QVERIFY(pane != nullptr && pane->isVisibleTo(bar));

    QSignalSpy rendered(&m_app->View()->Controller(), &CPlivetController::renderFinished);
    QVERIFY(m_app->Frame()->Router().Execute(ID_RENDER));
    QVERIFY(rendered.wait(20000));
    QVERIFY2(bar->Message().startsWith(QStringLiteral("Rendered ")), qPrintable(bar->Message()));
    QVERIFY(pane->isVisibleTo(bar));
    QCOMPARE(bar->currentMessage(), QString());
  }

  void aFolderThatCannotBeUsedIsReportedAndNothingStarts() {
    QVERIFY(Start());
    // An ordinary file takes the name the export wants for its folder, so the folder can neither
    // be created nor used.
    QFile plain(Path("plain"));
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.close();
    QVERIFY(
        !Export()->Start(Request({Key(0.3, 1000), Key(0.4, 1000)}, 3, QStringLiteral("plain"))));
    QVERIFY(!Export()->IsRunning());
    QCOMPARE(m_dialogs->warnings.size(), 1);
    QVERIFY2(m_dialogs->warnings.first().startsWith(QStringLiteral("Could not use the folder")),
             qPrintable(m_dialogs->warnings.first()));

    // A key that one of the frames would replace.
    QVERIFY(QDir().mkpath(Path("frames")));
    QVERIFY(WriteKey(Path("frames/frame-00002.png"), Key(0.4, 1000)));
    AnimationRequest request =
        Request({Key(0.3, 1000), Key(0.4, 1000)}, 3, QStringLiteral("frames"));
    // `keyFiles` runs parallel to `keys`, with an empty entry for a key that has no file. Three
    // frames are numbered 0 to 2, so the second key's file is exactly where the last frame would
    // go.
    request.keyFiles = {QString(), Path("frames/frame-00002.png")};
    QVERIFY(!Export()->Start(request));
    // The warning of the first refusal is still in the list, so this refusal makes two.
    QCOMPARE(m_dialogs->warnings.size(), 2);
    QVERIFY2(m_dialogs->warnings.last().contains(QStringLiteral("it would replace a key")),
             qPrintable(m_dialogs->warnings.last()));
  }
};

// QTEST_MAIN supplies main() and runs the private slots as tests. The .moc file has to be included
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(AnimationTest)

#include "animation_test.moc"
