// The Tone panel's palette and look controls as a user drives them: the
// palette strips, Reversed, the gradient editor's stops, Import, exposure,
// vibrancy, background and smoothing. Each change is signalled once, with
// every other field exactly as shown.
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>

#include "engine/builtinpalettes.h"
#include "formats/hopfile.h"
#include "formats/paletteformats.h"
#include "tests/support/fakedialogs.h"
#include "tests/support/palettefiles.h"
#include "view/cpalettepanel.h"
#include "view/gradienteditor.h"
#include "view/palettestrip.h"

namespace {

// The baseline the tests show in the panel. Expected results are built by changing a field or two
// of a fresh copy and comparing the whole set, so a control that also disturbs another field is
// caught. Fields not named here keep the defaults of ParameterSet, among them the four colours.
ParameterSet Shown() {
  ParameterSet p;
  p.m_plotMode = std::string(kPlotDensitySimple);
  p.m_gamma = 1.0 / 3.0;
  p.m_palette = "Classic";
  p.m_exposure = "auto";
  p.m_vibrancy = 0.7;
  p.m_smoothing = 2.5;
  // Red is the low byte of a Colorref, so this is red 0x30, green 0x20, blue 0x10, which the
  // background button spells as #302010.
  p.m_background = 0x102030;
  return p;
}

// The four-iterator form of std::equal makes lists of different lengths unequal instead of reading
// past the shorter one. Positions are compared with ==, without a tolerance.
bool SameStops(const std::vector<PaletteStop>& a, const std::vector<PaletteStop>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](const PaletteStop& x, const PaletteStop& y) {
                      return x.position == y.position && x.colour == y.colour;
                    });
}

// False if the file can't be opened or the write falls short. The file closes when the function
// returns, so the bytes are on disk before a test hands the path to the importer.
bool WriteFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Needs at least one recorded signal, since last() must not be called on an empty spy. Tests that
// may not have one yet check the count first.
ParameterSet Last(const QSignalSpy& spy) { return spy.last().at(0).value<ParameterSet>(); }

// The order of the members matters. The panel is given a pointer to dialogs, so dialogs is
// declared first and destroyed after it. The spy connects as soon as the panel exists, before the
// constructor body runs, so a signal sent while the panel is being set up would be counted too.
struct Panel {
  FakeDialogs dialogs;
  CPalettePanel panel;
  QSignalSpy changed{&panel, &CPalettePanel::lookChanged};
  CGradientEditor* editor = nullptr;
  QListWidget* list = nullptr;

  // The panel is really shown, because isVisible() on a child is false while its window is hidden,
  // and some tests ask for it. The two pointers belong to the panel; they would stay null if the
  // lookup failed, which the first test checks.
  Panel() {
    panel.SetDialogs(&dialogs);
    panel.ShowParameters(Shown());
    panel.resize(320, 600);
    panel.show();
    editor = panel.findChild<CGradientEditor*>();
    list = panel.findChild<QListWidget*>(QStringLiteral("palettes"));
  }
  // Gives -1 for a name that isn't listed. Passed on to setCurrentRow(), that would leave no
  // current item, so a misspelt name shows up as a failure further on.
  int Row(const QString& name) const {
    const QList<QListWidgetItem*> found = list->findItems(name, Qt::MatchExactly);
    return found.isEmpty() ? -1 : list->row(found.first());
  }
  // The middle of a stop's marker, just below the colour strip, in the editor's coordinates. It is
  // worked out from the stops as they are now, so call it again after a stop has moved. It must
  // not be used while a palette is shown whole, because Stops() is then empty and the index would
  // be out of range.
  QPoint MarkerPoint(int stop) const {
    return {editor->XOf(editor->Stops()[static_cast<std::size_t>(stop)].position),
            CGradientEditor::kStripHeight + CGradientEditor::kMarkerHeight / 2};
  }
};

}  // namespace

Q_DECLARE_METATYPE(ParameterSet)

class PalettePanelTest : public QObject {
  Q_OBJECT

 private slots:
  // Runs once before the other test functions, so the type is registered before the first Panel
  // builds its spy, which has to store signal arguments of this type.
  void initTestCase() { qRegisterMetaType<ParameterSet>(); }

