// The window's ways of sharing a picture and its parameters, and its keys:
// Export PNG, the Edit menu and the clipboard, PNGs and listings opened as
// documents, F5 and Stop Rendering, the recentre prompt, suggested names.
#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <algorithm>
#include <memory>
#include <span>

#include "app/cmainframe.h"
#include "app/cplivetapp.h"
#include "app/picturecommands.h"
#include "app/windowplacement.h"
#include "document/cplivetdoc.h"
#include "formats/hopfile.h"
#include "formats/parameterfile.h"
#include "formats/parametertext.h"
#include "formats/pngfile.h"
#include "framework/classicstatusbar.h"
#include "framework/commandids.h"
#include "framework/platformdialogs.h"
#include "framework/recentfilelist.h"
#include "framework/singledoctemplate.h"
#include "plivetversion.h"
#include "tests/support/fakedialogs.h"
#include "tests/support/programfixture.h"
#include "view/cplivetcontroller.h"
#include "view/cplivetview.h"
#include "view/ctonepanel.h"

namespace {
// These live at namespace scope because the application object is built from them, by the fixture
// and again in listingOpensFromTheCommandLine, and they have to outlast it. g_arg0 is an array
// rather than a literal so that g_argv can hold a plain char*, and the closing nullptr ends the
// list as in main().
int g_argc = 1;
char g_arg0[] = "plivet_desktop_tests";
char* g_argv[] = {g_arg0, nullptr};

// A small picture with values a text form must keep exactly.
ParameterSet Small() {
  // Both sides are odd, so halving them rounds down: the resized picture further below is 30 x 21.
  ParameterSet p;
  p.m_width = 61;
  p.m_height = 43;
  p.m_iterations = 30000;
  p.m_plotMode = "Blend (Gradient)";
  // -0.0 == 0.0 holds for doubles, so a lost sign goes unnoticed in an ordinary comparison. Tests
  // that care about it compare the sets through Bytes().
  p.m_initialY = -0.0;
  // 0.1 has no exact binary form. A text form that prints too few digits reads back as a
  // neighbouring double.
  p.m_b = 0.1;
  p.m_color2 = 0x00A0B0C0;
  return p;
}

// The result serves both as the content of a .hop file and as a strict way to compare two
// parameter sets. QByteArray copies the data, so the vector may go at the return.
QByteArray Bytes(const ParameterSet& p) {
  const std::vector<std::uint8_t> bytes = HopBytes(p);
  return {reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size())};
}

// True only if the file opened and took the full length. The QFile closes as it goes out of scope,
// so a caller can open the path at once and find all the bytes.
bool WriteFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// The first QImage only borrows the document's pixels; the conversion to RGB32 gives the result
// memory of its own, so it stays valid when the document changes. Format_RGBX8888 takes the bytes
// in memory order, so on a little-endian machine the low byte is red: 0x00A0B0C0 becomes red C0,
// green B0, blue A0.
QImage DocumentImage(const CPlivetDoc& doc) {
  return QImage(reinterpret_cast<const uchar*>(doc.m_pixels.data()), doc.m_width, doc.m_height,
                doc.m_width * 4, QImage::Format_RGBX8888)
      .convertToFormat(QImage::Format_RGB32);
}

// The title is compared with the action's whole text, ampersand included: "&View" matches, "View"
// does not. With no match the result is null.
QMenu* Popup(CMainFrame* frame, const QString& title) {
  for (QAction* top : frame->menuBar()->actions()) {
    if (top->text() == title) return top->menu();
  }
  return nullptr;
}
}  // namespace

// Qt Test runs the private slots as tests, and a slot ending in _data supplies the rows for the
// one named without it. init() and cleanup() wrap each row, so rows share no program state through
// the fixture. A typical test calls Start(), queues answers in m_dialogs, sends a key or a
// command, then checks the document, the status bar, and the requests and warnings that m_dialogs
// recorded. Answers have to be queued before the command that asks for them.
class DesktopTest : public QObject, protected ProgramFixture {
  Q_OBJECT

 public:
  DesktopTest() : ProgramFixture(g_argc, g_argv) {}

 private:
  // Hides the fixture's Start() and adds the wait for activation. It returns a bool so that the
  // QVERIFY around it in a test ends that test.
  bool Start() {
    if (!ProgramFixture::Start()) return false;
    // Keys reach the window's shortcuts only once it is active.
    Frame()->activateWindow();
    return QTest::qWaitForWindowActive(Frame());
  }
  // Asks m_app each time instead of keeping a pointer, because a test may replace the program
  // halfway, as normalGeometryIsSensibleAndRemembered does.
  CMainFrame* Frame() const { return m_app->Frame(); }
  // Runs the command by the window's router. By default a failing QVERIFY returns from this helper
  // alone: the test is marked failed, but its next lines still run. The same goes for
  // RenderDocument().
  void Trigger(int id) { QVERIFY(Frame()->Router().Execute(id)); }
  // Takes `p` as a document would, and renders it to the end.
  void RenderDocument(const ParameterSet& p) {
    QVERIFY(View()->Controller().ApplyParameters(p, CPlivetController::Apply::KeepPicture));
    // The spy is connected before the command so that it is listening when the pass ends. wait()
    // then runs the event loop until the signal comes, for ten seconds at most.
    QSignalSpy finished(&View()->Controller(), &CPlivetController::renderFinished);
    Trigger(ID_RENDER);
    QVERIFY(finished.wait(10000));
  }
  // Leaves a pass running for the caller. The iteration count is set straight in the document,
  // large enough that the pass is still busy while a test looks at it, yet below the 2,147,483,647
  // an int can hold. Waiting for the first progress signal proves that work is under way, not just
  // asked for.
  bool StartLongRender() {
    QSignalSpy progress(&View()->Controller(), &CPlivetController::renderProgress);
    Doc()->m_iterations = 2'000'000'000;
    Trigger(ID_RENDER);
    return progress.wait(20000);
  }

