// The common dialogs the platform layer and the program need: choosing a
// file to open or save, and telling the user something went wrong. The
// program uses the Qt dialogs below; tests put fakes in their place.
#pragma once

#include <QColor>
#include <QString>
#include <memory>

class QMessageBox;
class QWidget;

class PlatformDialogs {
 public:
  virtual ~PlatformDialogs() = default;

  // An existing file to open, or an empty string when the user cancelled.
  virtual QString GetOpenFileName(QWidget* parent, const QString& caption,
                                  const QString& filter) = 0;
  // A file to save to, in save mode: `defaultSuffix` is added to a name
  // typed without one, and replacing an existing file has been confirmed.
  // Empty when the user cancelled.
  virtual QString GetSaveFileName(QWidget* parent, const QString& caption, const QString& filter,
                                  const QString& defaultSuffix, const QString& proposed) = 0;
  // GetSaveFileName with a choice of what to write: `filter` offers several
  // (";;" between them), `selectedFilter` holds the one offered first and,
  // on return, the one the user chose.
  virtual QString GetSaveFileNameAndFilter(QWidget* parent, const QString& caption,
                                           const QString& filter, const QString& defaultSuffix,
                                           const QString& proposed, QString& selectedFilter) = 0;
  // A colour, starting from `colour`: true with the colour the user chose in
  // `colour`, false (and `colour` as it was) when the user cancelled.
  virtual bool GetColour(QWidget* parent, const QString& title, QColor& colour) = 0;
  // A modal warning with one OK button.
  virtual void Warning(QWidget* parent, const QString& title, const QString& text) = 0;

  // The question before edited parameters would be dropped: `text` is
  // "Save changes to NAME?", the buttons Save, Discard and Cancel. Closing
  // the box is Cancel.
  enum class SaveAnswer { kSave, kDiscard, kCancel };
  virtual SaveAnswer AskSaveChanges(QWidget* parent, const QString& title, const QString& text) = 0;
};

// Each file dialog starts in the folder the last one ended in, unless that
// folder cannot be listed quickly; then in the home folder.
class QtPlatformDialogs : public PlatformDialogs {
 public:
  // Whether a file dialog may start in `folder`: it exists, may be listed,
  // and is not on a file system of the kernel's own (/proc, /sys, ...) or an
  // automounter's, whose listings can take for ever.
  static bool IsQuickToList(const QString& folder);
  // `remembered` when IsQuickToList, otherwise the home folder (or nothing,
  // which lets the dialog choose).
  static QString StartFolder(const QString& remembered);

  QString GetOpenFileName(QWidget* parent, const QString& caption, const QString& filter) override;
  QString GetSaveFileName(QWidget* parent, const QString& caption, const QString& filter,
                          const QString& defaultSuffix, const QString& proposed) override;
  QString GetSaveFileNameAndFilter(QWidget* parent, const QString& caption, const QString& filter,
                                   const QString& defaultSuffix, const QString& proposed,
                                   QString& selectedFilter) override;
  bool GetColour(QWidget* parent, const QString& title, QColor& colour) override;
  void Warning(QWidget* parent, const QString& title, const QString& text) override;
  SaveAnswer AskSaveChanges(QWidget* parent, const QString& title, const QString& text) override;
  // The question AskSaveChanges shows: "&Save" (the default, Enter),
  // "&Discard" and "Cancel" (Esc), whatever the platform theme calls them.
  // Each button's answer is its standard button.
  static std::unique_ptr<QMessageBox> MakeSaveChangesBox(QWidget* parent, const QString& title,
                                                         const QString& text);

 private:
  QString Remember(const QString& chosen);
  QString m_directory;
};
