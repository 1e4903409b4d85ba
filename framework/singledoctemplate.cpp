#include "framework/singledoctemplate.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <algorithm>
#include <climits>
#include <span>
#include <string>
#include <vector>

#include "document/cplivetdoc.h"
#include "engine/memorybudget.h"
#include "formats/atomicfile.h"
#include "formats/hopfile.h"
#include "formats/parameterfile.h"
#include "framework/platformdialogs.h"
#include "framework/recentfilelist.h"

namespace {
// The memory a document of W x H pixels takes (its picture), and the
// decoding of a picture stored in a PNG on top of it: Qt's image, its
// conversion and the pixels taken from it, four bytes a pixel each.
constexpr std::size_t kDocumentBytesPerPixel = sizeof(Colorref);
constexpr std::size_t kStoredPictureBytesPerPixel = 3 * 4;

std::size_t PixelsOf(const ParameterSet& p) {
  if (p.m_width < 1 || p.m_height < 1) return 0;
  return static_cast<std::size_t>(p.m_width) * static_cast<std::size_t>(p.m_height);
}

// "unexpected end of file" -> "Unexpected end of file."
QString Sentence(QString reason) {
  reason = reason.trimmed();
  // The fallback must come before reason[0], which needs at least one character.
  if (reason.isEmpty()) reason = QStringLiteral("unknown error");
  reason[0] = reason[0].toUpper();
  if (!reason.endsWith(QLatin1Char('.'))) reason += QLatin1Char('.');
  return reason;
}
}  // namespace

// The document, the recent list and the dialogs are held by reference, so they must outlive this
// object.
CSingleDocTemplate::CSingleDocTemplate(CPlivetDoc& document, CRecentFileList& recentFiles,
                                       PlatformDialogs& dialogs, QObject* parent)
    : QObject(parent),
      m_document(document),
      m_recentFiles(recentFiles),
      m_dialogs(dialogs),
      m_appTitle(QStringLiteral("plivet")),
      m_filter(QStringLiteral("Plivet Files (*.hop)")),
      m_extension(QStringLiteral("hop")) {}

void CSingleDocTemplate::SetAppTitle(const QString& title) {
  m_appTitle = title;
  emit captionChanged(Caption());
}

void CSingleDocTemplate::SetFileType(const QString& filter, const QString& extension) {
  m_filter = filter;
  m_extension = extension;
}

QString CSingleDocTemplate::Title() const {
  if (m_pathName.isEmpty()) {
    // The example name counts only while there is no path.
    return m_exampleName.isEmpty() ? QStringLiteral("Untitled")
                                   : QStringLiteral("Example: %1").arg(m_exampleName);
  }
  return QFileInfo(m_pathName).fileName();
}

QString CSingleDocTemplate::Caption() const {
  const QString mark = m_document.IsModified() ? QStringLiteral("*") : QString();
  return Title() + mark + QStringLiteral(" - ") + m_appTitle;
}

void CSingleDocTemplate::RefreshCaption() { emit captionChanged(Caption()); }

bool CSingleDocTemplate::SaveModified() {
  if (!m_document.IsModified()) return true;
  switch (m_dialogs.AskSaveChanges(m_window, m_appTitle,
                                   QStringLiteral("Save changes to %1?").arg(Title()))) {
    case PlatformDialogs::SaveAnswer::kSave:
      // A failed write or a cancelled Save As comes back as false, so the caller keeps the edited
      // document.
      return OnFileSave();
    case PlatformDialogs::SaveAnswer::kDiscard:
      return true;
    case PlatformDialogs::SaveAnswer::kCancel:
    // An answer outside the enum counts as Cancel, which drops no edits.
    default:
      return false;
  }
}

void CSingleDocTemplate::StopRender() {
  // The hook may be empty, and calling an empty std::function throws.
  if (m_hooks.stopRender) m_hooks.stopRender();
}

void CSingleDocTemplate::SetPathName(const QString& path, bool addToRecent) {
  m_pathName = path;
  // A path change ends the example's title, so OpenExample has to set the name after this call.
  m_exampleName.clear();
  if (addToRecent && !path.isEmpty()) {
    m_recentFiles.Add(path);
    emit recentFilesChanged();
  }
  emit captionChanged(Caption());
}

void CSingleDocTemplate::ReportFileError(const QString& what, const QString& path,
                                         const QString& reason) {
  // The three texts go in with a single arg call, so a "%3" in a file name is left as it is.
  m_dialogs.Warning(m_window, m_appTitle,
                    QStringLiteral("%1 \"%2\".\n\n%3")
                        .arg(what, QDir::toNativeSeparators(path), Sentence(reason)));
}

