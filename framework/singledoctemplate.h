// The single-document template: one document, one frame and one view for
// the whole run. It carries out New, Open, Save, Save As and the opening of
// recent files on that one document, keeps the document's path and the
// frame's caption, and reports every failed file operation to the user.
//
// A file is read whole before anything changes: a file that cannot be read
// or is not a complete parameter set leaves the document, its picture, its
// path and the recent-file list exactly as they were. Files are read and
// written through the formats library's ReadParameterFile and
// WriteFileAtomically, under the same rules as plivet-render's: only a
// regular file is read, a failed save leaves an existing file untouched,
// and only a save that reached the disk gives the document its new name.
#pragma once

#include <QObject>
#include <QSize>
#include <QString>
#include <functional>

class CPlivetDoc;
class CRecentFileList;
class PlatformDialogs;
class QByteArray;
struct ParameterSet;
class QWidget;

class CSingleDocTemplate : public QObject {
  Q_OBJECT

 public:
  // What the template needs of the view. Both may be left empty.
  struct ViewHooks {
    std::function<void()> stopRender;     // before the document changes
    std::function<void()> initialUpdate;  // after New and Open
  };

  CSingleDocTemplate(CPlivetDoc& document, CRecentFileList& recentFiles, PlatformDialogs& dialogs,
                     QObject* parent = nullptr);

  void SetViewHooks(ViewHooks hooks) { m_hooks = std::move(hooks); }
  // The window that parents the dialogs and the messages.
  void SetWindow(QWidget* window) { m_window = window; }
  // The title part of the caption, after the document's name.
  void SetAppTitle(const QString& title);
  // The file-dialog filter and the default extension (without the dot).
  void SetFileType(const QString& filter, const QString& extension);
  // The filters of File Open, the first one chosen when the dialog opens,
  // as "Name (*.a *.b);;Other (*)"; empty (the default): the file type's own.
  void SetOpenFilters(const QString& filters) { m_openFilters = filters; }

  // File New: asks to save edited parameters, stops a render, resets the
  // document, gives the view its initial update. The document becomes
  // "Untitled".
  bool OnFileNew();
  // File "Examples": asks to save edited parameters as New does, stops a
  // render, takes `p` into the document as an untitled document named
  // "Example: NAME" and gives the view its initial update. Saving it asks
  // for a name. False, with everything as it was, when the user cancels or
  // `p` cannot be taken (the reason is reported).
  bool OpenExample(const QString& name, const ParameterSet& p);
  // Before edited parameters would be dropped (New, Open, a recent file,
  // closing the window): asks "Save changes to NAME?". True when the caller
  // may go on: nothing was edited, the user discarded the edits, or saved
  // them successfully. False for Cancel and for a save that failed or was
  // cancelled; then nothing has changed.
  bool SaveModified();
  // The caption again, after the parameters changed (the modified mark).
  void RefreshCaption();
  // File Open: asks for a file and opens it.
  void OnFileOpen();
  // Opens `path` into the document, once the file has been read and checked
  // and SaveModified() agreed; on failure reports it and returns false with
  // everything as it was.
  bool OpenDocumentFile(const QString& path);
  // Opens entry `index` of the recent-file list; an entry that fails to open
  // is reported and taken off the list.
  bool OnOpenRecentFile(int index);
  // File Save: to the document's path, or as Save As when it has none.
  bool OnFileSave();
  // File Save As: asks for a name and saves there.
  bool OnFileSaveAs();
  // Writes the document to `path`; on success the document takes that name
  // and the file goes to the top of the recent-file list.
  bool DoSave(const QString& path);

  // The last New or Open gave the picture stored in the opened file (a PNG
  // written by plivet), not a black one: for the initial-update hook.
  bool OpenedStoredPicture() const { return m_storedPicture; }
  // The size of the picture stored in the PNG the last Open gave, when it
  // is not the document's (another tool resized it) and so was not shown;
  // empty otherwise.
  QSize OtherSizePicture() const { return m_otherSizePicture; }

  // The full path of the document's file, empty while it has none.
  const QString& PathName() const { return m_pathName; }
  // The example on show, while the document has no file: "Lace".
  const QString& ExampleName() const { return m_exampleName; }
  // "Untitled", "Example: NAME" or the file's name.
  QString Title() const;
  // "Untitled - plivet", "name.hop - plivet"; with edited parameters
  // "Untitled* - plivet".
  QString Caption() const;

  CPlivetDoc& Document() const { return m_document; }
  CRecentFileList& RecentFiles() const { return m_recentFiles; }

  // Writes `bytes` so that `path` is replaced only by the complete file
  // (or, where it cannot be replaced, rewritten in place).
  static bool WriteFileBytes(const QString& path, const QByteArray& bytes, QString& error);

 signals:
  void captionChanged(const QString& caption);
  void recentFilesChanged();

 private:
  // A file that could not be opened, or the user's Cancel at the save
  // question (which keeps a recent file on the list).
  enum class OpenResult { kOpened, kFailed, kCancelled };
  OpenResult Open(const QString& path);
  void SetPathName(const QString& path, bool addToRecent);
  void ReportFileError(const QString& what, const QString& path, const QString& reason);
  void StopRender();

  CPlivetDoc& m_document;
  CRecentFileList& m_recentFiles;
  PlatformDialogs& m_dialogs;
  ViewHooks m_hooks;
  QWidget* m_window = nullptr;
  QString m_appTitle;
  QString m_filter;
  QString m_extension;
  QString m_openFilters;
  QString m_pathName;
  QString m_exampleName;  // the example shown while there is no path
  // Whether m_pathName is a file of the document's own type (.hop), which
  // Save may write; false after a PNG or a listing was opened.
  bool m_pathIsOwnType = true;
  bool m_storedPicture = false;
  QSize m_otherSizePicture;
};