  void stripsOfferEveryPaletteAndPickOne() {
    Panel ui;
    // Showing parameters is not a change by the user, so setting up the panel must not have
    // signalled anything.
    QCOMPARE(ui.changed.count(), 0);
    QVERIFY(ui.list != nullptr && ui.editor != nullptr);
    QCOMPARE(ui.list->count(), static_cast<int>(BuiltinPaletteNames().size()));
    QCOMPARE(ui.list->currentItem()->text(), QStringLiteral("Classic"));
    // "Classic" edits as Colors 1 to 4.
    QCOMPARE(ui.editor->Stops().size(), std::size_t{4});
    // Shown() sets no colours, so this compares the second stop with the default second colour.
    QCOMPARE(ui.editor->Stops()[1].colour, Shown().m_color2);

    ui.list->setCurrentRow(ui.Row(QStringLiteral("Magma")));
    QCOMPARE(ui.changed.count(), 1);
    ParameterSet expected = Shown();
    expected.m_palette = "Magma";
    // Compared twice, by the bytes HopBytes() gives and by operator== below, so a difference that
    // either of them notices fails the test.
    QVERIFY(HopBytes(Last(ui.changed)) == HopBytes(expected));
    QVERIFY(Last(ui.changed) == expected);
    // Its 86 stops are shown whole.
    QVERIFY(ui.editor->Whole() && *ui.editor->Whole() == FindBuiltinPalette("Magma")->palette);

    // A document that names a palette in another case shows it picked.
    ParameterSet other = Shown();
    // The list must find "Viridis" in spite of the lower case, and picking the row on the
    // document's behalf must not count as a user's choice: the count below is still 1.
    other.m_palette = "viridis";
    ui.panel.ShowParameters(other);
    QCOMPARE(ui.list->currentItem()->text(), QStringLiteral("Viridis"));
    QCOMPARE(ui.changed.count(), 1);
  }

  void reversedTurnsTheStripsAndSetsTheField() {
    Panel ui;
    const int row = ui.Row(QStringLiteral("Viridis"));
    // Fetches the icon anew at each call, so it sees the strip as redrawn after a click. Column 0
    // at row 7 of the 96 by 14 strip is its left end at half height, where ColourAt(0.0) belongs,
    // or ColourAt(1.0) once reversed.
    const auto leftPixel = [&] {
      return ui.list->item(row)->icon().pixmap(96, 14).toImage().pixelColor(0, 7);
    };
    const Palette& viridis = FindBuiltinPalette("Viridis")->palette;
    QCOMPARE(leftPixel(), ColourOf(viridis.ColourAt(0.0)));
    auto* reversed = ui.panel.findChild<QCheckBox*>(QStringLiteral("paletteReversed"));
    reversed->click();
    QCOMPARE(ui.changed.count(), 1);
    QCOMPARE(Last(ui.changed).m_paletteReversed, 1);
    QCOMPARE(leftPixel(), ColourOf(viridis.ColourAt(1.0)));
    reversed->click();
    QCOMPARE(Last(ui.changed).m_paletteReversed, 0);
  }

