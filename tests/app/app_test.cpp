// The program's window driven through its real widgets: start-up, menus and
// their prompts, the status bar, the About box, the file commands and their
// failures, recent files, the bitmap commands and the command line.
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QDockWidget>
#include <QDoubleSpinBox>
#include <QFile>
#include <QHash>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <csignal>
#include <functional>
#include <memory>
#include <vector>

#include "app/cmainframe.h"
#include "app/cplivetapp.h"
#include "document/cplivetdoc.h"
#include "engine/memorybudget.h"
#include "formats/hopfile.h"
#include "framework/classicmenustyle.h"
#include "framework/classicstatusbar.h"
#include "framework/commandids.h"
#include "framework/recentfilelist.h"
#include "framework/singledoctemplate.h"
#include "tests/support/fakedialogs.h"
#include "view/cplivetcontroller.h"
#include "view/cplivetview.h"
#include "view/ctonepanel.h"

namespace {
// Each test builds its own application object from these, so they are kept outside any test's
// frame.
int g_argc = 1;
char g_arg0[] = "plivet_app_tests";
char* g_argv[] = {g_arg0, nullptr};

// The exact bytes a .hop file of `p` should hold, used both to make input files and to judge saved
// ones. The size is passed along because the data may contain zero bytes, and the constructor
// copies, so the result outlives the vector.
QByteArray HopFileBytes(const ParameterSet& p) {
  const std::vector<std::uint8_t> bytes = HopBytes(p);
  return {reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size())};
}

// A parameter set unlike the defaults in every field that matters here.
ParameterSet Sample(int variant = 0) {
  // Each variant has its own width and A, so two files can be told apart after loading: Sample(2)
  // is 1002 wide with A about -0.3, while Sample() is 1000 wide with A = -0.1.
  ParameterSet p;
  p.m_width = 1000 + variant;
  p.m_height = 700;
  p.m_a = -0.1 * (variant + 1);
  p.m_iterations = 5000;
  p.m_formula = "Hopalong Formula 3";
  p.m_plotMode = "Blend (Gradient)";
  p.m_top = 2.5;
  return p;
}

