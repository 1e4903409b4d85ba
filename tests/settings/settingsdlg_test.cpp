// The settings dialog driven through its real widgets: range checks and the
// first-failure rule, the formula selector, the plot-mode list, the number
// display, the colour swatches, and the program's set-parameters command
// running the real dialog.
#include <QApplication>
#include <QColorDialog>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <bit>
#include <clocale>
#include <cmath>
#include <functional>
#include <memory>

#include "app/cmainframe.h"
#include "app/cplivetapp.h"
#include "app/examples.h"
#include "document/cplivetdoc.h"
#include "document/parameterhistory.h"
#include "engine/formula.h"
#include "framework/commandids.h"
#include "framework/dataexchange.h"
#include "settings/csettingsdlg.h"
#include "settings/settingsrunner.h"
#include "tests/support/fakedialogs.h"
#include "view/cplivetcontroller.h"
#include "view/cplivetview.h"

using Id = CSettingsDlg::ControlId;

namespace {

// Holds the text of each validation message in the order it was raised. The hook that init()
// installs appends to it, so a refused OK shows up here as one entry. init() empties it before
// each test function or data row. A test that presses OK in several rounds clears it in between,
// so that it compares the messages of one round.
QStringList g_messages;

// Copies the fields the dialog shows, from the five formula parameters to the formula name, and
// none of the density or tone fields. Open() calls it before show(), and the tests then find these
// values in the widgets. A field added to the dialog has to be added here too, or Open() would
// show the dialog's own default instead of the value from the parameter set.
void LoadDialog(CSettingsDlg& d, const ParameterSet& p) {
  d.m_a = p.m_a;
  d.m_b = p.m_b;
  d.m_c = p.m_c;
  d.m_d = p.m_d;
  d.m_e = p.m_e;
  d.m_rotation = p.m_rotation;
  d.m_initialX = p.m_initialX;
  d.m_initialY = p.m_initialY;
  d.m_iterations = p.m_iterations;
  d.m_top = p.m_top;
  d.m_left = p.m_left;
  d.m_bottom = p.m_bottom;
  d.m_right = p.m_right;
  d.m_color1 = p.m_color1;
  d.m_color2 = p.m_color2;
  d.m_color3 = p.m_color3;
  d.m_color4 = p.m_color4;
  d.m_plotMode = p.m_plotMode;
  d.m_width = p.m_width;
  d.m_height = p.m_height;
  d.m_formula = p.m_formula;
}

// Shows a dialog loaded from `p`, without a modal loop.
std::unique_ptr<CSettingsDlg> Open(const ParameterSet& p) {
  auto dlg = std::make_unique<CSettingsDlg>();
  LoadDialog(*dlg, p);
  dlg->show();
  dlg->activateWindow();
  // Focus checks and key clicks go through QApplication::focusWidget(), which is null while no
  // window of the program is active. The wait lets the window system activate the dialog first. A
  // timeout gives just a warning, because a test that doesn't depend on focus can still pass.
  if (!QTest::qWaitForWindowActive(dlg.get()))
    qWarning("the settings dialog did not become active");
  return dlg;
}

// With the default formula, D and E are greyed out: their messages carry an extra note and they
// can't take the focus. Varkell's Formula enables A to E, so one set of expectations fits all the
// fields. The other values stay at the defaults of ParameterSet.
ParameterSet AllEnabled() {
  ParameterSet p;
  p.m_formula = "Varkell's Formula";  // reads A to E
  return p;
}

// The cast gives null for an id whose control is not a line edit, and the callers use the result
// unchecked. Pass ids from kIdEditA to kIdEditHeight.
QLineEdit* EditOf(const CSettingsDlg& d, int id) {
  return qobject_cast<QLineEdit*>(d.GetDlgItem(id));
}

// Press and release are delivered before the call returns, so a test can check the dialog's result
// or members on the next line.
void Click(const CSettingsDlg& d, int id) { QTest::mouseClick(d.GetDlgItem(id), Qt::LeftButton); }

// Reads the dialog's member and not the text in the edit, so a match shows that OK carried the
// text over into the member. Counts and sizes convert to double exactly, which lets rangeChecks()
// use one value column for both kinds of field. An id outside the list gives 0.
double ValueOf(const CSettingsDlg& d, int id) {
  switch (id) {
    case Id::kIdEditA:
      return d.m_a;
    case Id::kIdEditB:
      return d.m_b;
    case Id::kIdEditC:
      return d.m_c;
    case Id::kIdEditD:
      return d.m_d;
    case Id::kIdEditE:
      return d.m_e;
    case Id::kIdEditRotation:
      return d.m_rotation;
    case Id::kIdEditInitialX:
      return d.m_initialX;
    case Id::kIdEditInitialY:
      return d.m_initialY;
    case Id::kIdEditIterations:
      return d.m_iterations;
    case Id::kIdEditTop:
      return d.m_top;
    case Id::kIdEditLeft:
      return d.m_left;
    case Id::kIdEditBottom:
      return d.m_bottom;
    case Id::kIdEditRight:
      return d.m_right;
    case Id::kIdEditWidth:
      return d.m_width;
    case Id::kIdEditHeight:
      return d.m_height;
    default:
      return 0.0;
  }
}

// Reads the enabled state from the widgets, in the order A, B, C, D, E. It counts up from
// kIdEditA, so the ids of these five edits must stay consecutive and in this order.
std::array<bool, 5> EnabledPattern(const CSettingsDlg& d) {
  std::array<bool, 5> on{};
  for (int i = 0; i < 5; ++i)
    on[static_cast<std::size_t>(i)] = d.GetDlgItem(Id::kIdEditA + i)->isEnabled();
  return on;
}

// The name as the label shows it. This can differ from m_formula: for a stored name that matches
// no formula, the label shows Hopalong Formula 1 while the member keeps the stored text.
QString FormulaText(const CSettingsDlg& d) {
  return qobject_cast<QLabel*>(d.GetDlgItem(Id::kIdFormulaName))->text();
}

// Renders the whole dialog and takes the pixel in the middle of the swatch, so it tests what is
// painted and not the colour member. The rectangles are in dialog coordinates and are used
// directly as image coordinates, which assumes a device pixel ratio of 1.
QColor SwatchPixel(CSettingsDlg& d, int swatch) {
  const QImage image = d.grab().toImage();
  return image.pixelColor(d.m_swatchRects[static_cast<std::size_t>(swatch)].center());
}

// Runs `act` on the settings dialog once its modal loop is running. If the
// dialog is still open five seconds later it is rejected, so that no test
// can hang on it.
class ModalAnswer {
 public:
  // Create it before the call that opens the dialog, because that call blocks until the dialog
  // closes. The zero timer can't fire before an event loop runs, which is then the dialog's own
  // modal loop. Both timers end with this object, so it has to live until the modal call returns.
  explicit ModalAnswer(std::function<void(CSettingsDlg&)> act) : m_act(std::move(act)) {
    // m_guard is the timer's context object: when it is destroyed, a pending shot is dropped, so
    // the lambda can't run with a dangling `this`.
    QTimer::singleShot(0, &m_guard, [this] { Try(20); });
    m_watchdog.setSingleShot(true);
    QObject::connect(&m_watchdog, &QTimer::timeout, [this] {
      // Looks for whichever modal widget is on top, so a dialog opened over the settings dialog is
      // rejected as well. m_timedOut is set first and makes Answered() false even when the action
      // did run, for example when it pressed OK, was refused and left the dialog open.
      if (QWidget* w = QApplication::activeModalWidget()) {
        m_timedOut = true;
        qobject_cast<QDialog*>(w)->reject();
      }
    });
    m_watchdog.start(5000);
  }
  // True when the dialog appeared, the action was started and the watchdog did not have to step
  // in. Tests check it beside the dialog's result, since a rejected dialog alone could also come
  // from the watchdog.
  bool Answered() const { return m_answered && !m_timedOut; }

