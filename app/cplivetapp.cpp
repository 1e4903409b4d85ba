#include "app/cplivetapp.h"

#include <QAction>
#include <QApplication>
#include <QCommandLineParser>
#include <QDockWidget>
#include <QFileInfo>
#include <QMenuBar>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QStyleFactory>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>

#include "app/animationexport.h"
#include "app/appicon.h"
#include "app/cmainframe.h"
#include "app/picturecommands.h"
#include "app/resourcetables.h"
#include "app/sizeexport.h"
#include "document/cplivetdoc.h"
#include "engine/orbitreport.h"
#include "framework/classicstatusbar.h"
#include "framework/commandids.h"
#include "framework/platformdialogs.h"
#include "framework/recentfilelist.h"
#include "framework/singledoctemplate.h"
#include "plivetversion.h"
#include "settings/settingsrunner.h"
#include "view/cexplorewnd.h"
#include "view/cplivetcontroller.h"
#include "view/cplivetview.h"
#include "view/ctonepanel.h"
#include "view/orbitreporttext.h"

namespace {
// The message pane after opening a PNG whose picture is shown as stored. A
// density picture's counts are not in the file: its tone changes show only
// once it is rendered again.
QString StoredPictureMessage(const QString& path, const CPlivetDoc& doc) {
  const QString name = QFileInfo(path).fileName();
  return PlotModeOf(doc).keepsCounts
             ? QStringLiteral(
                   "Showing the picture stored in %1; F5 renders it again, "
                   "and the tone then applies")
                   .arg(name)
             : QStringLiteral("Showing the picture stored in %1; F5 renders it again").arg(name);
}

// The message pane after opening a file: the stored picture's, or why a
// PNG's stored picture is not shown (another tool resized it), or "Ready".
QString OpenedMessage(const CSingleDocTemplate& opened, const CPlivetDoc& doc) {
  if (opened.OpenedStoredPicture()) return StoredPictureMessage(opened.PathName(), doc);
  const QSize other = opened.OtherSizePicture();
  if (other.isEmpty()) return LoadString(AFX_IDS_IDLEMESSAGE);
  return QStringLiteral(
             "The picture stored in %1 is %2 x %3 pixels, not the document's %4 x %5; "
             "F5 renders it")
      .arg(QFileInfo(opened.PathName()).fileName())
      .arg(other.width())
      .arg(other.height())
      .arg(doc.m_width)
      .arg(doc.m_height);
}
}  // namespace

CPlivetApp::CPlivetApp(int& argc, char** argv)
    : m_dialogs(std::make_shared<QtPlatformDialogs>()),
      m_settingsRunner(
          [](QWidget* parent, ParameterSet& p) { return RunSettingsDialog(parent, p); }) {
  if (QCoreApplication::instance() == nullptr) {
    // Help and version are printed without a display.
    if (AsksOnlyForText(argc, argv)) {
      m_ownApplication = std::make_unique<QCoreApplication>(argc, argv);
    } else {
      m_ownApplication = std::make_unique<QApplication>(argc, argv);
    }
  }
}

CPlivetApp::~CPlivetApp() {
  // The frame and its view go first: the view may still hold a render of
  // the document.
  if (m_controller != nullptr) m_controller->StopRender();
  m_animationExport.reset();  // stops a running export and waits for it
  m_frame.reset();
  m_pictureCommands.reset();
  m_template.reset();
  m_controller.reset();
  m_document.reset();
}

void CPlivetApp::SetDialogs(std::shared_ptr<PlatformDialogs> dialogs) {
  m_dialogs = std::move(dialogs);
  if (m_tonePanel != nullptr) m_tonePanel->SetDialogs(m_dialogs.get());
}

void CPlivetApp::SetSettingsRunner(SettingsRunner runner) { m_settingsRunner = std::move(runner); }

int CPlivetApp::Run() {
  if (!InitInstance(QCoreApplication::arguments())) return m_exitCode;
  return QApplication::exec();
}

void CPlivetApp::ReportStartupError(const QString& text) {
  if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) {
    std::fprintf(stderr, "plivet: %s\n", text.toLocal8Bit().constData());
    return;
  }
  m_dialogs->Warning(nullptr, QStringLiteral("plivet"), text);
}

