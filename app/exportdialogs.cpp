/*
 * Lays out export dialogs and drives the progress window of a running export. ExportProgress makes
 * its dialog and timer together at the first Show and reuses them afterwards. StartPolling relies
 * on that timer, so Show comes first, while StopPolling and Hide also work before it. Cancel and
 * the timer's ticks reach the export through the two callbacks given at construction.
 */
#include "app/exportdialogs.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QProgressDialog>
#include <QTimer>
#include <QVBoxLayout>
#include <utility>

#include "engine/threadpool.h"
#include "framework/platformdialogs.h"

void LayOutExportDialog(QDialog& dialog, QLayout* rows, QDialogButtonBox* buttons) {
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  auto* layout = new QVBoxLayout(&dialog);
  layout->addLayout(rows);
  layout->addWidget(buttons);
}

void WarnExportNotStarted(PlatformDialogs& dialogs, QWidget* window) {
  dialogs.Warning(
      window, QStringLiteral("plivet"),
      QStringLiteral("Could not start the export: %1.").arg(QLatin1String(kNoThreadReason)));
}

ExportProgress::ExportProgress(QObject* owner, QWidget* window, QString title,
                               std::function<void()> cancel, std::function<void()> poll)
    : m_owner(owner),
      m_window(window),
      m_title(std::move(title)),
      m_cancel(std::move(cancel)),
      m_poll(std::move(poll)) {}

void ExportProgress::Show(const QString& label) {
  if (m_dialog == nullptr) {
    m_dialog = new QProgressDialog(m_window);
    m_dialog->setWindowTitle(m_title);
    m_dialog->setWindowModality(Qt::WindowModal);
    // With auto-close and auto-reset off, reaching 1000 neither resets nor hides the dialog; it
    // waits for Hide.
    m_dialog->setAutoClose(false);
    m_dialog->setAutoReset(false);
    m_dialog->setMinimumDuration(0);
    m_dialog->setRange(0, 1000);
    // The lambda captures this, but the connection lasts as long as m_owner, so this object must
    // live as long as the signal can arrive.
    QObject::connect(m_dialog, &QProgressDialog::canceled, m_owner, [this] { m_cancel(); });
    m_timer = new QTimer(m_owner);
    m_timer->setInterval(50);
    QObject::connect(m_timer, &QTimer::timeout, m_owner, [this] { m_poll(); });
  }
  m_dialog->setValue(0);
  m_dialog->setLabelText(label);
  m_dialog->show();
}

void ExportProgress::StartPolling() { m_timer->start(); }

void ExportProgress::StopPolling() {
  if (m_timer != nullptr) m_timer->stop();
}

void ExportProgress::Hide() {
  if (m_dialog != nullptr) m_dialog->hide();
}
