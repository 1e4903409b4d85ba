#include "app/cmainframe.h"

#include <QAction>
#include <QCloseEvent>
#include <QCursor>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QScreen>
#include <QSettings>
#include <QUrl>
#include <map>

#include "app/resourcetables.h"
#include "app/windowplacement.h"
#include "framework/classicmenustyle.h"
#include "framework/classicstatusbar.h"
#include "framework/recentfilelist.h"

CMainFrame::CMainFrame(QWidget* parent) : QMainWindow(parent), m_menuStyle(new ClassicMenuStyle) {
  m_menuStyle->setParent(this);
  m_idleMessage = LoadString(AFX_IDS_IDLEMESSAGE);
}

CMainFrame::~CMainFrame() = default;

void CMainFrame::PreCreateWindow() {
  // The window is shown maximised; un-maximising it gives the geometry it
  // had when it last closed, or a sensible window on the current screen.
  const QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
  if (screen == nullptr) screen = QGuiApplication::primaryScreen();
  if (screen != nullptr) {
    QList<QRect> screens;
    for (const QScreen* s : QGuiApplication::screens()) screens.append(s->availableGeometry());
    const QRect saved =
        QSettings().value(QString::fromLatin1(window_placement::kGeometryKey)).toRect();
    setGeometry(window_placement::ChooseGeometry(saved, screens, screen->availableGeometry()));
  }
  setWindowState(windowState() | Qt::WindowMaximized);
}

void CMainFrame::SavePlacement() const {
  QSettings settings;
  settings.setValue(QString::fromLatin1(window_placement::kGeometryKey), normalGeometry());
}

bool CMainFrame::OnCreate() {
  m_statusBar = new CClassicStatusBar(this);
  m_statusBar->setObjectName(QStringLiteral("statusBar"));
  std::vector<int> ids(kIndicators.begin(), kIndicators.end());
  std::vector<QString> texts;
  for (int id : ids) texts.push_back(id == 0 ? QString() : LoadString(id));
  if (!m_statusBar->SetIndicators(ids, texts)) return false;
  setStatusBar(m_statusBar);
  m_statusBar->SetMessage(m_idleMessage);
  // The status bar as the user left it.
  if (!QSettings().value(QString::fromLatin1(window_placement::kStatusBarKey), true).toBool()) {
    m_statusBar->hide();
  }
  // The orbit report, left of the key states; empty until the first render.
  m_reportPane = new QLabel(m_statusBar);
  m_reportPane->setObjectName(QStringLiteral("orbitReport"));
  m_reportPane->setTextFormat(Qt::PlainText);
  m_reportPane->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  m_reportPane->setContentsMargins(3, 0, 3, 0);
  m_reportPane->hide();
  m_statusBar->insertPermanentWidget(1, m_reportPane);  // after the message pane
  return true;
}

QMenu* CMainFrame::AddPopup(QMenuBar* bar, const QString& title) {
  QMenu* menu = bar->addMenu(title);
  menu->setStyle(m_menuStyle);
  m_router.UpdateBeforeShow(menu);
  connect(menu, &QMenu::hovered, this, &CMainFrame::OnMenuHovered);
  connect(menu, &QMenu::aboutToShow, this, [this] { ++m_openMenus; });
  connect(menu, &QMenu::aboutToHide, this, &CMainFrame::OnMenuHidden);
  return menu;
}

