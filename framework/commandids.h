// The numeric command ids of the program's menu, accelerators and status
// bar. The values are those of the menu, accelerator and string tables, so
// that a table entry, its menu action and its handler share one number.
#pragma once

enum CommandId : int {
  // Commands of the program itself.
  ID_SET_PARAMETERS = 32771,
  ID_RENDER = 32772,
  ID_SAVE_BMP = 32773,
  ID_SAVE_BMP_AS = 32774,
  ID_RECENTER = 32775,

  // Exploring: history, zoom confirmation, fitting, the gallery.
  ID_VIEW_BACK = 32800,
  ID_VIEW_FORWARD = 32801,
  ID_VIEW_ASK_BEFORE_ZOOMING = 32802,
  ID_FIT_WINDOW = 32803,
  ID_EXPLORE = 32804,
  ID_VIEW_ZOOM_TO_FIT = 32805,
  ID_VIEW_ACTUAL_SIZE = 32806,
  ID_DRAG_PARAMETERS = 32807,

  // Pictures that carry their parameters, the clipboard, stopping a render.
  ID_EDIT_COPY_PARAMETERS = 32820,
  ID_EDIT_PASTE_PARAMETERS = 32821,
  ID_EXPORT_PNG = 32822,
  ID_STOP_RENDER = 32823,
  ID_EXPORT_PNG_AT_SIZE = 32824,

  // Density pictures.
  ID_VIEW_TONE = 32840,

  // Animation.
  ID_EXPORT_ANIMATION = 32850,

  // First steps: the example pictures (a submenu of File, one command per
  // example from ID_EXAMPLE_FIRST) and the formulas (a submenu of Actions,
  // one command per formula in id order from ID_FORMULA_FIRST).
  ID_FILE_EXAMPLES = 32860,
  ID_EXAMPLE_FIRST = 32861,
  ID_EXAMPLE_LAST = 32899,
  ID_ACTIONS_FORMULA = 32900,
  ID_FORMULA_FIRST = 32901,
  ID_FORMULA_LAST = 32918,

  // Strings of the application.
  AFX_IDS_APP_TITLE = 57344,
  AFX_IDS_IDLEMESSAGE = 57345,

  // File commands.
  ID_FILE_NEW = 57600,
  ID_FILE_OPEN = 57601,
  ID_FILE_CLOSE = 57602,
  ID_FILE_SAVE = 57603,
  ID_FILE_SAVE_AS = 57604,
  ID_FILE_MRU_FILE1 = 57616,
  ID_FILE_MRU_FILE2 = 57617,
  ID_FILE_MRU_FILE3 = 57618,
  ID_FILE_MRU_FILE4 = 57619,
  ID_FILE_MRU_LAST = 57631,

  // Edit commands: keys exist for them; Copy copies the picture, the
  // others are not handled.
  ID_EDIT_CLEAR = 57632,
  ID_EDIT_CLEAR_ALL = 57633,
  ID_EDIT_COPY = 57634,
  ID_EDIT_CUT = 57635,
  ID_EDIT_FIND = 57636,
  ID_EDIT_PASTE = 57637,
  ID_EDIT_REPEAT = 57640,
  ID_EDIT_REPLACE = 57641,
  ID_EDIT_SELECT_ALL = 57642,
  ID_EDIT_UNDO = 57643,
  ID_EDIT_REDO = 57644,
  ID_WINDOW_SPLIT = 57653,

  // Application commands.
  ID_APP_ABOUT = 57664,
  ID_APP_EXIT = 57665,

  // Pane switching: keys exist, nothing handles them.
  ID_NEXT_PANE = 57680,
  ID_PREV_PANE = 57681,

  // Status-bar indicators.
  ID_INDICATOR_EXT = 59136,
  ID_INDICATOR_CAPS = 59137,
  ID_INDICATOR_NUM = 59138,
  ID_INDICATOR_SCRL = 59139,
  ID_INDICATOR_OVR = 59140,
  ID_INDICATOR_REC = 59141,

  // The status bar's toggle; also the status bar's own child id.
  ID_VIEW_STATUS_BAR = 59393,
};

// The number of entries the recent-file list keeps.
inline constexpr int kRecentFileCount = 4;