 private slots:
  // Runs before every test and every data row, but after the _data function, which therefore
  // cannot rely on what SetUp() prepares.
  void init() { SetUp(); }
  void cleanup() { TearDown(); }

  void exportedPngIsThePictureAndOpensAsItsParameters() {
    QVERIFY(Start());
    RenderDocument(Small());
    const QString png = Path("shared.png");
    // Queued before the key, as the dialog is answered while the command runs.
    m_dialogs->saveAnswers = {png};
    QTest::keySequence(Frame(), QKeySequence(QStringLiteral("Ctrl+E")));
    QCOMPARE(m_dialogs->warnings, QStringList{});
    QCOMPARE(m_dialogs->saveRequests.size(), 1);
    QCOMPARE(m_dialogs->saveRequests[0].caption, QStringLiteral("Export PNG"));
    QCOMPARE(m_dialogs->saveRequests[0].filter,
             QStringLiteral("PNG Images (*.png);;PNG Images, 16 bits per channel (*.png)"));
    QCOMPARE(m_dialogs->saveRequests[0].defaultSuffix, QStringLiteral("png"));
    // The message pane says what was written.
    QCOMPARE(Frame()->StatusBar()->Message(), QStringLiteral("Exported %1 x %2 pixels to %3")
                                                  .arg(Doc()->m_width)
                                                  .arg(Doc()->m_height)
                                                  .arg(QDir::toNativeSeparators(png)));

    // The same file as plivet-render writes: the one PNG writer.
    PixelBuffer copy = Doc()->m_pixels;
    std::string error;
    QVERIFY(WritePng(copy, Doc()->m_width, Doc()->m_height, Doc()->GetParameterSet(),
                     Path("same.png").toStdString(), error));
    QFile exported(png), same(Path("same.png"));
    QVERIFY(exported.open(QIODevice::ReadOnly) && same.open(QIODevice::ReadOnly));
    // Equal to the last byte, not just in its pixels. This holds as long as the writer puts
    // nothing in the file that differs between two calls, such as the time.
    QVERIFY(exported.readAll() == same.readAll());

    QImage written(png);
    QCOMPARE(written.convertToFormat(QImage::Format_RGB32), DocumentImage(*Doc()));
    QVERIFY(written.hasAlphaChannel() == false);

    // Opened as a document: the same parameters, bit for bit.
    const QByteArray before = Bytes(Doc()->GetParameterSet());
    // A new document comes first, so that the parameters compared below must have come out of the
    // file and cannot be left over from the render.
    QVERIFY(m_app->Template()->OnFileNew());
    m_dialogs->openAnswers = {png};
    Trigger(ID_FILE_OPEN);
    QCOMPARE(m_dialogs->warnings, QStringList{});
    QCOMPARE(Bytes(Doc()->GetParameterSet()), before);
    QCOMPARE(Frame()->windowTitle(), QStringLiteral("shared.png - plivet"));
    QCOMPARE(m_app->RecentFiles()->Files().first(), png);

    // Save does not write a .hop file over the picture: it asks, proposing
    // the .hop name beside it.
    QFile picture(png);
    QVERIFY(picture.open(QIODevice::ReadOnly));
    // Read now and compared after the save. The file is closed in between so that the second open
    // reads it from the start.
    const QByteArray pictureBytes = picture.readAll();
    picture.close();
    m_dialogs->saveRequests.clear();
    m_dialogs->saveAnswers = {Path("shared.hop")};
    QTest::keySequence(Frame(), QKeySequence(QStringLiteral("Ctrl+S")));
    QCOMPARE(m_dialogs->saveRequests.size(), 1);
    QCOMPARE(m_dialogs->saveRequests[0].proposed, Path("shared.hop"));
    QVERIFY(picture.open(QIODevice::ReadOnly));
    QVERIFY(picture.readAll() == pictureBytes);
    QFile hop(Path("shared.hop"));
    QVERIFY(hop.open(QIODevice::ReadOnly));
    // `before` was taken before the PNG was opened, so this covers the whole way round: document
    // to PNG, PNG to document, document to .hop.
    QCOMPARE(hop.readAll(), before);
    // From then on it is a .hop document: Save writes without asking.
    QCOMPARE(Frame()->windowTitle(), QStringLiteral("shared.hop - plivet"));
    QTest::keySequence(Frame(), QKeySequence(QStringLiteral("Ctrl+S")));
    // Still the one request from the first Ctrl+S: the second one opened no dialog.
    QCOMPARE(m_dialogs->saveRequests.size(), 1);
  }

