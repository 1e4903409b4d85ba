#include "platformdialogs.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>

QString QtPlatformDialogs::GetOpenFileName(QWidget* parent, const QString& caption,
                                           const QString& filter) {
  QFileDialog dialog(parent, caption, m_directory, filter);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(QFileDialog::ExistingFile);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return QString();
  return Remember(dialog.selectedFiles().constFirst());
}

QString QtPlatformDialogs::GetSaveFileName(QWidget* parent, const QString& caption,
                                           const QString& filter, const QString& defaultSuffix,
                                           const QString& proposed) {
  QFileDialog dialog(parent, caption, m_directory, filter);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setDefaultSuffix(defaultSuffix);  // "name" becomes "name.<suffix>"
  // Confirming an overwrite is the dialog's default; say it explicitly.
  dialog.setOption(QFileDialog::DontConfirmOverwrite, false);
  if (!proposed.isEmpty()) dialog.selectFile(proposed);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return QString();
  return Remember(dialog.selectedFiles().constFirst());
}

QString QtPlatformDialogs::Remember(const QString& chosen) {
  m_directory = QFileInfo(chosen).absolutePath();
  return chosen;
}

void QtPlatformDialogs::Warning(QWidget* parent, const QString& title, const QString& text) {
  QMessageBox::warning(parent, title, text);
}

PlatformDialogs::SaveAnswer QtPlatformDialogs::AskSaveChanges(QWidget* parent, const QString& title,
                                                              const QString& text) {
  const QMessageBox::StandardButton answer = QMessageBox::warning(
      parent, title, text, QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel,
      QMessageBox::Save);
  if (answer == QMessageBox::Save) return SaveAnswer::kSave;
  if (answer == QMessageBox::Discard) return SaveAnswer::kDiscard;
  return SaveAnswer::kCancel;
}