QMenuBar* CMainFrame::LoadOwnerDrawMenu() {
  auto* bar = new QMenuBar;
  bar->installEventFilter(this);
  std::map<QString, QMenu*> popups;
  for (const MenuRow& row : kMenu128) {
    const QString title = QString::fromLatin1(row.popup);
    QMenu*& menu = popups[title];
    if (menu == nullptr) menu = AddPopup(bar, title);
    if (row.text == nullptr) {
      menu->addSeparator();
      continue;
    }
    if (IsSubmenuRow(row.id)) {
      auto* sub = new QMenu(QString::fromLatin1(row.text), menu);
      sub->setStyle(m_menuStyle);
      m_router.UpdateBeforeShow(sub);
      connect(sub, &QMenu::hovered, this, &CMainFrame::OnMenuHovered);
      QAction* opener = menu->addMenu(sub);
      opener->setData(row.id);
      opener->setStatusTip(CommandPrompt(row.id));
      m_submenus[row.id] = sub;
      continue;
    }
    QAction* action = menu->addAction(QString::fromLatin1(row.text));
    action->setStatusTip(CommandPrompt(row.id));
    if (row.id == ID_FILE_MRU_FILE1) {
      // "Recent File": stands greyed while the list is empty. The entries of
      // the list go in front of it.
      action->setData(row.id);
      action->setEnabled(false);
      m_recentPlaceholder = action;
      m_fileMenu = menu;
      for (int i = 0; i < kRecentFileCount; ++i) {
        auto* entry = new QAction(menu);
        entry->setStatusTip(CommandPrompt(ID_FILE_MRU_FILE1 + i));
        entry->setVisible(false);
        m_router.Connect(entry, ID_FILE_MRU_FILE1 + i);
        menu->insertAction(action, entry);
        m_recentActions[static_cast<std::size_t>(i)] = entry;
      }
      continue;
    }
    m_router.Connect(action, row.id);
    if (row.id == ID_VIEW_STATUS_BAR || row.id == ID_VIEW_ASK_BEFORE_ZOOMING) {
      action->setCheckable(true);
      action->setChecked(true);
    }
    if (row.id == ID_VIEW_TONE) action->setCheckable(true);  // the panel starts hidden
    if (row.id == ID_VIEW_ZOOM_TO_FIT || row.id == ID_VIEW_ACTUAL_SIZE ||
        row.id == ID_DRAG_PARAMETERS)
      action->setCheckable(true);
    if (row.greyed) action->setEnabled(false);
  }
  if (m_fileMenu != nullptr) {
    // After the router's update, so that the entries get the last word.
    connect(m_fileMenu, &QMenu::aboutToShow, this, &CMainFrame::UpdateRecentFileMenu);
  }
  UpdateRecentFileMenu();
  return bar;
}

void CMainFrame::LoadAccelerators() {
  std::map<int, QList<QKeySequence>> keysById;
  std::vector<int> order;
  for (const AcceleratorRow& row : kAccelerators128) {
    if (!keysById.contains(row.id)) order.push_back(row.id);
    keysById[row.id].append(QKeySequence(row.keys));
  }
  for (int id : order) {
    QAction* action = ActionFor(id);
    if (action == nullptr) {
      // A key without a menu item: the command has no handler, so the key
      // is taken and does nothing.
      action = new QAction(this);
      m_router.Connect(action, id);
      addAction(action);
    }
    action->setShortcuts(keysById[id]);
    action->setShortcutContext(Qt::WindowShortcut);
  }
}

QAction* CMainFrame::ActionFor(int id) const {
  // The menu bar is a child of the frame once attached, its popups children
  // of the bar, and every item a child of its popup.
  for (QAction* action : findChildren<QAction*>()) {
    if (action != m_recentPlaceholder && !action->isSeparator() &&
        CommandRouter::IdOf(action) == id)
      return action;
  }
  return nullptr;
}

QMenu* CMainFrame::Submenu(int id) const {
  const auto it = m_submenus.find(id);
  return it == m_submenus.end() ? nullptr : it->second;
}

void CMainFrame::SetRecentFileList(const CRecentFileList* list) {
  m_recentFiles = list;
  UpdateRecentFileMenu();
}

void CMainFrame::UpdateRecentFileMenu() {
  if (m_recentPlaceholder == nullptr) return;
  const QStringList files = m_recentFiles != nullptr ? m_recentFiles->Files() : QStringList();
  for (int i = 0; i < kRecentFileCount; ++i) {
    QAction* entry = m_recentActions[static_cast<std::size_t>(i)];
    const bool used = i < files.size();
    entry->setVisible(used);
    entry->setEnabled(used);
    if (used) entry->setText(CRecentFileList::MenuText(i, files.at(i)));
  }
  m_recentPlaceholder->setVisible(files.isEmpty());
  m_recentPlaceholder->setEnabled(false);
}

void CMainFrame::UpdateAllMenus() {
  if (menuBar() == nullptr) return;
  for (QAction* top : menuBar()->actions()) {
    if (top->menu() != nullptr) m_router.UpdateMenu(top->menu());
  }
  UpdateRecentFileMenu();
}

void CMainFrame::SetIdleMessage(const QString& text) {
  m_idleMessage = text;
  if (m_openMenus == 0 && m_statusBar != nullptr) m_statusBar->SetMessage(text);
}

bool CMainFrame::eventFilter(QObject* watched, QEvent* event) {
  // A menu opened from the keyboard and closed with Esc leaves the menu bar
  // highlighted and holding the keys, and it takes the next Esc for itself.
  // That Esc also stops a running render, so that one press is enough.
  if (event->type() == QEvent::KeyPress && qobject_cast<QMenuBar*>(watched) != nullptr &&
      static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
    QAction* stop = ActionFor(ID_STOP_RENDER);
    if (stop != nullptr) {
      m_router.UpdateAction(stop);
      if (stop->isEnabled()) stop->trigger();
    }
  }
  return QMainWindow::eventFilter(watched, event);
}

