// Palettes in the window: a pick in the Tone panel re-tones the picture at
// once, without a new pass, as one step of Undo with the modified mark; an
// imported palette goes into the document whole; a damaged file changes
// nothing.
#include <QCheckBox>
#include <QFile>
#include <QListWidget>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>
#include <memory>

#include "app/cmainframe.h"
#include "app/cplivetapp.h"
#include "document/cplivetdoc.h"
#include "engine/builtinpalettes.h"
#include "engine/density.h"
#include "engine/picture.h"
#include "formats/hopfile.h"
#include "formats/paletteformats.h"
#include "framework/commandids.h"
#include "tests/support/fakedialogs.h"
#include "tests/support/palettefiles.h"
#include "tests/support/programfixture.h"
#include "view/cpalettepanel.h"
#include "view/cplivetcontroller.h"
#include "view/cplivetview.h"
#include "view/ctonepanel.h"
#include "view/gradienteditor.h"

namespace {
// The argument count and vector have static storage, so they outlast the fixture that is given
// them; Qt application objects need both to stay valid for as long as they live.
int g_argc = 1;
char g_arg0[] = "palettewindow_test";
char* g_argv[] = {g_arg0, nullptr};

// The picture of `p` as the engine makes it without a window.
PixelBuffer EnginePicture(const ParameterSet& p) {
  // The cast comes before the multiplication, so the product is worked out in std::size_t and not
  // in the narrower type of the sizes. A 90 by 70 picture gets 6300 pixels.
  PixelBuffer pixels(static_cast<std::size_t>(p.m_width) * p.m_height, 0);
  RenderPicture(p, kFirstFormula, pixels);
  return pixels;
}

// The saved form of the whole parameter set, so that a single comparison covers every field the
// format writes. The QByteArray takes a copy, since the vector ends with this function.
QByteArray Bytes(const ParameterSet& p) {
  const std::vector<std::uint8_t> bytes = HopBytes(p);
  return {reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size())};
}

// A short write counts as a failure too. The QFile closes as it leaves scope, so the file is
// complete before the caller imports it.
bool WriteFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}
}  // namespace

// Each test starts the program, opens and renders a small picture, then works the palette panel's
// own widgets. The measure is the engine: after a change, the document's pixels must equal what
// EnginePicture makes from the document's current parameters.
class PaletteWindowTest : public QObject, protected ProgramFixture {
  Q_OBJECT

 public:
  PaletteWindowTest() : ProgramFixture(g_argc, g_argv) {}

 private:
  // Looked up afresh at each call, because every test starts its own program; valid only after
  // Start().
  CPalettePanel* Panel() const { return m_app->TonePanel()->findChild<CPalettePanel*>(); }
  QListWidget* List() const { return Panel()->findChild<QListWidget*>(QStringLiteral("palettes")); }
  // `p` opened as a file would be (a fresh history, not modified), rendered
  // to the end.
  void OpenAndRender(const ParameterSet& p) {
    std::string error;
    QVERIFY(Doc()->Load(HopBytes(p), error));
    View()->OnInitialUpdate();
    m_app->TonePanel()->ShowParameters(Doc()->GetParameterSet());
    // The spy has to exist before the command runs, or a pass that ends quickly would be missed
    // and the wait would run its full 20 seconds.
    QSignalSpy finished(&View()->Controller(), &CPlivetController::renderFinished);
    QVERIFY(m_app->Frame()->Router().Execute(ID_RENDER));
    QVERIFY(finished.wait(20000));
    QVERIFY(!Doc()->IsModified());
  }
  // Gives -1 for a name that isn't listed; setCurrentRow(-1) then leaves the list with no current
  // item.
  int Row(const QString& name) const {
    const QList<QListWidgetItem*> found = List()->findItems(name, Qt::MatchExactly);
    return found.isEmpty() ? -1 : List()->row(found.first());
  }

 private slots:
  void init() { SetUp(); }
  void cleanup() { TearDown(); }