 private:
  // Polls for the dialog, because it may not be the active modal widget yet when the first timer
  // fires. Starting from 20 it looks up to 21 times, 10 ms apart, so for about 200 ms. Once the
  // dialog is found no further timer is started, so the action runs at most once.
  void Try(int triesLeft) {
    if (auto* dlg = qobject_cast<CSettingsDlg*>(QApplication::activeModalWidget())) {
      m_answered = true;
      m_act(*dlg);
      return;
    }
    if (triesLeft > 0) QTimer::singleShot(10, &m_guard, [this, triesLeft] { Try(triesLeft - 1); });
  }

  std::function<void(CSettingsDlg&)> m_act;
  QObject m_guard;
  QTimer m_watchdog;
  bool m_answered = false;
  bool m_timedOut = false;
};

// Kept at namespace scope so that they outlive each Program that hands them to its CPlivetApp. As
// with main's arguments, the array ends in a null pointer that the count of 1 leaves out.
int g_argc = 1;
char g_arg0[] = "plivet_settingsdlg_tests";
char* g_argv[] = {g_arg0, nullptr};

// The program with its real settings dialog; file dialogs and messages are
// scripted.
class Program {
 public:
  // The scripted dialogs are set before InitInstance() so that they are already in place during
  // startup. The argument list holds just the program name, so no file is named to open and the
  // document starts with the default parameters, which setParametersCommand() relies on. Check
  // Started() before calling Doc() or View(), which dereference what the application returns.
  Program() : m_app(g_argc, g_argv) {
    m_app.SetDialogs(std::make_shared<FakeDialogs>());
    m_started = m_app.InitInstance({QStringLiteral("plivet")});
  }
  bool Started() const { return m_started; }
  CPlivetDoc& Doc() { return *m_app.Document(); }
  CPlivetView& View() { return *m_app.View(); }
  // Actions "Set parameters", as the menu runs it.
  bool SetParameters() { return m_app.Frame()->Router().Execute(ID_SET_PARAMETERS); }