bool CMainFrame::event(QEvent* event) {
  // The message pane is driven by the menus' hover signals and the idle
  // text; the base class would put every status tip, empty ones included,
  // over the panes.
  if (event->type() == QEvent::StatusTip) return true;
  return QMainWindow::event(event);
}

void CMainFrame::SetReportText(const QString& text) {
  if (m_reportPane == nullptr) return;
  m_reportPane->setText(text);
  m_reportPane->setToolTip(text);
  m_reportPane->setVisible(!text.isEmpty());
}

void CMainFrame::closeEvent(QCloseEvent* event) {
  if (m_closeQuery && !m_closeQuery()) {
    event->ignore();
    return;
  }
  SavePlacement();
  QMainWindow::closeEvent(event);
}

namespace {
// The one local file a drag carries, or an empty string.
QString DroppedFile(const QMimeData* data) {
  if (data == nullptr || !data->hasUrls() || data->urls().size() != 1) return QString();
  const QUrl url = data->urls().constFirst();
  return url.isLocalFile() ? url.toLocalFile() : QString();
}
}  // namespace

void CMainFrame::SetDropHandler(std::function<void(const QString&)> open) {
  m_dropHandler = std::move(open);
  setAcceptDrops(static_cast<bool>(m_dropHandler));
}

void CMainFrame::dragEnterEvent(QDragEnterEvent* event) {
  if (m_dropHandler && !DroppedFile(event->mimeData()).isEmpty()) event->acceptProposedAction();
}

void CMainFrame::dropEvent(QDropEvent* event) {
  const QString file = DroppedFile(event->mimeData());
  if (!m_dropHandler || file.isEmpty()) return;
  event->acceptProposedAction();
  // Opened after the drop has ended, so that the source is not kept
  // waiting while a message about the file is shown.
  QMetaObject::invokeMethod(
      this, [this, file] { m_dropHandler(file); }, Qt::QueuedConnection);
}

void CMainFrame::OnMenuHovered(QAction* action) {
  if (m_statusBar == nullptr) return;
  // Commands without a string leave the pane blank while highlighted.
  m_statusBar->SetMessage(action->menu() != nullptr ? QString() : action->statusTip());
}

void CMainFrame::OnMenuHidden() {
  if (m_openMenus > 0) --m_openMenus;
  if (m_openMenus > 0) return;
  // After a render's result has been seen, the pane returns to "Ready".
  if (!m_rendering) m_idleMessage = LoadString(AFX_IDS_IDLEMESSAGE);
  if (m_statusBar != nullptr) m_statusBar->SetMessage(m_idleMessage);
}

void CMainFrame::OnViewStatusBar() {
  if (m_statusBar == nullptr) return;
  // isHidden, not isVisible: the bar counts as shown while the frame is not.
  m_statusBar->setVisible(m_statusBar->isHidden());
  QSettings().setValue(QString::fromLatin1(window_placement::kStatusBarKey),
                       !m_statusBar->isHidden());
}

void CMainFrame::OnRenderStarted(qint64 total) {
  m_rendering = true;
  m_renderTotal = total;
  SetReportText(QString());  // the report of the picture going away
  SetIdleMessage(QStringLiteral("Rendering\u2026 0%"));
}

void CMainFrame::OnRenderProgress(qint64 done, qint64 total) {
  if (total > 0) m_renderTotal = total;
  const qint64 percent = m_renderTotal > 0 ? done * 100 / m_renderTotal : 0;
  SetIdleMessage(QStringLiteral("Rendering\u2026 %1%").arg(percent));
}

void CMainFrame::OnRenderFailed() {
  m_rendering = false;
  SetIdleMessage(LoadString(AFX_IDS_IDLEMESSAGE));
}

void CMainFrame::OnRenderFinished(qint64 iterations, double seconds, bool stopped) {
  m_rendering = false;
  const QLocale english(QLocale::English);
  const QString count = english.toString(iterations);
  // Short passes would read "0.00 s", as if nothing had run.
  const QString time =
      seconds < 0.005 ? QStringLiteral("under 0.01") : english.toString(seconds, 'f', 2);
  if (stopped) {
    SetIdleMessage(QStringLiteral("Stopped after %1 of %2 iterations (%3 s)")
                       .arg(count, english.toString(m_renderTotal), time));
  } else {
    SetIdleMessage(QStringLiteral("Rendered %1 iterations in %2 s").arg(count, time));
  }
}