void CPlivetApp::ReportPictureMemory(int width, int height) {
  m_dialogs->Warning(m_frame.get(), QStringLiteral("plivet"),
                     QStringLiteral("There is not enough memory for a picture of %1 x %2 pixels.")
                         .arg(width)
                         .arg(height));
}

bool CPlivetApp::AsksOnlyForText(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const QByteArray arg(argv[i]);
    if (arg == "-h" || arg == "--help" || arg == "-?" || arg == "--help-all" || arg == "-v" ||
        arg == "--version")
      return true;
  }
  return false;
}

CommandLineInfo CPlivetApp::ParseCommandLine(const QStringList& arguments) {
  CommandLineInfo info;
  const QString usage = QStringLiteral("\n\nUsage: plivet [file.hop]");
  QCommandLineParser parser;
  parser.setApplicationDescription(
      QStringLiteral("Draws orbit attractors of the Hopalong family."));
  parser.addPositionalArgument(QStringLiteral("file"),
                               QStringLiteral("A parameter file to open: a .hop file, a PNG "
                                              "exported by plivet, or a text listing."),
                               QStringLiteral("[file]"));
  const QCommandLineOption help = parser.addHelpOption();
  const QCommandLineOption version = parser.addVersionOption();
  if (!parser.parse(arguments)) {
    info.action = CommandLineInfo::Action::Error;
    info.text = parser.errorText() + usage;
    return info;
  }
  if (parser.isSet(help) || parser.isSet(QStringLiteral("help-all"))) {
    info.action = CommandLineInfo::Action::Help;
    QString text = parser.helpText();
    // The usage line names the program, not the path it was started by.
    const qsizetype end = text.indexOf(QLatin1Char(' '), 7);
    if (text.startsWith(QStringLiteral("Usage: ")) && end > 7)
      text.replace(7, end - 7, QStringLiteral("plivet"));
    info.text = text;
    return info;
  }
  if (parser.isSet(version)) {
    info.action = CommandLineInfo::Action::Version;
    info.text = QStringLiteral("plivet " PLIVET_VERSION_LINE "\n");
    return info;
  }
  const QStringList files = parser.positionalArguments();
  if (files.size() > 1) {
    info.action = CommandLineInfo::Action::Error;
    info.text = QStringLiteral("plivet opens one file at a time.") + usage;
    return info;
  }
  if (files.size() == 1) {
    info.action = CommandLineInfo::Action::Open;
    info.file = files.constFirst();
  }
  return info;
}

bool CPlivetApp::InitInstance(const QStringList& arguments) {
  // The command line is read first, so that help, version and a wrong
  // option are answered before any window exists. It is carried out in
  // step 5.
  const CommandLineInfo info = ParseCommandLine(arguments);
  if (!OpensWindow(info)) return false;
  SetUpApplication();
  if (!CreateFrameAndView()) return false;
  CreateTemplate();
  ConnectRenderProgress();
  CreateExports();
  ConnectStatusPrompts();
  ConnectReportsAndRefusals();

  // 5. The command line: a new document, or the named file.
  if (!ProcessShellCommand(info)) return false;

  SetUpMenus();
  // 7. Show the window.
  m_frame->show();
  return true;
}

bool CPlivetApp::OpensWindow(const CommandLineInfo& info) {
  switch (info.action) {
    case CommandLineInfo::Action::Help:
    case CommandLineInfo::Action::Version:
      std::fputs(info.text.toLocal8Bit().constData(), stdout);
      m_exitCode = 0;
      return false;
    case CommandLineInfo::Action::Error:
      ReportStartupError(info.text);
      m_exitCode = 1;
      return false;
    default:
      break;
  }
  if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) {
    m_exitCode = 1;  // a window needs a QApplication
    return false;
  }
  return true;
}