  void editorMovesAddsAndRemovesStops() {
    Panel ui;
    ui.list->setCurrentRow(ui.Row(QStringLiteral("Fire")));
    const std::vector<PaletteStop> fire = FindBuiltinPalette("Fire")->palette.Stops();
    QVERIFY(fire.size() >= 4);
    // Picking Fire has signalled a change itself; clearing the spy makes the counts below those of
    // the drag.
    ui.changed.clear();

    // Dragging stop 1 far to the right stops it at stop 2.
    QTest::mousePress(ui.editor, Qt::LeftButton, {}, ui.MarkerPoint(1));
    // Pressing on a marker also picks its stop, before any movement.
    QCOMPARE(ui.editor->Selected(), 1);
    QTest::mouseMove(ui.editor, QPoint(ui.editor->XOf(0.99), ui.MarkerPoint(1).y()));
    QTest::mouseRelease(ui.editor, Qt::LeftButton, {}, QPoint(ui.editor->XOf(0.99), 30));
    // A drag may signal more than once on its way, so no exact number is asked for; the last
    // signal holds the final position.
    QVERIFY(ui.changed.count() >= 1);
    ParameterSet edited = Last(ui.changed);
    QCOMPARE(edited.m_palette, std::string(CPalettePanel::kEditedName));
    std::string error;
    std::optional<Palette> palette = ParsePalette(edited.m_paletteStops, error);
    QVERIFY2(palette.has_value(), error.c_str());
    QCOMPARE(palette->Stops().size(), fire.size());
    // The drag asked for about 0.99 but ends at the next stop's position. The stop keeps its index
    // and its colour, so dragging never reorders the list here.
    QCOMPARE(palette->Stops()[1].position, fire[2].position);
    QCOMPARE(palette->Stops()[1].colour, fire[1].colour);
    // The edited palette is the list's own entry, and stays picked.
    QCOMPARE(ui.list->currentItem()->text(), QString::fromLatin1(CPalettePanel::kEditedName));
    // The edited palette adds one entry to the built-in ones; it doesn't replace Fire.
    QCOMPARE(ui.list->count(), static_cast<int>(BuiltinPaletteNames().size()) + 1);

    // A double-click on the strip adds a stop of the colour there.
    const int before = static_cast<int>(ui.editor->Stops().size());
    const QPoint onStrip(ui.editor->XOf(0.05), CGradientEditor::kStripHeight / 2);
    // The position is read back from the pixel, because a whole pixel need not stand for 0.05
    // exactly. The colour is taken from the palette as it was before the double-click, so it is
    // what the strip showed under the pointer.
    const Colorref there = palette->ColourAt(ui.editor->PositionAt(onStrip.x()));
    QTest::mouseDClick(ui.editor, Qt::LeftButton, {}, onStrip);
    palette = ParsePalette(Last(ui.changed).m_paletteStops, error);
    QVERIFY(palette.has_value());
    QCOMPARE(static_cast<int>(palette->Stops().size()), before + 1);
    // The new stop falls between stop 0 and the one dragged to the right, so it becomes index 1
    // and is the picked one.
    QCOMPARE(ui.editor->Selected(), 1);
    QCOMPARE(palette->Stops()[1].colour, there);
    QCOMPARE(Last(ui.changed).m_palette, std::string(CPalettePanel::kEditedName));

    // Delete removes the picked stop, down to two and no further.
    ui.editor->setFocus();
    // Far more presses than there are stops. Those that come after the minimum is reached must do
    // nothing, which the count below confirms.
    for (int i = 0; i < 40; ++i) QTest::keyClick(ui.editor, Qt::Key_Delete);
    palette = ParsePalette(Last(ui.changed).m_paletteStops, error);
    QVERIFY(palette.has_value());
    QCOMPARE(palette->Stops().size(), kMinPaletteStops);
    QVERIFY(!ui.panel.findChild<QPushButton*>(QStringLiteral("removeStop"))->isEnabled());
  }

