// Routes command ids to their handlers. Menu and key actions carry their
// command id in QAction::data(); triggering one runs the handler mapped to
// that id, and before a popup shows, the update handlers decide which of its
// items are enabled and checked. A command without a handler does nothing.
#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <map>

class QAction;
class QMenu;

class CommandRouter : public QObject {
  Q_OBJECT

 public:
  explicit CommandRouter(QObject* parent = nullptr);

  // The handler of `id`; a second call replaces the first.
  void Map(int id, std::function<void()> handler);
  // The update handler of `id`: whether its items are enabled.
  void MapUpdate(int id, std::function<bool()> enabled);
  // Whether the items of `id` carry a check mark.
  void MapCheck(int id, std::function<bool()> checked);
  // The text of the items of `id` ("&Undo Zoom In\tCtrl+Z"), asked anew
  // at every update.
  void MapText(int id, std::function<QString()> text);

  // Runs the handler of `id`; returns false when there is none.
  bool Execute(int id) const;

  // An action that runs command `id` when triggered.
  void Connect(QAction* action, int id);

  // Brings the items of `menu` up to date: enabled by their update handler,
  // or, without one, by whether the command has a handler; checked by the
  // check handler, and given their text by the text handler. Items with id 0
  // (separators, fixed items) are left alone; submenus are updated in turn.
  void UpdateMenu(QMenu* menu) const;
  void UpdateAction(QAction* action) const;
  // Calls UpdateMenu whenever `menu` is about to show.
  void UpdateBeforeShow(QMenu* menu);

  static int IdOf(const QAction* action);

 private:
  struct Entry {
    std::function<void()> handler;
    std::function<bool()> enabled;
    std::function<bool()> checked;
    std::function<QString()> text;
  };
  std::map<int, Entry> m_entries;
};