bool CSingleDocTemplate::OnFileNew() {
  if (!SaveModified()) return false;
  StopRender();
  if (!m_document.OnNewDocument()) return false;
  m_storedPicture = false;
  m_otherSizePicture = QSize();
  SetPathName(QString(), false);
  if (m_hooks.initialUpdate) m_hooks.initialUpdate();
  return true;
}

bool CSingleDocTemplate::OpenExample(const QString& name, const ParameterSet& p) {
  if (!SaveModified()) return false;
  StopRender();
  std::string error;
  if (!m_document.Load(p, error)) {
    m_dialogs.Warning(m_window, m_appTitle,
                      QStringLiteral("Could not open the example \"%1\".\n\n%2")
                          .arg(name, Sentence(QString::fromStdString(error))));
    return false;
  }
  m_storedPicture = false;
  m_otherSizePicture = QSize();
  m_pathIsOwnType = true;
  SetPathName(QString(), false);
  m_exampleName = name;
  emit captionChanged(Caption());
  if (m_hooks.initialUpdate) m_hooks.initialUpdate();
  return true;
}

void CSingleDocTemplate::OnFileOpen() {
  const QString filters = m_openFilters.isEmpty() ? m_filter : m_openFilters;
  const QString path = m_dialogs.GetOpenFileName(m_window, QStringLiteral("Open"), filters);
  if (path.isEmpty()) return;
  OpenDocumentFile(path);
}

bool CSingleDocTemplate::OpenDocumentFile(const QString& path) {
  return Open(path) == OpenResult::kOpened;
}

CSingleDocTemplate::OpenResult CSingleDocTemplate::Open(const QString& path) {
  const QString clean = CRecentFileList::Normalise(path);
  const QString what = QStringLiteral("Could not open the file");
  // The whole file is read and checked before a render is stopped, so that a
  // refused file leaves even a picture in progress alone.
  LoadedParameters loaded;
  // The parameters first; a PNG's stored picture only once the memory for
  // it has been asked for.
  const auto load = [&](bool withPicture = false) {
    ParameterFileError loadError;
    if (LoadParameterFile(QFile::encodeName(clean).toStdString(), loaded, loadError, withPicture)) {
      return true;
    }
    ReportFileError(
        what, clean,
        loadError.noParameters
            ? QStringLiteral("\"%1\" holds no plivet parameters").arg(QFileInfo(clean).fileName())
            : QString::fromStdString(loadError.reason));
    return false;
  };
  if (!load()) return OpenResult::kFailed;
  if (!SaveModified()) return OpenResult::kCancelled;
  // The edits may just have been saved over the very file being opened.
  if (clean == m_pathName && !load()) return OpenResult::kFailed;
  StopRender();
  // The document's picture, and a stored one's decoding, are asked of the
  // memory budget before any of it is taken: a picture the system cannot
  // give is refused (the document stays as it was), a stored picture that
  // does not fit beside it is not decoded and the window shows it black.
  const ParameterSet& opened = loaded.parameters;
  const std::size_t pixels = PixelsOf(opened);
  const QString size = QStringLiteral("%1 x %2").arg(opened.m_width).arg(opened.m_height);
  {
    MemoryReservation memory;
    if (pixels > 0 && !MemoryBudget::Shared().TryReserve(pixels * kDocumentBytesPerPixel, memory)) {
      ReportFileError(what, clean,
                      QStringLiteral("not enough memory for a picture of %1 pixels").arg(size));
      return OpenResult::kFailed;
    }
  }
  bool pictureRefused = false;
  if (loaded.kind == ParameterFileKind::Png && pixels > 0) {
    MemoryReservation memory;
    if (MemoryBudget::Shared().TryReserve(
            pixels * (kDocumentBytesPerPixel + kStoredPictureBytesPerPixel), memory)) {
      // Qt's own cap on an image's memory (256 MiB) would leave a picture
      // the budget has room for black: raised to this picture for the read.
      const int cap = QImageReader::allocationLimit();
      const auto megabytes = static_cast<long long>(pixels * 8 / (1024 * 1024) + 1);
      if (cap > 0 && megabytes > cap) {
        QImageReader::setAllocationLimit(static_cast<int>(std::min<long long>(megabytes, INT_MAX)));
      }
      const bool read = load(true);
      QImageReader::setAllocationLimit(cap);
      if (!read) return OpenResult::kFailed;
    } else {
      pictureRefused = true;
    }
  }
  std::string error;
  if (!m_document.Load(loaded.parameters, error)) {
    ReportFileError(what, clean, QString::fromStdString(error));
    return OpenResult::kFailed;
  }
  // A PNG's picture is shown as it is stored, until a render replaces it.
  m_storedPicture = !loaded.picture.empty();
  if (m_storedPicture) m_document.AdoptPixelBuffer(std::move(loaded.picture));
  m_otherSizePicture = QSize(loaded.otherWidth, loaded.otherHeight);
  m_pathIsOwnType = loaded.kind == ParameterFileKind::Hop;
  SetPathName(clean, true);
  if (m_hooks.initialUpdate) m_hooks.initialUpdate();
  if (pictureRefused) {
    m_dialogs.Warning(m_window, m_appTitle,
                      QStringLiteral("There is not enough memory to show the picture of %1 pixels "
                                     "stored in \"%2\": the window shows it black.")
                          .arg(size, QFileInfo(clean).fileName()));
  }
  return OpenResult::kOpened;
}