  // An opened PNG shows the picture stored in it at once, as it is, and
  // Save BMP writes those pixels; a density picture says that its tone
  // applies once it is rendered again, as its counts are not in the file.
  void anOpenedPngShowsItsStoredPicture_data() {
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("message");
    QTest::newRow("classic") << "Blend (Gradient)"
                             << "Showing the picture stored in stored.png; F5 renders it again";
    QTest::newRow("density") << "Density (Simple)"
                             << "Showing the picture stored in stored.png; F5 renders it again, "
                                "and the tone then applies";
  }
  void anOpenedPngShowsItsStoredPicture() {
    QFETCH(QString, mode);
    QFETCH(QString, message);
    QVERIFY(Start());
    ParameterSet p = Small();
    p.m_plotMode = mode.toStdString();
    RenderDocument(p);
    // Kept apart from the document and from the buffer given to WritePng, so the comparison after
    // opening rests on neither of them.
    const PixelBuffer rendered = Doc()->m_pixels;
    PixelBuffer copy = rendered;
    std::string error;
    QVERIFY(WritePng(copy, p.m_width, p.m_height, p, Path("stored.png").toStdString(), error));
    QVERIFY(m_app->Template()->OnFileNew());

    // Created after RenderDocument(), so that the test's own render is not counted and any count
    // above zero comes from opening the file or from what follows it.
    QSignalSpy started(&View()->Controller(), &CPlivetController::renderStarted);
    m_dialogs->openAnswers = {Path("stored.png")};
    Trigger(ID_FILE_OPEN);
    QCOMPARE(m_dialogs->warnings, QStringList{});
    QVERIFY(Doc()->m_pixels == rendered);
    QCOMPARE(Frame()->StatusBar()->Message(), message);
    // On the screen, centred, without a render.
    const QImage shown = View()->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    // The viewport is larger than the picture, so the part at the view's offsets is cut out.
    // Finding the document's pixels exactly there checks position and colours together.
    QCOMPARE(shown.copy(View()->OffsetX(), View()->OffsetY(), p.m_width, p.m_height),
             DocumentImage(*Doc()));
    QCOMPARE(started.count(), 0);
    QVERIFY(!View()->Controller().HasDensityCounts());
    // Only a density picture is toned from counts, so the classic row skips this part.
    if (PlotModeOf(p).density) {
      // A tone change cannot tone it again, and says so.
      ParameterSet values = Doc()->GetParameterSet();
      values.m_gamma = 1.5;
      values.m_brightness = 1.0;
      // The panel's signal is emitted directly, as if the user had moved a control. The stored
      // pixels must stay, since there is nothing to compute toned ones from.
      emit m_app->TonePanel()->toneChanged(values);
      QVERIFY(Doc()->m_pixels == rendered);
      QCOMPARE(
          Frame()->StatusBar()->Message(),
          QStringLiteral("The picture has no counts to tone again: F5 renders it with this tone"));
    }

    m_dialogs->saveAnswers = {Path("stored.bmp")};
    Trigger(ID_SAVE_BMP_AS);
    QCOMPARE(m_dialogs->warnings, QStringList{});
    // Both sides are brought to RGB32 because the BMP reader may choose another format for the
    // same colours.
    QCOMPARE(QImage(Path("stored.bmp")).convertToFormat(QImage::Format_RGB32),
             DocumentImage(*Doc()));

    // A .hop file opened after it is black again, and says nothing of it.
    QVERIFY(WriteFile(Path("other.hop"), Bytes(p)));
    QVERIFY(m_app->Template()->OpenDocumentFile(Path("other.hop")));
    QVERIFY(std::all_of(Doc()->m_pixels.begin(), Doc()->m_pixels.end(),
                        [](Colorref c) { return c == 0; }));
    QCOMPARE(Frame()->StatusBar()->Message(), QStringLiteral("Ready"));
  }

  // A PNG another tool resized keeps its parameters: it opens, and says that
  // its picture is not the document's size and that F5 renders it, instead
  // of a black window that says "Ready".
  void aResizedPngOpensAndSaysWhyNoPictureShows() {
    QVERIFY(Start());
    ParameterSet p = Small();
    // The picture's size and the listing's size go to WritePng separately, which makes a file like
    // a resized one: 61 / 2 by 43 / 2 gives 30 x 21 white pixels beside parameters that say 61 x
    // 43. The message must name both sizes.
    PixelBuffer half(
        static_cast<std::size_t>(p.m_width / 2) * static_cast<std::size_t>(p.m_height / 2),
        0x00FFFFFF);
    std::string error;
    QVERIFY(
        WritePng(half, p.m_width / 2, p.m_height / 2, p, Path("half.png").toStdString(), error));
    QSignalSpy started(&View()->Controller(), &CPlivetController::renderStarted);
    m_dialogs->openAnswers = {Path("half.png")};
    Trigger(ID_FILE_OPEN);
    QCOMPARE(m_dialogs->warnings, QStringList{});
    QCOMPARE(Bytes(Doc()->GetParameterSet()), Bytes(p));
    QCOMPARE(Frame()->StatusBar()->Message(),
             QStringLiteral("The picture stored in half.png is %1 x %2 pixels, not the "
                            "document's %3 x %4; F5 renders it")
                 .arg(p.m_width / 2)
                 .arg(p.m_height / 2)
                 .arg(p.m_width)
                 .arg(p.m_height));
    // The message only offers F5; opening must not start the render by itself.
    QCOMPARE(started.count(), 0);
    // The next file of the right size says nothing of it.
    QVERIFY(WriteFile(Path("other.hop"), Bytes(p)));
    QVERIFY(m_app->Template()->OpenDocumentFile(Path("other.hop")));
    QCOMPARE(Frame()->StatusBar()->Message(), QStringLiteral("Ready"));
  }

