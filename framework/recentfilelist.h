// The list of recently used files, newest first, kept in the user's
// settings under "Recent File List" as File1 to FileN. Every change is
// written back at once, so a second instance (or the next run) sees it.
#pragma once

#include <QString>
#include <QStringList>

class CRecentFileList {
 public:
  // `size` is the most entries the list keeps.
  explicit CRecentFileList(int size);

  // Loads the list from the settings; entries beyond the size are dropped.
  void ReadList();
  void WriteList() const;

  // Puts `path` first; an entry for the same file moves rather than repeats.
  void Add(const QString& path);
  void Remove(const QString& path);

  const QStringList& Files() const { return m_files; }
  int Size() const { return m_size; }

  // The form in which a path is stored and compared: absolute and clean.
  static QString Normalise(const QString& path);
  // The menu text of entry `index` (0-based): "&1 /path/name.hop", with any
  // '&' in the path doubled so that it shows rather than marks a mnemonic.
  static QString MenuText(int index, const QString& path);

 private:
  int m_size;
  QStringList m_files;
};
