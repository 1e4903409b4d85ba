// The program's resources as tables: the menu, the accelerators, the string
// table and the status-bar indicators. The frame builds its menu bar, keys
// and status bar from them.
#pragma once

#include <QKeyCombination>
#include <QString>

#include <array>
#include <span>

#include "framework/commandids.h"

// One row of the menu: an item of a popup, or a separator (text nullptr).
struct MenuRow {
  // The top-level menu that holds the row, repeated on each of its rows. The rows of one popup
  // stand together in kMenu128, and a new row belongs inside its popup's run.
  const char* popup;
  // A tab parts the label from the shortcut shown beside it, as in "&New\tCtrl+N". The shortcut
  // here is only text: the key itself comes from kAccelerators128, so a changed key has to be
  // changed in both tables.
  const char* text;
  // Names the command of the item, and the same number finds its status-bar prompt through
  // CommandPrompt. Separators carry 0.
  int id;
  // True only for the "Recent File" row, whose id is also the first of the range that shares one
  // prompt in LoadString.
  bool greyed;
};

// The rows stand in menu order. Within a popup no two items share the letter after &: "Save &BMP"
// takes B, so "Save B&MP As" takes M. A new row should keep to that, since a shared letter no
// longer picks one item directly. The array's length is deduced from its elements, which is why
// each one spells out MenuRow.
inline constexpr std::array kMenu128 = {
    MenuRow{"&File", "&New\tCtrl+N", ID_FILE_NEW, false},
    MenuRow{"&File", "&Open...\tCtrl+O", ID_FILE_OPEN, false},
    MenuRow{"&File", "&Save\tCtrl+S", ID_FILE_SAVE, false},
    MenuRow{"&File", "Save &As...", ID_FILE_SAVE_AS, false},
    MenuRow{"&File", nullptr, 0, false},
    MenuRow{"&File", "Save &BMP", ID_SAVE_BMP, false},
    MenuRow{"&File", "Save B&MP As", ID_SAVE_BMP_AS, false},
    MenuRow{"&File", "&Export PNG...\tCtrl+E", ID_EXPORT_PNG, false},
    MenuRow{"&File", "Export PNG at Si&ze...", ID_EXPORT_PNG_AT_SIZE, false},
    MenuRow{"&File", "Expor&t Animation...", ID_EXPORT_ANIMATION, false},
    MenuRow{"&File", "Exam&ples", ID_FILE_EXAMPLES, false},
    MenuRow{"&File", nullptr, 0, false},
    MenuRow{"&File", "Recent File", ID_FILE_MRU_FILE1, true},
    MenuRow{"&File", nullptr, 0, false},
    MenuRow{"&File", "E&xit", ID_APP_EXIT, false},
    MenuRow{"&Edit", "&Undo\tCtrl+Z", ID_EDIT_UNDO, false},
    MenuRow{"&Edit", "&Redo\tCtrl+Shift+Z", ID_EDIT_REDO, false},
    MenuRow{"&Edit", nullptr, 0, false},
    MenuRow{"&Edit", "&Copy Picture\tCtrl+C", ID_EDIT_COPY, false},
    MenuRow{"&Edit", "Copy P&arameters\tCtrl+Shift+C", ID_EDIT_COPY_PARAMETERS, false},
    MenuRow{"&Edit", "&Paste Parameters\tCtrl+Shift+V", ID_EDIT_PASTE_PARAMETERS, false},
    MenuRow{"&View", "&Status Bar", ID_VIEW_STATUS_BAR, false},
    MenuRow{"&View", "&Tone", ID_VIEW_TONE, false},
    MenuRow{"&View", nullptr, 0, false},
    MenuRow{"&View", "&Back\tAlt+Left", ID_VIEW_BACK, false},
    MenuRow{"&View", "&Forward\tAlt+Right", ID_VIEW_FORWARD, false},
    MenuRow{"&View", "Ask Before &Zooming", ID_VIEW_ASK_BEFORE_ZOOMING, false},
    MenuRow{"&View", nullptr, 0, false},
    MenuRow{"&View", "Zoom to F&it", ID_VIEW_ZOOM_TO_FIT, false},
    MenuRow{"&View", "&Actual Size", ID_VIEW_ACTUAL_SIZE, false},
    MenuRow{"&Actions", "&Set parameters", ID_SET_PARAMETERS, false},
    MenuRow{"&Actions", "&Render", ID_RENDER, false},
    MenuRow{"&Actions", "Re&Center", ID_RECENTER, false},
    MenuRow{"&Actions", "&Fit Window", ID_FIT_WINDOW, false},
    MenuRow{"&Actions", "&Explore...", ID_EXPLORE, false},
    MenuRow{"&Actions", "&Drag Parameters", ID_DRAG_PARAMETERS, false},
    MenuRow{"&Actions", "S&top Rendering\tEsc", ID_STOP_RENDER, false},
    MenuRow{"&Actions", "F&ormula", ID_ACTIONS_FORMULA, false},
    MenuRow{"&Help", "&About plivet...", ID_APP_ABOUT, false},
};

struct AcceleratorRow {
  // Holds the modifiers and the key as one value, so Ctrl+C and Ctrl+Shift+C are different entries
  // and can lead to different commands.
  QKeyCombination keys;
  // A command may have several keys: ID_EDIT_REDO is on both Ctrl+Shift+Z and Ctrl+Y. The reverse
  // does not occur, as each combination stands in one row only.
  int id;
};