  // Opening a file asks for the memory of its picture first. A picture the
  // system cannot give is refused and the document stays as it was; a PNG's
  // stored picture whose decoding does not fit beside it is not decoded:
  // the document opens, black, and a message says why. The same for a file
  // dropped onto the window.
  void anOpenedFileAsksForItsMemoryFirst() {
    QVERIFY(Start());
    ParameterSet p = Small();
    p.m_width = 1000;
    p.m_height = 800;
    PixelBuffer pixels(static_cast<std::size_t>(p.m_width) * p.m_height);
    // 977 is odd and there are fewer than 2^24 pixels, so no two get the same colour and a shifted
    // or swapped pixel shows. The mask is needed here: the last value, 799,999 * 977 =
    // 781,599,023, goes past 24 bits, and the top byte is not part of the colour.
    for (std::size_t i = 0; i < pixels.size(); ++i)
      pixels[i] = static_cast<Colorref>(i * 977) & 0xFFFFFF;
    const PixelBuffer stored = pixels;
    std::string error;
    QVERIFY(WritePng(pixels, p.m_width, p.m_height, p, Path("large.png").toStdString(), error));
    QVERIFY(WriteFile(Path("large.hop"), Bytes(p)));
    // Four bytes a pixel: 1000 * 800 * 4 = 3,200,000 bytes. The limits below are set from it:
    // 6,400,000 lets the document in but not the decoding, and 3,199,999 is one byte too few for
    // the document itself.
    const std::size_t picture = static_cast<std::size_t>(p.m_width) * p.m_height * 4;

    // Room for the document's picture, not for decoding the stored one.
    qputenv("PLIVET_AVAILABLE_MEMORY", QByteArray::number(qulonglong{picture * 2}));
    QVERIFY(m_app->Template()->OpenDocumentFile(Path("large.png")));
    // The parameters are taken in full even though the picture is left out.
    QCOMPARE(Doc()->GetParameterSet(), p);
    QVERIFY(std::all_of(Doc()->m_pixels.begin(), Doc()->m_pixels.end(),
                        [](Colorref c) { return c == 0; }));
    QCOMPARE(m_dialogs->warnings,
             QStringList{QStringLiteral("There is not enough memory to show the picture of 1000 x "
                                        "800 pixels stored in \"large.png\": the window shows it "
                                        "black.")});
    m_dialogs->warnings.clear();

    // Not even room for the document's picture: refused, by Open and by a drop.
    QVERIFY(m_app->Template()->OnFileNew());
    // The state to compare with after each refusal, pixels included: a refused file must not even
    // blacken or resize the picture.
    const ParameterSet before = Doc()->GetParameterSet();
    const PixelBuffer fresh = Doc()->m_pixels;
    qputenv("PLIVET_AVAILABLE_MEMORY", QByteArray::number(qulonglong{picture - 1}));
    for (const QString& name : {QStringLiteral("large.hop"), QStringLiteral("large.png")}) {
      // Cleared on each pass, so that the count of one below belongs to this file alone.
      m_dialogs->warnings.clear();
      QVERIFY(!m_app->Template()->OpenDocumentFile(Path(name)));
      QCOMPARE(m_dialogs->warnings.size(), 1);
      QVERIFY2(m_dialogs->warnings[0].contains(
                   QStringLiteral("Not enough memory for a picture of 1000 x 800 pixels.")),
               qPrintable(m_dialogs->warnings[0]));
      QCOMPARE(Doc()->GetParameterSet(), before);
      QVERIFY(Doc()->m_pixels == fresh);
    }
    // The variable belongs to the process, not to the document or the window, so the limit would
    // hold for whatever is opened next, starting with the check below.
    qunsetenv("PLIVET_AVAILABLE_MEMORY");

    // With the room, the stored picture shows as ever.
    m_dialogs->warnings.clear();
    QVERIFY(m_app->Template()->OpenDocumentFile(Path("large.png")));
    QCOMPARE(m_dialogs->warnings, QStringList{});
    QVERIFY(Doc()->m_pixels == stored);
  }