  // A published map or a GIMP gradient shows whole until the user asks to
  // edit it; then it is a few stops that give its colours, and the
  // document changes only at the first edit of them.
  void aPaletteOfManyStopsIsEditedAsAFew() {
    // For each map, the largest number of editable stops it may be reduced to.
    const struct {
      const char* palette;
      std::size_t most;
    } maps[] = {{"Magma", 16}, {"Viridis", 16}, {"Cividis", 16}, {"Turbo", 24}};
    for (const auto& map : maps) {
      Panel ui;
      ui.list->setCurrentRow(ui.Row(QString::fromUtf8(map.palette)));
      const Palette& whole = FindBuiltinPalette(map.palette)->palette;
      QVERIFY(ui.editor->Whole() && *ui.editor->Whole() == whole);
      QVERIFY(ui.editor->Stops().empty());
      auto* editStops = ui.panel.findChild<QPushButton*>(QStringLiteral("editStops"));
      QVERIFY(editStops->isVisible());
      // Picking the map has already signalled, so later counts are measured from here and not from
      // zero.
      const qsizetype changes = ui.changed.count();
      // A double-click on a palette shown whole asks to edit it. On a strip that already has
      // stops, the same gesture adds one.
      QTest::mouseDClick(ui.editor, Qt::LeftButton, {}, QPoint(ui.editor->width() / 2, 5));
      QVERIFY(!ui.editor->Whole());
      QVERIFY(!editStops->isVisible());
      const std::vector<PaletteStop> few = ui.editor->Stops();
      QVERIFY2(few.size() <= map.most, map.palette);
      std::string error;
      const std::optional<Palette> made = Palette::Make(few, error);
      QVERIFY(made.has_value());
      // Both palettes are sampled at 256 places, so the few stops are judged by the colours they
      // give between them, not by where they lie.
      const std::vector<Colorref> want = whole.Table(256), got = made->Table(256);
      for (std::size_t i = 0; i < 256; ++i) {
        for (const int shift : {0, 8, 16}) {
          // The shifts 0, 8 and 16 pick red, green and blue. The casts to int let the difference
          // go negative: 0x10 against 0x12 gives -2 and passes, where unsigned arithmetic would
          // wrap to a huge number.
          const int d = static_cast<int>((want[i] >> shift) & 0xFF) -
                        static_cast<int>((got[i] >> shift) & 0xFF);
          QVERIFY2(std::abs(d) <= 2, map.palette);
        }
      }
      QCOMPARE(ui.changed.count(), changes);  // asking to edit changes nothing
      QCOMPARE(ui.panel.Values().m_palette, std::string(map.palette));
      // The first edit makes them the document's own, and the editor goes
      // on with them.
      ui.panel.findChild<QPushButton*>(QStringLiteral("addStop"))->click();
      QCOMPARE(ui.changed.count(), changes + 1);
      QCOMPARE(Last(ui.changed).m_palette, std::string(CPalettePanel::kEditedName));
      const std::optional<Palette> own = ParsePalette(Last(ui.changed).m_paletteStops, error);
      QVERIFY(own.has_value());
      QCOMPARE(own->Stops().size(), few.size() + 1);
      QVERIFY(!ui.editor->Whole());
      // What the editor holds and what the document's text parses to must agree stop for stop, so
      // the positions have to survive being written as text and read back.
      QVERIFY(SameStops(ui.editor->Stops(), own->Stops()));
    }
    // A gradient asked to be edited: stops again, within 2 of 255.
    Panel ui;
    std::string error;
    const std::optional<NamedPalette> read = ReadPaletteText(kSunriseGradient, error);
    QVERIFY(read.has_value());
    ParameterSet p = Shown();
    p.m_palette = "Sunrise";
    p.m_paletteStops = FormatPalette(read->palette);
    ui.panel.ShowParameters(p);
    QVERIFY(ui.editor->Whole() && ui.editor->Whole()->IsGradient());
    // The keyboard way to ask for editing, beside the double-click and the button used elsewhere
    // in this test class.
    QTest::keyClick(ui.editor, Qt::Key_Return);
    QVERIFY(!ui.editor->Whole());
    QVERIFY(ui.editor->Stops().size() >= 3);
    // Neither showing the parameters nor asking for stops has signalled, so nothing has been
    // recorded since the panel was built.
    QCOMPARE(ui.changed.count(), 0);
    // The same document shown again keeps the stops; another palette in
    // between, and the gradient is whole again.
    ui.panel.ShowParameters(p);
    QVERIFY(!ui.editor->Whole());
    ParameterSet magma = Shown();
    magma.m_palette = "Magma";
    ui.panel.ShowParameters(magma);
    ui.panel.ShowParameters(p);
    QVERIFY(ui.editor->Whole().has_value());
  }