  void aPickRetonesAtOnceAsAStepOfUndo() {
    QVERIFY(Start());
    OpenAndRender(SmallDensityPicture(90, 70));
    // The order matters: List() searches inside Panel(), so the panel is tested first.
    QVERIFY(Panel() != nullptr && List() != nullptr);
    const PixelBuffer classic = Doc()->m_pixels;
    // Made after the opening render, so that the count below covers only what the pick and the
    // check box cause.
    QSignalSpy started(&View()->Controller(), &CPlivetController::renderStarted);

    List()->setCurrentRow(Row(QStringLiteral("Inferno")));
    QCOMPARE(Doc()->m_palette, std::string("Inferno"));
    QVERIFY(Doc()->IsModified());
    QVERIFY(Doc()->m_pixels != classic);
    // Compared with no wait in between: the new tones must be there when setCurrentRow returns.
    QVERIFY(Doc()->m_pixels == EnginePicture(Doc()->GetParameterSet()));
    Panel()->findChild<QCheckBox*>(QStringLiteral("paletteReversed"))->click();
    QCOMPARE(Doc()->m_paletteReversed, 1);
    QVERIFY(Doc()->m_pixels == EnginePicture(Doc()->GetParameterSet()));
    QTest::qWait(50);  // a pass, if one were asked for, would start at the next paint
    QCOMPARE(started.count(), 0);

    // A step each: the pick, then the picture as opened.
    QVERIFY(m_app->Frame()->Router().Execute(ID_EDIT_UNDO));
    // The first undo takes back the reversal alone; the name still being Inferno proves that the
    // two changes were not merged into one step.
    QCOMPARE(Doc()->m_palette, std::string("Inferno"));
    QCOMPARE(Doc()->m_paletteReversed, 0);
    QVERIFY(m_app->Frame()->Router().Execute(ID_EDIT_UNDO));
    QCOMPARE(Doc()->m_palette, std::string(kClassicPaletteName));
    QCOMPARE(Doc()->m_paletteReversed, 0);
    QVERIFY(!Doc()->IsModified());
    // Polled, unlike the checks after the pick, so the picture may come back a little after the
    // undo command returns.
    QTRY_VERIFY(Doc()->m_pixels == classic);
    QCOMPARE(List()->currentItem()->text(), QStringLiteral("Classic"));
  }

  // Where the pass itself takes its colours from the palette ("Density
  // (Gradient)" counts positions along the orbit with one, the classic
  // gradient modes draw with it), a new palette is a new pass.
  void aPickThatThePassUsesRendersAgain_data() {
    // Qt runs the test of the same name once for each row here, with a fresh program each time
    // through init and cleanup.
    QTest::addColumn<QString>("mode");
    QTest::newRow("density gradient") << QString::fromLatin1(kPlotDensityGradient.data());
    QTest::newRow("blend gradient") << QString::fromLatin1(kPlotBlendGradient.data());
  }
  void aPickThatThePassUsesRendersAgain() {
    QFETCH(QString, mode);
    QVERIFY(Start());
    ParameterSet p = SmallDensityPicture(90, 70);
    p.m_plotMode = mode.toStdString();
    OpenAndRender(p);
    const PixelBuffer before = Doc()->m_pixels;
    QSignalSpy finished(&View()->Controller(), &CPlivetController::renderFinished);
    List()->setCurrentRow(Row(QStringLiteral("Turbo")));
    QCOMPARE(Doc()->m_palette, std::string("Turbo"));
    // The macro evaluates its condition again at each try, so the engine picture is also made anew
    // each time; a small picture keeps that cheap.
    QTRY_VERIFY_WITH_TIMEOUT(Doc()->m_pixels == EnginePicture(Doc()->GetParameterSet()), 20000);
    QVERIFY(Doc()->m_pixels != before);
    // Back to "Classic": the first picture again.
    List()->setCurrentRow(Row(QStringLiteral("Classic")));
    QTRY_VERIFY_WITH_TIMEOUT(Doc()->m_pixels == before, 20000);
  }

