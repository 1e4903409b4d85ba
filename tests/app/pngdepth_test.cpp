// Export PNG's choice of depth: 8 bits a channel unless the user picks 16,
// and a 16-bit file that opens as the 8-bit one does.
#include <QFile>
#include <QImage>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "app/cmainframe.h"
#include "app/cplivetapp.h"
#include "app/picturecommands.h"
#include "document/cplivetdoc.h"
#include "engine/density.h"
#include "formats/hopfile.h"
#include "formats/parameterfile.h"
#include "formats/pngfile.h"
#include "framework/commandids.h"
#include "tests/support/fakedialogs.h"
#include "tests/support/pngsamples.h"
#include "tests/support/programfixture.h"
#include "view/cplivetcontroller.h"
#include "view/cplivetview.h"

namespace {
int g_argc = 1;
char g_arg0[] = "pngdepth_test";
// `argv` ends with a null pointer that `g_argc` does not count. These are globals because Qt's
// application object refers to its arguments for as long as it lives.
char* g_argv[] = {g_arg0, nullptr};

ParameterSet Small(std::string_view mode) {
  ParameterSet p;
  p.m_width = 61;
  p.m_height = 43;
  p.m_iterations = 30000;
  p.m_plotMode = std::string(mode);
  p.m_b = 0.1;
  p.m_color2 = 0x00A0B0C0;
  return p;
}

// Gives an empty array when the file cannot be opened, so callers check the size before they index
// into the result.
QByteArray FileBytes(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

class PngDepthTest : public QObject, protected ProgramFixture {
  Q_OBJECT

 public:
  PngDepthTest() : ProgramFixture(g_argc, g_argv) {}

 private:
  // A failed QVERIFY returns from this helper only, and the calling test goes on to its next
  // statement. `wait` counts only signals that arrive after it is called, so `renderFinished` has
  // to come through the event loop, within 10 seconds.
  void RenderDocument(const ParameterSet& p) {
    QVERIFY(View()->Controller().ApplyParameters(p, CPlivetController::Apply::KeepPicture));
    QSignalSpy finished(&View()->Controller(), &CPlivetController::renderFinished);
    QVERIFY(m_app->Frame()->Router().Execute(ID_RENDER));
    QVERIFY(finished.wait(10000));
  }
  // Export PNG with the file type `filter`; none: the one offered first.
  void Export(const QString& path, const QString& filter = QString()) {
    // The answers are queued before the command runs, because the export asks for its path while
    // `Execute` is still on the stack.
    m_dialogs->saveAnswers = {path};
    if (!filter.isEmpty()) m_dialogs->saveFilterAnswers = {filter};
    QVERIFY(m_app->Frame()->Router().Execute(ID_EXPORT_PNG));
    QCOMPARE(m_dialogs->warnings, QStringList{});
  }

 private slots:
  // Qt Test calls `init` and `cleanup` around each test slot, so no test sees the other's document
  // or dialog records.
  void init() { SetUp(); }
  void cleanup() { TearDown(); }

  void eightBitsUnlessSixteenArePicked() {
    QVERIFY(Start());
    RenderDocument(Small(kPlotBlendGradient));
    Export(Path("eight.png"));
    QCOMPARE(m_dialogs->saveRequests.size(), 1);
    QCOMPARE(m_dialogs->saveRequests[0].filter,
             QStringLiteral("PNG Images (*.png);;PNG Images, 16 bits per channel (*.png)"));
    QCOMPARE(m_dialogs->offeredFilters,
             QStringList{QString::fromLatin1(CPictureCommands::kPngFilter)});
    const QByteArray eight = FileBytes(Path("eight.png"));
    // In a PNG the signature (8 bytes), the IHDR length and type (4 + 4) and the width and height
    // (4 + 4) come first, which puts the bit depth at offset 24 and the color type at 25.
    QVERIFY(eight.size() > 26);
    QCOMPARE(int(eight[24]), 8);

    Export(Path("deep.png"), QString::fromLatin1(CPictureCommands::kPng16Filter));
    // The next export offers 8 bits again.
    QCOMPARE(m_dialogs->offeredFilters.last(), QString::fromLatin1(CPictureCommands::kPngFilter));
    const QByteArray deep = FileBytes(Path("deep.png"));
    QVERIFY(deep.size() > 26);
    QCOMPARE(int(deep[24]), 16);
    // Color type 2 is RGB without alpha or palette.
    QCOMPARE(int(deep[25]), 2);
    // A classic picture has 8 bits a channel to give: each is c x 257.
    QVERIFY(PngSamples16(Path("deep.png")) == WidenTo16(Doc()->m_pixels));

    // It opens as the 8-bit file does: the same parameters, bit for bit.
    LoadedParameters eightLoaded, deepLoaded;
    ParameterFileError error;
    QVERIFY(LoadParameterFile(Path("eight.png").toStdString(), eightLoaded, error, true));
    QVERIFY(LoadParameterFile(Path("deep.png").toStdString(), deepLoaded, error, true));
    QVERIFY(HopBytes(deepLoaded.parameters) == HopBytes(Doc()->GetParameterSet()));
    // Widening loses nothing: a channel of 160 is stored as 160 x 257 = 41120, and its high byte
    // is 160 again.
    QVERIFY(deepLoaded.picture == eightLoaded.picture);
    QVERIFY(deepLoaded.picture == Doc()->m_pixels);
  }

  // A density picture is toned again from its counts at 16 bits.
  void aDensityPictureIsTonedAtSixteenBits() {
    QVERIFY(Start());
    ParameterSet p = Small(kPlotDensitySimple);
    p.m_orbits = 3;
    RenderDocument(p);
    Export(Path("deep.png"), QString::fromLatin1(CPictureCommands::kPng16Filter));
    // The expected samples are counted and toned here from the parameters alone, independently of
    // the exported file.
    DensityGrid grid;
    grid.Reset(Doc()->GetParameterSet());
    AccumulateDensity(Doc()->GetParameterSet(), grid, kFirstFormula);
    std::vector<Rgb16> toned(Doc()->m_pixels.size());
    ToneDensity16(grid, Doc()->GetParameterSet(), toned);
    const std::vector<Rgb16> samples = PngSamples16(Path("deep.png"));
    QVERIFY(samples == toned);
    // Without this check, an export that merely widened the 8-bit picture could go unnoticed if
    // both ways gave equal samples.
    QVERIFY(samples != WidenTo16(Doc()->m_pixels));
  }
};

QTEST_MAIN(PngDepthTest)
#include "pngdepth_test.moc"