  // The window shows the document again after every change it takes: the
  // stops being edited stay, however many, and so do the few stops of a
  // palette asked to be edited while other fields change.
  void theStopsBeingEditedStayWhileTheDocumentFollows() {
    Panel ui;
    // Plays the part of the window by showing the panel its own values again from inside the
    // signal. This ends after one round because ShowParameters() doesn't signal. The spy was
    // connected earlier, in Panel, and so has recorded the change by then.
    QObject::connect(&ui.panel, &CPalettePanel::lookChanged, &ui.panel,
                     [&](const ParameterSet& values) { ui.panel.ShowParameters(values); });
    ui.list->setCurrentRow(ui.Row(QStringLiteral("Turbo")));
    QVERIFY(ui.editor->Whole().has_value());
    ui.panel.findChild<QPushButton*>(QStringLiteral("editStops"))->click();
    const std::vector<PaletteStop> few = ui.editor->Stops();
    QVERIFY(!few.empty());
    // Changes a field that has nothing to do with the palette. The document still names Turbo,
    // which would normally be shown whole, so the panel has to remember that its stops are being
    // edited.
    ui.panel.findChild<QDoubleSpinBox*>(QStringLiteral("vibrancy"))->setValue(0.25);
    QCOMPARE(Last(ui.changed).m_vibrancy, 0.25);
    QVERIFY(!ui.editor->Whole());
    QVERIFY(SameStops(ui.editor->Stops(), few));
    // Past the count that shows a palette whole, still stops to edit.
    auto* add = ui.panel.findChild<QPushButton*>(QStringLiteral("addStop"));
    // Every click signals and is followed by a fresh ShowParameters(), so the stops must survive
    // six such rounds, not just one.
    for (int i = 0; i < 6; ++i) add->click();
    QCOMPARE(ui.editor->Stops().size(), few.size() + 6);
    QVERIFY(!ui.editor->Whole());
    std::string error;
    const std::optional<Palette> own = ParsePalette(Last(ui.changed).m_paletteStops, error);
    QVERIFY(own.has_value());
    QVERIFY(SameStops(ui.editor->Stops(), own->Stops()));
    // Another palette and back to the document's own: shown whole again.
    ui.list->setCurrentRow(ui.Row(QStringLiteral("Fire")));
    QVERIFY(!ui.editor->Whole());
    // The document's own palette is the last row, after the built-in ones, and stays listed while
    // Fire is picked.
    ui.list->setCurrentRow(ui.list->count() - 1);
    QVERIFY(ui.editor->Whole() && *ui.editor->Whole() == *own);
  }

  void aStopsColourAndPositionAreChosen() {
    Panel ui;
    ui.list->setCurrentRow(ui.Row(QStringLiteral("Grey")));
    ui.changed.clear();
    // The colour button works on the picked stop, so one is picked first.
    ui.editor->Select(1);
    // Cancelled: nothing changes.
    ui.dialogs.colourAnswers = {QColor()};
    ui.panel.findChild<QPushButton*>(QStringLiteral("stopColour"))->click();
    QCOMPARE(ui.dialogs.colourRequests.size(), 1);
    // The dialog opens on the stop's present colour, even though the answer is then to cancel.
    QCOMPARE(ui.dialogs.colourRequests[0].start, ColourOf(ui.editor->Stops()[1].colour));
    QCOMPARE(ui.changed.count(), 0);
    // A double-click on the marker asks too.
    ui.dialogs.colourAnswers = {QColor(0x12, 0x34, 0x56)};
    QTest::mouseDClick(ui.editor, Qt::LeftButton, {}, ui.MarkerPoint(1));
    QCOMPARE(ui.changed.count(), 1);
    std::string error;
    std::optional<Palette> palette = ParsePalette(Last(ui.changed).m_paletteStops, error);
    QVERIFY(palette.has_value());
    // The answer 0x12, 0x34, 0x56 is red, green, blue; with red in the low byte it is stored as
    // 0x563412.
    QCOMPARE(palette->Stops()[1].colour, Colorref{0x563412});

    // A typed position moves the picked stop, kept between its neighbours.
    ui.editor->Select(0);
    auto* position = ui.panel.findChild<QDoubleSpinBox*>(QStringLiteral("stopPosition"));
    QVERIFY(position->isEnabled());
    // Stop 0 moves to 0.25 without passing stop 1, so the colour chosen above is still found at
    // index 1.
    position->setValue(0.25);
    palette = ParsePalette(Last(ui.changed).m_paletteStops, error);
    QVERIFY(palette.has_value());
    QCOMPARE(palette->Stops()[0].position, 0.25);
    QCOMPARE(palette->Stops()[1].colour, Colorref{0x563412});
  }