// Opening for writing truncates a file that exists, so this also serves to replace a good file by
// a shorter, damaged one.
bool WriteBytes(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Gives an empty array for a file that cannot be opened as well as for an empty one; comparing
// with expected contents therefore also fails when the file is missing.
QByteArray ReadBytes(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The title is compared with its ampersand, as in "&File". A title that is not in the menu bar
// gives nullptr.
QMenu* Popup(CMainFrame* frame, const QString& title) {
  for (QAction* top : frame->menuBar()->actions()) {
    if (top->text() == title) return top->menu();
  }
  return nullptr;
}

// Leaves out hidden actions, so unused recent-file entries do not count as rows of the menu.
QList<QAction*> VisibleItems(QMenu* menu) {
  QList<QAction*> items;
  for (QAction* a : menu->actions()) {
    if (a->isVisible()) items.append(a);
  }
  return items;
}

// Opens and closes a popup, as the user does before choosing from it.
void ShowAndHide(QMenu* menu) {
  // popup() returns at once, unlike exec(), so the events are processed here to let the menu
  // really open and close. Tests call this before they read check marks, texts or enabled states
  // that are brought up to date when a menu opens.
  menu->popup(QPoint(10, 10));
  QCoreApplication::processEvents();
  menu->hide();
  QCoreApplication::processEvents();
}

QStringList StoredRecentFiles() {
  // Opens the settings store on its own instead of asking the program's list, so it shows what a
  // later run would read. It looks at eight entries although the list keeps four, so surplus
  // entries left in the store would show up.
  QSettings settings(QString::fromLatin1(CPlivetApp::kRegistryKey), QStringLiteral("plivet"));
  settings.beginGroup(QStringLiteral("Recent File List"));
  QStringList files;
  for (int i = 1; i <= 8; ++i) {
    const QString path = settings.value(QStringLiteral("File%1").arg(i)).toString();
    if (!path.isEmpty()) files.append(path);
  }
  return files;
}
}  // namespace

// One object runs all the tests, so init() resets the shared state before each. A test queues
// answers in m_dialogs, calls Start(), drives the window through actions, keys or commands, and
// then reads what the fake dialogs recorded and what the document holds.
class AppTest : public QObject {
  Q_OBJECT

 private:
  // Shared with the application: the test scripts the answers and reads the recorded questions and
  // warnings while the program uses the same object.
  std::shared_ptr<FakeDialogs> m_dialogs;
  std::unique_ptr<CPlivetApp> m_app;
  std::unique_ptr<QTemporaryDir> m_dir;
  // Counts how often the settings dialog would have been opened, which is how tests tell that the
  // command arrived exactly once.
  int m_settingsRuns = 0;
  bool m_settingsChange = true;
  std::function<void(ParameterSet&)> m_settingsEdit;  // instead of the change above

  // The fakes are installed before InitInstance, because start-up itself can warn about a bad
  // command line or open a file. The return value is that of InitInstance, so a refused start
  // gives false while m_app still exists and can be asked for its exit code.
  bool Start(const QStringList& arguments = {QStringLiteral("plivet")}) {
    // The new application is constructed before the old one is released by the assignment, so a
    // test that starts twice resets m_app in between.
    m_app = std::make_unique<CPlivetApp>(g_argc, g_argv);
    m_app->SetDialogs(m_dialogs);
    // Stands in for the settings dialog and always answers OK. The edit function of a test goes
    // first, then the "no change" switch, and otherwise the size becomes 640 x 480 and A becomes
    // 1.25, the values several tests expect.
    m_app->SetSettingsRunner([this](QWidget*, ParameterSet& p) {
      ++m_settingsRuns;
      if (m_settingsEdit) {
        m_settingsEdit(p);
        return true;
      }
      if (!m_settingsChange) return true;  // OK without a change
      p.m_width = 640;
      p.m_height = 480;
      p.m_a = 1.25;
      return true;
    });
    return m_app->InitInstance(arguments);
  }
  CMainFrame* Frame() const { return m_app->Frame(); }
  CPlivetDoc* Doc() const { return m_app->Document(); }
  QString Path(const QString& name) const { return m_dir->filePath(name); }
  // Returns the full path for use as a dialog answer, or an empty string when the file could not
  // be written, which makes the test's later open fail.
  QString WriteHopFile(const QString& name, const ParameterSet& p) const {
    const QString path = Path(name);
    if (!WriteBytes(path, HopFileBytes(p))) return QString();
    return path;
  }
  // Sends the command straight through the router, without an action or its enabled state. A
  // failing QVERIFY in here is recorded but only leaves this helper; the calling test goes on.
  void Trigger(int id) { QVERIFY(Frame()->Router().Execute(id)); }

 private slots:
  void init() {
    // The settings outlive a test, so they are cleared first; otherwise recent files or the zoom
    // question of one test would reach the next.
    QSettings(QString::fromLatin1(CPlivetApp::kRegistryKey), QStringLiteral("plivet")).clear();
    m_dialogs = std::make_shared<FakeDialogs>();
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // Member initialisers run once for the whole test object, so the defaults have to be set again
    // here.
    m_settingsRuns = 0;
    m_settingsChange = true;
    m_settingsEdit = nullptr;
  }
  void cleanup() {
    // The application goes before the folder, so nothing of it is still using files when they are
    // removed.
    m_app.reset();
    m_dir.reset();
  }

  void startsWithUntitledDocumentMaximised() {
    QVERIFY(Start());
    QCOMPARE(Frame()->windowTitle(), QStringLiteral("Untitled - plivet"));
    // windowState() is a set of flags, so the maximised flag is tested by itself and other flags
    // may be set too.
    QVERIFY(Frame()->windowState() & Qt::WindowMaximized);
    QVERIFY(Frame()->isVisible());
    QCOMPARE(Doc()->GetParameterSet(), ParameterSet{});
    QCOMPARE(Frame()->StatusBar()->Message(), QStringLiteral("Ready"));
    QCOMPARE(m_dialogs->warnings, QStringList{});
    QCOMPARE(QCoreApplication::organizationName(),
             QStringLiteral("Local AppWizard-Generated Applications"));
    QCOMPARE(QCoreApplication::applicationName(), QStringLiteral("plivet"));

    // The message pane, then the three key-state panes.
    CClassicStatusBar* bar = Frame()->StatusBar();
    QCOMPARE(bar->PaneCount(), 4);
    const int ids[] = {0, 59137, 59138, 59139};
    const char* texts[] = {"Ready", "CAP", "NUM", "SCRL"};
    for (int i = 0; i < 4; ++i) {
      QCOMPARE(bar->PaneId(i), ids[i]);
      QCOMPARE(bar->Pane(i)->text(), QString::fromLatin1(texts[i]));
    }
    QVERIFY(!Frame()->windowIcon().isNull());
  }

  void menuMatchesTable() {
    QVERIFY(Start());
    // One row for each visible item, in the order shown. A separator is marked by a null text, and
    // its id, keys, prompt and enabled state are not compared.
    struct Row {
      const char* popup;
      const char* text;  // nullptr: separator
      int id;
      const char* keys;
      const char* prompt;
      bool enabled;
    };
    // The enabled column describes a fresh start: no bitmap saved yet, no history, no recent file
    // and no render to stop. The part of a text after the tab is only what the menu shows; `keys`
    // is the shortcut in force, so "&Tone" has Ctrl+T without showing it in its text.
    const Row expected[] = {
        {"&File", "&New\tCtrl+N", 57600, "Ctrl+N", "Create a new document", true},
        {"&File", "&Open...\tCtrl+O", 57601, "Ctrl+O", "Open an existing document", true},
        {"&File", "&Save\tCtrl+S", 57603, "Ctrl+S", "Save the active document", true},
        {"&File", "Save &As...", 57604, "", "Save the active document with a new name", true},
        {"&File", nullptr, 0, "", "", true},
        {"&File", "Save &BMP", 32773, "", "", false},
        {"&File", "Save B&MP As", 32774, "", "", true},
        {"&File", "&Export PNG...\tCtrl+E", 32822, "Ctrl+E",
         "Export the picture as a PNG file that carries its parameters", true},
        {"&File", "Export PNG at Si&ze...", 32824, "Ctrl+Shift+E",
         "Render the picture afresh at another size and export it as a PNG", true},
        {"&File", "Expor&t Animation...", 32850, "",
         "Render the frames between saved parameter files into a folder", true},
        {"&File", "Exam&ples", 32860, "", "Open one of the example pictures", true},
        {"&File", nullptr, 0, "", "", true},
        {"&File", "Recent File", 57616, "", "Open this document", false},
        {"&File", nullptr, 0, "", "", true},
        {"&File", "E&xit", 57665, "", "Quit the application; prompts to save documents", true},
        {"&Edit", "&Undo\tCtrl+Z", 57643, "Ctrl+Z", "Undo the last action", false},
        {"&Edit", "&Redo\tCtrl+Shift+Z", 57644, "Ctrl+Shift+Z", "Redo the previously undone action",
         false},
        {"&Edit", nullptr, 0, "", "", true},
        {"&Edit", "&Copy Picture\tCtrl+C", 57634, "Ctrl+C",
         "Copy the selection and put it on the Clipboard", true},
        {"&Edit", "Copy P&arameters\tCtrl+Shift+C", 32820, "Ctrl+Shift+C",
         "Copy the parameters to the Clipboard as text", true},
        {"&Edit", "&Paste Parameters\tCtrl+Shift+V", 32821, "Ctrl+Shift+V",
         "Replace the parameters with those on the Clipboard", true},
        {"&View", "&Status Bar", 59393, "", "Show or hide the status bar", true},
        {"&View", "&Tone", 32840, "Ctrl+T",
         "Show or hide the gamma, brightness and orbits of density pictures", true},
        {"&View", nullptr, 0, "", "", true},
        {"&View", "&Back\tAlt+Left", 32800, "Alt+Left", "Return to the previous parameters", false},
        {"&View", "&Forward\tAlt+Right", 32801, "Alt+Right", "Go forward to the next parameters",
         false},
        {"&View", "Ask Before &Zooming", 32802, "",
         "Show each zoom in a dialog before it is applied", true},
        {"&View", nullptr, 0, "", "", true},
        {"&View", "Zoom to F&it", 32805, "Ctrl+0",
         "Show a picture larger than the window scaled down to fit it", true},
        {"&View", "&Actual Size", 32806, "Ctrl+1",
         "Show the picture at its actual size, one pixel to a screen pixel", true},
        {"&Actions", "&Set parameters", 32771, "Ctrl+P", "", true},
        {"&Actions", "&Render", 32772, "F5", "", true},
        {"&Actions", "Re&Center", 32775, "", "", true},
        {"&Actions", "&Fit Window", 32803, "Ctrl+F", "Fit the window to the whole orbit", true},
        {"&Actions", "&Explore...", 32804, "Ctrl+G",
         "Browse a gallery of random attractors for this formula", true},
        {"&Actions", "&Drag Parameters", 32807, "",
         "Drag over the picture with the left button to change A and B, with Ctrl C and D", true},
        {"&Actions", "S&top Rendering\tEsc", 32823, "Esc",
         "Stop the render in progress and keep what it drew", false},
        {"&Actions", "F&ormula", 32900, "", "Change the formula, fit the window and render", true},
        {"&Help", "&About plivet...", 57664, "",
         "Display program information, version number and copyright", true},
    };
    QStringList titles;
    for (QAction* top : Frame()->menuBar()->actions()) titles.append(top->text());
    QCOMPARE(titles, (QStringList{"&File", "&Edit", "&View", "&Actions", "&Help"}));

    // Runs on across all five menus, so an item too many or too few shifts every row after it and
    // cannot go unnoticed.
    int row = 0;
    for (const QString& title : titles) {
      QMenu* menu = Popup(Frame(), title);
      QVERIFY(menu != nullptr);
      for (QAction* item : VisibleItems(menu)) {
        // Checked before indexing, so a surplus item is reported by its text instead of reading
        // past the table.
        QVERIFY2(row < int(std::size(expected)), qPrintable(item->text()));
        // The row number has moved on by the time the message is built, so messages count rows
        // from one.
        const Row& e = expected[row++];
        const QString where = title + QStringLiteral(" row ") + QString::number(row);
        QCOMPARE(title, QString::fromLatin1(e.popup));
        QVERIFY2(item->isSeparator() == (e.text == nullptr), qPrintable(where));
        if (e.text == nullptr) continue;
        QCOMPARE(item->text(), QString::fromLatin1(e.text));
        QCOMPARE(item->data().toInt(), e.id);
        QCOMPARE(item->shortcut(), QKeySequence(QString::fromLatin1(e.keys)));
        QCOMPARE(item->statusTip(), QString::fromLatin1(e.prompt));
        QVERIFY2(item->isEnabled() == e.enabled, qPrintable(where));
      }
    }
    // Catches items missing at the end of the last menu, which the loop alone would not notice.
    QCOMPARE(row, int(std::size(expected)));
    QVERIFY(Frame()->ActionFor(ID_VIEW_STATUS_BAR)->isCheckable());
    QVERIFY(Frame()->ActionFor(ID_VIEW_STATUS_BAR)->isChecked());
    QVERIFY(Frame()->ActionFor(ID_VIEW_ASK_BEFORE_ZOOMING)->isChecked());
  }

  void askBeforeZoomingIsRemembered() {
    QVERIFY(Start());
    QVERIFY(m_app->View()->AskBeforeZooming());
    Frame()->ActionFor(ID_VIEW_ASK_BEFORE_ZOOMING)->trigger();
    QVERIFY(!m_app->View()->AskBeforeZooming());
    // Ends the first run without passing through init(), so the settings are not cleared and the
    // second run has to find the choice in the store.
    m_app.reset();
    QVERIFY(Start());
    QVERIFY(!m_app->View()->AskBeforeZooming());
    QMenu* view = Popup(Frame(), QStringLiteral("&View"));
    // The check mark is read after the menu has been opened once, as a user would see it.
    ShowAndHide(view);
    QVERIFY(!Frame()->ActionFor(ID_VIEW_ASK_BEFORE_ZOOMING)->isChecked());
  }

  void highlightedItemShowsItsPrompt_data() {
    QTest::addColumn<QString>("popup");
    QTest::addColumn<int>("id");
    QTest::addColumn<QString>("message");
    QTest::newRow("Exit") << "&File" << 57665 << "Quit the application; prompts to save documents";
    QTest::newRow("New") << "&File" << 57600 << "Create a new document";
    // An item without a prompt has to empty the pane; leaving "Ready" there would fail this row
    // and the next.
    QTest::newRow("Save BMP, no string") << "&File" << 32773 << "";
    QTest::newRow("Render, no string") << "&Actions" << 32772 << "";
    QTest::newRow("Status Bar") << "&View" << 59393 << "Show or hide the status bar";
  }
  void highlightedItemShowsItsPrompt() {
    QFETCH(QString, popup);
    QFETCH(int, id);
    QFETCH(QString, message);
    QVERIFY(Start());
    QMenu* menu = Popup(Frame(), popup);
    menu->popup(QPoint(20, 20));
    // The menu has to be on the screen before an item is highlighted, or the highlight may not be
    // handled as in use.
    QVERIFY(QTest::qWaitForWindowExposed(menu));
    // Highlights the item without choosing it, as the arrow keys or the mouse do, so no command
    // runs while the prompt is checked.
    menu->setActiveAction(Frame()->ActionFor(id));
    QCOMPARE(Frame()->StatusBar()->Message(), message);
    menu->hide();
    QCoreApplication::processEvents();
    QCOMPARE(Frame()->StatusBar()->Message(), QStringLiteral("Ready"));
  }

  void mnemonicInOpenPopupReachesItsItem() {
    QVERIFY(Start());
    QMenu* actions = Popup(Frame(), "&Actions");
    actions->popup(QPoint(20, 20));
    QVERIFY(QTest::qWaitForWindowExposed(actions));
    QTest::keyClick(actions, Qt::Key_S);  // "&Set parameters"
    QCOMPARE(m_settingsRuns, 1);
    QVERIFY(!actions->isVisible());
  }

  void noTwoItemsOfAPopupShareAMnemonic() {
    // A shared letter only highlights the first item; Alt+F, A would never
    // reach the second.
    QVERIFY(Start());
    for (QAction* popup : Frame()->menuBar()->actions()) {
      QVERIFY(popup->menu() != nullptr);
      // Started afresh for each popup, because the same letter in two different menus does no
      // harm.
      QHash<QKeySequence, QString> seen;
      // Walks every action, hidden ones included, since an item hidden now may be shown later.
      for (QAction* item : popup->menu()->actions()) {
        if (item->isSeparator() || item->text().isEmpty()) continue;
        // Gives Alt+X for "E&xit" and an empty sequence for a text without a marked letter.
        const QKeySequence letter = QKeySequence::mnemonic(item->text());
        if (letter.isEmpty()) continue;
        QVERIFY2(!seen.contains(letter),
                 qPrintable(popup->text() + ": " + seen.value(letter) + " and " + item->text()));
        seen.insert(letter, item->text());
      }
    }
  }

  // A button's or a label's letter that a menu title uses takes Alt+letter
  // from the menu bar every other press (Qt cycles between the two), so that
  // Alt+A, Enter could press a button instead of opening Actions.
  void noWidgetOfTheWindowTakesAMenuTitlesMnemonic() {
    QVERIFY(Start());
    QHash<QKeySequence, QString> titles;
    for (QAction* top : Frame()->menuBar()->actions())
      titles.insert(QKeySequence::mnemonic(top->text()), top->text());
    // The titles are stored by letter, so two menus sharing one would leave fewer than five
    // entries.
    QCOMPARE(titles.size(), 5);
    QVERIFY(Frame()->findChild<CTonePanel*>() != nullptr);  // the dock's widgets are walked too
    int walked = 0;
    for (QWidget* widget : Frame()->findChildren<QWidget*>()) {
      QString text;
      if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
        text = button->text();
      } else if (auto* label = qobject_cast<QLabel*>(widget); label && label->buddy()) {
        text = label->text();
      }
      const QKeySequence letter = QKeySequence::mnemonic(text);
      // Widgets that are neither buttons nor labels with a buddy keep an empty text and end here
      // as well.
      if (letter.isEmpty()) continue;
      ++walked;
      QVERIFY2(!titles.contains(letter), qPrintable(widget->objectName() + " \"" + text +
                                                    "\" and the menu " + titles.value(letter)));
    }
    // Guards against passing without having looked at anything: at least ten widgets with a letter
    // must have been compared.
    QVERIFY(walked >= 10);
  }

  void menusHaveTheClassicRaisedLook() {
    QVERIFY(Start());
    QMenu* file = Popup(Frame(), "&File");
    // The style is compared by pointer: the menu must use the very object the frame owns, not
    // merely a style that looks alike.
    QCOMPARE(file->style(), static_cast<QStyle*>(Frame()->MenuStyle()));
    file->popup(QPoint(20, 20));
    QVERIFY(QTest::qWaitForWindowExposed(file));
    QAction* open = Frame()->ActionFor(ID_FILE_OPEN);
    file->setActiveAction(open);
    const QRect item = file->actionGeometry(open);
    // Taken after the item was highlighted, so one picture holds both the highlighted item and the
    // plain ones.
    const QImage image = file->grab().toImage();
    const qreal dpr = image.devicePixelRatio();
    // The grabbed image is in device pixels while the geometry is in logical ones. With a ratio of
    // 2, the point (4, 10) is read at (8, 20).
    auto at = [&](int x, int y) { return QColor(image.pixel(int(x * dpr), int(y * dpr))); };
    // The highlighted item: a raised bevel, light above, dark below, on the
    // grey face, and not a filled highlight.
    QCOMPARE(at(item.left() + 4, item.top()), ClassicMenuStyle::Highlight3d());
    QCOMPARE(at(item.left() + 4, item.bottom()), ClassicMenuStyle::Shadow3d());
    // Inside the bevel the colour is still the plain face, which is what rules out a filled
    // highlight.
    QCOMPARE(at(item.left() + 3, item.center().y()), ClassicMenuStyle::Face());
    // Another item is plain face at the same places.
    const QRect other = file->actionGeometry(Frame()->ActionFor(ID_FILE_NEW));
    QCOMPARE(at(other.left() + 4, other.top()), ClassicMenuStyle::Face());
    // A submenu shows its arrow after the text; a plain item has nothing
    // there.
    const auto textAtRight = [&](const QRect& r) {
      // Counts the pixels in the exact text colour within a strip 12 pixels wide at the item's
      // right edge. The outermost rows are skipped, so that lines drawn along the item's border
      // are not taken for text.
      int dark = 0;
      for (int x = r.right() - 12; x < r.right(); ++x) {
        for (int y = r.top() + 2; y < r.bottom() - 1; ++y) {
          if (at(x, y) == ClassicMenuStyle::Text()) ++dark;
        }
      }
      return dark;
    };
    QAction* examples = nullptr;
    for (QAction* a : file->actions()) {
      // Picks an enabled submenu, since a disabled one may draw its arrow in another colour. If
      // there are several, the last one is used.
      if (a->menu() != nullptr && a->isEnabled()) examples = a;
    }
    QVERIFY(examples != nullptr);
    QVERIFY(textAtRight(file->actionGeometry(examples)) > 0);
    QCOMPARE(textAtRight(other), 0);
    // The popup's raised frame.
    QCOMPARE(at(1, 1), ClassicMenuStyle::Highlight3d());
    // One pixel in from the far corner, the counterpart of (1, 1): the last column is width - 1,
    // so width - 2 lies next to it.
    QCOMPARE(at(file->width() - 2, file->height() - 2), ClassicMenuStyle::Shadow3d());
    file->hide();
  }

  void statusBarToggles() {
    QVERIFY(Start());
    QAction* toggle = Frame()->ActionFor(ID_VIEW_STATUS_BAR);
    QVERIFY(Frame()->StatusBar()->isVisible());
    toggle->trigger();
    // isHidden() asks whether the bar itself was hidden, not whether a parent happens to be
    // invisible.
    QVERIFY(Frame()->StatusBar()->isHidden());
    // The action is checked after the View menu has been opened, when its mark has been brought in
    // line with the bar.
    ShowAndHide(Popup(Frame(), "&View"));
    QVERIFY(!toggle->isChecked());
    toggle->trigger();
    QVERIFY(Frame()->StatusBar()->isVisible());
    ShowAndHide(Popup(Frame(), "&View"));
    QVERIFY(toggle->isChecked());
  }

  void tonePanelShowsAndFollowsTheDocument() {
    QVERIFY(Start());
    QAction* toggle = Frame()->ActionFor(ID_VIEW_TONE);
    QDockWidget* dock = m_app->ToneDock();
    // The panel starts out hidden, and the toggle at the end of the test brings it back to that
    // state.
    QVERIFY(dock->isHidden());
    toggle->trigger();
    QVERIFY(dock->isVisible());
    ShowAndHide(Popup(Frame(), "&View"));
    QVERIFY(toggle->isChecked());

    // A classic plot mode uses none of the panel's fields: they are greyed
    // out, and a note says why.
    const auto* note = m_app->TonePanel()->findChild<QLabel*>(QStringLiteral("classicNote"));
    QVERIFY(note != nullptr);
    // These are object names of the panel's widgets. A renamed widget gives a null pointer and
    // fails by name below, so a changed name cannot silently drop a field from the check.
    const QStringList fields = {"gamma",      "gammaSlider", "brightness", "brightnessSlider",
                                "oversample", "orbits",      "spread"};
    for (const QString& name : fields) {
      const auto* field = m_app->TonePanel()->findChild<QWidget*>(name);
      QVERIFY2(field != nullptr && !field->isEnabled(), qPrintable(name));
    }
    QVERIFY(note->isVisible());
    QCOMPARE(note->text(), QStringLiteral("\"Overwrite (Simple)\" uses none of these: choose a "
                                          "density plot mode with Set parameters to use them."));

    // A file's tone shows in the panel; the panel's changes are the
    // document's, and mark it modified.
    ParameterSet p = Sample();
    p.m_plotMode = "Density (Simple)";
    p.m_gamma = 1.25;
    p.m_orbits = 32;
    // Queued before the Open command, which takes its path from the fake dialog instead of asking.
    m_dialogs->openAnswers = {WriteHopFile("density.hop", p)};
    Frame()->ActionFor(ID_FILE_OPEN)->trigger();
    auto* gamma = m_app->TonePanel()->findChild<QDoubleSpinBox*>(QStringLiteral("gamma"));
    auto* orbits = m_app->TonePanel()->findChild<QSpinBox*>(QStringLiteral("orbits"));
    QVERIFY(gamma != nullptr && orbits != nullptr);
    QCOMPARE(gamma->value(), 1.25);
    QCOMPARE(orbits->value(), 32);
    for (const QString& name : fields)
      QVERIFY2(m_app->TonePanel()->findChild<QWidget*>(name)->isEnabled(), qPrintable(name));
    QVERIFY(note->isHidden());
    QCOMPARE(Frame()->windowTitle(), QStringLiteral("density.hop - plivet"));
    // Setting a value in code reports a change just as an entry by the user does, so the document
    // is expected to follow at once.
    gamma->setValue(3.5);
    orbits->setValue(7);
    QCOMPARE(Doc()->m_gamma, 3.5);
    QCOMPARE(Doc()->m_orbits, 7);
    // Only the difference from the clean title is checked here, not the exact form of the modified
    // mark.
    QVERIFY(Frame()->windowTitle() != QStringLiteral("density.hop - plivet"));  // modified

    toggle->trigger();
    QVERIFY(dock->isHidden());
  }

  // A short drag of the gamma slider's handle moves gamma a little, on its
  // logarithmic scale, wherever it starts.
  void shortGammaDragMovesGammaALittle() {
    QVERIFY(Start());
    Frame()->ActionFor(ID_VIEW_TONE)->trigger();
    ParameterSet p = Sample();
    p.m_plotMode = "Density (Simple)";
    p.m_gamma = 2.2;
    m_dialogs->openAnswers = {WriteHopFile("density.hop", p)};
    Frame()->ActionFor(ID_FILE_OPEN)->trigger();
    auto* slider = m_app->TonePanel()->findChild<QSlider*>(QStringLiteral("gammaSlider"));
    QVERIFY(slider != nullptr);
    QVERIFY(QTest::qWaitForWindowExposed(Frame()));
    // The handle's rectangle can only be had from the style, so a style option with the slider's
    // range and position is filled in by hand. Position and value both matter, because the handle
    // is placed from them.
    QStyleOptionSlider option;
    option.initFrom(slider);
    option.orientation = slider->orientation();
    option.minimum = slider->minimum();
    option.maximum = slider->maximum();
    option.sliderPosition = slider->value();
    option.sliderValue = slider->value();
    const QRect handle = slider->style()->subControlRect(QStyle::CC_Slider, &option,
                                                         QStyle::SC_SliderHandle, slider);
    const QPoint to = handle.center() - QPoint(10, 0);
    // The press lands on the middle of the handle; a press beside it would be a click into the
    // groove and not the start of a drag.
    QTest::mousePress(slider, Qt::LeftButton, {}, handle.center());
    // The event names no button as the one that changed and the left one as held, which is what
    // the moves of a real drag carry.
    QMouseEvent move(QEvent::MouseMove, QPointF(to), slider->mapToGlobal(QPointF(to)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(slider, &move);
    QTest::mouseRelease(slider, Qt::LeftButton, {}, to);
    // Ten pixels of a slider this wide are a few percent of its travel.
    QVERIFY2(slider->width() >= 100, qPrintable(QString::number(slider->width())));
    // On a logarithmic scale an equal distance is an equal factor, so the limit is a ratio: gamma
    // has to fall, but stay above 2.2 / 1.5, about 1.47.
    QVERIFY2(Doc()->m_gamma < 2.2 && Doc()->m_gamma > 2.2 / 1.5,
             qPrintable(QString::number(Doc()->m_gamma)));
  }

  // A value typed and entered is one step of Undo; once it is entered, the
  // box's undo keys are the window's, and only a value still being typed
  // takes them back itself.
  void undoKeysInAnEnteredNumberBoxUndoTheDocument() {
    QVERIFY(Start());
    Frame()->ActionFor(ID_VIEW_TONE)->trigger();
    ParameterSet p = Sample();
    p.m_plotMode = "Density (Simple)";
    p.m_gamma = 2.2;
    p.m_brightness = 1.5;
    m_dialogs->openAnswers = {WriteHopFile("density.hop", p)};
    Frame()->ActionFor(ID_FILE_OPEN)->trigger();
    Frame()->activateWindow();
    // Keys and focus only go where they should in an active window, so the test waits for it
    // before typing.
    QVERIFY(QTest::qWaitForWindowActive(Frame()));
    auto* gamma = m_app->TonePanel()->findChild<QDoubleSpinBox*>(QStringLiteral("gamma"));
    auto* brightness = m_app->TonePanel()->findChild<QDoubleSpinBox*>(QStringLiteral("brightness"));
    QVERIFY(gamma != nullptr && brightness != nullptr);
    // Selecting everything makes the typed text replace the old value instead of being added to
    // it. Without Enter the text stays an unfinished entry, the case the second half of this test
    // is about.
    const auto type = [](QDoubleSpinBox* box, const QString& text, bool enter) {
      box->setFocus();
      box->selectAll();
      QTest::keyClicks(box, text);
      if (enter) QTest::keyClick(box, Qt::Key_Return);
    };
    type(gamma, QStringLiteral("1.5"), true);
    type(brightness, QStringLiteral("3"), true);
    QCOMPARE(Doc()->m_gamma, 1.5);
    QCOMPARE(Doc()->m_brightness, 3.0);

    // Two values, two steps, undone from the brightness box.
    QTest::keySequence(brightness, QKeySequence(QStringLiteral("Ctrl+Z")));
    // The first Ctrl+Z takes back only the last step: brightness returns from 3 to 1.5, while
    // gamma keeps its new 1.5.
    QCOMPARE(Doc()->m_brightness, 1.5);
    QCOMPARE(Doc()->m_gamma, 1.5);
    QCOMPARE(brightness->value(), 1.5);
    QTest::keySequence(brightness, QKeySequence(QStringLiteral("Ctrl+Z")));
    // The second step belongs to the other box, although the key is still pressed in the
    // brightness box; this is what shows that the window's Undo ran and not that of the text
    // field.
    QCOMPARE(Doc()->m_gamma, 2.2);
    // Both steps are undone, so the document equals the opened file and no longer counts as
    // modified.
    QVERIFY(!Doc()->IsModified());

    // While a value is typed, Ctrl+Z takes the typing back, and the document
    // stays as it is.
    type(gamma, QStringLiteral("4"), false);
    QCOMPARE(gamma->cleanText(), QStringLiteral("4"));
    QTest::keySequence(gamma, QKeySequence(QStringLiteral("Ctrl+Z")));
    // The box shows two decimals, so the restored value reads 2.20.
    QCOMPARE(gamma->cleanText(), QStringLiteral("2.20"));
    QCOMPARE(Doc()->m_gamma, 2.2);
    // The text typed and taken back made no step of its own, so the two undone steps can still be
    // redone.
    QVERIFY(m_app->View()->Controller().CanGoForward());

    // Redo from an entered box.
    QTest::keySequence(gamma, QKeySequence(QStringLiteral("Ctrl+Shift+Z")));
    // Redo goes through the steps in their original order, so gamma comes back first.
    QCOMPARE(Doc()->m_gamma, 1.5);
    QCOMPARE(gamma->value(), 1.5);
  }

  // A drag of a slider, however many values it passes, is one step.
  void aSliderDragIsOneStepOfUndo() {
    QVERIFY(Start());
    Frame()->ActionFor(ID_VIEW_TONE)->trigger();
    ParameterSet p = Sample();
    p.m_plotMode = "Density (Simple)";
    p.m_gamma = 2.2;
    m_dialogs->openAnswers = {WriteHopFile("density.hop", p)};
    Frame()->ActionFor(ID_FILE_OPEN)->trigger();
    auto* slider = m_app->TonePanel()->findChild<QSlider*>(QStringLiteral("gammaSlider"));
    QVERIFY(slider != nullptr);
    QVERIFY(QTest::qWaitForWindowExposed(Frame()));
    // The handle is located as in the gamma test above, after the file has set the slider's
    // position.
    QStyleOptionSlider option;
    option.initFrom(slider);
    option.orientation = slider->orientation();
    option.minimum = slider->minimum();
    option.maximum = slider->maximum();
    option.sliderPosition = slider->value();
    option.sliderValue = slider->value();
    const QRect handle = slider->style()->subControlRect(QStyle::CC_Slider, &option,
                                                         QStyle::SC_SliderHandle, slider);
    QTest::mousePress(slider, Qt::LeftButton, {}, handle.center());
    // Holds gamma after each move, to show that the document follows during the drag and not only
    // at its end.
    std::vector<double> passed;
    // Each offset is measured from the point of the press, so the handle ends 30 pixels to the
    // left and not at the sum of all four.
    for (int dx : {-5, -10, -20, -30}) {
      const QPoint to = handle.center() + QPoint(dx, 0);
      QMouseEvent move(QEvent::MouseMove, QPointF(to), slider->mapToGlobal(QPointF(to)),
                       Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
      QApplication::sendEvent(slider, &move);
      passed.push_back(Doc()->m_gamma);
    }
    QTest::mouseRelease(slider, Qt::LeftButton, {}, handle.center() + QPoint(-30, 0));
    // adjacent_find returns the end when no two neighbours are equal, so every move must have
    // given a new value. Without that, a single step of Undo would prove little.
    QVERIFY(std::adjacent_find(passed.begin(), passed.end()) == passed.end());  // all differ
    QVERIFY(Doc()->m_gamma < 2.2);
    QVERIFY(Frame()->Router().Execute(ID_EDIT_UNDO));
    QCOMPARE(Doc()->m_gamma, 2.2);
    // After one Undo the history is at its start, so the four values cannot have been recorded as
    // separate steps.
    QVERIFY(!m_app->View()->Controller().CanGoBack());
  }

  // A middle-button drag over the picture: the status bar follows the
  // values, the release is one step of Edit, Undo named for it.
  void aParameterDragIsAnUndoStepWithItsValuesShown() {
    QVERIFY(Start());
    ParameterSet p = Sample();
    p.m_plotMode = "Density (Simple)";
    p.m_width = 300;
    p.m_height = 200;
    m_dialogs->openAnswers = {WriteHopFile("drag.hop", p)};
    Frame()->ActionFor(ID_FILE_OPEN)->trigger();
    QVERIFY(QTest::qWaitForWindowExposed(Frame()));
    // The view is a scroll area, so mouse events have to be sent to its viewport, where the
    // picture is shown.
    QWidget* viewport = m_app->View()->viewport();
    const double a = Doc()->m_a;
    QTest::mousePress(viewport, Qt::MiddleButton, {}, QPoint(100, 100));
    QTest::mouseMove(viewport, QPoint(140, 100));
    QVERIFY(m_app->View()->IsDraggingParameters());
    // Read before the release, because the values are to be shown while the drag is still going
    // on.
    const QString shown = Frame()->StatusBar()->Message();
    QVERIFY2(shown.startsWith(QStringLiteral("A = ")) && shown.contains(QStringLiteral(", B = ")),
             qPrintable(shown));
    QTest::mouseRelease(viewport, Qt::MiddleButton, {}, QPoint(140, 100));
    QVERIFY(!m_app->View()->IsDraggingParameters());
    // From x = 100 to x = 140 is 40 pixels, each worth one step, and the step is taken from the A
    // the drag began with. The y position did not change, so B has to stay as it was.
    QCOMPARE(Doc()->m_a, a + 40 * CPlivetView::DragStep(a));
    QCOMPARE(Doc()->m_b, p.m_b);
    // Brings the action's text up to date without opening the Edit menu.
    Frame()->UpdateAllMenus();
    QCOMPARE(Frame()->ActionFor(ID_EDIT_UNDO)->text(), QStringLiteral("&Undo Drag A, B\tCtrl+Z"));
    QVERIFY(Frame()->Router().Execute(ID_EDIT_UNDO));
    QCOMPARE(Doc()->m_a, a);
    // A pass that may still be running for the restored parameters is stopped before the test
    // ends.
    m_app->View()->Controller().StopRender();
  }

  void renderReportsInStatusBar() {
    QVERIFY(Start());
    // The frame's handlers are called directly with made-up counts and times, so the wording can
    // be compared exactly without depending on how fast a render is.
    CMainFrame* frame = Frame();
    frame->OnRenderStarted(10000);
    QCOMPARE(frame->StatusBar()->Message(), QStringLiteral("Rendering\u2026 0%"));
    // 4200 of 10000 iterations make 42 percent.
    frame->OnRenderProgress(4200, 10000);
    QCOMPARE(frame->StatusBar()->Message(), QStringLiteral("Rendering\u2026 42%"));
    // The arguments are the iterations done, the seconds taken and whether the pass was stopped.
    // 0.0123 s is shown with two decimals as 0.01 s.
    frame->OnRenderFinished(10000, 0.0123, false);
    QCOMPARE(frame->StatusBar()->Message(), QStringLiteral("Rendered 10,000 iterations in 0.01 s"));
    frame->OnRenderStarted(10000);
    // With two decimals 0.001 s would read 0.00, so a time this short is worded "under 0.01 s"
    // instead.
    frame->OnRenderFinished(10000, 0.001, false);
    QCOMPARE(frame->StatusBar()->Message(),
             QStringLiteral("Rendered 10,000 iterations in under 0.01 s"));
    frame->OnRenderStarted(2000000);
    // The finish reports only the 1,250,000 iterations done; the total of 2,000,000 in the message
    // comes from the start, so the two calls have to come as a pair.
    frame->OnRenderFinished(1250000, 1.5, true);
    QCOMPARE(frame->StatusBar()->Message(),
             QStringLiteral("Stopped after 1,250,000 of 2,000,000 iterations (1.50 s)"));
    // Opening and closing any menu replaces the last result with "Ready", even though this menu
    // has nothing to do with rendering.
    ShowAndHide(Popup(frame, "&Help"));
    QCOMPARE(frame->StatusBar()->Message(), QStringLiteral("Ready"));

    // A pass that starts takes the report of the picture it replaces away.
    frame->SetReportText(QStringLiteral("61,698 pixels lit (12.85%)"));
    frame->OnRenderStarted(10000);
    QVERIFY(frame->ReportPane()->text().isEmpty());
    // An empty pane is hidden as well, so it takes up no room in the bar.
    QVERIFY(frame->ReportPane()->isHidden());
  }

  // New and Open leave no word of the last document's pass in the message
  // pane.
  void newAndOpenClearTheLastPassMessage_data() {
    QTest::addColumn<bool>("open");
    QTest::newRow("New") << false;
    QTest::newRow("Open") << true;
  }
  void newAndOpenClearTheLastPassMessage() {
    QFETCH(bool, open);
    QVERIFY(Start());
    const QString file = WriteHopFile("other.hop", Sample(1));
    // The long pass is stopped by command, so that a "Stopped after" message stands in the pane;
    // without it the final check would pass for nothing.
    QVERIFY(StartLongRender());
    Trigger(ID_STOP_RENDER);
    QVERIFY(Frame()->StatusBar()->Message().startsWith(QStringLiteral("Stopped after ")));
    // Starting the long render changed the document's iterations directly, so an answer is ready
    // in case the program asks whether to save them.
    m_dialogs->saveChangesAnswers = {PlatformDialogs::SaveAnswer::kDiscard};
    if (open) {
      QVERIFY(m_app->Template()->OpenDocumentFile(file));
    } else {
      QVERIFY(m_app->Template()->OnFileNew());
    }
    // Lets signals still queued from the stopped pass arrive, since one of them could write into
    // the pane after the document was replaced.
    QCoreApplication::processEvents();
    QCOMPARE(Frame()->StatusBar()->Message(), QStringLiteral("Ready"));
  }

  // A picture smaller than the dialog's bounds, from a file: it opens,
  // renders and saves as it is.
  void smallPictureFromAFileOpensRendersAndSaves() {
    QVERIFY(Start());
    ParameterSet p = Sample();
    // A column one pixel wide and 40 high, so the document's buffer must hold exactly 40 pixels.
    p.m_width = 1;
    p.m_height = 40;
    p.m_iterations = 10;
    const QString file = WriteHopFile("small.hop", p);
    QVERIFY(m_app->Template()->OpenDocumentFile(file));
    QCOMPARE(Doc()->GetParameterSet(), p);
    QSignalSpy finished(&m_app->View()->Controller(), &CPlivetController::renderFinished);
    Trigger(ID_RENDER);
    QVERIFY(finished.count() == 1 || finished.wait(10000));
    // The first argument of the signal is the number of iterations done, which must be all ten the
    // file asked for.
    QCOMPARE(finished.front().front().toLongLong(), 10);
    QCOMPARE(Doc()->m_pixels.size(), std::size_t{40});
    m_dialogs->saveAnswers = {Path("small-again.hop")};
    Trigger(ID_FILE_SAVE_AS);
    QCOMPARE(m_dialogs->warnings, QStringList{});
    // The saved copy matches the original byte for byte, so the small size was not raised to the
    // dialog's limits on the way.
    QCOMPARE(ReadBytes(Path("small-again.hop")), HopFileBytes(p));
  }

  void renderCommandRunsAPass() {
    QVERIFY(Start());
    // Attached before the command, so that the end of even a very quick pass is counted.
    QSignalSpy finished(&m_app->View()->Controller(), &CPlivetController::renderFinished);
    Frame()->ActionFor(ID_RENDER)->trigger();
    QVERIFY(finished.wait(10000) || finished.count() == 1);
    QCOMPARE(finished.count(), 1);
    // The document is the default one, so this is the default number of iterations.
    QCOMPARE(finished.at(0).at(0).toLongLong(), 10000);
    QVERIFY(Frame()->StatusBar()->Message().startsWith(
        QStringLiteral("Rendered 10,000 iterations in ")));
  }

  void aboutBoxShowsVersionAndCloses() {
    QVERIFY(Start());
    const ParameterSet before = Doc()->GetParameterSet();
    QString title;
    QStringList labels;
    bool icon = false;
    QString button;
    // The trigger below does not return while the box is open, so the inspection is queued first
    // and runs inside the box's modal loop. It copies what it finds into the locals, which are
    // compared once the box has closed.
    QTimer::singleShot(0, this, [&] {
      QWidget* box = QApplication::activeModalWidget();
      QVERIFY(box != nullptr);
      title = box->windowTitle();
      for (QLabel* label : box->findChildren<QLabel*>()) {
        // The label with the icon has no text, so the list of labels holds only the version line.
        if (!label->text().isEmpty()) labels.append(label->text());
        icon |= !label->pixmap().isNull();
      }
      QPushButton* ok = box->findChild<QPushButton*>();
      QVERIFY(ok != nullptr);
      button = ok->text();
      QVERIFY(ok->isDefault());
      // Ends the modal loop, and with it the blocked trigger.
      QTest::mouseClick(ok, Qt::LeftButton);
    });
    Frame()->ActionFor(ID_APP_ABOUT)->trigger();  // returns once OK was clicked
    QCOMPARE(title, QStringLiteral("About plivet"));
    QCOMPARE(labels, QStringList{"plivet Version 2.0"});
    QVERIFY(icon);
    QCOMPARE(button, QStringLiteral("OK"));
    // Looking at the version must not touch the document.
    QCOMPARE(Doc()->GetParameterSet(), before);
    QVERIFY(QApplication::activeModalWidget() == nullptr);
  }

  void keysOfTheAcceleratorTable() {
    QVERIFY(Start());
    Frame()->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(Frame()));
    const QString file = WriteHopFile("keys.hop", Sample());

    // Keys of commands nobody handles: taken, and nothing happens. (Ctrl+Z
    // and Alt+Backspace are Edit "Undo": firststeps_test.)
    Doc()->SetParameterSet(Sample());
    // Every one of these has to exist as a shortcut of the window even though it does nothing.
    const QKeySequence dead[] = {QKeySequence("Ctrl+X"),    QKeySequence("Ctrl+V"),
                                 QKeySequence("Shift+Del"), QKeySequence("Shift+Ins"),
                                 QKeySequence("F6"),        QKeySequence("Shift+F6")};
    for (const QKeySequence& keys : dead) {
      bool registered = false;
      // The key must belong to an action of the frame; pressing it would look just as harmless if
      // it were not registered at all.
      for (QAction* a : Frame()->actions()) registered |= a->shortcuts().contains(keys);
      QVERIFY2(registered, qPrintable(keys.toString()));
      QTest::keySequence(Frame(), keys);
    }
    // The document was given Sample() without a file, so a key that reset, opened or changed
    // anything would show here, in the title or in the recorded dialogs.
    QCOMPARE(Doc()->GetParameterSet(), Sample());
    QCOMPARE(Frame()->windowTitle(), QStringLiteral("Untitled - plivet"));
    QVERIFY(m_dialogs->openFilters.isEmpty() && m_dialogs->saveRequests.isEmpty());

    // Ctrl+N resets the document, Ctrl+O asks for a file, Ctrl+S saves.
    QTest::keySequence(Frame(), QKeySequence("Ctrl+N"));
    QCOMPARE(Doc()->GetParameterSet(), ParameterSet{});
    m_dialogs->openAnswers = {file};
    QTest::keySequence(Frame(), QKeySequence("Ctrl+O"));
    QCOMPARE(m_dialogs->openFilters,
             QStringList{"All plivet files (*.hop *.png *.txt);;Plivet Files (*.hop);;Plivet "
                         "Pictures (*.png);;Parameter Listings (*.txt);;All Files (*)"});
    QCOMPARE(Doc()->GetParameterSet(), Sample());
    // Changed directly in the document, so that the file written by Ctrl+S differs from the one
    // that was opened.
    Doc()->m_b = 0.75;
    QTest::keySequence(Frame(), QKeySequence("Ctrl+S"));
    QVERIFY(m_dialogs->saveRequests.isEmpty());  // it has a name: no dialog
    ParameterSet saved = Sample();
    saved.m_b = 0.75;
    // Ctrl+S wrote to the file it was opened from, with the new B and every other field unchanged.
    QCOMPARE(ReadBytes(file), HopFileBytes(saved));
  }

  // The keys of the commands used most: each reaches its command, the menus
  // show it, and no key of the window does two things.
  void keysOfTheMostUsedCommands() {
    QVERIFY(Start());
    Frame()->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(Frame()));
    const struct {
      const char* keys;
      int id;
    } rows[] = {{"Ctrl+P", ID_SET_PARAMETERS},  {"Ctrl+F", ID_FIT_WINDOW},
                {"Ctrl+G", ID_EXPLORE},         {"Ctrl+Shift+E", ID_EXPORT_PNG_AT_SIZE},
                {"Ctrl+T", ID_VIEW_TONE},       {"Ctrl+0", ID_VIEW_ZOOM_TO_FIT},
                {"Ctrl+1", ID_VIEW_ACTUAL_SIZE}};
    for (const auto& row : rows) {
      QAction* action = Frame()->ActionFor(row.id);
      // The action's parent must be a menu; an action that hangs only on the frame would work by
      // key but appear nowhere.
      QVERIFY2(action != nullptr && qobject_cast<QMenu*>(action->parent()) != nullptr, row.keys);
      QCOMPARE(action->shortcut(), QKeySequence(QString::fromLatin1(row.keys)));
    }
    // Two enabled actions with the same key make it ambiguous in Qt, and then neither is
    // triggered, so the whole window is searched and not only the seven rows above.
    QHash<QKeySequence, QString> taken;
    for (QAction* action : Frame()->findChildren<QAction*>()) {
      for (const QKeySequence& keys : action->shortcuts()) {
        QVERIFY2(!taken.contains(keys),
                 qPrintable(keys.toString() + ": " + taken.value(keys) + " and " + action->text()));
        taken.insert(keys, action->text());
      }
    }
    QTest::keySequence(Frame(), QKeySequence("Ctrl+T"));
    QVERIFY(m_app->ToneDock()->isVisible());
    QTest::keySequence(Frame(), QKeySequence("Ctrl+T"));
    QVERIFY(m_app->ToneDock()->isHidden());
    QTest::keySequence(Frame(), QKeySequence("Ctrl+P"));
    // The settings runner is called once by the key, without a menu being opened.
    QCOMPARE(m_settingsRuns, 1);
    // Ctrl+0 toggles Zoom to Fit, Ctrl+1 is Actual Size (the default).
    QVERIFY(!m_app->View()->ZoomToFit());
    QTest::keySequence(Frame(), QKeySequence("Ctrl+0"));
    QVERIFY(m_app->View()->ZoomToFit());
    QTest::keySequence(Frame(), QKeySequence("Ctrl+0"));
    QVERIFY(!m_app->View()->ZoomToFit());
    // Turned on once more, so that Ctrl+1 has something to turn off.
    QTest::keySequence(Frame(), QKeySequence("Ctrl+0"));
    QTest::keySequence(Frame(), QKeySequence("Ctrl+1"));
    QVERIFY(!m_app->View()->ZoomToFit());
  }

  void openTakesTheFile() {
    QVERIFY(Start());
    // Closed and complete on disk before the dialog answer points to it.
    const QString file = WriteHopFile("picture.hop", Sample());
    m_dialogs->openAnswers = {file};
    Frame()->ActionFor(ID_FILE_OPEN)->trigger();
    QCOMPARE(m_dialogs->warnings, QStringList{});
    QCOMPARE(Doc()->GetParameterSet(), Sample());
    // The buffer follows the file's size, 1000 x 700, and not the default one.
    QCOMPARE(Doc()->m_pixels.size(), std::size_t{1000 * 700});
    QCOMPARE(Frame()->windowTitle(), QStringLiteral("picture.hop - plivet"));
    QCOMPARE(m_app->RecentFiles()->Files(), QStringList{file});
    // The recent entries get their texts when the File menu opens, so it is opened before the text
    // is read.
    ShowAndHide(Popup(Frame(), "&File"));
    QCOMPARE(Frame()->ActionFor(ID_FILE_MRU_FILE1)->text(), QStringLiteral("&1 ") + file);

    // New: defaults and no name again, the recent list stays.
    Frame()->ActionFor(ID_FILE_NEW)->trigger();
    QCOMPARE(Doc()->GetParameterSet(), ParameterSet{});
    // 480000 is the default 800 x 600.
    QCOMPARE(Doc()->m_pixels.size(), std::size_t{480000});
    QCOMPARE(Frame()->windowTitle(), QStringLiteral("Untitled - plivet"));
    QCOMPARE(m_app->RecentFiles()->Files(), QStringList{file});
  }

  void openFailureChangesNothing_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("kind");    // file, missing, folder, fifo, large or a path
    QTest::addColumn<QString>("reason");  // in the message; empty: any
    // Differs from both files opened in the test, so anything taken over from a damaged copy would
    // be visible in the document.
    const QByteArray whole = HopFileBytes(Sample(7));
    // The smallest possible damage: only the last byte is missing, so every field but the last can
    // still be read before the failure shows.
    QTest::newRow("truncated by one byte") << "short.hop" << whole.left(whole.size() - 1) << "file"
                                           << "";
    QTest::newRow("ends inside a double") << "half.hop" << whole.left(20) << "file"
                                          << "";
    QTest::newRow("empty file") << "empty.hop" << QByteArray() << "file"
                                << "";
    // The file is complete and well formed; only the value of one field is unacceptable, so this
    // row tests the check and not the reading.
    ParameterSet wide = Sample();
    wide.m_width = 0;
    QTest::newRow("width 0") << "zero.hop" << HopFileBytes(wide) << "file"
                             << "";
    QTest::newRow("missing file") << "missing.hop" << QByteArray() << "missing"
                                  << "";
    QTest::newRow("a folder") << "folder.hop" << QByteArray() << "folder"
                              << "Is a directory.";
    // These used to hang the window or fill its memory.
    QTest::newRow("a FIFO") << "fifo.hop" << QByteArray() << "fifo"
                            << "Not a regular file.";
    // Here the kind is the path itself, and the test opens it as it is instead of placing a file
    // in its folder.
    QTest::newRow("/dev/zero") << "/dev/zero" << QByteArray() << "/dev/zero"
                               << "Not a regular file.";
    // Used to be read in part and refused as truncated.
    QTest::newRow("larger than the limit")
        << "large.hop" << whole << "large"
        << "The file is larger than 64 MiB, the most a parameter file may hold.";
  }
  void openFailureChangesNothing() {
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    QVERIFY(Start());
    // A named document with recent files, and a picture.
    const QString current = WriteHopFile("current.hop", Sample(1));
    const QString other = WriteHopFile("other.hop", Sample(2));
    // Opened in this order so that current.hop is the document and stands first in a recent list
    // of two entries.
    QVERIFY(m_app->Template()->OpenDocumentFile(other));
    QVERIFY(m_app->Template()->OpenDocumentFile(current));
    // One marked pixel makes this picture differ from a freshly made buffer, so a buffer that was
    // replaced by an equally large one is noticed.
    Doc()->m_pixels[5] = 0x123456;
    const ParameterSet before = Doc()->GetParameterSet();
    // A copy, not a reference: the document's own buffer may be changed by the failing open that
    // follows.
    const PixelBuffer pixels = Doc()->m_pixels;
    const QStringList recent = m_app->RecentFiles()->Files();

    const QString bad = kind.startsWith(QLatin1Char('/')) ? kind : Path(name);
    if (kind == "folder") {
      QVERIFY(QDir().mkpath(bad));
    } else if (kind == "fifo") {
      // A named pipe without a writer: opening it for reading in the ordinary way would wait and
      // never return.
      QCOMPARE(::mkfifo(QFile::encodeName(bad).constData(), 0666), 0);
    } else if (kind == "file") {
      QVERIFY(WriteBytes(bad, bytes));
    } else if (kind == "large") {
      // A complete file with 64 MiB of ignorable bytes after its last field.
      QVERIFY(WriteBytes(bad, bytes));
      // Growing the file fills it with zeros. Its size becomes 64 * 1024 * 1024 + 1 = 67,108,865
      // bytes, one more than the limit allows.
      QVERIFY(QFile::resize(bad, 64 * 1024 * 1024 + 1));
    }
    m_dialogs->openAnswers = {bad};
    Frame()->ActionFor(ID_FILE_OPEN)->trigger();

    QCOMPARE(m_dialogs->warnings.size(), 1);
    // The message has to name the path that failed, not the document that stays open.
    QVERIFY2(m_dialogs->warnings.first().contains(bad), qPrintable(m_dialogs->warnings.first()));
    QVERIFY2(m_dialogs->warnings.first().endsWith(reason), qPrintable(m_dialogs->warnings.first()));
    QCOMPARE(Doc()->GetParameterSet(), before);
    QVERIFY(Doc()->m_pixels == pixels);
    QCOMPARE(Frame()->windowTitle(), QStringLiteral("current.hop - plivet"));
    QCOMPARE(m_app->RecentFiles()->Files(), recent);
    // The stored list is checked as well as the one in memory, since a failed path could have been
    // written to the settings only.
    QCOMPARE(StoredRecentFiles(), recent);
  }

  void saveAsWritesTheFileAndNamesTheDocument() {
    QVERIFY(Start());
    // Set without a file, so the document has contents worth saving but no name.
    Doc()->SetParameterSet(Sample());
    const QString file = Path("saved.hop");
    m_dialogs->saveAnswers = {file};
    Frame()->ActionFor(ID_FILE_SAVE)->trigger();  // no name yet: asks
    QCOMPARE(m_dialogs->saveRequests.size(), 1);
    QCOMPARE(m_dialogs->saveRequests[0].filter, QStringLiteral("Plivet Files (*.hop)"));
    QCOMPARE(m_dialogs->saveRequests[0].defaultSuffix, QStringLiteral("hop"));
    // Compared with bytes serialized independently of the save command.
    QCOMPARE(ReadBytes(file), HopFileBytes(Sample()));
    QCOMPARE(Frame()->windowTitle(), QStringLiteral("saved.hop - plivet"));
    QCOMPARE(m_app->RecentFiles()->Files(), QStringList{file});

    // The default parameter set is the 162-byte file.
    Frame()->ActionFor(ID_FILE_NEW)->trigger();
    m_dialogs->saveAnswers = {Path("default.hop")};
    Frame()->ActionFor(ID_FILE_SAVE_AS)->trigger();
    QCOMPARE(ReadBytes(Path("default.hop")).size(), 162);
    QCOMPARE(m_dialogs->warnings, QStringList{});
  }

  void saveIntoMissingFolderFails() {
    QVERIFY(Start());
    const QString file = Path("no/such/folder/x.hop");
    m_dialogs->saveAnswers = {file};
    Frame()->ActionFor(ID_FILE_SAVE_AS)->trigger();
    QCOMPARE(m_dialogs->warnings.size(), 1);
    // The folder of this path does not exist and is not to be created, so the message has to name
    // the file that was asked for.
    QVERIFY(m_dialogs->warnings.first().contains(file));
    QVERIFY(!QFile::exists(file));
    // A failed save gives the document no name and adds nothing to the recent files, neither in
    // memory nor in the store.
    QCOMPARE(Frame()->windowTitle(), QStringLiteral("Untitled - plivet"));
    QVERIFY(m_app->RecentFiles()->Files().isEmpty());
    QVERIFY(StoredRecentFiles().isEmpty());
  }

  void failedSaveKeepsTheOldFile() {
    QVERIFY(Start());
    const QString file = WriteHopFile("keep.hop", Sample(3));
    QVERIFY(m_app->Template()->OpenDocumentFile(file));
    // Read back from the disk before the save, to be compared after it.
    const QByteArray old = ReadBytes(file);
    Doc()->m_formula = std::string(5000, 'x');  // a file far over the limit below

    // The disk refuses to grow any file past 200 bytes, for root as well.
    rlimit saved{};
    // The limits found are kept to be put back later; they apply to the whole process and so to
    // every test after this one.
    QVERIFY(getrlimit(RLIMIT_FSIZE, &saved) == 0);
    // Writing past the limit raises SIGXFSZ, which ends the process by default. With the signal
    // ignored the write fails with an error instead, and the program can report it.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // Only the soft limit is lowered. The hard limit stays, so the old value can be set again
    // without special rights.
    small.rlim_cur = 200;
    QVERIFY(setrlimit(RLIMIT_FSIZE, &small) == 0);
    Frame()->ActionFor(ID_FILE_SAVE)->trigger();
    // Restored before any check, because a failing check leaves the function at once and would
    // keep the limit for the rest of the run.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    QCOMPARE(m_dialogs->warnings.size(), 1);
    QVERIFY(m_dialogs->warnings.first().contains(file));
    QCOMPARE(ReadBytes(file), old);
    // The folder holds the old file and nothing else, so no half-written temporary file was left
    // beside it.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files), QStringList{"keep.hop"});
  }

  // The window's saves follow the same target rules as plivet-render's.
  void saveRefusesTargetsThatAreNotFiles_data() {
    QTest::addColumn<int>("command");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");
    // Two commands and two kinds of target give four rows, since the two saves share the rules but
    // word their messages differently.
    for (const int command : {int(ID_FILE_SAVE_AS), int(ID_SAVE_BMP_AS)}) {
      const char* what = command == ID_FILE_SAVE_AS ? "Save As" : "Save BMP As";
      QTest::addRow("%s onto a FIFO", what) << command << "fifo"
                                            << "Not a regular file.";
      QTest::addRow("%s through a link loop", what) << command << "loop"
                                                    << "Too many levels of symbolic links.";
    }
  }
  void saveRefusesTargetsThatAreNotFiles() {
    QFETCH(int, command);
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    QVERIFY(Start());
    const QString target = Path("target");
    const QByteArray native = QFile::encodeName(target);
    if (kind == "fifo") {
      QCOMPARE(::mkfifo(native.constData(), 0666), 0);
    } else {
      // The link points to its own name, so following it never arrives at a file and the system
      // gives up with the error in this row.
      QCOMPARE(::symlink("target", native.constData()), 0);
    }
    m_dialogs->saveAnswers = {target};
    Frame()->ActionFor(command)->trigger();
    QCOMPARE(m_dialogs->warnings.size(), 1);
    // A sentence in the Save As message, a clause in the bitmap's.
    QVERIFY2(m_dialogs->warnings.first().contains(reason.chopped(1), Qt::CaseInsensitive),
             qPrintable(m_dialogs->warnings.first()));
    struct stat info {};
    // lstat looks at the link itself; stat would try to follow it and fail.
    QCOMPARE(::lstat(native.constData(), &info), 0);
    // The target must still be the pipe or the link it was, not an ordinary file put in its place.
    QVERIFY(kind == "fifo" ? S_ISFIFO(info.st_mode) : S_ISLNK(info.st_mode));
    // The System filter makes pipes and links that lead nowhere appear in the listing, and the
    // Hidden filter shows temporary files whose names begin with a dot.
    QCOMPARE(QDir(m_dir->path())
                 .entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{"target"});
    QCOMPARE(Frame()->windowTitle(), QStringLiteral("Untitled - plivet"));
  }

  // A stranger's link to a folder, in a shared folder, on the way to the
  // file: the window's saves refuse it as plivet-render does.
  void saveRefusesAStrangersFolderLinkOnTheWay_data() {
    QTest::addColumn<int>("command");
    QTest::newRow("Save As") << int(ID_FILE_SAVE_AS);
    QTest::newRow("Save BMP As") << int(ID_SAVE_BMP_AS);
  }
  void saveRefusesAStrangersFolderLinkOnTheWay() {
    QFETCH(int, command);
    // Giving a link to another user needs root, so the test is skipped for anyone else.
    if (::geteuid() != 0) QSKIP("links of other users can only be made by root");
    QVERIFY(Start());
    const QByteArray shared = QFile::encodeName(Path("shared"));
    const QByteArray victim = QFile::encodeName(Path("victim"));
    const QByteArray link = shared + "/d";
    QCOMPARE(::mkdir(shared.constData(), 0777), 0);
    // The mode passed to mkdir is reduced by the umask, so it is set again here. 01777 is writable
    // for everybody with the sticky bit, as /tmp usually is.
    QCOMPARE(::chmod(shared.constData(), 01777), 0);
    // The folder belongs to user 4242 and the link to user 4343, so the link's owner is neither
    // the folder's owner nor root, who runs the test.
    QCOMPARE(::chown(shared.constData(), 4242, 4242), 0);
    QCOMPARE(::mkdir(victim.constData(), 0777), 0);
    QCOMPARE(::symlink(victim.constData(), link.constData()), 0);
    // lchown changes the owner of the link itself; chown would follow it and change the folder
    // behind it.
    QCOMPARE(::lchown(link.constData(), 4343, 4343), 0);
    m_dialogs->saveAnswers = {Path("shared/d/target")};
    Frame()->ActionFor(command)->trigger();
    QCOMPARE(m_dialogs->warnings.size(), 1);
    // The message names the link on the way, shared/d, and not the file asked for or the folder
    // the link leads to.
    QVERIFY2(m_dialogs->warnings.first().contains(
                 "not following a symbolic link that another user owns in a shared folder: " +
                     Path("shared/d"),
                 Qt::CaseInsensitive),
             qPrintable(m_dialogs->warnings.first()));
    // Nothing may have been created through the link, not even a hidden temporary file.
    QCOMPARE(QDir(Path("victim"))
                 .entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{});
    QCOMPARE(Frame()->windowTitle(), QStringLiteral("Untitled - plivet"));
  }

  // Starts a pass that will not end by itself and waits until it has drawn.
  bool StartLongRender() {
    QSignalSpy progress(&m_app->View()->Controller(), &CPlivetController::renderProgress);
    // Set directly in the document, without a step in the history. At this number the pass lasts
    // long enough for a test to act while it runs.
    Doc()->m_iterations = 200'000'000;
    Trigger(ID_RENDER);
    // Waits for two progress signals, up to 20 seconds for each; the second may already have come
    // during the first wait, so the count is looked at first.
    return progress.wait(20000) && (progress.count() > 1 || progress.wait(20000));
  }

  // The bitmap holds what the screen shows at that moment, not the buffer of
  // the pass before, and the pass goes on.
  void saveBmpDuringARenderWritesThePictureOnScreen() {
    QVERIFY(Start());
    QVERIFY(StartLongRender());
    const auto litPixels = [](const QByteArray& bmp) {
      qsizetype lit = 0;
      // The pixels begin after 54 bytes, the 14-byte file header and the 40-byte info header, with
      // three bytes each. A row of 800 pixels takes 2400 bytes, a multiple of four, so there is no
      // padding and steps of three stay on pixel boundaries. A pixel is lit when any of its bytes
      // is not zero.
      for (qsizetype i = 54; i + 2 < bmp.size(); i += 3) {
        lit += (bmp[i] | bmp[i + 1] | bmp[i + 2]) != 0;
      }
      return lit;
    };
    const QString bmp = Path("now.bmp");
    m_dialogs->saveAnswers = {bmp};
    Trigger(ID_SAVE_BMP_AS);
    QCOMPARE(m_dialogs->warnings, QStringList{});
    // Saving must not have stopped the pass it took the picture from.
    QVERIFY(m_app->View()->Controller().IsRendering());
    const QByteArray first = ReadBytes(bmp);
    // 54 + 800 * 600 * 3 = 1,440,054 bytes.
    QCOMPARE(first.size(), qsizetype(54 + 800 * 600 * 3));
    const qsizetype lit = litPixels(first);
    QVERIFY2(lit > 0, "the document's buffer was written, not the picture on the screen");

    QTest::qWait(100);
    // Writes to the same path without asking, over the first bitmap.
    Trigger(ID_SAVE_BMP);
    QVERIFY(m_app->View()->Controller().IsRendering());
    // The pass went on for at least another 100 ms, so the second bitmap may show as many lit
    // pixels as the first or more, but not fewer.
    QVERIFY(litPixels(ReadBytes(bmp)) >= lit);
    // Ends the long pass, which would otherwise still be running when the test is over.
    m_app->View()->Controller().StopRender();
  }

  void settingsOkWithoutAChangeLeavesTheRenderRunning() {
    QVERIFY(Start());
    // The pass must be under way, or the check that it is still running would say nothing.
    QVERIFY(StartLongRender());
    m_settingsChange = false;
    Trigger(ID_SET_PARAMETERS);
    QCOMPARE(m_settingsRuns, 1);
    // OK with equal values must be treated as no change, although the runner returned true.
    QVERIFY(m_app->View()->Controller().IsRendering());
    // With a change, the pass stops before the document changes.
    m_settingsChange = true;
    Trigger(ID_SET_PARAMETERS);
    QVERIFY(!m_app->View()->Controller().IsRendering());
    // The new width shows that the change was applied after the pass had been stopped.
    QCOMPARE(Doc()->m_width, 640);
  }

  // Settings OK compares the fields bit for bit: -0 typed over 0 is a
  // change, kept, marked and saved.
  void settingsOkKeepsMinusZero() {
    QVERIFY(Start());
    // Starts from a saved file with A = +0.0, so that only the sign of zero differs in the second
    // step and the title begins without a mark.
    m_settingsEdit = [](ParameterSet& p) { p.m_a = 0.0; };
    Trigger(ID_SET_PARAMETERS);
    m_dialogs->saveAnswers = {Path("zero.hop")};
    Trigger(ID_FILE_SAVE);
    QCOMPARE(Frame()->windowTitle(), QStringLiteral("zero.hop - plivet"));

    m_settingsEdit = [](ParameterSet& p) { p.m_a = -0.0; };
    Trigger(ID_SET_PARAMETERS);
    // signbit is needed here: -0.0 == 0.0 is true, so an ordinary comparison could not see the
    // difference.
    QVERIFY(std::signbit(Doc()->m_a));
    QCOMPARE(Frame()->windowTitle(), QStringLiteral("zero.hop* - plivet"));
    QVERIFY(Frame()->ActionFor(ID_VIEW_BACK)->isEnabled());
    Trigger(ID_FILE_SAVE);
    QCOMPARE(ReadBytes(Path("zero.hop")), HopFileBytes(Doc()->GetParameterSet()));
    ParameterSet expected = Doc()->GetParameterSet();
    expected.m_a = 0.0;
    // Shows that the two zeros give different files. Otherwise the comparison above could not tell
    // whether the sign had been saved.
    QVERIFY(ReadBytes(Path("zero.hop")) != HopFileBytes(expected));
  }

  // A pass that finds no memory for its picture says so.
  void renderWithoutMemoryForThePictureIsReported() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    QSKIP("an address-space limit does not work with the sanitizers' shadow memory");
#else
    QVERIFY(Start());
    ParameterSet large;
    // Each pixel takes four bytes, so 8192 * 8192 pixels need 268,435,456 bytes.
    large.m_width = 8192;
    large.m_height = 8192;  // 256 MiB
    QVERIFY(m_app->Template()->OpenDocumentFile(WriteHopFile("large.hop", large)));
    // Room for a little more than half of a second picture.
    long pages = 0;
    {
      QFile statm(QStringLiteral("/proc/self/statm"));
      QVERIFY(statm.open(QIODevice::ReadOnly));
      // The first field of statm is the size of the whole address space in pages, the same
      // quantity that RLIMIT_AS limits.
      pages = statm.readAll().split(' ').first().toLong();
    }
    rlimit saved{};
    QVERIFY(getrlimit(RLIMIT_AS, &saved) == 0);
    rlimit tight = saved;
    // The present size in bytes plus 160 MiB: enough for the program's small needs, but not for
    // another 256 MiB picture.
    tight.rlim_cur = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) +
                     (rlim_t{160} << 20);
    // Both spies are made before the limit is set, so their own memory does not depend on it.
    QSignalSpy finished(&m_app->View()->Controller(), &CPlivetController::renderFinished);
    QSignalSpy failed(&m_app->View()->Controller(), &CPlivetController::renderFailed);
    QVERIFY(setrlimit(RLIMIT_AS, &tight) == 0);
    Trigger(ID_RENDER);
    // The outcome is kept in a variable and the limit lifted before it is checked, since a failing
    // QVERIFY would return with the limit still in force.
    const bool ended = failed.wait(20000);
    setrlimit(RLIMIT_AS, &saved);
    QVERIFY(ended);
    // The message may be shown a little after the signal, so the count is polled.
    QTRY_COMPARE(m_dialogs->warnings.size(), 1);
    QCOMPARE(m_dialogs->warnings.first(),
             QStringLiteral("There is not enough memory for a picture of 8192 x 8192 pixels."));
    // Nothing was rendered, and the status bar says nothing was.
    QCOMPARE(finished.count(), 0);
    QCOMPARE(m_app->Frame()->StatusBar()->Message(), QStringLiteral("Ready"));
    // The document still holds the full buffer it had after opening.
    QCOMPARE(Doc()->m_pixels.size(), std::size_t{8192} * 8192);
