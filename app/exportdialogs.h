// What the export dialogs of the File menu share (Export PNG at Size,
// Export Animation): a dialog of rows above its buttons, the progress of
// the export running in the background, and the message when it cannot
// start.
#pragma once

#include <QString>
#include <functional>

class PlatformDialogs;
class QDialog;
class QDialogButtonBox;
class QLayout;
class QObject;
class QProgressDialog;
class QTimer;
class QWidget;

// Lays `rows` out above `buttons` in `dialog`; the buttons' accept and
// reject roles accept and reject it.
void LayOutExportDialog(QDialog& dialog, QLayout* rows, QDialogButtonBox* buttons);

// "Could not start the export: ..." for an export that found no thread.
void WarnExportNotStarted(PlatformDialogs& dialogs, QWidget* window);

// The progress of an export, one at a time: a window-modal progress dialog
// from 0 to 1000, shown at once and closed only by the export, made at its
// first showing; its Cancel calls `cancel`, and `poll` runs every 50 ms
// while the export is polled.
class ExportProgress {
 public:
  ExportProgress(QObject* owner, QWidget* window, QString title, std::function<void()> cancel,
                 std::function<void()> poll);

  // Shows the dialog at 0 with `label`.
  void Show(const QString& label);
  void StartPolling();
  void StopPolling();
  void Hide();
  // Null before the first Show.
  QProgressDialog* Dialog() const { return m_dialog; }

 private:
  QObject* m_owner;
  QWidget* m_window;
  QString m_title;
  std::function<void()> m_cancel;
  std::function<void()> m_poll;
  QProgressDialog* m_dialog = nullptr;
  QTimer* m_timer = nullptr;
};