  void importReadsAGimpFileOrSaysWhyNot() {
    Panel ui;
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString good = dir.filePath(QStringLiteral("sunrise.ggr"));
    QVERIFY(WriteFile(good, kSunriseGradient));
    // The fake dialog answers with this path, so the import runs through the button without a real
    // file dialog.
    ui.dialogs.openAnswers = {good};
    ui.panel.findChild<QPushButton*>(QStringLiteral("importPalette"))->click();
    QCOMPARE(ui.dialogs.warnings, QStringList{});
    QCOMPARE(ui.dialogs.openFilters.size(), 1);
    QVERIFY(ui.dialogs.openFilters[0].contains(QStringLiteral("*.ggr *.gpl")));
    QCOMPARE(ui.changed.count(), 1);
    std::string error;
    // The expected palette comes from the same reader on the same bytes. What is tested here is
    // therefore what the panel does with a palette it has read, not the reading itself.
    const std::optional<NamedPalette> read = ReadPaletteText(kSunriseGradient, error);
    QVERIFY(read.has_value());
    ParameterSet expected = Shown();
    expected.m_palette = "Sunrise";
    expected.m_paletteStops = FormatPalette(read->palette);
    QVERIFY(Last(ui.changed) == expected);
    QCOMPARE(ui.list->currentItem()->text(), QStringLiteral("Sunrise"));
    // Kept as its two segments, shown whole.
    QVERIFY(ui.editor->Whole() && *ui.editor->Whole() == read->palette);
    QCOMPARE(ui.editor->Whole()->Segments().size(), std::size_t{2});

    // A palette file without a Name takes the file's name.
    const QString unnamed = dir.filePath(QStringLiteral("three greys.gpl"));
    // No Name line, and a label on one colour, which must not be mistaken for the palette's name.
    // The name becomes "three greys": the file's name without folder or suffix.
    QVERIFY(WriteFile(unnamed, "GIMP Palette\n0 0 0\n128 128 128 grey\n255 255 255\n"));
    ui.dialogs.openAnswers = {unnamed};
    QVERIFY(ui.panel.ImportPalette());
    QCOMPARE(Last(ui.changed).m_palette, std::string("three greys"));

    // A damaged file: the line it failed on, and nothing changes.
    const QString damaged = dir.filePath(QStringLiteral("damaged.ggr"));
    QByteArray broken(kSunriseGradient);
    // Cuts a segment short by dropping five of the seven fields matched, so its line no longer
    // holds a full segment.
    broken.replace("1.0 1.0 1.0 0.8 1.0 1 0", "1.0 1.0");
    QVERIFY(WriteFile(damaged, broken));
    // Taken after the second import, so the failed one must leave "three greys" in place and not
    // fall back to an earlier palette.
    const ParameterSet before = ui.panel.Values();
    const qsizetype changes = ui.changed.count();
    ui.dialogs.openAnswers = {damaged};
    QVERIFY(!ui.panel.ImportPalette());
    QCOMPARE(ui.dialogs.warnings.size(), 1);
    // Just the beginning is compared: the file and the line number are fixed, the wording of the
    // reason is not.
    QVERIFY2(ui.dialogs.warnings[0].startsWith(
                 QStringLiteral("Could not import the palette \"%1\": line 5: ").arg(damaged)),
             qPrintable(ui.dialogs.warnings[0]));
    QCOMPARE(ui.changed.count(), changes);
    QVERIFY(ui.panel.Values() == before);
    // Cancelled: nothing asked, nothing changed.
    QVERIFY(!ui.panel.ImportPalette());
    QCOMPARE(ui.changed.count(), changes);
  }

