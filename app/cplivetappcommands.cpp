// The commands of the menu: the routing table from command ids to the
// application, the frame, the document, the view, its controller and the
// exports, the Examples and Formula submenus, and the commands the
// application handles itself.
#include <QAction>
#include <QDockWidget>
#include <QMenu>
#include <QScreen>
#include <QSettings>
#include <string>
#include <vector>

#include "app/animationexport.h"
#include "app/caboutdlg.h"
#include "app/cmainframe.h"
#include "app/cplivetapp.h"
#include "app/examples.h"
#include "app/picturecommands.h"
#include "app/resourcetables.h"
#include "app/sizeexport.h"
#include "document/cplivetdoc.h"
#include "engine/formula.h"
#include "framework/classicstatusbar.h"
#include "framework/commandids.h"
#include "framework/platformdialogs.h"
#include "framework/recentfilelist.h"
#include "framework/singledoctemplate.h"
#include "settings/settingsrunner.h"
#include "view/cexplorewnd.h"
#include "view/cplivetcontroller.h"
#include "view/cplivetview.h"

// Fills the router that FillSubmenus has already connected the submenu actions to; SetUpMenus
// refreshes the menus only after both. The handlers capture raw pointers or this, so each object
// they use must exist before the command is chosen, which the order of InitInstance sees to. The
// destructor resets the frame before the template, the controller and the document.
void CPlivetApp::MapCommands() {
  CommandRouter& router = m_frame->Router();
  CSingleDocTemplate* docTemplate = m_template.get();
  CPlivetDoc* doc = m_document.get();
  CMainFrame* frame = m_frame.get();

  // The application's own commands.
  router.Map(ID_APP_ABOUT, [this] { OnAppAbout(); });
  router.Map(ID_FILE_NEW, [docTemplate] { docTemplate->OnFileNew(); });
  router.Map(ID_FILE_OPEN, [docTemplate] { docTemplate->OnFileOpen(); });
  // The framework's document saving and recent files.
  router.Map(ID_FILE_SAVE, [docTemplate] { docTemplate->OnFileSave(); });
  router.Map(ID_FILE_SAVE_AS, [docTemplate] { docTemplate->OnFileSaveAs(); });
  // The loop variable is captured by value, so each handler keeps its own position: i = 2 ties
  // ID_FILE_MRU_FILE1 + 2 to OnOpenRecentFile(2).
  for (int i = 0; i < kRecentFileCount; ++i) {
    router.Map(ID_FILE_MRU_FILE1 + i, [docTemplate, i] { docTemplate->OnOpenRecentFile(i); });
  }
  // The frame's.
  router.Map(ID_APP_EXIT, [frame] { frame->close(); });
  // isHidden() tells the dock's own state; isVisible() would also be false while the frame around
  // it is not shown. The tick below reads the same state, so it follows the dock however it was
  // closed.
  router.Map(ID_VIEW_TONE, [this] { m_toneDock->setVisible(m_toneDock->isHidden()); });
  router.MapCheck(ID_VIEW_TONE, [this] { return !m_toneDock->isHidden(); });
  router.Map(ID_VIEW_STATUS_BAR, [frame] { frame->OnViewStatusBar(); });
  router.MapCheck(ID_VIEW_STATUS_BAR, [frame] { return !frame->StatusBar()->isHidden(); });
  // The document's (Save BMP and Save BMP As with the picture commands).
  router.Map(ID_SET_PARAMETERS, [this] { OnSetParameters(); });
  MapViewCommands(router);
  MapHistoryCommands(router);
  const std::size_t exampleCount = ListExamples().size();
  // The position in ListExamples() is the only link between a menu entry and its example:
  // FillSubmenus gives entry i the same id, and OnExample lists the examples again and looks up
  // that index. The order of the list must therefore stay the same while the program runs.
  for (std::size_t i = 0; i < exampleCount; ++i) {
    const int index = static_cast<int>(i);
    router.Map(ID_EXAMPLE_FIRST + index, [this, index] { OnExample(index); });
  }
  for (const FormulaRow& formula : kFormulas) {
    // Formula ids start at 1 but command ids at ID_FORMULA_FIRST, hence the - 1 here and in
    // FillSubmenus: formula 1 gets ID_FORMULA_FIRST, formula 18 gets ID_FORMULA_FIRST + 17.
    const int id = formula.id;
    router.Map(ID_FORMULA_FIRST + id - 1, [this, id] { OnFormula(id); });
    // The document holds its formula by name, so the name is turned back into an id each time the
    // tick is asked for.
    router.MapCheck(ID_FORMULA_FIRST + id - 1,
                    [doc, id] { return FormulaIdFromName(doc->m_formula) == id; });
  }
  // Export PNG and the clipboard.
  m_pictureCommands->Map(router);
  router.Map(ID_EXPORT_ANIMATION, [this] { m_animationExport->OnExportAnimation(); });
  router.Map(ID_EXPORT_PNG_AT_SIZE, [this] { m_sizeExport->OnExportPngAtSize(); });
  // Each export is disabled only by its own run; the other can still be started meanwhile.
  router.MapUpdate(ID_EXPORT_PNG_AT_SIZE, [this] { return !m_sizeExport->IsRunning(); });
  router.MapUpdate(ID_EXPORT_ANIMATION, [this] { return !m_animationExport->IsRunning(); });
}