void CPlivetApp::SetUpApplication() {
  // 1. The three-dimensional look of the dialogs: the same style on every
  //    desktop.
  if (QStyle* style = QStyleFactory::create(QStringLiteral("Fusion")))
    QApplication::setStyle(style);

  // 2. Settings live under the organisation and application names.
  QCoreApplication::setOrganizationName(QString::fromLatin1(kRegistryKey));
  QCoreApplication::setApplicationName(LoadString(AFX_IDS_APP_TITLE));
  QCoreApplication::setApplicationVersion(QStringLiteral(PLIVET_VERSION));
  QGuiApplication::setWindowIcon(AppIcon());
  QGuiApplication::setDesktopFileName(QStringLiteral("plivet"));

  // 3. The recent-file list of at most four entries.
  m_recentFiles = std::make_unique<CRecentFileList>(kRecentFileCount);
  m_recentFiles->ReadList();
}

bool CPlivetApp::CreateFrameAndView() {
  // 4. The document, the frame with its status bar and view, and the
  //    template that ties them together.
  m_document = std::make_unique<CPlivetDoc>();
  m_controller = std::make_unique<CPlivetController>(m_document.get());
  m_frame = std::make_unique<CMainFrame>();
  m_frame->PreCreateWindow();
  if (!m_frame->OnCreate()) {
    m_exitCode = 1;
    return false;
  }
  m_view = new CPlivetView(m_controller.get(), m_frame.get());
  m_frame->setCentralWidget(m_view);
  CreateToneDock();
  m_view->SetAskBeforeZooming(
      QSettings().value(QString::fromLatin1(kAskBeforeZoomingKey), true).toBool());
  m_view->setFocus();  // Esc reaches a running render without a click first
  return true;
}

void CPlivetApp::CreateTemplate() {
  m_template = std::make_unique<CSingleDocTemplate>(*m_document, *m_recentFiles, *m_dialogs);
  m_template->SetAppTitle(QString::fromLatin1(doc_template::kWindowTitle));
  m_template->SetFileType(QString::fromLatin1(doc_template::kFilterName),
                          QString::fromLatin1(doc_template::kExtension));
  // PNGs exported by plivet and text listings open as parameter files too:
  // Open shows every file it can open first, then each kind.
  m_template->SetOpenFilters(QStringLiteral("All plivet files (*.hop *.png *.txt);;") +
                             QString::fromLatin1(doc_template::kFilterName) +
                             QStringLiteral(";;Plivet Pictures (*.png);;Parameter Listings "
                                            "(*.txt);;All Files (*)"));
  m_template->SetViewHooks({[this] { m_controller->StopRender(); },
                            [this] {
                              m_view->OnInitialUpdate();
                              // No render of it yet: no report, and no word
                              // of the last document's pass.
                              m_frame->SetReportText(QString());
                              m_frame->SetIdleMessage(OpenedMessage(*m_template, *m_document));
                              m_tonePanel->ShowParameters(m_document->GetParameterSet());
                              if (m_explore != nullptr) m_explore->FollowDocument();
                            }});
  m_frame->setWindowTitle(m_template->Caption());
  QObject::connect(m_template.get(), &CSingleDocTemplate::captionChanged, m_frame.get(),
                   &QWidget::setWindowTitle);
  QObject::connect(m_template.get(), &CSingleDocTemplate::recentFilesChanged, m_frame.get(),
                   &CMainFrame::UpdateRecentFileMenu);
  QObject::connect(m_controller.get(), &CPlivetController::parametersChanged, m_template.get(),
                   &CSingleDocTemplate::RefreshCaption);
  m_frame->SetCloseQuery([this] { return m_template->SaveModified(); });
  m_frame->SetDropHandler([this](const QString& file) { m_template->OpenDocumentFile(file); });
}

void CPlivetApp::ConnectRenderProgress() {
  QObject::connect(m_controller.get(), &CPlivetController::renderStarted, m_frame.get(),
                   &CMainFrame::OnRenderStarted);
  QObject::connect(m_controller.get(), &CPlivetController::renderProgress, m_frame.get(),
                   &CMainFrame::OnRenderProgress);
  QObject::connect(m_controller.get(), &CPlivetController::renderFinished, m_frame.get(),
                   &CMainFrame::OnRenderFinished);
  QObject::connect(m_controller.get(), &CPlivetController::renderFailed, m_frame.get(),
                   &CMainFrame::OnRenderFailed);
  // Queued: the pass may end inside another command that stopped it.
  QObject::connect(
      m_controller.get(), &CPlivetController::renderOutOfMemory, m_frame.get(),
      [this](int width, int height) { ReportPictureMemory(width, height); }, Qt::QueuedConnection);
}