// Not every key here is shown in the menu: F5 renders and Ctrl+P sets the parameters, yet their
// menu rows carry no shortcut text. Ctrl+X, Ctrl+V and F6 lead to commands that have no menu row
// at all. Note that Ctrl+V sends ID_EDIT_PASTE, while pasting parameters is Ctrl+Shift+V.
inline constexpr std::array kAccelerators128 = {
    AcceleratorRow{QKeyCombination(Qt::ControlModifier, Qt::Key_N), ID_FILE_NEW},
    AcceleratorRow{QKeyCombination(Qt::ControlModifier, Qt::Key_O), ID_FILE_OPEN},
    AcceleratorRow{QKeyCombination(Qt::ControlModifier, Qt::Key_S), ID_FILE_SAVE},
    AcceleratorRow{QKeyCombination(Qt::ControlModifier, Qt::Key_Z), ID_EDIT_UNDO},
    AcceleratorRow{QKeyCombination(Qt::ControlModifier, Qt::Key_X), ID_EDIT_CUT},
    AcceleratorRow{QKeyCombination(Qt::ControlModifier, Qt::Key_C), ID_EDIT_COPY},
    AcceleratorRow{QKeyCombination(Qt::ControlModifier, Qt::Key_V), ID_EDIT_PASTE},
    AcceleratorRow{QKeyCombination(Qt::AltModifier, Qt::Key_Backspace), ID_EDIT_UNDO},
    AcceleratorRow{QKeyCombination(Qt::ShiftModifier, Qt::Key_Delete), ID_EDIT_CUT},
    AcceleratorRow{QKeyCombination(Qt::ControlModifier, Qt::Key_Insert), ID_EDIT_COPY},
    AcceleratorRow{QKeyCombination(Qt::ShiftModifier, Qt::Key_Insert), ID_EDIT_PASTE},
    AcceleratorRow{QKeyCombination(Qt::NoModifier, Qt::Key_F6), ID_NEXT_PANE},
    AcceleratorRow{QKeyCombination(Qt::ShiftModifier, Qt::Key_F6), ID_PREV_PANE},
    AcceleratorRow{QKeyCombination(Qt::AltModifier, Qt::Key_Left), ID_VIEW_BACK},
    AcceleratorRow{QKeyCombination(Qt::AltModifier, Qt::Key_Right), ID_VIEW_FORWARD},
    AcceleratorRow{QKeyCombination(Qt::NoModifier, Qt::Key_F5), ID_RENDER},
    AcceleratorRow{QKeyCombination(Qt::NoModifier, Qt::Key_Escape), ID_STOP_RENDER},
    AcceleratorRow{QKeyCombination(Qt::ControlModifier, Qt::Key_E), ID_EXPORT_PNG},
    AcceleratorRow{QKeyCombination(Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_C),
                   ID_EDIT_COPY_PARAMETERS},
    AcceleratorRow{QKeyCombination(Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_V),
                   ID_EDIT_PASTE_PARAMETERS},
    AcceleratorRow{QKeyCombination(Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_Z),
                   ID_EDIT_REDO},
    AcceleratorRow{QKeyCombination(Qt::ControlModifier, Qt::Key_Y), ID_EDIT_REDO},
    // The commands used most, on keys the classic table leaves free.
    AcceleratorRow{QKeyCombination(Qt::ControlModifier, Qt::Key_P), ID_SET_PARAMETERS},
    AcceleratorRow{QKeyCombination(Qt::ControlModifier, Qt::Key_F), ID_FIT_WINDOW},
    AcceleratorRow{QKeyCombination(Qt::ControlModifier, Qt::Key_G), ID_EXPLORE},
    AcceleratorRow{QKeyCombination(Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_E),
                   ID_EXPORT_PNG_AT_SIZE},
    AcceleratorRow{QKeyCombination(Qt::ControlModifier, Qt::Key_T), ID_VIEW_TONE},
    AcceleratorRow{QKeyCombination(Qt::ControlModifier, Qt::Key_0), ID_VIEW_ZOOM_TO_FIT},
    AcceleratorRow{QKeyCombination(Qt::ControlModifier, Qt::Key_1), ID_VIEW_ACTUAL_SIZE},
};

// The items of a menu row that open a submenu; the application fills it.
inline constexpr bool IsSubmenuRow(int id) {
  // A row of kMenu128 does not say itself that it opens a submenu, so a new one has to be added to
  // this test as well, or it counts as a plain command.
  return id == ID_FILE_EXAMPLES || id == ID_ACTIONS_FORMULA;
}

// The status-bar panes: the message pane (0) and the three key states.
inline constexpr std::array kIndicators = {0, static_cast<int>(ID_INDICATOR_CAPS),
                                           static_cast<int>(ID_INDICATOR_NUM),
                                           static_cast<int>(ID_INDICATOR_SCRL)};

// The text of string `id`, or an empty string when there is none.
QString LoadString(int id);
// A command's status-bar prompt: its string up to the line break; empty for
// commands without a string.
QString CommandPrompt(int id);

// The fields of the document template string 128.
namespace doc_template {
// This and the next two constants repeat fields of kDocTemplateString, here the first one, and
// must be changed together with it.
inline constexpr const char* kWindowTitle = "plivet";
// The fourth field, in the "Name (*.pattern)" form that Qt file dialogs take as a filter.
inline constexpr const char* kFilterName = "Plivet Files (*.hop)";
// The fifth field without its dot: the template string has ".hop", so the two are not
// interchangeable when a file name is put together.
inline constexpr const char* kExtension = "hop";
}  // namespace doc_template
