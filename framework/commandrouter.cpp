/*
 * Keeps one table entry per command id, filled piece by piece and in whatever order the mapping
 * calls come. A connected action holds just its id, and the entry is looked up when the action
 * fires or its menu is about to show, so handlers may be mapped or replaced after the action was
 * connected.
 */
#include "framework/commandrouter.h"

#include <QAction>
#include <QMenu>

CommandRouter::CommandRouter(QObject* parent) : QObject(parent) {}

void CommandRouter::Map(int id, std::function<void()> handler) {
  m_entries[id].handler = std::move(handler);
}

void CommandRouter::MapUpdate(int id, std::function<bool()> enabled) {
  m_entries[id].enabled = std::move(enabled);
}

void CommandRouter::MapCheck(int id, std::function<bool()> checked) {
  m_entries[id].checked = std::move(checked);
}

bool CommandRouter::Execute(int id) const {
  const auto it = m_entries.find(id);
  if (it == m_entries.end() || !it->second.handler) return false;
  // A copy: the handler may remap its own id while it runs.
  const std::function<void()> handler = it->second.handler;
  handler();
  return true;
}

int CommandRouter::IdOf(const QAction* action) {
  bool ok = false;
  const int id = action->data().toInt(&ok);
  // Actions without data, or with data that is no number, give 0, which UpdateAction takes as "no
  // command".
  return ok ? id : 0;
}

void CommandRouter::Connect(QAction* action, int id) {
  action->setData(id);
  connect(action, &QAction::triggered, this, [this, id] { Execute(id); });
}

void CommandRouter::MapText(int id, std::function<QString()> text) {
  m_entries[id].text = std::move(text);
}

void CommandRouter::UpdateAction(QAction* action) const {
  // An action that opens a submenu passes the update on to its items; its own id and enabled state
  // stay untouched.
  if (action->menu() != nullptr) {
    UpdateMenu(action->menu());
    return;
  }
  const int id = IdOf(action);
  if (id == 0 || action->isSeparator()) return;
  const auto it = m_entries.find(id);
  if (it == m_entries.end()) {
    action->setEnabled(false);
    return;
  }
  const Entry& e = it->second;
  // An id known just through MapCheck or MapText has an entry with an empty handler, so its items
  // are greyed like those of an unmapped id.
  action->setEnabled(e.enabled ? e.enabled() : static_cast<bool>(e.handler));
  if (e.checked) action->setChecked(e.checked());
  if (e.text) action->setText(e.text());
}

void CommandRouter::UpdateMenu(QMenu* menu) const {
  for (QAction* action : menu->actions()) UpdateAction(action);
}

void CommandRouter::UpdateBeforeShow(QMenu* menu) {
  connect(menu, &QMenu::aboutToShow, this, [this, menu] { UpdateMenu(menu); });
}