bool CSingleDocTemplate::OnOpenRecentFile(int index) {
  const QStringList& files = m_recentFiles.Files();
  if (index < 0 || index >= files.size()) return false;
  // A copy, because Open reorders the list that `files` refers to: opening index 2 moves that path
  // to index 0.
  const QString path = files.at(index);
  const OpenResult result = Open(path);
  // A cancelled open returns false here and keeps its entry; only a failed one goes on to be
  // removed.
  if (result != OpenResult::kFailed) return result == OpenResult::kOpened;
  m_recentFiles.Remove(path);
  emit recentFilesChanged();
  return false;
}

bool CSingleDocTemplate::WriteFileBytes(const QString& path, const QByteArray& bytes,
                                        QString& error) {
  std::string reason;
  const bool written = WriteFileAtomically(
      QFile::encodeName(path).toStdString(),
      [&](std::FILE* file) {
        const auto size = static_cast<std::size_t>(bytes.size());
        // With an element size of 1, fwrite returns the bytes written, so a short write is
        // reported as failure and an empty array as success.
        return std::fwrite(bytes.constData(), 1, size, file) == size;
      },
      reason);
  if (!written) error = QString::fromStdString(reason);
  return written;
}

bool CSingleDocTemplate::DoSave(const QString& path) {
  const QString clean = CRecentFileList::Normalise(path);
  ArchiveWriter archive;
  m_document.Serialize(archive);
  const std::vector<std::uint8_t>& out = archive.Bytes();
  // The length is passed explicitly because the archive is binary and may contain zero bytes.
  const QByteArray bytes(reinterpret_cast<const char*>(out.data()),
                         static_cast<qsizetype>(out.size()));
  QString error;
  if (!WriteFileBytes(clean, bytes, error)) {
    ReportFileError(QStringLiteral("Could not save the file"), clean, error);
    return false;
  }
  // Marked before SetPathName, so that the caption it sends out no longer has the asterisk.
  m_document.MarkSaved();
  m_pathIsOwnType = true;
  SetPathName(clean, true);
  return true;
}

bool CSingleDocTemplate::OnFileSave() {
  // A document opened from a PNG or a listing is saved as a .hop file under
  // a name the user confirms, never over the picture or the text.
  if (m_pathName.isEmpty() || !m_pathIsOwnType) return OnFileSaveAs();
  return DoSave(m_pathName);
}

bool CSingleDocTemplate::OnFileSaveAs() {
  QString proposed = m_pathName;
  if (m_pathName.isEmpty()) {
    // The example "Lace" is proposed as "Lace.hop", a new document as "Untitled.hop".
    proposed = (m_exampleName.isEmpty() ? Title() : m_exampleName) + QLatin1Char('.') + m_extension;
  } else if (!m_pathIsOwnType) {
    const QFileInfo info(m_pathName);
    // Only the last suffix is replaced, and the folder stays: /a/pic.v2.png gives /a/pic.v2.hop.
    proposed = info.dir().filePath(info.completeBaseName() + QLatin1Char('.') + m_extension);
  }
  const QString path = m_dialogs.GetSaveFileName(m_window, QStringLiteral("Save As"), m_filter,
                                                 m_extension, proposed);
  // Cancelling counts as not saved, which also makes SaveModified hold back its caller.
  if (path.isEmpty()) return false;
  return DoSave(path);
}