void CPlivetApp::CreateExports() {
  m_pictureCommands = std::make_unique<CPictureCommands>(*m_document, *m_controller, *m_template,
                                                         *m_dialogs, m_frame.get());
  m_animationExport =
      std::make_unique<CAnimationExport>(m_document->m_history, *m_dialogs, m_frame.get());
  m_sizeExport = new CSizeExport(*m_document, *m_dialogs, m_frame.get());
  m_sizeExport->SetBaseName([this] {
    const QString name = m_pictureCommands->SuggestedFileName(QStringLiteral("png"));
    return name.left(name.size() - 4);
  });
  m_sizeExport->SetDocumentPath([this] { return m_template->PathName(); });
}

void CPlivetApp::ConnectStatusPrompts() {
  // A parameter drag shows its values in the status bar; the mode of the
  // left button says what it does.
  QObject::connect(m_view, &CPlivetView::parametersDragged, m_frame.get(),
                   [this](const QString& values) {
                     if (!values.isEmpty()) m_frame->SetIdleMessage(values);
                   });
  QObject::connect(m_view, &CPlivetView::dragParametersChanged, m_frame.get(), [this](bool on) {
    m_frame->SetIdleMessage(on ? QString::fromLatin1(kDragParametersPrompt)
                               : LoadString(AFX_IDS_IDLEMESSAGE));
  });
  // The recentre mode says in the status bar what the next click does.
  QObject::connect(m_view, &CPlivetView::recenterModeChanged, m_frame.get(), [this](bool on) {
    if (on) {
      m_messageBeforeRecenter = m_frame->IdleMessage();
      m_frame->SetIdleMessage(QString::fromLatin1(kRecenterPrompt));
    } else if (m_frame->IdleMessage() == QString::fromLatin1(kRecenterPrompt)) {
      m_frame->SetIdleMessage(m_messageBeforeRecenter);
    }
  });
}

void CPlivetApp::ConnectReportsAndRefusals() {
  // The orbit report after every pass; Fit Window's progress and refusals.
  // A render's report follows its "Rendered ..." in the message pane; when
  // most of its points fell outside, the message pane says so too.
  const auto rendered = std::make_shared<bool>(false);
  QObject::connect(m_controller.get(), &CPlivetController::renderFinished, m_frame.get(),
                   [rendered] { *rendered = true; });
  QObject::connect(
      m_controller.get(), &CPlivetController::orbitReported, m_frame.get(), [this, rendered] {
        const bool afterRender = std::exchange(*rendered, false);
        const OrbitReport* report = m_controller->LastReport();
        if (report == nullptr) return;
        m_frame->SetReportText(OrbitReportText(*report));
        if (!afterRender) return;
        const QAction* fit = m_frame->ActionFor(ID_FIT_WINDOW);
        const QString advice = OrbitReportAdvice(
            *report,
            fit != nullptr ? fit->shortcut().toString(QKeySequence::NativeText) : QString());
        if (!advice.isEmpty()) m_frame->SetIdleMessage(m_frame->IdleMessage() + ". " + advice);
      });
  QObject::connect(m_controller.get(), &CPlivetController::fitStarted, m_frame.get(),
                   [this] { m_frame->SetIdleMessage(QStringLiteral("Fitting the window\u2026")); });
  QObject::connect(
      m_controller.get(), &CPlivetController::fitFinished, m_frame.get(),
      [this](const QString& why) {
        if (m_frame->IdleMessage() == QStringLiteral("Fitting the window\u2026")) {
          m_frame->SetIdleMessage(LoadString(AFX_IDS_IDLEMESSAGE));
        }
        if (why.isEmpty() || why == QLatin1String("stopped")) return;
        m_dialogs->Warning(m_frame.get(), QStringLiteral("plivet"),
                           QStringLiteral("Fit Window found no window: %1.").arg(why));
      },
      Qt::QueuedConnection);

  // Queued: the refusal comes from inside a mouse handler.
  QObject::connect(
      m_view, &CPlivetView::zoomRefused, m_frame.get(),
      [this](const QString& why) {
        m_dialogs->Warning(m_frame.get(), QStringLiteral("plivet"), why);
      },
      Qt::QueuedConnection);
}

