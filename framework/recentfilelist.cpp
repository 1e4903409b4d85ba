/*
 * Keeps unique, normalised paths in memory and mirrors them in QSettings. Paths pass through
 * Normalise before they are stored or compared, so two spellings of one path match; Add and Remove
 * then save the result through WriteList.
 */
#include "framework/recentfilelist.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

namespace {
const char* const kSection = "Recent File List";
QString EntryKey(int index) { return QStringLiteral("File%1").arg(index + 1); }
}  // namespace

CRecentFileList::CRecentFileList(int size) : m_size(size) {}

QString CRecentFileList::Normalise(const QString& path) {
  // An empty path stays empty, which ReadList and Add treat as no entry.
  if (path.isEmpty()) return path;
  return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

QString CRecentFileList::MenuText(int index, const QString& path) {
  QString shown = QDir::toNativeSeparators(path);
  shown.replace(QLatin1Char('&'), QLatin1String("&&"));
  // The number goes in first, so a "%1" inside the path is not taken as a placeholder.
  return QStringLiteral("&%1 %2").arg(index + 1).arg(shown);
}

void CRecentFileList::ReadList() {
  m_files.clear();
  QSettings settings;
  settings.beginGroup(QLatin1String(kSection));
  for (int i = 0; i < m_size; ++i) {
    const QString path = Normalise(settings.value(EntryKey(i)).toString());
    if (!path.isEmpty() && !m_files.contains(path)) m_files.append(path);
  }
}

void CRecentFileList::WriteList() const {
  QSettings settings;
  settings.beginGroup(QLatin1String(kSection));
  settings.remove(QString());  // drops stale entries of a longer list
  for (int i = 0; i < m_files.size(); ++i) settings.setValue(EntryKey(i), m_files.at(i));
  settings.endGroup();
  settings.sync();
}

void CRecentFileList::Add(const QString& path) {
  const QString clean = Normalise(path);
  if (clean.isEmpty()) return;
  m_files.removeAll(clean);
  m_files.prepend(clean);
  while (m_files.size() > m_size) m_files.removeLast();
  WriteList();
}

void CRecentFileList::Remove(const QString& path) {
  // Nothing is written when the path was not listed.
  if (m_files.removeAll(Normalise(path)) > 0) WriteList();
}
