// The main frame: the window with the menu bar built from the menu table,
// the keys of the accelerator table, the status bar with its message pane
// and key-state panes, and the view in the middle.
#pragma once

#include <QMainWindow>
#include <QString>
#include <array>
#include <functional>
#include <map>

#include "framework/commandids.h"
#include "framework/commandrouter.h"

class CClassicStatusBar;
class CRecentFileList;
class ClassicMenuStyle;
class QLabel;
class QMenu;
class QMenuBar;

class CMainFrame : public QMainWindow {
  Q_OBJECT

 public:
  explicit CMainFrame(QWidget* parent = nullptr);
  ~CMainFrame() override;

  // The window is shown maximised; its normal geometry is the one saved by
  // the last run, if it fits on a screen, or a sensible one on the current
  // screen (see windowplacement.h).
  void PreCreateWindow();
  // Remembers the normal geometry for the next run; done when it closes.
  void SavePlacement() const;
  // Creates the status bar with its four panes. False when that fails.
  bool OnCreate();
  // A new menu bar built from the menu table, in the classic look, with
  // every item's command, key hint and prompt. The caller attaches it.
  QMenuBar* LoadOwnerDrawMenu();
  // Gives the table's keys to the menu items, and to hidden actions for the
  // commands that have no item.
  void LoadAccelerators();

  CommandRouter& Router() { return m_router; }
  CClassicStatusBar* StatusBar() const { return m_statusBar; }
  ClassicMenuStyle* MenuStyle() const { return m_menuStyle; }

  // The action of command `id` in the menus or the key table.
  QAction* ActionFor(int id) const;
  // The submenu that the menu row `id` opens (see IsSubmenuRow), or null.
  QMenu* Submenu(int id) const;

  // The recent-file entries of the File menu follow this list.
  void SetRecentFileList(const CRecentFileList* list);
  void UpdateRecentFileMenu();
  // Runs the update handlers of every popup, as before each one shows.
  void UpdateAllMenus();

  // A file dropped onto the window goes to `open`; while it is empty the
  // window takes no drops.
  void SetDropHandler(std::function<void(const QString&)> open);

  // Asked before the window closes; false keeps it open. Empty: it closes.
  void SetCloseQuery(std::function<bool()> query) { m_closeQuery = std::move(query); }

  // The pane beside the message pane that shows the last orbit report.
  QLabel* ReportPane() const { return m_reportPane; }
  void SetReportText(const QString& text);

  // The message pane's text when no menu is open.
  void SetIdleMessage(const QString& text);
  QString IdleMessage() const { return m_idleMessage; }

 public slots:
  void OnRenderStarted(qint64 total);
  void OnRenderProgress(qint64 done, qint64 total);
  void OnRenderFinished(qint64 iterations, double seconds, bool stopped);
  // A pass that could not run: the message pane is idle again.
  void OnRenderFailed();
  void OnViewStatusBar();

 protected:
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  QMenu* AddPopup(QMenuBar* bar, const QString& title);
  void OnMenuHovered(QAction* action);
  void OnMenuHidden();

  CommandRouter m_router;
  ClassicMenuStyle* m_menuStyle;
  CClassicStatusBar* m_statusBar = nullptr;
  QMenu* m_fileMenu = nullptr;
  std::map<int, QMenu*> m_submenus;
  QAction* m_recentPlaceholder = nullptr;
  std::array<QAction*, kRecentFileCount> m_recentActions{};
  const CRecentFileList* m_recentFiles = nullptr;
  QString m_idleMessage;
  qint64 m_renderTotal = 0;
  bool m_rendering = false;
  int m_openMenus = 0;
  std::function<bool()> m_closeQuery;
  std::function<void(const QString&)> m_dropHandler;
  QLabel* m_reportPane = nullptr;
};