 private:
  CPlivetApp m_app;
  bool m_started = false;
};

// Gives the pixels a pattern that a cleared or redrawn buffer would not match. The mask keeps the
// 24 colour bits: pixel 0 gets 0 and pixel 1 gets 0x3779B1. The multiplier is odd, so the values
// don't repeat within the first 16,777,216 pixels, and a default picture has 480,000. A moved or
// partly overwritten picture therefore differs too.
void FillMarker(CPlivetDoc& doc) {
  for (std::size_t i = 0; i < doc.m_pixels.size(); ++i)
    doc.m_pixels[i] = static_cast<Colorref>(i * 2654435761u) & 0xFFFFFF;
}

// QCOMPARE treats doubles that are nearly equal as equal, and == does not tell -0.0 from 0.0.
// Comparing the bits catches a lost last digit as well as a lost sign.
bool SameBits(double a, double b) {
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

}  // namespace

// Qt Test runs the private slots as test functions. A slot whose name ends in _data fills the
// table for the slot of the same name, which then runs once per row and reads its columns with
// QFETCH. Most tests open a fresh dialog with Open(), act on its widgets and compare members and
// messages; those that need the modal path put a ModalAnswer around RunSettingsDialog() or the
// menu command. A failing QCOMPARE or QVERIFY returns from the slot at once.
class TestSettingsDlg : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    g_messages.clear();
    SetValidationMessageHook([](QWidget*, const QString& m) { g_messages << m; });
  }
  // Runs after each test function or data row, also after a failed one, so a hook never stays
  // installed beyond its test.
  void cleanup() { SetValidationMessageHook({}); }

  void layoutTextsAndOrder() {
    auto dlg = Open(AllEnabled());
    QCOMPARE(dlg->windowTitle(), QStringLiteral("Settings"));
    QCOMPARE(dlg->minimumSize(), dlg->maximumSize());  // not resizable
    QStringList labels;
    for (const QLabel* label : dlg->findChildren<QLabel*>()) labels << label->text();
    for (const char* text :
         {"A--->", "B--->", "C--->", "D--->", "E--->", "Rotation-->", "Initial X-->",
          "Initial Y-->", "Iterations-->", "Top--->", "Left--->", "Bottom--->", "Right--->",
          "Pixels wide--->", "Pixels high--->", "Pixel Plot Mode", "Formula to Use--->"}) {
      QVERIFY2(labels.contains(QString::fromLatin1(text)), text);
    }
    // The ids of the colour buttons are two apart, so button i is kIdColor1 + 2 * i. The swatch
    // frames follow the same step in colourPick().
    for (int i = 0; i < 4; ++i) {
      const auto* button = qobject_cast<QPushButton*>(dlg->GetDlgItem(Id::kIdColor1 + 2 * i));
      QCOMPARE(button->text(), QStringLiteral("Color %1--->").arg(i + 1));
    }
    const auto* list = qobject_cast<QComboBox*>(dlg->GetDlgItem(Id::kIdPlotMode));
    QVERIFY(!list->isEditable());
    QCOMPARE(list->count(), 6);
    for (int i = 0; i < 6; ++i)
      QCOMPARE(list->itemText(i).toStdString(), std::string(kAllPlotModes[i]));

    // The formula name: black on light blue (COLORREF 0x00FFC0C0).
    auto* name = qobject_cast<QLabel*>(dlg->GetDlgItem(Id::kIdFormulaName));
    const QImage shot = name->grab().toImage();
    // A COLORREF holds red in its low byte and blue in its third, so 0x00FFC0C0 is red 192, green
    // 192, blue 255. The sample is taken near the left edge at half height, to hit the background
    // of the label.
    QCOMPARE(shot.pixelColor(6, name->height() / 2), QColor(192, 192, 255));
    QCOMPARE(name->palette().color(QPalette::WindowText), QColor(Qt::black));

    // OK has the focus and is the default button; Tab walks the template's
    // order.
    QCOMPARE(QApplication::focusWidget(), dlg->GetDlgItem(Id::kIdOk));
    QVERIFY(qobject_cast<QPushButton*>(dlg->GetDlgItem(Id::kIdOk))->isDefault());
    // The walk starts with the focus on OK, so the first Tab wraps round to Cancel. Then come the
    // 15 edits, whose ids are consecutive, the four colours, the plot mode, Change Formula, and OK
    // again: 23 presses in all. Tab skips disabled widgets, so the dialog has to be opened with D
    // and E enabled.
    std::vector<int> order = {Id::kIdCancel};
    for (int id = Id::kIdEditA; id <= Id::kIdEditHeight; ++id) order.push_back(id);
    for (int id : {Id::kIdColor1, Id::kIdColor2, Id::kIdColor3, Id::kIdColor4, Id::kIdPlotMode,
                   Id::kIdChangeFormula, Id::kIdOk}) {
      order.push_back(id);
    }
    for (int id : order) {
      // The key goes to whichever widget has the focus now, so each step starts from the result of
      // the one before. The first wrong stop ends the test.
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      QCOMPARE(QApplication::focusWidget(), dlg->GetDlgItem(id));
    }
  }

  void rangeChecks_data() {
    QTest::addColumn<int>("id");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("message");  // empty: accepted
    QTest::addColumn<double>("value");
    const QString number = QStringLiteral("Please enter a number.");
    const QString integer = QStringLiteral("Please enter an integer.");
    const QString doubleRange = QStringLiteral("Please enter a number between -1000 and 1000.");
    const struct {
      int id;
      const char* name;
    } doubles[] = {{Id::kIdEditA, "A"},
                   {Id::kIdEditB, "B"},
                   {Id::kIdEditC, "C"},
                   {Id::kIdEditD, "D"},
                   {Id::kIdEditE, "E"},
                   {Id::kIdEditRotation, "rotation"},
                   {Id::kIdEditInitialX, "initial x"},
                   {Id::kIdEditInitialY, "initial y"},
                   {Id::kIdEditTop, "top"},
                   {Id::kIdEditLeft, "left"},
                   {Id::kIdEditBottom, "bottom"},
                   {Id::kIdEditRight, "right"}};
    for (const auto& f : doubles) {
      // Both limits belong to the range: -1000 and 1000 pass, while values beyond them by
      // 0.0000001 are refused. The two failure kinds have different messages: text that can't be
      // read as a number is reported as such, and a number outside the limits gets the range
      // message.
      QTest::addRow("%s -1000 accepted", f.name) << f.id << "-1000" << QString() << -1000.0;
      QTest::addRow("%s 1000 accepted", f.name) << f.id << "1000" << QString() << 1000.0;
      QTest::addRow("%s just over 1000", f.name) << f.id << "1000.0000001" << doubleRange << 0.0;
      QTest::addRow("%s just under -1000", f.name) << f.id << "-1000.0000001" << doubleRange << 0.0;
      QTest::addRow("%s empty", f.name) << f.id << "" << number << 0.0;
      QTest::addRow("%s not a number", f.name) << f.id << "abc" << number << 0.0;
    }
    QTest::newRow("A trailing junk") << int(Id::kIdEditA) << "1.5x" << number << 0.0;
    QTest::newRow("A decimal comma") << int(Id::kIdEditA) << "0,5" << number << 0.0;
    // "nan" reads as a number but lies in no range, so it gets the range message. The next row is
    // similar: 1e400 is well-formed but too large for a double, and it must not be reported as
    // text that is no number.
    QTest::newRow("A nan is out of range") << int(Id::kIdEditA) << "nan" << doubleRange << 0.0;
    QTest::newRow("A beyond double range") << int(Id::kIdEditA) << "1e400" << doubleRange << 0.0;
    QTest::newRow("rotation surrounded by spaces")
        << int(Id::kIdEditRotation) << "  12.5 " << QString() << 12.5;
    QTest::newRow("top in exponent form") << int(Id::kIdEditTop) << "1e2" << QString() << 100.0;

    const QString iterRange = QStringLiteral("Please enter an integer between 100 and 10000000.");
    const int iter = Id::kIdEditIterations;
    QTest::newRow("iterations 100 accepted") << iter << "100" << QString() << 100.0;
    QTest::newRow("iterations 99") << iter << "99" << iterRange << 0.0;
    QTest::newRow("iterations 0") << iter << "0" << iterRange << 0.0;
    QTest::newRow("iterations 10000000 accepted") << iter << "10000000" << QString() << 10000000.0;
    QTest::newRow("iterations 10000001") << iter << "10000001" << iterRange << 0.0;
    QTest::newRow("iterations -1") << iter << "-1" << iterRange << 0.0;
    QTest::newRow("iterations 2147483647") << iter << "2147483647" << iterRange << 0.0;
    // The text is a valid integer that doesn't fit in 32 bits. It has to give the range message,
    // neither wrapping round to some accepted value nor being reported as no integer.
    QTest::newRow("iterations beyond int range") << iter << "99999999999" << iterRange << 0.0;
    // Integers are judged by how they are written, not by their value: "1e3", "500.0" and "10,000"
    // all stand for whole numbers but are refused as no integer. A leading plus sign is accepted.
    QTest::newRow("iterations exponent") << iter << "1e3" << integer << 0.0;
    QTest::newRow("iterations fraction") << iter << "500.0" << integer << 0.0;
    QTest::newRow("iterations grouped") << iter << "10,000" << integer << 0.0;
    QTest::newRow("iterations empty") << iter << "" << integer << 0.0;
    QTest::newRow("iterations with plus sign") << iter << "+200" << QString() << 200.0;

    const QString sizeRange = QStringLiteral("Please enter an integer between 100 and 2000.");
    for (const auto& [id, name] :
         {std::pair{int(Id::kIdEditWidth), "width"}, std::pair{int(Id::kIdEditHeight), "height"}}) {
      QTest::addRow("%s 100 accepted", name) << id << "100" << QString() << 100.0;
      QTest::addRow("%s 2000 accepted", name) << id << "2000" << QString() << 2000.0;
      QTest::addRow("%s 99", name) << id << "99" << sizeRange << 0.0;
      QTest::addRow("%s 1", name) << id << "1" << sizeRange << 0.0;
      QTest::addRow("%s 2001", name) << id << "2001" << sizeRange << 0.0;
      // A document can be this wide: the packaging tests save a .hop file with width 16384 through
      // plivet-render. The dialog's own limit is 2000, so it refuses the size all the same.
      QTest::addRow("%s 16384", name) << id << "16384" << sizeRange << 0.0;
      QTest::addRow("%s not a number", name) << id << "wide" << integer << 0.0;
      QTest::addRow("%s empty", name) << id << "" << integer << 0.0;
    }
  }

  // Types one text into one edit and presses OK. An accepted text closes the dialog and reaches
  // the member. A refused one gives exactly one message and leaves the dialog open with the field
  // focused and its text selected, so that the next key typed replaces it.
  void rangeChecks() {
    QFETCH(int, id);
    QFETCH(QString, text);
    QFETCH(QString, message);
    QFETCH(double, value);
    auto dlg = Open(AllEnabled());
    QLineEdit* edit = EditOf(*dlg, id);
    edit->setText(text);
    Click(*dlg, Id::kIdOk);
    if (message.isEmpty()) {
      QCOMPARE(g_messages, QStringList());
      QVERIFY(!dlg->isVisible());
      QCOMPARE(dlg->result(), int(QDialog::Accepted));
      QCOMPARE(ValueOf(*dlg, id), value);
      return;
    }
    QCOMPARE(g_messages, QStringList{message});
    QVERIFY(dlg->isVisible());
    // A QDialog's result starts as Rejected and changes when the dialog finishes. Together with
    // the visible dialog this shows that OK did not close it.
    QCOMPARE(dlg->result(), int(QDialog::Rejected));
    QCOMPARE(QApplication::focusWidget(), edit);
    QCOMPARE(edit->text(), text);  // left as typed
    QCOMPARE(edit->selectedText(), text);
  }

  // Three fields are wrong at once, but one press of OK reports one of them: the exchange stops at
  // A and doesn't go on to B or the width. After A is corrected, B is reported while the width of
  // 5 is still waiting.
  void stopsAtFirstFailure() {
    auto dlg = Open(AllEnabled());
    EditOf(*dlg, Id::kIdEditA)->setText("1001");
    EditOf(*dlg, Id::kIdEditB)->setText("not a number");
    EditOf(*dlg, Id::kIdEditWidth)->setText("5");
    Click(*dlg, Id::kIdOk);
    QCOMPARE(g_messages, QStringList{"Please enter a number between -1000 and 1000."});
    QCOMPARE(QApplication::focusWidget(), EditOf(*dlg, Id::kIdEditA));
    QVERIFY(dlg->isVisible());

    // Fixing A moves the report on to B, and only to B.
    g_messages.clear();
    EditOf(*dlg, Id::kIdEditA)->setText("1");
    Click(*dlg, Id::kIdOk);
    QCOMPARE(g_messages, QStringList{"Please enter a number."});
    QCOMPARE(QApplication::focusWidget(), EditOf(*dlg, Id::kIdEditB));
  }

  // Each value is within -1000 to 1000, but left at 5 and right at -5 are the wrong way round. OK
  // accepts them, because the exchange checks each field alone and doesn't compare opposite edges.
  void crossFieldOrderNotChecked() {
    auto dlg = Open(AllEnabled());
    EditOf(*dlg, Id::kIdEditTop)->setText("-5");
    EditOf(*dlg, Id::kIdEditBottom)->setText("5");
    EditOf(*dlg, Id::kIdEditLeft)->setText("5");
    EditOf(*dlg, Id::kIdEditRight)->setText("-5");
    Click(*dlg, Id::kIdOk);
    QCOMPARE(g_messages, QStringList());
    QCOMPARE(dlg->result(), int(QDialog::Accepted));
    QCOMPARE(dlg->m_top, -5.0);
    QCOMPARE(dlg->m_right, -5.0);
  }

  // A field greyed out for the formula is still checked on OK: a stored
  // value out of range, or text that is no number, blocks OK with the
  // range message, which then names the field and how to reach it.
  void disabledFieldIsChecked_data() {
    QTest::addColumn<int>("field");
    QTest::addColumn<double>("stored");
    QTest::addColumn<QString>("text");  // typed over the stored value; empty: none
    QTest::addColumn<QString>("message");
    const QString range = QStringLiteral("Please enter a number between -1000 and 1000.");
    const QString number = QStringLiteral("Please enter a number.");
    QTest::newRow("D = 5000") << int(Id::kIdEditD) << 5000.0 << QString() << range;
    QTest::newRow("E = -1e9") << int(Id::kIdEditE) << -1e9 << QString() << range;
    QTest::newRow("E = nan") << int(Id::kIdEditE) << std::nan("") << QString() << range;
    QTest::newRow("D not a number") << int(Id::kIdEditD) << 0.5 << "abc" << number;
    QTest::newRow("E = 1000 accepted") << int(Id::kIdEditE) << 1000.0 << QString() << QString();
  }
  // The row's value goes into D or E and stays there through the greyed-out edit. The expected
  // message is the usual one with a note added that names the field and the current formula; arg()
  // fills both %1 places with the field's letter. A value within the range passes OK even though
  // the field is disabled.
  void disabledFieldIsChecked() {
    QFETCH(int, field);
    QFETCH(double, stored);
    QFETCH(QString, text);
    QFETCH(QString, message);
    ParameterSet p;  // "Hopalong Formula 1": D and E disabled
    (field == Id::kIdEditD ? p.m_d : p.m_e) = stored;
    auto dlg = Open(p);
    QLineEdit* edit = EditOf(*dlg, field);
    QVERIFY(!edit->isEnabled());
    if (!text.isEmpty()) edit->setText(text);
    Click(*dlg, Id::kIdOk);
    if (message.isEmpty()) {
      QCOMPARE(g_messages, QStringList());
      QCOMPARE(dlg->result(), int(QDialog::Accepted));
      QCOMPARE(field == Id::kIdEditD ? dlg->m_d : dlg->m_e, stored);
      return;
    }
    const QString name = field == Id::kIdEditD ? QStringLiteral("D") : QStringLiteral("E");
    QCOMPARE(g_messages,
             QStringList{message + QStringLiteral("\n\nThe field is %1, greyed out for Hopalong "
                                                  "Formula 1: Change Formula reaches a formula "
                                                  "that uses %1 and enables it.")
                                       .arg(name)});
    QVERIFY(dlg->isVisible());
    QCOMPARE(dlg->result(), int(QDialog::Rejected));
    // The next field's message has no note.
    g_messages.clear();
    edit->setText(QStringLiteral("1"));
    // The first field is now valid and rotation, which is enabled, is out of range. The plain
    // message shows that the note belongs to the greyed-out field and doesn't carry over to the
    // next failure.
    EditOf(*dlg, Id::kIdEditRotation)->setText(QStringLiteral("2000"));
    Click(*dlg, Id::kIdOk);
    QCOMPARE(g_messages,
             QStringList{QStringLiteral("Please enter a number between -1000 and 1000.")});
  }

  // Enabled again by the selector, the same value is checked once more.
  void reenabledFieldIsChecked() {
    ParameterSet p;
    p.m_d = 5000.0;
    auto dlg = Open(p);
    Click(*dlg, Id::kIdChangeFormula);  // Hopalong Formula 2: D still off
    Click(*dlg, Id::kIdChangeFormula);  // Varkell's Formula: all five on
    QVERIFY(EditOf(*dlg, Id::kIdEditD)->isEnabled());
    Click(*dlg, Id::kIdOk);
    // The message comes without the greyed-out note, because D is enabled by now. The stored 5000
    // stayed in the edit through both presses of Change Formula.
    QCOMPARE(g_messages, QStringList{"Please enter a number between -1000 and 1000."});
    QVERIFY(dlg->isVisible());
  }

  void storedTopOutOfRange() {
    ParameterSet p;
    p.m_top = 1500.0;
    const ParameterSet before = p;
    QString shown;
    {
      // The block ends the life of this answer before the next dialog is opened, so its timers
      // can't act on that one. The text is copied out inside the action, since the dialog is gone
      // once RunSettingsDialog() returns.
      ModalAnswer answer([&](CSettingsDlg& d) {
        shown = EditOf(d, Id::kIdEditTop)->text();
        Click(d, Id::kIdOk);                  // refused
        // Return on the dialog presses its default button, OK, so this is a second full check and
        // adds a second message. The Cancel after it closes the dialog, which would otherwise stay
        // open until the watchdog rejects it.
        QTest::keyClick(&d, Qt::Key_Return);  // refused again
        if (d.isVisible()) Click(d, Id::kIdCancel);
      });
      QVERIFY(!RunSettingsDialog(nullptr, p));
      QVERIFY(answer.Answered());
    }
    QCOMPARE(shown, QStringLiteral("1500"));
    QCOMPARE(g_messages.size(), 2);
    QCOMPARE(g_messages.front(), QStringLiteral("Please enter a number between -1000 and 1000."));
    QVERIFY(p == before);

    // Brought within range, OK goes through.
    g_messages.clear();
    {
      ModalAnswer answer([&](CSettingsDlg& d) {
        EditOf(d, Id::kIdEditTop)->setText("1000");
        Click(d, Id::kIdOk);
      });
      // p still holds 1500, because the cancelled run left it unchanged. This run returns true and
      // writes the corrected 1000 back into p.
      QVERIFY(RunSettingsDialog(nullptr, p));
      QVERIFY(answer.Answered());
    }
    QCOMPARE(g_messages, QStringList());
    QCOMPARE(p.m_top, 1000.0);
  }

  // A long value shows from its first character, as a classic edit control
  // shows it: the sign and the integer part, not the last digits.
  void everyEditOpensAtItsFirstCharacter() {
    ParameterSet p = AllEnabled();
    p.m_b = -1.2368637855303566;
    p.m_top = 101.88114404678345;
    p.m_iterations = 2000000;
    auto dlg = Open(p);
    QCOMPARE(EditOf(*dlg, Id::kIdEditB)->text(), QStringLiteral("-1.2368637855303566"));
    for (int id = Id::kIdEditA; id <= Id::kIdEditHeight; ++id) {
      QLineEdit* edit = EditOf(*dlg, id);
      // A line edit scrolls to keep its cursor in view, and setText() leaves the cursor at the
      // end. A long value therefore shows its beginning only if the cursor has been moved back to
      // position 0.
      QVERIFY2(edit->cursorPosition() == 0, qPrintable(QString::number(id)));
    }
  }

  // Every example of File "Examples" passes the dialog's OK as it opens,
  // and OK leaves it bit for bit as it was.
  void everyExamplePassesOk() {
    const std::vector<ExampleEntry> examples = ListExamples();
    // Without a lower limit an empty list would skip the loop and the test would pass without
    // checking anything.
    QVERIFY(examples.size() >= 24);
    for (const ExampleEntry& entry : examples) {
      ParameterSet p;
      QString error;
      QVERIFY2(LoadExample(entry, p, error), qPrintable(error));
      const ParameterSet before = p;
      g_messages.clear();
      {
        // Each example gets an answer of its own, because one answer handles one dialog. If OK is
        // refused, Cancel makes RunSettingsDialog() return false, and the failure then names the
        // example and the messages it caused.
        ModalAnswer answer([&](CSettingsDlg& d) {
          Click(d, Id::kIdOk);
          if (d.isVisible()) Click(d, Id::kIdCancel);
        });
        QVERIFY2(RunSettingsDialog(nullptr, p),
                 qPrintable(entry.name + ": " + g_messages.join(' ')));
        QVERIFY(answer.Answered());
      }
      // OK reads the numbers back from the text in the edits, so equal bits mean that the text
      // form loses nothing, down to the last digit and the sign of zero.
      QVERIFY2(SameParameterBits(p, before), qPrintable(entry.name));
    }
  }

  // A document that holds more than the dialog's ranges (from a file or
  // plivet-render) is refused on OK, field by field, and kept on Cancel.
  void storedCountOrSizeOutOfRange_data() {
    QTest::addColumn<int>("field");
    QTest::addColumn<int>("stored");
    QTest::addColumn<QString>("message");
    const QString iterations = QStringLiteral("Please enter an integer between 100 and 10000000.");
    const QString side = QStringLiteral("Please enter an integer between 100 and 2000.");
    // The values lie outside the dialog's limits but fit the document. 10,000,001 and 2001 are one
    // above the limit, so an error of one in the check would show.
    QTest::newRow("iterations 20,000,000") << int(Id::kIdEditIterations) << 20000000 << iterations;
    QTest::newRow("iterations 10,000,001") << int(Id::kIdEditIterations) << 10000001 << iterations;
    QTest::newRow("width 4096") << int(Id::kIdEditWidth) << 4096 << side;
    QTest::newRow("height 2001") << int(Id::kIdEditHeight) << 2001 << side;
  }
  void storedCountOrSizeOutOfRange() {
    QFETCH(int, field);
    QFETCH(int, stored);
    QFETCH(QString, message);
    ParameterSet p;
    (field == Id::kIdEditIterations ? p.m_iterations
     : field == Id::kIdEditWidth    ? p.m_width
                                    : p.m_height) = stored;
    const ParameterSet before = p;
    QString shown;
    bool focused = false;
    {
      ModalAnswer answer([&](CSettingsDlg& d) {
        shown = EditOf(d, field)->text();
        Click(d, Id::kIdOk);
        // Has to be read before the click on Cancel, which closes the dialog. It asks the dialog
        // for its own focus child, so the answer doesn't depend on the window being active.
        focused = d.isVisible() && d.focusWidget() == EditOf(d, field);
        if (d.isVisible()) Click(d, Id::kIdCancel);
      });
      QVERIFY(!RunSettingsDialog(nullptr, p));
      QVERIFY(answer.Answered());
    }
    QCOMPARE(shown, QString::number(stored));
    QCOMPARE(g_messages, QStringList{message});
    QVERIFY(focused);
    QVERIFY(p == before);
  }

  // The dialog is a parameter set: OK takes what it shows and leaves every
  // field it does not show (the density and tone fields) as it was.
  void okKeepsTheFieldsItDoesNotShow() {
    ParameterSet p;
    p.m_plotMode = std::string(kPlotDensitySimple);
    p.m_gamma = 1.0 / 3.0;
    p.m_orbits = 77;
    // Negative zero equals zero under ==, so only the comparison of bits at the end notices if its
    // sign is lost. One third serves the same purpose for a gamma that has passed through a
    // rounded text form.
    p.m_spread = -0.0;
    p.m_palette = "Mine";
    p.m_paletteStops = "0:#000000 1:#FF8000";
    p.m_exposure = "equalize";
    p.m_vibrancy = 0.25;
    p.m_background = 0x00102030;
    // Copied after the hidden fields are set and before the dialog runs. The one intended
    // difference is A, so a hidden field that OK resets to its default breaks the comparison.
    ParameterSet expected = p;
    expected.m_a = 0.5;
    ModalAnswer answer([&](CSettingsDlg& d) {
      EditOf(d, Id::kIdEditA)->setText("0.5");
      Click(d, Id::kIdOk);
    });
    QVERIFY(RunSettingsDialog(nullptr, p));
    QVERIFY(answer.Answered());
    QVERIFY(SameParameterBits(p, expected));
  }

  void escapeAndCloseRejectWithoutExchange_data() {
    QTest::addColumn<int>("how");
    QTest::newRow("Cancel") << 0;
    QTest::newRow("Esc") << 1;
    QTest::newRow("close button") << 2;
    QTest::newRow("Enter on a focused Cancel") << 3;
  }
  // The two edits reveal an exchange that should not happen: the junk in B would raise a message,
  // and the 2 in A would replace the default of 0.3 in m_a. Both are checked after the dialog has
  // closed.
  void escapeAndCloseRejectWithoutExchange() {
    QFETCH(int, how);
    auto dlg = Open(AllEnabled());
    EditOf(*dlg, Id::kIdEditA)->setText("2");
    EditOf(*dlg, Id::kIdEditB)->setText("junk");  // would be refused by an exchange
    if (how == 0) Click(*dlg, Id::kIdCancel);
    if (how == 1) QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    if (how == 2) dlg->close();
    if (how == 3) {
      // Return normally presses the default button, which is OK. A push button in a dialog becomes
      // the default while it has the focus, so here the same key has to press Cancel.
      dlg->GetDlgItem(Id::kIdCancel)->setFocus();
      QTest::keyClick(dlg->GetDlgItem(Id::kIdCancel), Qt::Key_Return);
    }
    QVERIFY(!dlg->isVisible());
    QCOMPARE(dlg->result(), int(QDialog::Rejected));
    QCOMPARE(g_messages, QStringList());
    QCOMPARE(dlg->m_a, 0.3);
  }

  // The key is sent to the edit and not to the button: the dialog passes it on to its default
  // button, and the text just typed is taken over.
  void enterPressesOk() {
    auto dlg = Open(AllEnabled());
    QLineEdit* a = EditOf(*dlg, Id::kIdEditA);
    a->setFocus();
    a->setText("0.25");
    QTest::keyClick(a, Qt::Key_Return);
    QCOMPARE(dlg->result(), int(QDialog::Accepted));
    QCOMPARE(dlg->m_a, 0.25);
  }

  void selectorPattern_data() {
    QTest::addColumn<int>("id");
    for (const FormulaRow& row : kFormulas)
      QTest::addRow("%d %s", row.id, std::string(row.label).c_str()) << row.id;
  }
  // Checks the state on opening and again after one press, so each formula is reached both from
  // its stored name and from its predecessor. Three Ply, formula 4, has D on and E off; one press
  // leads to formula 5, where both are off. From 18 the selector wraps round to 1.
  void selectorPattern() {
    QFETCH(int, id);
    // D, E enabled: formula 1, 2 and 5 disable D; only 3 and 6 enable E.
    const auto expected = [](int f) {
      return std::array<bool, 5>{true, true, true, f != 1 && f != 2 && f != 5, f == 3 || f == 6};
    };
    ParameterSet p;
    p.m_formula = std::string(FormulaLabel(id));
    auto dlg = Open(p);
    QCOMPARE(dlg->m_formulaId, id);
    QCOMPARE(FormulaText(*dlg).toStdString(), p.m_formula);
    QVERIFY(EnabledPattern(*dlg) == expected(id));
    QCOMPARE(dlg->m_formula, p.m_formula);

    Click(*dlg, Id::kIdChangeFormula);
    const int next = id == 18 ? 1 : id + 1;
    QCOMPARE(dlg->m_formulaId, next);
    QCOMPARE(dlg->m_formula, std::string(FormulaLabel(next)));
    QCOMPARE(FormulaText(*dlg).toStdString(), dlg->m_formula);
    QVERIFY(EnabledPattern(*dlg) == expected(next));
    // Nothing else is enabled or disabled.
    for (int other = Id::kIdEditRotation; other <= Id::kIdEditHeight; ++other)
      QVERIFY(dlg->GetDlgItem(other)->isEnabled());
    QVERIFY(dlg->GetDlgItem(Id::kIdPlotMode)->isEnabled());
  }

  // Starting at formula 4, the fourteenth press reaches 18, the fifteenth wraps to 1 and the
  // eighteenth is back at 4. The id, the stored name, the label and the enabled fields must all
  // return together.
  void eighteenPressesComeBack() {
    ParameterSet p;
    p.m_formula = "Three Ply";
    auto dlg = Open(p);
    const auto pattern = EnabledPattern(*dlg);
    for (int i = 0; i < 18; ++i) Click(*dlg, Id::kIdChangeFormula);
    QCOMPARE(dlg->m_formulaId, 4);
    QCOMPARE(dlg->m_formula, std::string("Three Ply"));
    QCOMPARE(FormulaText(*dlg), QStringLiteral("Three Ply"));
    QVERIFY(EnabledPattern(*dlg) == pattern);
  }

  // A stored name has to match a label exactly: a difference in case or a trailing space is enough
  // to leave it unmatched.
  void unmatchedFormulaName_data() {
    QTest::addColumn<QString>("name");
    QTest::newRow("lower-case label") << "three ply";
    QTest::newRow("unknown") << "Spiral Formula";
    QTest::newRow("trailing space") << "Tarnwell One ";
    QTest::newRow("empty") << "";
  }
  // An unmatched name gives formula id 0: the label falls back to Hopalong Formula 1, all five
  // parameters stay enabled and the stored name is kept. The first press goes from 0 to 1, so the
  // label looks the same as before, but now the name is replaced and D and E are greyed out.
  void unmatchedFormulaName() {
    QFETCH(QString, name);
    ParameterSet p;
    p.m_formula = name.toStdString();
    auto dlg = Open(p);
    QCOMPARE(dlg->m_formulaId, 0);
    QCOMPARE(FormulaText(*dlg), QStringLiteral("Hopalong Formula 1"));
    QVERIFY((EnabledPattern(*dlg) == std::array<bool, 5>{true, true, true, true, true}));
    QCOMPARE(dlg->m_formula, p.m_formula);
    // The first press reaches formula 1.
    Click(*dlg, Id::kIdChangeFormula);
    QCOMPARE(dlg->m_formulaId, 1);
    QCOMPARE(dlg->m_formula, std::string("Hopalong Formula 1"));
    QVERIFY((EnabledPattern(*dlg) == std::array<bool, 5>{true, true, true, false, false}));
  }

  // OK must keep the stored name and not write the fallback shown in the label, or opening the
  // dialog and confirming it would silently change the document's formula.
  void unmatchedFormulaPassesOkUnchanged() {
    ParameterSet p;
    p.m_formula = "three ply";
    auto dlg = Open(p);
    Click(*dlg, Id::kIdOk);
    QCOMPARE(dlg->result(), int(QDialog::Accepted));
    QCOMPARE(dlg->m_formula, std::string("three ply"));
  }

  // Going from Three Ply to Quadrup 2 greys out D. Its text is neither cleared nor skipped: OK
  // still reads the 7.5 from the disabled edit into m_d.
  void typedValueSurvivesDisabling() {
    ParameterSet p;
    p.m_formula = "Three Ply";
    auto dlg = Open(p);
    EditOf(*dlg, Id::kIdEditD)->setText("7.5");
    Click(*dlg, Id::kIdChangeFormula);
    QCOMPARE(dlg->m_formula, std::string("Quadrup 2"));
    QVERIFY(!EditOf(*dlg, Id::kIdEditD)->isEnabled());
    QCOMPARE(EditOf(*dlg, Id::kIdEditD)->text(), QStringLiteral("7.5"));
    Click(*dlg, Id::kIdOk);
    QCOMPARE(dlg->result(), int(QDialog::Accepted));
    QCOMPARE(dlg->m_d, 7.5);
    QCOMPARE(dlg->m_formula, std::string("Quadrup 2"));
  }

  void plotModeSelection_data() {
    QTest::addColumn<QString>("stored");
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("returned");
    for (int i = 0; i < 6; ++i) {
      const QString mode =
          QString::fromLatin1(kAllPlotModes[i].data(), int(kAllPlotModes[i].size()));
      QTest::newRow(mode.toLatin1()) << mode << i << mode;
    }
    // A stored name selects the first item that begins with it, ignoring case. "Density" fits
    // items 4 and 5 and takes 4. The match doesn't work the other way round: "Blend (Simple) fast"
    // is longer than the item, so nothing is selected.
    QTest::newRow("prefix Density") << "Density" << 4 << "Density (Simple)";
    QTest::newRow("prefix Blend") << "Blend" << 2 << "Blend (Simple)";
    QTest::newRow("prefix Overwrite (G") << "Overwrite (G" << 1 << "Overwrite (Gradient)";
    QTest::newRow("other case") << "blend (gradient)" << 3 << "Blend (Gradient)";
    QTest::newRow("unknown") << "Spray" << -1 << "";
    QTest::newRow("longer than an item") << "Blend (Simple) fast" << -1 << "";
    QTest::newRow("empty") << "" << -1 << "";
  }
  // OK writes back the text of the selected item, so a shortened name returns in full. Without a
  // selection the index is -1 and OK succeeds with an empty plot mode.
  void plotModeSelection() {
    QFETCH(QString, stored);
    QFETCH(int, index);
    QFETCH(QString, returned);
    ParameterSet p;
    p.m_plotMode = stored.toStdString();
    auto dlg = Open(p);
    QCOMPARE(qobject_cast<QComboBox*>(dlg->GetDlgItem(Id::kIdPlotMode))->currentIndex(), index);
    Click(*dlg, Id::kIdOk);
    QCOMPARE(dlg->result(), int(QDialog::Accepted));
    QCOMPARE(QString::fromStdString(dlg->m_plotMode), returned);
  }

  // The list opens at the default plot mode, its first item, so two presses of Down lead to index
  // 2, Blend (Simple).
  void plotModeChosenByUser() {
    auto dlg = Open(ParameterSet{});
    auto* list = qobject_cast<QComboBox*>(dlg->GetDlgItem(Id::kIdPlotMode));
    list->setFocus();
    QTest::keyClick(list, Qt::Key_Down);
    QTest::keyClick(list, Qt::Key_Down);
    Click(*dlg, Id::kIdOk);
    QCOMPARE(dlg->m_plotMode, std::string("Blend (Simple)"));
  }

  void shortestRoundTripUnderGermanLocale_data() {
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("shown");
    QTest::newRow("0.1") << 0.1 << "0.1";
    QTest::newRow("0.3") << 0.3 << "0.3";
    // The sum differs from 0.3 in its last bits and needs 17 digits to be read back as the same
    // double. The expected texts are the shortest that still give the same value, which is why
    // plain 0.1 and 0.3 show no extra digits.
    QTest::newRow("0.1 + 0.2") << 0.1 + 0.2 << "0.30000000000000004";
    QTest::newRow("negative zero") << -0.0 << "-0";
    QTest::newRow("1e-300") << 1e-300 << "1e-300";
    QTest::newRow("smallest denormal") << 5e-324 << "5e-324";
    QTest::newRow("1000") << 1000.0 << "1000";
    QTest::newRow("-999.9999999999999") << -999.9999999999999 << "-999.9999999999999";
    QTest::newRow("one third") << 1.0 / 3.0 << "0.3333333333333333";
  }
  void shortestRoundTripUnderGermanLocale() {
    QFETCH(double, value);
    QFETCH(QString, shown);
    const QLocale previous;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    // Copied into a string at once, since a later call to setlocale() may overwrite the text
    // behind the returned pointer.
    const std::string oldNumeric = std::setlocale(LC_NUMERIC, nullptr);
    // Sets the decimal comma for the C library as well, which functions such as strtod and printf
    // follow independently of QLocale. Where this locale is missing, the test goes on with the Qt
    // locale alone.
    const bool german = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
    if (!german) qInfo("de_DE.UTF-8 is not installed: only the Qt locale is German");
    ParameterSet p;
    p.m_a = value;
    p.m_rotation = value;
    auto dlg = Open(p);
    QCOMPARE(EditOf(*dlg, Id::kIdEditA)->text(), shown);
    EditOf(*dlg, Id::kIdEditB)->setText("0,5");  // the German way is refused
    Click(*dlg, Id::kIdOk);
    QCOMPARE(g_messages, QStringList{"Please enter a number."});
    EditOf(*dlg, Id::kIdEditB)->setText("0.5");
    Click(*dlg, Id::kIdOk);
    std::setlocale(LC_NUMERIC, oldNumeric.c_str());
    QLocale::setDefault(previous);
    QCOMPARE(dlg->result(), int(QDialog::Accepted));
    QVERIFY(SameBits(dlg->m_a, value));
    QVERIFY(SameBits(dlg->m_rotation, value));
    QCOMPARE(dlg->m_b, 0.5);
  }

  void colourPick_data() {
    QTest::addColumn<int>("swatch");
    QTest::addColumn<bool>("pickerOk");
    for (int i = 0; i < 4; ++i) {
      QTest::addRow("colour %d OK", i + 1) << i << true;
      QTest::addRow("colour %d cancelled", i + 1) << i << false;
    }
  }
  // Replaces the dialog's colour picker with a function that notes the colour offered and returns
  // a fixed one, or none for a cancelled pick. The swatch is compared as painted, before and
  // after, and the other three colours must not change.
  void colourPick() {
    QFETCH(int, swatch);
    QFETCH(bool, pickerOk);
    ParameterSet p;  // white, blue, yellow, red
    auto dlg = Open(p);
    Colorref CSettingsDlg::*const members[] = {&CSettingsDlg::m_color1, &CSettingsDlg::m_color2,
                                               &CSettingsDlg::m_color3, &CSettingsDlg::m_color4};
    const Colorref before = (*dlg).*members[swatch];

    // The swatch lies inside its frame: left + 5, top + 9, right - 4, bottom - 4.
    const QRect frame = dlg->GetDlgItem(Id::kIdFrame1 + 2 * swatch)->geometry();
    // Insets of 5 on the left and 4 on the right make the swatch 9 narrower than its frame; 9 at
    // the top and 4 at the bottom make it 13 lower. A frame of 60 by 40 would hold a swatch of 51
    // by 27.
    QCOMPARE(dlg->m_swatchRects[std::size_t(swatch)],
             QRect(frame.x() + 5, frame.y() + 9, frame.width() - 9, frame.height() - 13));
    QCOMPARE(SwatchPixel(*dlg, swatch), CSettingsDlg::ColorFromColorref(before));

    QColor offered;
    int picks = 0;
    dlg->m_pickColor = [&](QWidget*, const QColor& initial) -> std::optional<QColor> {
      offered = initial;
      ++picks;
      if (!pickerOk) return std::nullopt;
      return QColor(10, 20, 30);
    };
    Click(*dlg, Id::kIdColor1 + 2 * swatch);
    QCOMPARE(picks, 1);
    QCOMPARE(offered, CSettingsDlg::ColorFromColorref(before));
    // The picked colour in COLORREF order: blue 30 is 0x1E, green 20 is 0x14 and red 10 is 0x0A,
    // which gives 0x001E140A.
    const Colorref expected = pickerOk ? 0x001E140Au : before;
    QCOMPARE((*dlg).*members[swatch], expected);
    QCOMPARE(SwatchPixel(*dlg, swatch), CSettingsDlg::ColorFromColorref(expected));
    // The other colours are untouched.
    const std::array<Colorref, 4> defaults = {p.m_color1, p.m_color2, p.m_color3, p.m_color4};
    for (int other = 0; other < 4; ++other) {
      if (other != swatch) QCOMPARE((*dlg).*members[other], defaults[std::size_t(other)]);
    }
  }

  void colourSwatchRepaintsAtOnce() {
    auto dlg = Open(ParameterSet{});
    // Lets the paint events from opening the dialog run first, so that the counter sees just those
    // caused by the pick.
    QTest::qWait(20);
    struct PaintCounter : QObject {
      int paints = 0;
      bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) ++paints;
        // False passes the event on to the dialog, so counting doesn't stop the painting.
        return false;
      }
    } counter;
    dlg->installEventFilter(&counter);
    for (bool ok : {true, false}) {
      dlg->m_pickColor = [ok](QWidget*, const QColor&) -> std::optional<QColor> {
        if (!ok) return std::nullopt;
        return QColor(1, 2, 3);
      };
      const int before = counter.paints;
      // The paint has to be counted before this call returns. update() would only queue one for
      // the event loop, so the dialog must repaint directly, after a cancelled pick as well.
      dlg->OnColor2();  // no event loop runs here
      QVERIFY2(counter.paints > before, ok ? "after OK" : "after cancel");
    }
  }

  void realColourPickerPreselectsAndReturns() {
    ParameterSet p;
    p.m_color3 = 0x00336699;  // red 0x99, green 0x66, blue 0x33
    auto dlg = Open(p);
    QColor preselected;
    // Set before OnColor3(), which blocks while the picker is open. m_pickColor is left alone
    // here, so the real QColorDialog appears. ModalAnswer can't serve, because it waits for a
    // settings dialog.
    QTimer::singleShot(0, dlg.get(), [&] {
      auto* picker = qobject_cast<QColorDialog*>(QApplication::activeModalWidget());
      if (!picker) return;
      preselected = picker->currentColor();
      picker->setCurrentColor(QColor(0x12, 0x34, 0x56));
      picker->accept();
    });
    QTimer watchdog;
    watchdog.setSingleShot(true);
    connect(&watchdog, &QTimer::timeout, [] {
      if (auto* w = qobject_cast<QDialog*>(QApplication::activeModalWidget())) w->reject();
    });
    watchdog.start(5000);
    dlg->OnColor3();
    QCOMPARE(preselected, QColor(0x99, 0x66, 0x33));
    QCOMPARE(dlg->m_color3, Colorref{0x00563412});
  }

  // The document's set-parameters command with the real dialog.
  void setParametersCommand_data() {
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<bool>("bufferReplaced");
    QTest::newRow("OK without change keeps the picture") << 800 << 600 << false;
    QTest::newRow("OK with width 801") << 801 << 600 << true;
    // The pixel count is 480,000 either way, so a check of the buffer's size alone would miss this
    // change. The buffer still has to be replaced, since its rows have a different length.
    QTest::newRow("OK with width and height exchanged") << 600 << 800 << true;
  }
  void setParametersCommand() {
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(bool, bufferReplaced);
    Program program;
    QVERIFY(program.Started());
    CPlivetDoc& doc = program.Doc();
    // Marks the picture before the command runs. The copy taken next shows whether it survived:
    // equal pixels mean that the buffer was kept, zeros mean that a new one took its place.
    FillMarker(doc);
    const PixelBuffer picture = doc.m_pixels;
    {
      ModalAnswer answer([&](CSettingsDlg& d) {
        EditOf(d, Id::kIdEditWidth)->setText(QString::number(width));
        EditOf(d, Id::kIdEditHeight)->setText(QString::number(height));
        Click(d, Id::kIdOk);
      });
      QVERIFY(program.SetParameters());
      QVERIFY(answer.Answered());
    }
    QCOMPARE(doc.m_width, width);
    QCOMPARE(doc.m_height, height);
    QCOMPARE(doc.m_pixels.size(), std::size_t(width) * std::size_t(height));
    if (bufferReplaced) {
      QVERIFY(
          std::all_of(doc.m_pixels.begin(), doc.m_pixels.end(), [](Colorref c) { return c == 0; }));
    } else {
      QVERIFY(doc.m_pixels == picture);
    }
    // A change is one step of Back; OK without one changes nothing.
    const bool changed = width != 800 || height != 600;
    QCOMPARE(program.View().Controller().BackLabel(),
             changed ? QStringLiteral("Settings") : QString());
    ParameterSet expected;
    expected.m_width = width;
    expected.m_height = height;
    QVERIFY(doc.GetParameterSet() == expected);
  }

  void setParametersOkTakesEveryField() {
    Program program;
    QVERIFY(program.Started());
    CPlivetDoc& doc = program.Doc();
    {
      ModalAnswer answer([&](CSettingsDlg& d) {
        const char* texts[] = {"1",     "2", "3",  "4",  "5",  "6",   "7",  "8",
                               "12345", "9", "10", "11", "12", "640", "480"};
        // Relies on the edits having consecutive ids: A to E, rotation, the two initial values,
        // iterations, top, left, bottom, right, width, height. The texts differ from one another,
        // so two fields exchanged on the way to the document would fail the comparison.
        for (int i = 0; i < 15; ++i) EditOf(d, Id::kIdEditA + i)->setText(texts[i]);
        qobject_cast<QComboBox*>(d.GetDlgItem(Id::kIdPlotMode))->setCurrentIndex(3);
        d.m_pickColor = [](QWidget*, const QColor&) -> std::optional<QColor> {
          return QColor(1, 2, 3);
        };
        Click(d, Id::kIdColor4);
        // One press moves from Hopalong Formula 1 to 2. D and E are greyed out for both, yet the 4
        // and 5 typed into them must reach the document.
        Click(d, Id::kIdChangeFormula);
        Click(d, Id::kIdOk);
      });
      QVERIFY(program.SetParameters());
      QVERIFY(answer.Answered());
    }
    ParameterSet expected;
    expected.m_a = 1;
    expected.m_b = 2;
    expected.m_c = 3;
    expected.m_d = 4;
    expected.m_e = 5;
    expected.m_rotation = 6;
    expected.m_initialX = 7;
    expected.m_initialY = 8;
    expected.m_iterations = 12345;
    expected.m_top = 9;
    expected.m_left = 10;
    expected.m_bottom = 11;
    expected.m_right = 12;
    expected.m_width = 640;
    expected.m_height = 480;
    expected.m_plotMode = "Blend (Gradient)";
    expected.m_color4 = 0x00030201;
    expected.m_formula = "Hopalong Formula 2";
    QVERIFY(doc.GetParameterSet() == expected);
    QCOMPARE(doc.m_pixels.size(), std::size_t(640 * 480));
  }

  void setParametersCancelChangesNothing_data() {
    QTest::addColumn<int>("how");
    QTest::newRow("Cancel") << 0;
    QTest::newRow("Esc") << 1;
    QTest::newRow("close button") << 2;
  }
  void setParametersCancelChangesNothing() {
    QFETCH(int, how);
    Program program;
    QVERIFY(program.Started());
    CPlivetDoc& doc = program.Doc();
    FillMarker(doc);
    const ParameterSet before = doc.GetParameterSet();
    const PixelBuffer picture = doc.m_pixels;
    {
      ModalAnswer answer([&](CSettingsDlg& d) {
        // 150 is valid for all the edits, including the iterations and the two sizes. An exchange
        // would therefore succeed and change the document, so the way of leaving the dialog is
        // what keeps it as it was.
        for (int id = Id::kIdEditA; id <= Id::kIdEditHeight; ++id) EditOf(d, id)->setText("150");
        qobject_cast<QComboBox*>(d.GetDlgItem(Id::kIdPlotMode))->setCurrentIndex(2);
        // Stands in for the colour dialog, so that the four clicks below change the colours at
        // once without opening a second modal dialog on top.
        d.m_pickColor = [](QWidget*, const QColor&) -> std::optional<QColor> {
          return QColor(9, 9, 9);
        };
        for (int id : {Id::kIdColor1, Id::kIdColor2, Id::kIdColor3, Id::kIdColor4}) Click(d, id);
        Click(d, Id::kIdChangeFormula);
        if (how == 0) Click(d, Id::kIdCancel);
        if (how == 1) QTest::keyClick(&d, Qt::Key_Escape);
        if (how == 2) d.close();
      });
      // True after Cancel as well: the value tells that the command was carried out, not that the
      // parameters changed. The checks below establish that the document, its picture and the Back
      // history are untouched.
      QVERIFY(program.SetParameters());
      QVERIFY(answer.Answered());
    }
    QVERIFY(doc.GetParameterSet() == before);
    QVERIFY(doc.m_pixels == picture);
    QVERIFY(!program.View().Controller().CanGoBack());
  }
};

// Supplies main(): it creates the QApplication the widgets need and runs the slots. The moc output
// is included below it because a class with Q_OBJECT defined in a .cpp file needs that code after
// its definition.
QTEST_MAIN(TestSettingsDlg)
#include "settingsdlg_test.moc"