  void anImportedPaletteIsTheDocumentsOwnAndADamagedOneChangesNothing() {
    QVERIFY(Start());
    OpenAndRender(SmallDensityPicture(90, 70));
    const QByteArray before = Bytes(Doc()->GetParameterSet());
    const PixelBuffer pixels = Doc()->m_pixels;

    const QString damaged = m_dir->filePath(QStringLiteral("damaged.gpl"));
    QVERIFY(WriteFile(damaged, "GIMP Palette\nName: Two\n0 0 0\n255 255\n"));
    // The answer is queued before the click, because the file dialog is asked for while the click
    // is being handled.
    m_dialogs->openAnswers = {damaged};
    Panel()->findChild<QPushButton*>(QStringLiteral("importPalette"))->click();
    QCOMPARE(m_dialogs->warnings.size(), 1);
    // The fourth line of the file, "255 255", has two numbers where a colour needs three.
    QVERIFY2(m_dialogs->warnings[0].contains(QStringLiteral(": line 4: ")),
             qPrintable(m_dialogs->warnings[0]));
    QCOMPARE(Bytes(Doc()->GetParameterSet()), before);
    QVERIFY(Doc()->m_pixels == pixels);
    QVERIFY(!Doc()->IsModified());

    const QString good = m_dir->filePath(QStringLiteral("two.gpl"));
    QVERIFY(WriteFile(good, "GIMP Palette\nName: Two\n0 0 80\n255 200 0\n"));
    m_dialogs->openAnswers = {good};
    QVERIFY(Panel()->ImportPalette());
    // Still the one warning from the damaged file: the good import added none.
    QCOMPARE(m_dialogs->warnings.size(), 1);
    QCOMPARE(Doc()->m_palette, std::string("Two"));
    std::string error;
    const std::optional<Palette> palette = ParsePalette(Doc()->m_paletteStops, error);
    QVERIFY(palette.has_value());
    QCOMPARE(palette->Stops().size(), std::size_t{2});
    // Red sits in the low byte: 255 200 0 is FF, C8, 00, which reads 0x00C8FF.
    QCOMPARE(palette->Stops()[1].colour, Colorref{0x00C8FF});
    QVERIFY(Doc()->m_pixels == EnginePicture(Doc()->GetParameterSet()));

    // The document keeps it whole: its file opens with the same palette.
    std::string loadError;
    CPlivetDoc other;
    QVERIFY(other.Load(HopBytes(Doc()->GetParameterSet()), loadError));
    QCOMPARE(other.m_paletteStops, Doc()->m_paletteStops);
    QCOMPARE(other.m_palette, std::string("Two"));
  }

  void aDraggedStopRetonesAsItMoves() {
    QVERIFY(Start());
    OpenAndRender(SmallDensityPicture(90, 70));
    List()->setCurrentRow(Row(QStringLiteral("Grey")));
    m_app->TonePanel()->show();
    auto* editor = Panel()->findChild<CGradientEditor*>();
    editor->resize(200, 40);
    // Halfway down the band of markers, which lies below the colour strip.
    const int y = CGradientEditor::kStripHeight + CGradientEditor::kMarkerHeight / 2;
    QTest::mousePress(editor, Qt::LeftButton, {}, QPoint(editor->XOf(0.0), y));
    QCOMPARE(editor->Selected(), 0);
    QTest::mouseMove(editor, QPoint(editor->XOf(0.3), y));
    QCOMPARE(Doc()->m_palette, std::string(CPalettePanel::kEditedName));
    // Taken with the button still down, so it shows that the picture follows the drag and doesn't
    // wait for the release.
    const PixelBuffer halfway = Doc()->m_pixels;
    QVERIFY(halfway == EnginePicture(Doc()->GetParameterSet()));
    QTest::mouseMove(editor, QPoint(editor->XOf(0.6), y));
    QTest::mouseRelease(editor, Qt::LeftButton, {}, QPoint(editor->XOf(0.6), y));
    QVERIFY(Doc()->m_pixels != halfway);
    QVERIFY(Doc()->m_pixels == EnginePicture(Doc()->GetParameterSet()));
    std::string error;
    const std::optional<Palette> palette = ParsePalette(Doc()->m_paletteStops, error);
    QVERIFY(palette.has_value());
    QCOMPARE(palette->Stops()[0].position, editor->Stops()[0].position);
    // Mouse positions are whole pixels, and on an editor 200 wide one pixel is about 0.005, so the
    // stop can only land near 0.6.
    QVERIFY(std::abs(palette->Stops()[0].position - 0.6) < 0.01);
  }
};

// The class declares Q_OBJECT in a .cpp file, so the moc output has to be included here, after the
// class, for its meta-object to be built.
QTEST_MAIN(PaletteWindowTest)
#include "palettewindow_test.moc"
