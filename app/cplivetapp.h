// The application: owns the QApplication (unless one exists already, as in
// a test), the one document, the frame with its view, and the document
// template, and starts them in order.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class CExploreWnd;
class CommandRouter;
class CMainFrame;
class CPlivetDoc;
class CAnimationExport;
class CSizeExport;
class CPictureCommands;
class CPlivetController;
class CPlivetView;
class CRecentFileList;
class CSingleDocTemplate;
class CTonePanel;
class QDockWidget;
class PlatformDialogs;
class QCoreApplication;
class QWidget;
struct ParameterSet;

// What the command line asks for.
struct CommandLineInfo {
  enum class Action { New, Open, Help, Version, Error };
  Action action = Action::New;
  QString file;  // Open: the file named
  QString text;  // Help, Version: what to print; Error: what went wrong
};

class CPlivetApp {
 public:
  CPlivetApp(int& argc, char** argv);
  ~CPlivetApp();
  CPlivetApp(const CPlivetApp&) = delete;
  CPlivetApp& operator=(const CPlivetApp&) = delete;

  // Runs the settings dialog on a parameter set: true for OK, with the
  // accepted values in it (see settings/settingsrunner.h).
  using SettingsRunner = std::function<bool(QWidget* parent, ParameterSet& p)>;

  // Before InitInstance: the dialogs for files and messages (default: Qt's)
  // and the settings dialog (default: the program's).
  void SetDialogs(std::shared_ptr<PlatformDialogs> dialogs);
  void SetSettingsRunner(SettingsRunner runner);

  // The start-up steps. `arguments` as QCoreApplication::arguments() gives
  // them: the program first, then at most one file. Returns false when the
  // program is to end at once; ExitCode() then says with what status.
  bool InitInstance(const QStringList& arguments);
  // Starts up from the real command line and runs the event loop.
  int Run();
  int ExitCode() const { return m_exitCode; }

  // Command 57664: the About box, run modally.
  void OnAppAbout();
  // Actions "Explore": the gallery window (made on first use, not modal).
  void OnExplore();
  // File "Examples", entry `index` of ListExamples(): opens it as an
  // untitled document and renders it. False when it did not open.
  bool OnExample(int index);
  // Actions "Formula", formula `id` (1 to 18): the formula of "Change
  // Formula" with every parameter kept, the window fitted (offered first
  // while Ask Before Zooming is on) and rendered, as one step of Back.
  void OnFormula(int id);
  // Actions "Set parameters": runs the settings dialog on the document's
  // parameters and hands what OK accepted to the document's command, with
  // the controller's ApplyParameters as its door (Settings OK renders nothing).
  void OnSetParameters();
  CExploreWnd* ExploreWindow() const { return m_explore; }

  CMainFrame* Frame() const { return m_frame.get(); }
  CPlivetDoc* Document() const { return m_document.get(); }
  CPlivetView* View() const { return m_view; }
  CPlivetController* Controller() const { return m_controller.get(); }
  CTonePanel* TonePanel() const { return m_tonePanel; }
  QDockWidget* ToneDock() const { return m_toneDock; }
  CSingleDocTemplate* Template() const { return m_template.get(); }
  CRecentFileList* RecentFiles() const { return m_recentFiles.get(); }

  // `plivet`, `plivet FILE`, `plivet --help`, `plivet --version`.
  static CommandLineInfo ParseCommandLine(const QStringList& arguments);
  // Whether the command line only asks for text, so that no display is
  // needed.
  static bool AsksOnlyForText(int argc, char** argv);

  static constexpr const char* kRegistryKey = "Local AppWizard-Generated Applications";
  // The setting behind View "Ask Before Zooming".
  static constexpr const char* kAskBeforeZoomingKey = "Settings/AskBeforeZooming";
  // The status bar's message while Re&Center waits for its click.
  static constexpr const char* kDragParametersPrompt =
      "Drag over the picture to change A and B (with Ctrl, C and D); Esc ends";
  static constexpr const char* kRecenterPrompt =
      "Click the point that is to become the centre of the picture; Esc cancels";

  CAnimationExport* AnimationExport() const { return m_animationExport.get(); }
  CSizeExport* SizeExport() const { return m_sizeExport; }

 private:
  // The steps of InitInstance, in order. False when the command line was
  // answered without a window (help, version, an error).
  bool OpensWindow(const CommandLineInfo& info);
  // The look of the dialogs, the names settings live under, the recent files.
  void SetUpApplication();
  // The document, the frame with its status bar, the view and the Tone dock.
  bool CreateFrameAndView();
  // The template that ties the document to the frame and the view.
  void CreateTemplate();
  // The status bar follows the controller's passes.
  void ConnectRenderProgress();
  // Picture commands, Export Animation and Export PNG at Size.
  void CreateExports();
  // The prompts of the parameter drag and the recentre mode.
  void ConnectStatusPrompts();
  // The orbit report, Fit Window's progress and refusals, refused zooms.
  void ConnectReportsAndRefusals();
  // The menu, its keys, its commands and their enabled state.
  void SetUpMenus();
  bool ProcessShellCommand(const CommandLineInfo& info);
  void MapCommands();
  // The view's and the controller's commands; Undo, Redo, Back and Forward.
  void MapViewCommands(CommandRouter& router);
  void MapHistoryCommands(CommandRouter& router);
  // Fills the Examples and Formula submenus.
  void FillSubmenus();
  // The Tone panel in a dock of the frame, hidden, tied to the controller.
  void CreateToneDock();
  void ReportStartupError(const QString& text);
  // "There is not enough memory for a picture of W x H pixels."
  void ReportPictureMemory(int width, int height);

  std::unique_ptr<QCoreApplication> m_ownApplication;
  std::shared_ptr<PlatformDialogs> m_dialogs;
  SettingsRunner m_settingsRunner;
  std::unique_ptr<CRecentFileList> m_recentFiles;
  std::unique_ptr<CPlivetDoc> m_document;
  // Every change of the document goes through it; made with the document.
  std::unique_ptr<CPlivetController> m_controller;
  std::unique_ptr<CSingleDocTemplate> m_template;
  std::unique_ptr<CPictureCommands> m_pictureCommands;
  std::unique_ptr<CAnimationExport> m_animationExport;
  CSizeExport* m_sizeExport = nullptr;  // a child of the frame
  std::unique_ptr<CMainFrame> m_frame;  // destroyed first: it owns the view
  QString m_messageBeforeRecenter;
  CPlivetView* m_view = nullptr;
  CExploreWnd* m_explore = nullptr;   // a child of the frame
  QDockWidget* m_toneDock = nullptr;  // View, Tone: shown and hidden
  CTonePanel* m_tonePanel = nullptr;
  int m_exitCode = 0;
};
