// The document's commands as the program runs them: for Save BMP As and
// Save BMP the window asks for the name and hands over the picture on the
// screen; for Set parameters it runs the dialog, and the document's command
// takes what OK accepted through the view's one door.
#include <QSettings>
#include <QTest>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "app/cmainframe.h"
#include "app/cplivetapp.h"
#include "document/cplivetdoc.h"
#include "framework/commandids.h"
#include "framework/singledoctemplate.h"
#include "tests/support/documentbytes.h"
#include "tests/support/fakedialogs.h"
#include "tests/support/testfiles.h"
#include "view/cplivetcontroller.h"
#include "view/cplivetview.h"

namespace {
int g_argc = 1;
char g_arg0[] = "plivet_documentcommands_tests";
char* g_argv[] = {g_arg0, nullptr};

void Paint(CPlivetDoc& doc, Colorref colour) {
  std::fill(doc.m_pixels.begin(), doc.m_pixels.end(), colour);
}

bool AllOf(const CPlivetDoc& doc, Colorref colour) {
  return std::all_of(doc.m_pixels.begin(), doc.m_pixels.end(),
                     [colour](Colorref v) { return v == colour; });
}

std::size_t FilesIn(const std::filesystem::path& dir) {
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(dir),
                                                std::filesystem::directory_iterator()));
}
}  // namespace

class DocumentCommandsTest : public QObject {
  Q_OBJECT

 private:
  std::shared_ptr<FakeDialogs> m_dialogs;
  std::unique_ptr<CPlivetApp> m_app;
  std::unique_ptr<ScratchDir> m_dir;
  // The settings dialog: how often it ran, what it showed, what it edits,
  // and whether it says OK.
  int m_settingsRuns = 0;
  ParameterSet m_settingsShown;
  std::function<void(ParameterSet&)> m_settingsEdit;
  bool m_settingsAccept = true;

  bool Start() {
    m_app = std::make_unique<CPlivetApp>(g_argc, g_argv);
    m_app->SetDialogs(m_dialogs);
    m_app->SetSettingsRunner([this](QWidget*, ParameterSet& p) {
      ++m_settingsRuns;
      m_settingsShown = p;
      if (m_settingsEdit) m_settingsEdit(p);
      return m_settingsAccept;
    });
    return m_app->InitInstance({QStringLiteral("plivet")});
  }
  CMainFrame* Frame() const { return m_app->Frame(); }
  CPlivetDoc* Doc() const { return m_app->Document(); }
  void Trigger(int id) { QVERIFY(Frame()->Router().Execute(id)); }

 private slots:
  void init() {
    QSettings(QString::fromLatin1(CPlivetApp::kRegistryKey), QStringLiteral("plivet")).clear();
    m_dialogs = std::make_shared<FakeDialogs>();
    m_dir = std::make_unique<ScratchDir>();
    QVERIFY(!m_dir->path().empty());
    m_settingsRuns = 0;
    m_settingsShown = ParameterSet{};
    m_settingsEdit = {};
    m_settingsAccept = true;
  }
  void cleanup() {
    m_app.reset();
    m_dir.reset();
  }

  // Cancelled: nothing is written or remembered, and Save BMP, still
  // disabled, neither asks nor writes.
  void saveBmpAsCancelledWritesNothing() {
    QVERIFY(Start());
    Trigger(ID_SAVE_BMP_AS);
    QCOMPARE(m_dialogs->saveRequests.size(), 1);
    QCOMPARE(m_dialogs->saveRequests[0].caption, QStringLiteral("Save As"));
    QCOMPARE(m_dialogs->saveRequests[0].proposed, QString());  // no file name
    QCOMPARE(Doc()->m_hasBmpPath, 0);
    QVERIFY(Doc()->m_bmpPath.empty());
    QVERIFY(!Doc()->OnUpdateSaveBmp());
    Trigger(ID_SAVE_BMP);
    QCOMPARE(m_dialogs->saveRequests.size(), 1);
    QVERIFY(m_dialogs->warnings.isEmpty());
    QCOMPARE(FilesIn(m_dir->path()), std::size_t{0});
  }