  // The stored picture is taken only when it is whole and of the listing's
  // size; the parameters load either way.
  void aPngsPictureIsReadOnlyWhenItFits_data() {
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("cut");  // bytes taken off the end of the file
    QTest::addColumn<bool>("taken");
    // The picture written is 61 x 43 in all three rows. `width` changes only what the listing
    // says, and `cut` only the end of the file.
    QTest::newRow("whole") << 61 << 0 << true;
    QTest::newRow("another size in the listing") << 62 << 0 << false;
    QTest::newRow("truncated image data") << 61 << 200 << false;
  }
  void aPngsPictureIsReadOnlyWhenItFits() {
    QFETCH(int, width);
    QFETCH(int, cut);
    QFETCH(bool, taken);
    PixelBuffer pixels(61 * 43);
    // No mask is needed at this size: the largest value is 2622 * 977 = 2,561,694, well inside 24
    // bits.
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<Colorref>(i * 977);
    const PixelBuffer expected = pixels;
    ParameterSet p = Small();
    p.m_width = width;
    std::string error;
    QVERIFY(WritePng(pixels, 61, 43, p, Path("p.png").toStdString(), error));
    QFile file(Path("p.png"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QByteArray bytes = file.readAll();
    bytes.chop(cut);
    // The span only points into `bytes`, so it is made after chop(), with the shortened length,
    // and `bytes` has to stay unchanged while it is in use.
    const std::span<const std::uint8_t> span(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                             static_cast<std::size_t>(bytes.size()));
    LoadedParameters loaded;
    ParameterFileError why;
    // The last argument asks for the stored picture. Parsing succeeds in each row; whether the
    // picture was usable shows only in loaded.picture.
    QVERIFY(ParseParameterFile("p.png", span, loaded, why, true));
    QCOMPARE(loaded.parameters.m_width, width);
    QCOMPARE(!loaded.picture.empty(), taken);
    if (taken) QVERIFY(loaded.picture == expected);
    // Not asked for: not read.
    QVERIFY(ParseParameterFile("p.png", span, loaded, why));
    // `loaded` is used again on purpose of the check: in the "whole" row it still held a picture
    // from the first call, so being empty now means that the second call cleared it.
    QVERIFY(loaded.picture.empty());
  }

  void refusedFilesSayWhyAndChangeNothing_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("reason");
    QImage plain(5, 5, QImage::Format_RGB32);
    plain.fill(Qt::red);
    QByteArray png;
    {
      // The inner block ends the buffer's life, and with it the open device, before `png` goes
      // into a row.
      QBuffer buffer(&png);
      buffer.open(QIODevice::WriteOnly);
      plain.save(&buffer, "PNG");
    }
    QTest::newRow("PNG of another program")
        << "photo.png" << png << "\"photo.png\" holds no plivet parameters.";
    // The first line is valid and the second is not, so the row also checks that the good line is
    // not applied on its own. Lines are counted from 1.
    QTest::newRow("listing with a typo")
        << "typo.txt" << QByteArray("a = 0.5\ngama = 2\n") << "Line 2: unknown field 'gama'.";
    // A name of 100 KB would push the box's buttons off the screen.
    QTest::newRow("listing with a field name of 100 KB")
        << "long.txt" << QByteArray("a = 0.5\n") + QByteArray(100000, 'x') + " = 2\n"
        << "Line 2: unknown field '" + QString(200, QLatin1Char('x')) + QChar(0x2026) + "'.";
    // This function runs before init(), so it writes into a folder of its own. The folder goes at
    // the return; the rows carry the bytes themselves, and the test writes them out again under
    // `name`.
    QTemporaryDir dir;
    ParameterSet p;
    p.m_width = 4;
    p.m_height = 3;
    PixelBuffer pixels(12);
    std::string error;
    QVERIFY(
        WritePng(pixels, 4, 3, p, QFile::encodeName(dir.filePath("cut.png")).toStdString(), error));
    QFile cut(dir.filePath("cut.png"));
    QVERIFY(cut.open(QIODevice::ReadOnly));
    // A PNG's signature and header chunk take 8 + 25 = 33 bytes, so 80 bytes keep a valid start
    // and 47 bytes of what follows. The file is still known as a PNG, but no complete listing can
    // be read from it.
    QTest::newRow("plivet PNG cut off in its listing")
        << "cut.png" << cut.read(80)
        << "The PNG is cut off (damaged), and no plivet parameters come before the cut.";
  }
  void refusedFilesSayWhyAndChangeNothing() {
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, reason);
    QVERIFY(Start());
    const ParameterSet before = Doc()->GetParameterSet();
    QFile file(Path(name));
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
    file.close();
    m_dialogs->openAnswers = {Path(name)};
    Trigger(ID_FILE_OPEN);
    QCOMPARE(m_dialogs->warnings.size(), 1);
    // Only the end is compared, which leaves the message free to begin with other words.
    QVERIFY2(m_dialogs->warnings[0].endsWith(reason), qPrintable(m_dialogs->warnings[0]));
    QCOMPARE(Doc()->GetParameterSet(), before);
    QCOMPARE(Frame()->windowTitle(), QStringLiteral("Untitled - plivet"));
  }

  void listingOpensFromTheCommandLine() {
    // The name has no extension, so nothing but the content can tell that this is a listing.
    const QString path = Path("listing");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("# shared in a chat\nformula = \"Three Ply\"\nwidth = 320\nheight = 200\n");
    file.close();
    m_app = std::make_unique<CPlivetApp>(g_argc, g_argv);
    // This test builds the program itself, since Start() takes no arguments. The dialogs are set
    // before InitInstance(), which opens the file and could already have something to report.
    m_app->SetDialogs(m_dialogs);
    QVERIFY(m_app->InitInstance({QStringLiteral("plivet"), path}));
    // Fields that the listing does not name keep their defaults, so a default set with the three
    // named values is the whole expectation.
    ParameterSet expected;
    expected.m_formula = "Three Ply";
    expected.m_width = 320;
    expected.m_height = 200;
    QCOMPARE(Doc()->GetParameterSet(), expected);
    QCOMPARE(Doc()->m_pixels.size(), std::size_t{320 * 200});
  }