void CPlivetApp::SetUpMenus() {
  // 6. The menu in the classic look, its keys and its commands.
  m_frame->setMenuBar(m_frame->LoadOwnerDrawMenu());
  m_frame->LoadAccelerators();
  m_frame->SetRecentFileList(m_recentFiles.get());
  FillSubmenus();
  MapCommands();
  m_frame->UpdateAllMenus();
  // Back and Forward keep their keys' enabled state up to date.
  QObject::connect(m_controller.get(), &CPlivetController::parametersChanged, m_frame.get(),
                   &CMainFrame::UpdateAllMenus);
  QObject::connect(m_template.get(), &CSingleDocTemplate::captionChanged, m_frame.get(),
                   &CMainFrame::UpdateAllMenus);
  // Stop Rendering, and its Esc, are enabled exactly while a pass runs.
  QObject::connect(m_controller.get(), &CPlivetController::renderStarted, m_frame.get(),
                   &CMainFrame::UpdateAllMenus);
  QObject::connect(m_controller.get(), &CPlivetController::fitStarted, m_frame.get(),
                   &CMainFrame::UpdateAllMenus);
  QObject::connect(m_controller.get(), &CPlivetController::fitFinished, m_frame.get(),
                   &CMainFrame::UpdateAllMenus);
  QObject::connect(m_controller.get(), &CPlivetController::renderFinished, m_frame.get(),
                   &CMainFrame::UpdateAllMenus);
  QObject::connect(m_controller.get(), &CPlivetController::renderFailed, m_frame.get(),
                   &CMainFrame::UpdateAllMenus);
  m_template->SetWindow(m_frame.get());
}

bool CPlivetApp::ProcessShellCommand(const CommandLineInfo& info) {
  if (info.action == CommandLineInfo::Action::Open) {
    if (m_template->OpenDocumentFile(info.file)) return true;
    m_exitCode = 1;  // the template has told the user why
    return false;
  }
  if (m_template->OnFileNew()) return true;
  m_exitCode = 1;
  return false;
}

void CPlivetApp::CreateToneDock() {
  m_toneDock = new QDockWidget(QStringLiteral("Tone"), m_frame.get());
  m_toneDock->setObjectName(QStringLiteral("toneDock"));
  m_toneDock->setAllowedAreas(Qt::LeftDockWidgetArea | Qt::RightDockWidgetArea);
  m_tonePanel = new CTonePanel;
  m_tonePanel->SetDialogs(m_dialogs.get());
  m_tonePanel->ShowParameters(m_document->GetParameterSet());
  // The panel is taller than many screens: it scrolls within the dock.
  auto* scroll = new QScrollArea(m_toneDock);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setWidget(m_tonePanel);
  // As wide as the panel and its vertical scroll bar, so that nothing of
  // the panel is cut off at the right.
  scroll->setMinimumWidth(m_tonePanel->minimumSizeHint().width() +
                          scroll->verticalScrollBar()->sizeHint().width());
  m_toneDock->setWidget(scroll);
  m_frame->addDockWidget(Qt::RightDockWidgetArea, m_toneDock);
  m_toneDock->hide();
  m_tonePanel->Follow(*m_controller);
  // A picture without counts (one stored in a PNG, or of a size not yet
  // rendered) cannot be toned again: the pane says when the tone applies.
  QObject::connect(m_tonePanel, &CTonePanel::toneChanged, m_frame.get(), [this] {
    if (PlotModeOf(*m_document).keepsCounts && !m_controller->HasDensityCounts()) {
      m_frame->SetIdleMessage(
          QStringLiteral("The picture has no counts to tone again: F5 renders it with this tone"));
    }
  });
}