void CPlivetApp::MapViewCommands(CommandRouter& router) {
  CPlivetView* view = m_view;
  CPlivetController* controller = m_controller.get();
  router.Map(ID_RENDER, [view] { view->OnRender(); });
  router.Map(ID_RECENTER, [view] { view->OnRecenter(); });
  // The view is switched first and the setting is then read back from it, so what is stored is
  // what the view uses. CreateFrameAndView reads the same key at the next start, with true when it
  // is not there.
  router.Map(ID_VIEW_ASK_BEFORE_ZOOMING, [view] {
    view->SetAskBeforeZooming(!view->AskBeforeZooming());
    QSettings().setValue(QString::fromLatin1(kAskBeforeZoomingKey), view->AskBeforeZooming());
  });
  router.MapCheck(ID_VIEW_ASK_BEFORE_ZOOMING, [view] { return view->AskBeforeZooming(); });
  router.Map(ID_VIEW_ZOOM_TO_FIT, [view] { view->SetZoomToFit(!view->ZoomToFit()); });
  router.MapCheck(ID_VIEW_ZOOM_TO_FIT, [view] { return view->ZoomToFit(); });
  // Not a toggle: choosing Actual Size twice leaves it on. Its tick is the negation of Zoom to
  // Fit's, so one of the two is ticked at a time.
  router.Map(ID_VIEW_ACTUAL_SIZE, [view] { view->SetZoomToFit(false); });
  router.Map(ID_DRAG_PARAMETERS, [view] { view->SetDragParameters(!view->DragParameters()); });
  router.MapCheck(ID_DRAG_PARAMETERS, [view] { return view->DragParameters(); });
  router.MapCheck(ID_VIEW_ACTUAL_SIZE, [view] { return !view->ZoomToFit(); });
  router.Map(ID_FIT_WINDOW, [controller] { controller->OnFitWindow(); });
  router.Map(ID_EXPLORE, [this] { OnExplore(); });
  // Esc also ends a Fit Window that is still running.
  router.Map(ID_STOP_RENDER, [controller] {
    controller->CancelFit();
    controller->OnStopRender();
  });
  // Must cover both things the handler ends, or Esc would be dead during one of them. SetUpMenus
  // connects the start and end signals of passes and fits to UpdateAllMenus, which keeps this
  // state current.
  router.MapUpdate(ID_STOP_RENDER,
                   [controller] { return controller->IsRendering() || controller->IsFitting(); });
}

void CPlivetApp::MapHistoryCommands(CommandRouter& router) {
  CPlivetController* controller = m_controller.get();
  // Edit Undo and Redo are Back and Forward, named by the step they take.
  router.Map(ID_EDIT_UNDO, [controller] { controller->OnBack(); });
  router.MapUpdate(ID_EDIT_UNDO, [controller] { return controller->CanGoBack(); });
  // A step labelled "Formula" reads "&Undo Formula", and no label leaves "&Undo". The tab sets the
  // key apart in its own column of the menu.
  router.MapText(ID_EDIT_UNDO, [controller] {
    const QString label = controller->CanGoBack() ? controller->BackLabel() : QString();
    return (label.isEmpty() ? QStringLiteral("&Undo") : QStringLiteral("&Undo ") + label) +
           QStringLiteral("\tCtrl+Z");
  });
  router.Map(ID_EDIT_REDO, [controller] { controller->OnForward(); });
  router.MapUpdate(ID_EDIT_REDO, [controller] { return controller->CanGoForward(); });
  router.MapText(ID_EDIT_REDO, [controller] {
    const QString label = controller->ForwardLabel();
    return (label.isEmpty() ? QStringLiteral("&Redo") : QStringLiteral("&Redo ") + label) +
           QStringLiteral("\tCtrl+Shift+Z");
  });
  router.Map(ID_VIEW_BACK, [controller] { controller->OnBack(); });
  router.MapUpdate(ID_VIEW_BACK, [controller] { return controller->CanGoBack(); });
  router.Map(ID_VIEW_FORWARD, [controller] { controller->OnForward(); });
  router.MapUpdate(ID_VIEW_FORWARD, [controller] { return controller->CanGoForward(); });
}