#endif
  }

  // A density pass asks for its memory before it takes any: with less
  // available than its grid needs, the window says so and the document
  // keeps its picture and its parameters.
  void densityRenderWithoutTheMemoryItNeedsKeepsTheDocument() {
    QVERIFY(Start());
    ParameterSet p;
    p.m_plotMode = std::string(kPlotDensitySimple);
    p.m_width = 320;
    p.m_height = 240;
    p.m_oversample = 4;
    p.m_iterations = 50000;
    QVERIFY(m_app->Template()->OpenDocumentFile(WriteHopFile("dense.hop", p)));
    QSignalSpy finished(&m_app->View()->Controller(), &CPlivetController::renderFinished);
    Trigger(ID_RENDER);
    // Waits until no pass is running and at least one has finished, because only then is the
    // picture complete and fit to be compared later.
    QTRY_VERIFY_WITH_TIMEOUT(!m_app->View()->Controller().IsRendering() && finished.count() >= 1,
                             20000);
    const PixelBuffer picture = Doc()->m_pixels;
    // Not every pixel may be black. A blank picture could be replaced by another blank one without
    // the comparison below noticing.
    QVERIFY(std::count(picture.begin(), picture.end(), Colorref{0}) <
            static_cast<std::ptrdiff_t>(picture.size()));
    const bool modified = Doc()->IsModified();
    const ParameterSet params = Doc()->GetParameterSet();
    QCOMPARE(params.m_oversample, 4);

    // States an amount of available memory one byte below what this picture needs, so the refusal
    // is tested right at its limit.
    qputenv("PLIVET_AVAILABLE_MEMORY", QByteArray::number(static_cast<qulonglong>(
                                           PictureMemoryBytes(Doc()->GetParameterSet()) - 1)));
    // The first pass has already been counted, so the list is emptied; the zero checked below then
    // speaks only of the refused pass.
    finished.clear();
    QSignalSpy failed(&m_app->View()->Controller(), &CPlivetController::renderFailed);
    Trigger(ID_RENDER);
    const bool ended = failed.wait(20000) || failed.count() == 1;
    // Unset before the check, as later tests in this process would otherwise inherit the shortage.
    qunsetenv("PLIVET_AVAILABLE_MEMORY");
    QVERIFY(ended);
    QTRY_COMPARE(m_dialogs->warnings.size(), 1);
    QCOMPARE(m_dialogs->warnings.first(),
             QStringLiteral("There is not enough memory for a picture of 320 x 240 pixels."));
    QCOMPARE(finished.count(), 0);
    QCOMPARE(m_app->Frame()->StatusBar()->Message(), QStringLiteral("Ready"));
    // Picture, parameters and modified state are compared separately, since a refused pass could
    // leave any one of them changed.
    QVERIFY(Doc()->m_pixels == picture);
    QVERIFY(Doc()->GetParameterSet() == params);
    QCOMPARE(Doc()->IsModified(), modified);
  }

  void recentFilesKeepFourNewestFirst() {
    QVERIFY(Start());
    QStringList files;
    // One file more than the list holds, so the oldest, r0.hop, has to drop out.
    for (int i = 0; i < 5; ++i)
      files.append(WriteHopFile(QStringLiteral("r%1.hop").arg(i), Sample(i)));
    for (const QString& f : files) QVERIFY(m_app->Template()->OpenDocumentFile(f));
    const QStringList newest = {files[4], files[3], files[2], files[1]};
    QCOMPARE(m_app->RecentFiles()->Files(), newest);
    QCOMPARE(StoredRecentFiles(), newest);

    // Reopening one moves it to the top, without repeating it.
    QVERIFY(m_app->Template()->OpenDocumentFile(files[2]));
    // r2.hop moves from the third place to the first, the ones before it move down by one, and
    // r1.hop keeps the last place.
    const QStringList moved = {files[2], files[4], files[3], files[1]};
    QCOMPARE(m_app->RecentFiles()->Files(), moved);

    ShowAndHide(Popup(Frame(), "&File"));
    QStringList texts;
    for (QAction* a : VisibleItems(Popup(Frame(), "&File"))) {
      // The File menu holds other items too, so only ids in the range of the four recent entries
      // are collected.
      if (a->data().toInt() >= ID_FILE_MRU_FILE1 && a->data().toInt() <= ID_FILE_MRU_FILE4)
        texts.append(a->text());
    }
    QCOMPARE(texts,
             (QStringList{"&1 " + moved[0], "&2 " + moved[1], "&3 " + moved[2], "&4 " + moved[3]}));

    // A later run reads the same list.
    CRecentFileList again(4);
    // This list is separate from the program's and knows only what it reads from the settings.
    again.ReadList();
    QCOMPARE(again.Files(), moved);

    // The third entry is chosen from the menu.
    Frame()->ActionFor(ID_FILE_MRU_FILE3)->trigger();
    // The third place holds files[3] by now, which was written from Sample(3).
    QCOMPARE(Doc()->GetParameterSet(), Sample(3));
    QCOMPARE(m_app->RecentFiles()->Files().first(), files[3]);
  }

  void recentFileThatFailsIsRemoved() {
    QVERIFY(Start());
    const QString a = WriteHopFile("a.hop", Sample(1));
    const QString b = WriteHopFile("b.hop", Sample(2));
    QVERIFY(m_app->Template()->OpenDocumentFile(a));
    QVERIFY(m_app->Template()->OpenDocumentFile(b));
    // Ten zero bytes are far too few for a parameter file, and the path stays valid, so the entry
    // fails on its contents and not because the file is missing.
    QVERIFY(WriteBytes(a, QByteArray(10, '\0')));  // a is now truncated
    const ParameterSet before = Doc()->GetParameterSet();

    // b.hop was opened last and stands first, so the second entry is the damaged a.hop.
    Frame()->ActionFor(ID_FILE_MRU_FILE2)->trigger();
    QCOMPARE(m_dialogs->warnings.size(), 1);
    QVERIFY(m_dialogs->warnings.first().contains(a));
    QCOMPARE(Doc()->GetParameterSet(), before);
    // The failed entry leaves the document and its name alone; only the list changes.
    QCOMPARE(Frame()->windowTitle(), QStringLiteral("b.hop - plivet"));
    QCOMPARE(m_app->RecentFiles()->Files(), QStringList{b});
    QCOMPARE(StoredRecentFiles(), QStringList{b});
    ShowAndHide(Popup(Frame(), "&File"));
    QVERIFY(!Frame()->ActionFor(ID_FILE_MRU_FILE2)->isVisible());

    // The last one gone, the greyed placeholder is back.
    QVERIFY(QFile::remove(b));
    Frame()->ActionFor(ID_FILE_MRU_FILE1)->trigger();
    QVERIFY(m_app->RecentFiles()->Files().isEmpty());
    ShowAndHide(Popup(Frame(), "&File"));
    bool placeholder = false;
    for (QAction* item : VisibleItems(Popup(Frame(), "&File"))) {
      // The item must be visible and disabled; if it is not found at all, the flag stays false and
      // the test fails.
      if (item->text() == "Recent File") placeholder = !item->isEnabled();
    }
    QVERIFY(placeholder);
  }

  void recentMenuTextDoublesAmpersands() {
    // A single ampersand in a menu text marks the next letter as its key and is not shown, so
    // those of the path are doubled. The index counts from zero and the number shown from one.
    QCOMPARE(CRecentFileList::MenuText(0, "/tmp/a&b.hop"), QStringLiteral("&1 /tmp/a&&b.hop"));
    QCOMPARE(CRecentFileList::MenuText(3, "/x.hop"), QStringLiteral("&4 /x.hop"));
  }

  void saveBmpEnabledOnlyAfterAnExport() {
    QVERIFY(Start());
    QAction* saveBmp = Frame()->ActionFor(ID_SAVE_BMP);
    QMenu* file = Popup(Frame(), "&File");
    QVERIFY(!saveBmp->isEnabled());

    // Cancelled: still disabled, nothing written.
    Frame()->ActionFor(ID_SAVE_BMP_AS)->trigger();
    QCOMPARE(m_dialogs->saveRequests.size(), 1);
    QCOMPARE(m_dialogs->saveRequests[0].filter, QStringLiteral("Bitmap Files (*.bmp)"));
    QCOMPARE(m_dialogs->saveRequests[0].defaultSuffix, QStringLiteral("bmp"));
    ShowAndHide(file);
    QVERIFY(!saveBmp->isEnabled());

    // Into a missing folder: a message, still disabled.
    m_dialogs->saveAnswers = {Path("none/x.bmp")};
    Frame()->ActionFor(ID_SAVE_BMP_AS)->trigger();
    QCOMPARE(m_dialogs->warnings.size(), 1);
    ShowAndHide(file);
    // A path that could not be written must not become the one Save BMP writes to.
    QVERIFY(!saveBmp->isEnabled());

    const QString bmp = Path("picture.bmp");
    m_dialogs->saveAnswers = {bmp};
    Frame()->ActionFor(ID_SAVE_BMP_AS)->trigger();
    QCOMPARE(QFileInfo(bmp).size(), qint64(54 + 800 * 600 * 3));
    ShowAndHide(file);
    QVERIFY(saveBmp->isEnabled());

    // Save BMP writes again without asking; New keeps it enabled.
    QVERIFY(QFile::remove(bmp));
    Frame()->ActionFor(ID_FILE_NEW)->trigger();
    ShowAndHide(file);
    QVERIFY(saveBmp->isEnabled());
    saveBmp->trigger();
    // The three requests are the cancelled one, the one into the missing folder and the one that
    // worked; Save BMP and New added none.
    QCOMPARE(m_dialogs->saveRequests.size(), 3);
    QCOMPARE(QFileInfo(bmp).size(), qint64(54 + 800 * 600 * 3));
  }

  void setParametersReachesTheDocument() {
    QVERIFY(Start());
    Frame()->ActionFor(ID_SET_PARAMETERS)->trigger();
    QCOMPARE(m_settingsRuns, 1);
    QCOMPARE(Doc()->m_a, 1.25);
    // The buffer was resized together with the parameters, to 640 * 480 = 307,200 pixels.
    QCOMPARE(Doc()->m_pixels.size(), std::size_t{640 * 480});
  }

  void changesAreRecordedAndMarkTheTitle() {
    QVERIFY(Start());
    Frame()->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(Frame()));
    QVERIFY(!Frame()->ActionFor(ID_VIEW_BACK)->isEnabled());
    Trigger(ID_SET_PARAMETERS);
    // The defaults with the three values the settings runner changes, written out again here as
    // the expected state.
    ParameterSet edited;
    edited.m_width = 640;
    edited.m_height = 480;
    edited.m_a = 1.25;
    QCOMPARE(Doc()->GetParameterSet(), edited);
    QCOMPARE(Frame()->windowTitle(), QStringLiteral("Untitled* - plivet"));
    QVERIFY(Frame()->ActionFor(ID_VIEW_BACK)->isEnabled());

    // Back by its key: the defaults, the old size, no mark.
    QTest::keySequence(Frame(), QKeySequence("Alt+Left"));
    // Going back restores the size along with A, so the buffer has to shrink or grow with it. The
    // state equals the untouched document again, which is why the mark goes away too.
    QCOMPARE(Doc()->GetParameterSet(), ParameterSet{});
    QCOMPARE(Doc()->m_pixels.size(), kDefaultPixelCount);
    QCOMPARE(Frame()->windowTitle(), QStringLiteral("Untitled - plivet"));
    QVERIFY(Frame()->ActionFor(ID_VIEW_FORWARD)->isEnabled());
    QTest::keySequence(Frame(), QKeySequence("Alt+Right"));
    // Forward brings back the whole edited state, not just one field.
    QCOMPARE(Doc()->GetParameterSet(), edited);
    QCOMPARE(Doc()->m_pixels.size(), std::size_t{640 * 480});

    // Saving clears the mark; New starts a fresh history.
    m_dialogs->saveAnswers = {Path("edited.hop")};
    // The document has no name yet, so Save asks for one and takes the answer queued above.
    Trigger(ID_FILE_SAVE);
    QCOMPARE(Frame()->windowTitle(), QStringLiteral("edited.hop - plivet"));
    Trigger(ID_FILE_NEW);
    // The changes were saved just before, so New has nothing to ask about.
    QVERIFY(m_dialogs->saveQuestions.isEmpty());
    QVERIFY(!m_app->View()->Controller().CanGoBack());
  }

  // Edited parameters meet "Save changes to Untitled?" before New, Open, a
  // recent file or closing the window drops them.
  void saveQuestion_data() {
    QTest::addColumn<QString>("command");
    QTest::addColumn<int>("answer");
    QTest::addColumn<QString>("savePath");  // the Save As answer, under the test folder
    QTest::addColumn<bool>("goesOn");
    using A = PlatformDialogs::SaveAnswer;
    QTest::newRow("New, Save") << "new" << int(A::kSave) << "saved.hop" << true;
    // When saving fails, the command must stop, or the edited parameters would be lost in spite of
    // the answer Save.
    QTest::newRow("New, Save that fails") << "new" << int(A::kSave) << "no/such/x.hop" << false;
    QTest::newRow("New, Save As cancelled") << "new" << int(A::kSave) << "" << false;
    QTest::newRow("New, Discard") << "new" << int(A::kDiscard) << "" << true;
    QTest::newRow("New, Cancel") << "new" << int(A::kCancel) << "" << false;
    QTest::newRow("Open, Discard") << "open" << int(A::kDiscard) << "" << true;
    QTest::newRow("Open, Cancel") << "open" << int(A::kCancel) << "" << false;
    // Cancelling is no failure of the file, so its entry must stay in the list, unlike one that
    // cannot be opened.
    QTest::newRow("recent file, Cancel keeps the entry")
        << "recent" << int(A::kCancel) << "" << false;
    QTest::newRow("recent file, Save") << "recent" << int(A::kSave) << "saved.hop" << true;
    QTest::newRow("close, Cancel") << "close" << int(A::kCancel) << "" << false;
    QTest::newRow("close, Save that fails") << "close" << int(A::kSave) << "no/such/x.hop" << false;
    QTest::newRow("close, Discard") << "close" << int(A::kDiscard) << "" << true;
  }

  void saveQuestion() {
    QFETCH(QString, command);
    QFETCH(int, answer);
    QFETCH(QString, savePath);
    QFETCH(bool, goesOn);
    QVERIFY(Start());
    const QString other = WriteHopFile("other.hop", Sample(2));
    if (command == QLatin1String("recent")) {
      QVERIFY(m_app->Template()->OpenDocumentFile(other));
      // Opening the file puts it into the recent list; New then brings back an unnamed document,
      // so the question names Untitled in every row.
      Trigger(ID_FILE_NEW);
      QVERIFY(m_dialogs->saveQuestions.isEmpty());  // nothing edited yet
    }
    Trigger(ID_SET_PARAMETERS);
    const ParameterSet edited = Doc()->GetParameterSet();
    m_dialogs->saveChangesAnswers = {PlatformDialogs::SaveAnswer(answer)};
    // Without a queued path the Save As dialog counts as cancelled, and then the command has to
    // stop just as for Cancel.
    if (!savePath.isEmpty()) m_dialogs->saveAnswers = {Path(savePath)};

    bool done = false;
    if (command == QLatin1String("new")) {
      done = m_app->Template()->OnFileNew();
    } else if (command == QLatin1String("open")) {
      m_dialogs->openAnswers = {other};
      Trigger(ID_FILE_OPEN);
      // The result of the command only says that it was handled, so success is judged by whether
      // the other file's parameters arrived.
      done = Doc()->GetParameterSet() == Sample(2);
    } else if (command == QLatin1String("recent")) {
      done = m_app->Template()->OnOpenRecentFile(0);
      QVERIFY(m_app->RecentFiles()->Files().contains(other));  // still listed
    } else {
      done = Frame()->close();
      // A refused close leaves the window on the screen, and an accepted one hides it.
      QCOMPARE(Frame()->isVisible(), !done);
    }
    // The question must come exactly once for each command, whatever is answered.
    QCOMPARE(m_dialogs->saveQuestions, QStringList{"Save changes to Untitled?"});
    QCOMPARE(done, goesOn);
    if (!goesOn) {
      // When the command stops, the edits and their mark in the title are still there, ready for
      // another try.
      QCOMPARE(Doc()->GetParameterSet(), edited);
      QCOMPARE(Frame()->windowTitle(), QStringLiteral("Untitled* - plivet"));
    }
    if (answer == int(PlatformDialogs::SaveAnswer::kSave) && goesOn) {
      // The file holds the parameters as edited, so they were written before the new or opened
      // document replaced them.
      QCOMPARE(ReadBytes(Path(savePath)), HopFileBytes(edited));
    }
  }

  void commandLine_data() {
    QTest::addColumn<QStringList>("arguments");  // after the program name
    QTest::addColumn<bool>("starts");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<int>("messages");
    QTest::newRow("no file") << QStringList{} << true << "Untitled - plivet" << 0 << 0;
    QTest::newRow("a good file") << QStringList{"good.hop"} << true << "good.hop - plivet" << 0
                                 << 0;
    QTest::newRow("a truncated file") << QStringList{"bad.hop"} << false << "" << 1 << 1;
    QTest::newRow("a missing file") << QStringList{"missing.hop"} << false << "" << 1 << 1;
    // Used to wait for a writer for ever, with no window.
    QTest::newRow("a FIFO") << QStringList{"fifo.hop"} << false << "" << 1 << 1;
    QTest::newRow("two files") << QStringList{"good.hop", "good.hop"} << false << "" << 1 << 1;
    QTest::newRow("unknown option") << QStringList{"--frobnicate"} << false << "" << 1 << 1;
    // Help and version end the program before a window opens, but with exit code 0 and no warning,
    // unlike the errors above.
    QTest::newRow("help") << QStringList{"--help"} << false << "" << 0 << 0;
    QTest::newRow("version") << QStringList{"--version"} << false << "" << 0 << 0;
  }
  void commandLine() {
    QFETCH(QStringList, arguments);
    QFETCH(bool, starts);
    QFETCH(QString, caption);
    QFETCH(int, exitCode);
    QFETCH(int, messages);
    WriteHopFile("good.hop", Sample());
    // The first 100 bytes of a good file, so reading starts normally and then runs out.
    QVERIFY(WriteBytes(Path("bad.hop"), HopFileBytes(Sample()).left(100)));
    QCOMPARE(::mkfifo(QFile::encodeName(Path("fifo.hop")).constData(), 0666), 0);
    // The program's name comes first, as in a real argument list.
    QStringList full{"plivet"};
    // Only file names are turned into paths in the test's folder; options are passed on as they
    // are.
    for (const QString& a : arguments) full.append(a.endsWith(".hop") ? Path(a) : a);

    QCOMPARE(Start(full), starts);
    QCOMPARE(m_dialogs->warnings.size(), messages);
    if (starts) {
      QCOMPARE(Frame()->windowTitle(), caption);
      QVERIFY(Frame()->isVisible());
      // The caption tells which parameters to expect: the defaults for an unnamed document, the
      // sample for the opened file.
      QCOMPARE(Doc()->GetParameterSet(),
               caption == "Untitled - plivet" ? ParameterSet{} : Sample());
    } else {
      QCOMPARE(m_app->ExitCode(), exitCode);
      // With a single file argument the warning has to name that file; the rows with two files or
      // with an option are wrong in themselves and name no path here.
      if (arguments.size() == 1 && arguments[0].endsWith(".hop"))
        QVERIFY(m_dialogs->warnings.first().contains(Path(arguments[0])));
      // A refused start may have created the frame or not, but it must not show it.
      QVERIFY(Frame() == nullptr || !Frame()->isVisible());
    }
  }
};

// The generated main() runs each private slot, once for each row where a matching _data slot
// exists. The .moc file follows because the class with Q_OBJECT is defined in this source file.
QTEST_MAIN(AppTest)
#include "app_test.moc"