  void copyAndPasteParametersGoThroughTheHistory() {
    QVERIFY(Start());
    QVERIFY(View()->Controller().ApplyParameters(Small(), CPlivetController::Apply::KeepPicture));
    QTest::keySequence(Frame(), QKeySequence(QStringLiteral("Ctrl+Shift+C")));
    const QString copied = QGuiApplication::clipboard()->text();
    QCOMPARE(copied, QString::fromStdString(listing::FormatParameterSet(Small())));

    // Another picture, then the copied one pasted back: it renders, and Back
    // returns to the other one.
    ParameterSet other = Small();
    // Differs from Small() in this one field, which is enough to tell the two history entries
    // apart when Back is used.
    other.m_a = 0.9;
    QVERIFY(View()->Controller().ApplyParameters(other, CPlivetController::Apply::KeepPicture));
    QSignalSpy finished(&View()->Controller(), &CPlivetController::renderFinished);
    QTest::keySequence(Frame(), QKeySequence(QStringLiteral("Ctrl+Shift+V")));
    QCOMPARE(m_dialogs->warnings, QStringList{});
    // Checked before waiting: the paste puts the parameters into the document at once, and the
    // render follows.
    QCOMPARE(Bytes(Doc()->GetParameterSet()), Bytes(Small()));
    QVERIFY(finished.wait(10000));
    Trigger(ID_VIEW_BACK);
    QCOMPARE(Doc()->m_a, 0.9);
  }

  void pasteOfSomethingElseIsRefused_data() {
    QTest::addColumn<QString>("clipboard");
    QTest::addColumn<QString>("reason");
    QTest::newRow("empty") << ""
                           << "it holds no text";
    QTest::newRow("prose") << "Look at this picture!"
                           << "line 1: expected FIELD = VALUE";
    // A valid first line before a bad second one. The document must come out unchanged, so a
    // listing is applied as a whole or not at all.
    QTest::newRow("bad value") << "a = 0.5\nwidth = 0"
                               << "line 2: width: out of range";
  }
  void pasteOfSomethingElseIsRefused() {
    QFETCH(QString, clipboard);
    QFETCH(QString, reason);
    QVERIFY(Start());
    QVERIFY(View()->Controller().ApplyParameters(Small(), CPlivetController::Apply::KeepPicture));
    QGuiApplication::clipboard()->setText(clipboard);
    Trigger(ID_EDIT_PASTE_PARAMETERS);
    QCOMPARE(m_dialogs->warnings.size(), 1);
    QVERIFY2(m_dialogs->warnings[0].contains(reason), qPrintable(m_dialogs->warnings[0]));
    QCOMPARE(Bytes(Doc()->GetParameterSet()), Bytes(Small()));
    // A refused paste must not start a pass either, even of the old parameters.
    QVERIFY(!View()->Controller().IsRendering());
  }

  void copyPictureCopiesTheScreen() {
    QVERIFY(Start());
    RenderDocument(Small());
    QTest::keySequence(Frame(), QKeySequence(QStringLiteral("Ctrl+C")));
    QCOMPARE(QGuiApplication::clipboard()->image().convertToFormat(QImage::Format_RGB32),
             DocumentImage(*Doc()));
  }

  // Export PNG proposes the document's name; Save BMP As opens with no
  // file name, as a classic save dialog does.
  void suggestedNamesFollowTheDocument_data() {
    QTest::addColumn<QString>("document");  // empty: Untitled
    QTest::addColumn<QString>("png");
    QTest::newRow("untitled") << ""
                              << "Untitled.png";
    QTest::newRow("saved") << "spiral.hop"
                           << "spiral.png";
    // Only the last extension is replaced: cutting at the first dot would propose "v1.png".
    QTest::newRow("dots in the name") << "v1.2 final.hop"
                                      << "v1.2 final.png";
    QTest::newRow("opened PNG") << "shared.png"
                                << "shared.png";
  }
  void suggestedNamesFollowTheDocument() {
    QFETCH(QString, document);
    QFETCH(QString, png);
    QVERIFY(Start());
    if (!document.isEmpty()) {
      QFile file(Path(document));
      QVERIFY(file.open(QIODevice::WriteOnly));
      // The "shared.png" row gets a text listing, not a PNG, and still opens: the content decides
      // how a file is read, while the proposed name follows the file name.
      file.write(document.endsWith(".hop")
                     ? Bytes(Small())
                     : QByteArray::fromStdString(listing::FormatParameterSet(Small())));
      file.close();
      QVERIFY(m_app->Template()->OpenDocumentFile(Path(document)));
    }
    Trigger(ID_SAVE_BMP_AS);
    Trigger(ID_EXPORT_PNG);
    // No answer is queued for either command. The test needs just the requests, in the order of
    // the commands: BMP first, PNG second.
    QCOMPARE(m_dialogs->saveRequests.size(), 2);
    QCOMPARE(m_dialogs->saveRequests[0].proposed, QString());
    QCOMPARE(m_dialogs->saveRequests[1].proposed, png);
  }