void CPlivetApp::FillSubmenus() {
  CommandRouter& router = m_frame->Router();
  if (QMenu* examples = m_frame->Submenu(ID_FILE_EXAMPLES)) {
    const std::vector<ExampleEntry> entries = ListExamples();
    // Stops at the last id reserved for examples, so that an entry never takes the id of another
    // command.
    for (std::size_t i = 0; i < entries.size() && ID_EXAMPLE_FIRST + int(i) <= ID_EXAMPLE_LAST;
         ++i) {
      QAction* action = examples->addAction(entries[i].name);
      action->setStatusTip(CommandPrompt(ID_EXAMPLE_FIRST + int(i)));
      router.Connect(action, ID_EXAMPLE_FIRST + int(i));
    }
  }
  if (QMenu* formulas = m_frame->Submenu(ID_ACTIONS_FORMULA)) {
    for (const FormulaRow& formula : kFormulas) {
      // The label is passed with its length, so it need not end in a zero byte.
      QAction* action = formulas->addAction(
          QString::fromLatin1(formula.label.data(), qsizetype(formula.label.size())));
      // Qt ignores a tick on an action that is not checkable, so the MapCheck of the formulas
      // depends on this.
      action->setCheckable(true);
      action->setStatusTip(CommandPrompt(ID_FORMULA_FIRST + formula.id - 1));
      router.Connect(action, ID_FORMULA_FIRST + formula.id - 1);
    }
  }
}

// The example is loaded into a local set first, so a failed load leaves the open document as it
// was. The render comes last because it needs the template to have taken the example's parameters.
bool CPlivetApp::OnExample(int index) {
  const std::vector<ExampleEntry> entries = ListExamples();
  if (index < 0 || index >= int(entries.size())) return false;
  const ExampleEntry& entry = entries[std::size_t(index)];
  ParameterSet p;
  QString error;
  if (!LoadExample(entry, p, error)) {
    m_dialogs->Warning(
        m_frame.get(), QStringLiteral("plivet"),
        QStringLiteral("Could not open the example \"%1\": %2.").arg(entry.name, error));
    return false;
  }
  if (!m_template->OpenExample(entry.name, p)) return false;
  m_view->OnRender();
  return true;
}

// Works on a copy of the document's parameters in which only the formula is replaced. An id
// without a label changes nothing.
void CPlivetApp::OnFormula(int id) {
  const std::string_view label = FormulaLabel(id);
  if (label.empty()) return;
  ParameterSet p = m_document->GetParameterSet();
  p.m_formula = std::string(label);
  m_controller->ApplyFitted(p, true, "Formula");
}

void CPlivetApp::OnSetParameters() {
  // The dialog edits a copy, so Cancel leaves the document untouched. An empty runner is tested
  // first, since calling an empty std::function throws.
  ParameterSet edited = m_document->GetParameterSet();
  if (!m_settingsRunner || !m_settingsRunner(m_frame.get(), edited)) return;
  // Every change of the parameters goes through the controller: it is
  // recorded for Back and marks the document modified.
  const auto door = [this](const ParameterSet& p, const char* label) {
    return m_controller->ApplyParameters(p, CPlivetController::Apply::KeepPicture, label);
  };
  // Compared before the document takes the new values; afterwards both sides would be equal. Going
  // from 800 x 600 to 1024 x 768 gives true here, but would give false below the call.
  const bool resized =
      edited.m_width != m_document->m_width || edited.m_height != m_document->m_height;
  if (!m_document->OnSetParameters(edited, door)) {
    ReportPictureMemory(edited.m_width, edited.m_height);
    return;
  }
  // No repaint is asked for: the picture stays until the next render. But
  // what the dialog covered is painted again from the new, black buffer of a
  // new size, wherever the window system would have kept the old picture.
  if (resized) m_view->RepaintScreenArea(LastSettingsDialogFrame());
}

void CPlivetApp::OnExplore() {
  // Made and placed once; later calls reuse the window and leave it where the user has moved it.
  // The frame is its parent and deletes it.
  if (m_explore == nullptr) {
    m_explore = new CExploreWnd(m_controller.get(), m_frame.get());
    // Opened beside the main window, or at least beside the picture.
    m_explore->adjustSize();
    const QScreen* screen = m_frame->screen();
    if (screen != nullptr) {
      const QRect picture = m_view->PictureRect();
      // The picture's rectangle is in viewport coordinates, while PlaceBeside is given screen
      // coordinates throughout.
      const QRect onScreen(m_view->viewport()->mapToGlobal(picture.topLeft()), picture.size());
      constexpr QSize kDecoration(8, 32);  // the window manager's frame, near enough
      // The window has not been shown yet, so its real frame is unknown and the estimate is added:
      // a content size of 400 x 300 asks for 408 x 332.
      m_explore->move(CExploreWnd::PlaceBeside(m_frame->frameGeometry(), onScreen,
                                               m_explore->size() + kDecoration,
                                               screen->availableGeometry()));
    }
  }
  m_explore->show();
  m_explore->raise();
  m_explore->activateWindow();
  // Runs at each call, so a reused window also starts from the document's present parameters.
  m_explore->ShowFor(m_document->GetParameterSet());
}

void CPlivetApp::OnAppAbout() {
  // On the stack despite its parent: exec() returns only when the dialog is closed, and its
  // destructor then takes it off the frame's list of children, so it is not deleted twice.
  CAboutDlg dialog(m_frame.get());
  dialog.exec();
}