  // A failed write is reported with the file's name and the reason, for
  // Save BMP As and for Save BMP to the remembered name alike.
  void saveBmpFailureNamesTheFile() {
    QVERIFY(Start());
    const std::string missing = *m_dir / "missing/picture.bmp";
    m_dialogs->saveAnswers = {QString::fromStdString(missing)};
    Trigger(ID_SAVE_BMP_AS);
    QCOMPARE(m_dialogs->warnings.size(), 1);
    const QString prefix =
        QStringLiteral("Could not save the bitmap \"%1\": ").arg(QString::fromStdString(missing));
    QVERIFY2(m_dialogs->warnings[0].startsWith(prefix), qPrintable(m_dialogs->warnings[0]));
    QVERIFY(m_dialogs->warnings[0].size() > prefix.size() + 1);
    QVERIFY(m_dialogs->warnings[0].endsWith(QLatin1Char('.')));
    QCOMPARE(Doc()->m_hasBmpPath, 0);

    const std::string good = *m_dir / "good.bmp";
    m_dialogs->saveAnswers = {QString::fromStdString(good)};
    Trigger(ID_SAVE_BMP_AS);
    QCOMPARE(m_dialogs->warnings.size(), 1);
    std::filesystem::remove(good);
    std::filesystem::create_directory(good);  // a folder now stands there
    Trigger(ID_SAVE_BMP);
    QCOMPARE(m_dialogs->warnings.size(), 2);
    QVERIFY2(
        m_dialogs->warnings[1].startsWith(
            QStringLiteral("Could not save the bitmap \"%1\": ").arg(QString::fromStdString(good))),
        qPrintable(m_dialogs->warnings[1]));
    QCOMPARE(Doc()->m_bmpPath, good);
  }

  void setParametersCancelChangesNothing() {
    QVERIFY(Start());
    Paint(*Doc(), 0x00ABCDEF);
    const Bytes before = DocumentBytes(*Doc());
    m_settingsAccept = false;
    m_settingsEdit = [](ParameterSet& p) {
      p = ParameterSet{};
      p.m_width = 600;
      p.m_height = 800;
      p.m_formula = "Tarnwell Six";
      p.m_color1 = 0x123456;
      p.m_a = -1.0;
    };
    Trigger(ID_SET_PARAMETERS);
    QCOMPARE(m_settingsRuns, 1);
    QVERIFY(!m_app->View()->Controller().CanGoBack());  // nothing went through the door
    QVERIFY(DocumentBytes(*Doc()) == before);
    QVERIFY(AllOf(*Doc(), 0x00ABCDEF));
  }

  void setParametersOkShowsTheCurrentValuesAndTakesTheEditedOnes() {
    QVERIFY(Start());
    const std::string file = *m_dir / "small.hop";
    WriteBytes(file, SmallFile(800, 600));
    QVERIFY(m_app->Template()->OpenDocumentFile(QString::fromStdString(file)));
    Paint(*Doc(), 0x00ABCDEF);
    m_settingsEdit = [](ParameterSet& p) {
      p.m_formula = "Tarnwell Six";
      p.m_plotMode = "Blend (Simple)";
      p.m_color2 = 0x010203;
      p.m_iterations = 250000;
    };
    Trigger(ID_SET_PARAMETERS);
    QVERIFY(HopBytes(m_settingsShown) == SmallFile(800, 600));  // the dialog saw every field
    QCOMPARE(Doc()->m_formula, std::string("Tarnwell Six"));
    QCOMPARE(Doc()->m_plotMode, std::string("Blend (Simple)"));
    QCOMPARE(Doc()->m_color2, 0x010203u);
    QCOMPARE(Doc()->m_iterations, 250000);
    QCOMPARE(Doc()->m_a, 1.5);  // untouched fields keep the file's values
    // One step of Back, named for the command.
    QCOMPARE(m_app->View()->Controller().BackLabel(), QStringLiteral("Settings"));
    QVERIFY(AllOf(*Doc(), 0x00ABCDEF));  // same size: the picture stays
  }

  void setParametersOkWithANewSizeReplacesAndClearsTheBuffer_data() {
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::newRow("801 x 600") << 801 << 600;
    QTest::newRow("800 x 601") << 800 << 601;
    // As many entries as 800 x 600, but still a new picture.
    QTest::newRow("600 x 800") << 600 << 800;
    QTest::newRow("100 x 100") << 100 << 100;
  }
  void setParametersOkWithANewSizeReplacesAndClearsTheBuffer() {
    QFETCH(int, width);
    QFETCH(int, height);
    QVERIFY(Start());
    Paint(*Doc(), 0x00ABCDEF);
    m_settingsEdit = [&](ParameterSet& p) {
      p.m_width = width;
      p.m_height = height;
    };
    Trigger(ID_SET_PARAMETERS);
    QCOMPARE(Doc()->m_width, width);
    QCOMPARE(Doc()->m_height, height);
    QCOMPARE(Doc()->m_pixels.size(), std::size_t(width) * std::size_t(height));
    QVERIFY(AllOf(*Doc(), 0));
  }

  void setParametersLeavesTheExportPathAlone() {
    QVERIFY(Start());
    Doc()->m_bmpPath = "/somewhere/picture.bmp";
    Doc()->m_hasBmpPath = 1;
    m_settingsEdit = [](ParameterSet& p) { p.m_width = 640; };
    Trigger(ID_SET_PARAMETERS);
    QCOMPARE(Doc()->m_width, 640);
    QCOMPARE(Doc()->m_bmpPath, std::string("/somewhere/picture.bmp"));
    QCOMPARE(Doc()->m_hasBmpPath, 1);
  }
};

QTEST_MAIN(DocumentCommandsTest)
#include "documentcommands_test.moc"