  void exposureVibrancyBackgroundAndSmoothing() {
    Panel ui;
    auto* exposure = ui.panel.findChild<QComboBox*>(QStringLiteral("exposure"));
    QCOMPARE(exposure->currentData().toString(), QStringLiteral("auto"));
    // The entry is looked up by its data, the value the document stores, so the test doesn't
    // depend on the text shown in the box.
    exposure->setCurrentIndex(exposure->findData(QStringLiteral("equalize")));
    QCOMPARE(ui.changed.count(), 1);
    QCOMPARE(Last(ui.changed).m_exposure, std::string("equalize"));

    auto* vibrancySlider = ui.panel.findChild<QSlider*>(QStringLiteral("vibrancySlider"));
    // The slider counts in hundredths: a vibrancy of 0.7 is 70, and moving it to 25 gives 0.25.
    QCOMPARE(vibrancySlider->value(), 70);
    vibrancySlider->setValue(25);
    QCOMPARE(Last(ui.changed).m_vibrancy, 0.25);
    // The panel isn't shown new parameters in between, so it must carry the earlier exposure along
    // in its own values.
    QCOMPARE(Last(ui.changed).m_exposure, std::string("equalize"));

    auto* smoothing = ui.panel.findChild<QDoubleSpinBox*>(QStringLiteral("smoothing"));
    QLineEdit* text = smoothing->findChild<QLineEdit*>();
    text->selectAll();
    QTest::keyClicks(text, QStringLiteral("4.5"));
    // Counted after the typing, so it doesn't matter here whether single keys signal; Return must
    // then add exactly one.
    const qsizetype typed = ui.changed.count();
    QTest::keyClick(text, Qt::Key_Return);
    QCOMPARE(ui.changed.count(), typed + 1);
    QCOMPARE(Last(ui.changed).m_smoothing, 4.5);
    // This slider counts in tenths, so 4.5 is 45. It has to follow what was typed in the box.
    QCOMPARE(ui.panel.findChild<QSlider*>(QStringLiteral("smoothingSlider"))->value(), 45);

    auto* background = ui.panel.findChild<QPushButton*>(QStringLiteral("background"));
    QCOMPARE(background->text(), QStringLiteral("#302010"));
    ui.dialogs.colourAnswers = {QColor(0xAA, 0xBB, 0xCC)};
    background->click();
    QCOMPARE(ui.dialogs.colourRequests.last().start, QColor(0x30, 0x20, 0x10));
    // 0xAA, 0xBB, 0xCC as red, green, blue becomes 0xCCBBAA, while the button writes red first, as
    // #AABBCC.
    QCOMPARE(Last(ui.changed).m_background, Colorref{0xCCBBAA});
    QCOMPARE(background->text(), QStringLiteral("#AABBCC"));
    QCOMPARE(Last(ui.changed).m_vibrancy, 0.25);
    // Gamma was never touched; a third has no short decimal form, so a value rounded for display
    // and read back would show here.
    QCOMPARE(Last(ui.changed).m_gamma, 1.0 / 3.0);
  }

  // One row for each case: a density mode uses both the palette and the look controls, a classic
  // gradient mode just the palette, and a classic simple mode neither.
  void thePlotModeDecidesWhatIsInUse_data() {
    QTest::addColumn<QString>("mode");
    QTest::addColumn<bool>("palette");
    QTest::addColumn<bool>("look");
    QTest::newRow("density") << QString::fromLatin1(kPlotDensityGradient.data()) << true << true;
    QTest::newRow("classic gradient")
        << QString::fromLatin1(kPlotBlendGradient.data()) << true << false;
    QTest::newRow("classic simple")
        << QString::fromLatin1(kPlotOverwriteSimple.data()) << false << false;
  }
  // Runs once for each row above, with a new Panel each time, so the signal count starts at zero.
  void thePlotModeDecidesWhatIsInUse() {
    QFETCH(QString, mode);
    QFETCH(bool, palette);
    QFETCH(bool, look);
    Panel ui;
    ParameterSet p = Shown();
    p.m_plotMode = mode.toStdString();
    ui.panel.ShowParameters(p);
    QCOMPARE(ui.list->isEnabled(), palette);
    QCOMPARE(ui.editor->isEnabled(), palette);
    QCOMPARE(ui.panel.findChild<QComboBox*>(QStringLiteral("exposure"))->isEnabled(), look);
    QCOMPARE(ui.panel.findChild<QPushButton*>(QStringLiteral("background"))->isEnabled(), look);
    // The stop buttons go with the editor: a greyed one changes nothing.
    for (const char* name : {"addStop", "importPalette"}) {
      auto* button = ui.panel.findChild<QPushButton*>(QString::fromLatin1(name));
      QVERIFY(button != nullptr);
      QVERIFY2(button->isEnabled() == palette, name);
    }
    auto* add = ui.panel.findChild<QPushButton*>(QStringLiteral("addStop"));
    // Counted after the mode is shown. "Classic" edits as four stops, so the click leads to five
    // where the palette is in use and leaves four where it isn't.
    const std::size_t stops = ui.editor->Stops().size();
    // Sent as a mouse event, as a user's click would arrive, so a disabled button gets the chance
    // to ignore it.
    QTest::mouseClick(add, Qt::LeftButton);
    QCOMPARE(ui.changed.count(), palette ? 1 : 0);
    QCOMPARE(ui.editor->Stops().size(), palette ? stops + 1 : stops);
  }
};

// Provides the main function with a QApplication, which the widgets need before the first of them
// is built.
QTEST_MAIN(PalettePanelTest)
#include "palettepanel_test.moc"