  // Stop Rendering is enabled exactly while a pass runs, and one Esc stops
  // it, also right after a menu was opened and closed.
  void stopRenderingStates() {
    QVERIFY(Start());
    QAction* stop = Frame()->ActionFor(ID_STOP_RENDER);
    QVERIFY(stop != nullptr);
    QVERIFY(!stop->isEnabled());

    QVERIFY(StartLongRender());
    QVERIFY(stop->isEnabled());
    // A menu opened from the keyboard and closed with Esc leaves the menu
    // bar highlighted, holding the keys; the next Esc still stops the pass.
    QMenu* view = Popup(Frame(), QStringLiteral("&View"));
    // Sent to the widget that holds the focus, not to the window, so that the key takes the way a
    // typed one does, menu bar included. The menu opens and closes by way of the event loop, hence
    // the QTRY checks.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_V, Qt::AltModifier);
    QTRY_VERIFY(view->isVisible());
    QTest::keyClick(view, Qt::Key_Escape);  // closes the menu
    QTRY_VERIFY(!view->isVisible());
    // The first Esc belongs to the menu alone; the pass must have survived it.
    QVERIFY(View()->Controller().IsRendering());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    // No waiting here: by the time the key has been handled the pass has ended and the action is
    // disabled again.
    QVERIFY(!View()->Controller().IsRendering());
    QVERIFY(!stop->isEnabled());
    QVERIFY(Frame()->StatusBar()->Message().startsWith(QStringLiteral("Stopped after")));

    // F5 renders again.
    QSignalSpy started(&View()->Controller(), &CPlivetController::renderStarted);
    QTest::keyClick(Frame(), Qt::Key_F5);
    QVERIFY(started.wait(5000));
    QVERIFY(stop->isEnabled());
    // The iteration count is still the huge one from StartLongRender(), so this pass would not end
    // in any useful time without being stopped.
    Trigger(ID_STOP_RENDER);
    QVERIFY(!View()->Controller().IsRendering());
  }

  void recentreSaysWhatTheClickDoesAndEscLeavesIt() {
    QVERIFY(Start());
    // Kept because Esc has to bring back this very text, not just remove the prompt.
    const QString before = Frame()->StatusBar()->Message();
    Trigger(ID_RECENTER);
    QCOMPARE(View()->RecenterMode(), 1);
    QCOMPARE(Frame()->StatusBar()->Message(), QString::fromLatin1(CPlivetApp::kRecenterPrompt));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QCOMPARE(View()->RecenterMode(), 0);
    QCOMPARE(Frame()->StatusBar()->Message(), before);
  }

  void aboutAndVersionGiveTheSameVersion() {
    // Parsing the command line is static and needs no running program; the application's version
    // is checked only after Start(), which sets the program up.
    const CommandLineInfo version = CPlivetApp::ParseCommandLine({"plivet", "--version"});
    QCOMPARE(version.text,
             QStringLiteral("plivet Version " PLIVET_VERSION_NAME " (" PLIVET_VERSION ")\n"));
    QVERIFY(Start());
    QCOMPARE(QCoreApplication::applicationVersion(), QStringLiteral(PLIVET_VERSION));
  }
  void normalGeometryIsSensibleAndRemembered() {
    QVERIFY(Start());
    QVERIFY(Frame()->windowState() & Qt::WindowMaximized);
    const QRect available = Frame()->screen()->availableGeometry();
    QCOMPARE(Frame()->normalGeometry(), window_placement::DefaultGeometry(available));
    QVERIFY(available.contains(Frame()->normalGeometry()));

    // The user un-maximises, moves and sizes the window, hides the status
    // bar and quits; the next run starts maximised again, with both kept.
    Frame()->showNormal();
    // Taken from the free area's corner, so that the rectangle lies on the screen wherever panels
    // or other screens put that corner. A window system may apply it late, so the next line keeps
    // trying.
    const QRect chosen(available.x() + 40, available.y() + 30, 500, 360);
    Frame()->setGeometry(chosen);
    QTRY_COMPARE(Frame()->normalGeometry(), chosen);
    Trigger(ID_VIEW_STATUS_BAR);
    QVERIFY(Frame()->close());
    // The first program has to be gone before the second starts. The fixture is not torn down in
    // between, so what was saved at closing is there for the second run to read.
    m_app.reset();

    QVERIFY(Start());
    QVERIFY(Frame()->windowState() & Qt::WindowMaximized);
    QCOMPARE(Frame()->normalGeometry(), chosen);
    QVERIFY(Frame()->StatusBar()->isHidden());
    // Brings the check marks up to date with the window before one is read.
    Frame()->UpdateAllMenus();
    QVERIFY(!Frame()->ActionFor(ID_VIEW_STATUS_BAR)->isChecked());
  }

  void savedGeometryIsUsedOnlyWhereItFits_data() {
    QTest::addColumn<QRect>("saved");
    QTest::addColumn<bool>("kept");
    QTest::newRow("on the first screen") << QRect(100, 100, 800, 600) << true;
    // The second screen covers x from 1920 to 4479, so a window from 2000, 1200 wide, fits on it
    // although it lies wholly outside the first.
    QTest::newRow("on the second screen") << QRect(2000, 50, 1200, 900) << true;
    QTest::newRow("title bar above the screen") << QRect(100, -40, 800, 600) << false;
    QTest::newRow("title bar left of every screen") << QRect(-900, 100, 800, 600) << false;
    // 1300 is more than the first screen's 1040 rows. That it would fit the second screen's 1400
    // does not help, as it is not placed there.
    QTest::newRow("larger than its screen") << QRect(0, 0, 1920, 1300) << false;
    QTest::newRow("none saved") << QRect() << false;
    QTest::newRow("too small to be meant") << QRect(100, 100, 20, 10) << false;
  }
  void savedGeometryIsUsedOnlyWhereItFits() {
    QFETCH(QRect, saved);
    QFETCH(bool, kept);
    const QList<QRect> screens = {QRect(0, 0, 1920, 1040), QRect(1920, 0, 2560, 1400)};
    const QRect chosen = window_placement::ChooseGeometry(saved, screens, screens[0]);
    // A rejected rectangle gives way to the default for the first screen: three quarters of 1920 x
    // 1040 is 1440 x 780, centred at (1920 - 1440) / 2 = 240 and (1040 - 780) / 2 = 130.
    QCOMPARE(chosen, kept ? saved : QRect(240, 130, 1440, 780));
  }

