/*
 * Runs Qt's file, colour, warning and save-changes dialogs and turns the user's answer into plain
 * return values. Opening and saving share m_directory: both start there if IsQuickToList accepts
 * it, and Remember changes it only once a file was accepted, so a cancelled dialog leaves it
 * alone. Cancelling gives an empty string, false or SaveAnswer::kCancel, and the caller's colour
 * or selected filter stays as it was.
 */
#include "framework/platformdialogs.h"

#include <linux/magic.h>
#include <sys/vfs.h>

#include <QAbstractButton>
#include <QColorDialog>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>

bool QtPlatformDialogs::IsQuickToList(const QString& folder) {
  const QFileInfo info(folder);
  // A folder needs the execute permission to be entered as well as the read permission to be
  // listed. One that no longer exists fails isDir, so a remembered folder can be passed in without
  // checking it first.
  if (folder.isEmpty() || !info.isDir() || !info.isReadable() || !info.isExecutable()) return false;
  struct statfs fs {};
  // statfs describes the file system the folder lies on, so a folder deep below a mount such as
  // /proc is refused just like its top. A failing call counts as not quick.
  if (::statfs(QFile::encodeName(info.absoluteFilePath()).constData(), &fs) != 0) return false;
  // The kernel's own file systems, and the automounter's.
  static constexpr unsigned long kSlow[] = {PROC_SUPER_MAGIC,
                                            SYSFS_MAGIC,
                                            DEBUGFS_MAGIC,
                                            TRACEFS_MAGIC,
                                            SECURITYFS_MAGIC,
                                            CGROUP_SUPER_MAGIC,
                                            CGROUP2_SUPER_MAGIC,
                                            PSTOREFS_MAGIC,
                                            BPF_FS_MAGIC,
                                            DEVPTS_SUPER_MAGIC,
                                            AUTOFS_SUPER_MAGIC,
                                            EFIVARFS_MAGIC,
                                            0x62656570 /* configfs */,
                                            0x42494e4d /* binfmt_misc */,
                                            0x65735543 /* fusectl */};
  const auto type = static_cast<unsigned long>(fs.f_type);
  for (const unsigned long slow : kSlow) {
    if (type == slow) return false;
  }
  return true;
}

QString QtPlatformDialogs::StartFolder(const QString& remembered) {
  if (IsQuickToList(remembered)) return remembered;
  const QString home = QDir::homePath();
  // An empty result leaves the start folder to QFileDialog; this happens when the home folder
  // fails the test too.
  return IsQuickToList(home) ? home : QString();
}

QString QtPlatformDialogs::GetOpenFileName(QWidget* parent, const QString& caption,
                                           const QString& filter) {
  QFileDialog dialog(parent, caption, StartFolder(m_directory), filter);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(QFileDialog::ExistingFile);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return QString();
  return Remember(dialog.selectedFiles().constFirst());
}

QString QtPlatformDialogs::GetSaveFileName(QWidget* parent, const QString& caption,
                                           const QString& filter, const QString& defaultSuffix,
                                           const QString& proposed) {
  // Starts empty, so no filter is selected beforehand, and the filter the user picks is dropped.
  QString selected;
  return GetSaveFileNameAndFilter(parent, caption, filter, defaultSuffix, proposed, selected);
}

QString QtPlatformDialogs::GetSaveFileNameAndFilter(QWidget* parent, const QString& caption,
                                                    const QString& filter,
                                                    const QString& defaultSuffix,
                                                    const QString& proposed,
                                                    QString& selectedFilter) {
  QFileDialog dialog(parent, caption, StartFolder(m_directory), filter);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setDefaultSuffix(defaultSuffix);  // "name" becomes "name.<suffix>"
  // Confirming an overwrite is the dialog's default; say it explicitly.
  dialog.setOption(QFileDialog::DontConfirmOverwrite, false);
  // On entry this is the filter to preselect, on return the one the user left selected; it is
  // written only after acceptance.
  if (!selectedFilter.isEmpty()) dialog.selectNameFilter(selectedFilter);
  // A proposed full path leads the dialog to its folder, which must be as
  // quick to list as any other start folder.
  if (!proposed.isEmpty()) {
    const QFileInfo info(proposed);
    // For "/proc/a.bmp" only "a.bmp" is proposed, and the dialog stays in the folder from
    // StartFolder. "/home/u/a.bmp" on an ordinary disk is passed whole and leads the dialog there.
    // A bare name is not absolute and is passed on as it is.
    dialog.selectFile(info.isAbsolute() && !IsQuickToList(info.absolutePath()) ? info.fileName()
                                                                               : proposed);
  }
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return QString();
  selectedFilter = dialog.selectedNameFilter();
  return Remember(dialog.selectedFiles().constFirst());
}

bool QtPlatformDialogs::GetColour(QWidget* parent, const QString& title, QColor& colour) {
  const QColor chosen = QColorDialog::getColor(colour, parent, title);
  // getColor returns an invalid colour when cancelled; leaving before the assignment keeps the
  // caller's colour.
  if (!chosen.isValid()) return false;
  colour = chosen;
  return true;
}

QString QtPlatformDialogs::Remember(const QString& chosen) {
  m_directory = QFileInfo(chosen).absolutePath();
  return chosen;
}

void QtPlatformDialogs::Warning(QWidget* parent, const QString& title, const QString& text) {
  QMessageBox::warning(parent, title, text);
}

std::unique_ptr<QMessageBox> QtPlatformDialogs::MakeSaveChangesBox(QWidget* parent,
                                                                   const QString& title,
                                                                   const QString& text) {
  auto box = std::make_unique<QMessageBox>(
      QMessageBox::Warning, title, text,
      QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, parent);
  box->setDefaultButton(QMessageBox::Save);
  // Esc and the window's close button then count as Cancel, so neither of them discards the
  // changes.
  box->setEscapeButton(QMessageBox::Cancel);
  // The themes' texts differ, and some have no mnemonics.
  box->button(QMessageBox::Save)->setText(QStringLiteral("&Save"));
  box->button(QMessageBox::Discard)->setText(QStringLiteral("&Discard"));
  box->button(QMessageBox::Cancel)->setText(QStringLiteral("Cancel"));
  return box;
}

PlatformDialogs::SaveAnswer QtPlatformDialogs::AskSaveChanges(QWidget* parent, const QString& title,
                                                              const QString& text) {
  const std::unique_ptr<QMessageBox> box = MakeSaveChangesBox(parent, title, text);
  box->exec();
  const QMessageBox::StandardButton answer = box->standardButton(box->clickedButton());
  // Whatever is not plainly Save or Discard ends as kCancel, so an unexpected answer neither
  // writes a file nor gives up the changes.
  if (answer == QMessageBox::Save) return SaveAnswer::kSave;
  if (answer == QMessageBox::Discard) return SaveAnswer::kDiscard;
  return SaveAnswer::kCancel;
}