  void fileDialogsStartOnlyWhereAListingIsQuick_data() {
    QTest::addColumn<QString>("folder");
    QTest::addColumn<bool>("quick");
    QTest::newRow("a folder of the user's") << QDir::tempPath() << true;
    QTest::newRow("the process table") << "/proc" << false;
    QTest::newRow("inside it") << "/proc/self/fd" << false;
    QTest::newRow("the kernel's objects") << "/sys/kernel" << false;
    QTest::newRow("gone") << "/no/such/folder" << false;
    QTest::newRow("a file") << "/etc/hostname" << false;
    QTest::newRow("nothing remembered") << "" << false;
  }
  void fileDialogsStartOnlyWhereAListingIsQuick() {
    QFETCH(QString, folder);
    QFETCH(bool, quick);
    // Without /sys the row would still pass, but only because the folder does not exist, which the
    // "gone" row covers already.
    if (folder.startsWith("/sys") && !QFileInfo::exists(folder)) QSKIP("no sysfs here");
    // The home folder is what StartFolder() falls back to, so it is made sure to exist first.
    QVERIFY(QDir().mkpath(QDir::homePath()));
    QCOMPARE(QtPlatformDialogs::IsQuickToList(folder), quick);
    QCOMPARE(QtPlatformDialogs::StartFolder(folder), quick ? folder : QDir::homePath());
  }

  // The save question answers to Alt+S and Alt+D, Enter saves and Esc
  // cancels.
  void saveQuestionKeys_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<int>("answer");
    // Key, modifiers and button travel as plain ints and are cast back to the Qt types where they
    // are used.
    QTest::newRow("Alt+S") << int(Qt::Key_S) << int(Qt::AltModifier) << int(QMessageBox::Save);
    QTest::newRow("Alt+D") << int(Qt::Key_D) << int(Qt::AltModifier) << int(QMessageBox::Discard);
    QTest::newRow("Enter") << int(Qt::Key_Return) << 0 << int(QMessageBox::Save);
    QTest::newRow("Esc") << int(Qt::Key_Escape) << 0 << int(QMessageBox::Cancel);
  }
  void saveQuestionKeys() {
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(int, answer);
    // Built by the program's own function but shown with show(), not exec(), which would block
    // here before a key could be sent.
    const std::unique_ptr<QMessageBox> box = QtPlatformDialogs::MakeSaveChangesBox(
        nullptr, QStringLiteral("plivet"), QStringLiteral("Save changes to Untitled?"));
    // The ampersands make Alt+S and Alt+D work, so the texts are checked along with the keys.
    // Cancel has none and is reached by Esc.
    QCOMPARE(box->button(QMessageBox::Save)->text(), QStringLiteral("&Save"));
    QCOMPARE(box->button(QMessageBox::Discard)->text(), QStringLiteral("&Discard"));
    QCOMPARE(box->button(QMessageBox::Cancel)->text(), QStringLiteral("Cancel"));
    box->show();
    box->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(box.get()));
    // The key goes to the button that has the focus, as typing would, or to the box itself if
    // nothing has it.
    QTest::keyClick(QApplication::focusWidget() != nullptr ? QApplication::focusWidget()
                                                           : static_cast<QWidget*>(box.get()),
                    Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    // A mnemonic clicks its button after a short animation.
    QTRY_VERIFY(box->clickedButton() != nullptr);
    QCOMPARE(int(box->standardButton(box->clickedButton())), answer);
  }

  void droppedFileOpens() {
    QVERIFY(Start());
    const QString path = Path("dropped.hop");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(Bytes(Small()));
    file.close();
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(path)});
    // The events are made by hand and sent straight to the window, so no real drag is needed. They
    // only point to `data`, which must outlive them.
    const QPoint at(Frame()->width() / 2, Frame()->height() / 2);
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(Frame(), &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(Frame(), &drop);
    // Tried repeatedly, so the test allows for a window that opens the file after the drop event
    // has returned.
    QTRY_COMPARE(Frame()->windowTitle(), QStringLiteral("dropped.hop - plivet"));
    QCOMPARE(Bytes(Doc()->GetParameterSet()), Bytes(Small()));

    // Two files, or something that is not a file, are not taken.
    QMimeData two;
    two.setUrls({QUrl::fromLocalFile(path), QUrl::fromLocalFile(path)});
    QDragEnterEvent twoEnter(at, Qt::CopyAction, &two, Qt::LeftButton, Qt::NoModifier);
    // Cleared first, so that the flag read afterwards can have been set only by the window.
    twoEnter.setAccepted(false);
    QApplication::sendEvent(Frame(), &twoEnter);
    QVERIFY(!twoEnter.isAccepted());
    QMimeData web;
    web.setUrls({QUrl(QStringLiteral("https://example.org/a.hop"))});
    QDragEnterEvent webEnter(at, Qt::CopyAction, &web, Qt::LeftButton, Qt::NoModifier);
    webEnter.setAccepted(false);
    QApplication::sendEvent(Frame(), &webEnter);
    QVERIFY(!webEnter.isAccepted());
  }
};

// Supplies main() with a QApplication and runs the class. The .moc file is included after it
// because Q_OBJECT stands in a .cpp file, and the generated code needs the full class above it.
QTEST_MAIN(DesktopTest)
#include "desktop_test.moc"
