/*
 * Binds the save, export and clipboard commands to handlers that move a picture or its parameters
 * between the document, the controller and the outside. The picture commands share one path:
 * settle the destination, take the pixels of a running pass or else the document's, hand them on,
 * and show a warning on failure. Taking the pixels may need a whole copy, so that step sits in a
 * try block that turns std::bad_alloc into an ordinary message. Pasting runs the other way, from
 * clipboard text through the parser to the controller.
 */
#include "app/picturecommands.h"

#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <new>
#include <string>

#include "app/cmainframe.h"
#include "document/cplivetdoc.h"
#include "formats/parametertext.h"
#include "formats/pngfile.h"
#include "framework/commandids.h"
#include "framework/commandrouter.h"
#include "framework/imageconversion.h"
#include "framework/platformdialogs.h"
#include "framework/singledoctemplate.h"
#include "view/cplivetcontroller.h"

// Stores references and a bare window pointer, and the lambdas made in Map capture this. The
// arguments must therefore outlive this object, and this object must live as long as the router
// can call it.
CPictureCommands::CPictureCommands(CPlivetDoc& document, CPlivetController& controller,
                                   CSingleDocTemplate& docTemplate, PlatformDialogs& dialogs,
                                   QWidget* window)
    : m_document(document),
      m_controller(controller),
      m_template(docTemplate),
      m_dialogs(dialogs),
      m_window(window) {}

void CPictureCommands::Map(CommandRouter& router) {
  router.Map(ID_SAVE_BMP, [this] { OnSaveBmp(); });
  router.MapUpdate(ID_SAVE_BMP, [this] { return m_document.OnUpdateSaveBmp(); });
  router.Map(ID_SAVE_BMP_AS, [this] { OnSaveBmpAs(); });
  router.Map(ID_EXPORT_PNG, [this] { OnExportPng(); });
  router.Map(ID_EDIT_COPY, [this] { OnCopyPicture(); });
  router.Map(ID_EDIT_COPY_PARAMETERS, [this] { OnCopyParameters(); });
  router.Map(ID_EDIT_PASTE_PARAMETERS, [this] { OnPasteParameters(); });
}

QString CPictureCommands::SuggestedFileName(const QString& extension) const {
  const QString path = m_template.PathName();
  const QString example = m_template.ExampleName();
  // A file's name wins over an example's, and the title is the last resort. completeBaseName drops
  // only the last suffix, so "/a/web.v2.hop" with "png" gives "web.v2.png".
  const QString base = !path.isEmpty()      ? QFileInfo(path).completeBaseName()
                       : !example.isEmpty() ? example
                                            : m_template.Title();
  return base + QLatin1Char('.') + extension;
}

std::span<const Colorref> CPictureCommands::PictureOnScreen(PixelBuffer& inProgress) const {
  // The span owns nothing: it views either the caller's buffer or the document's pixels. The
  // caller must keep inProgress in scope, and the document's buffer unchanged, until it is done
  // with the span.
  if (m_controller.PictureInProgress(inProgress)) return inProgress;
  return m_document.m_pixels;
}

void CPictureCommands::ReportBmpFailure(const std::string& path, const std::string& error) {
  m_dialogs.Warning(
      m_window, QStringLiteral("plivet"),
      QString::fromStdString("Could not save the bitmap \"" + path + "\": " + error + "."));
}

void CPictureCommands::OnSaveBmpAs() {
  // The classic dialog: no file name to start from.
  const QString chosen = m_dialogs.GetSaveFileName(m_window, QStringLiteral("Save As"),
                                                   QStringLiteral("Bitmap Files (*.bmp)"),
                                                   QStringLiteral("bmp"), QString());
  if (chosen.isEmpty()) return;
  const std::string path = chosen.toStdString();
  std::string error;
  // Stays false when an allocation throws before the assignment, so the single report at the end
  // covers a failed write and a lack of memory alike.
  bool written = false;
  try {
    PixelBuffer inProgress;
    written = m_document.OnSaveBmpAs(path, PictureOnScreen(inProgress), error);
  } catch (const std::bad_alloc&) {
    error = "not enough memory";
  }
  if (!written) ReportBmpFailure(path, error);
}

void CPictureCommands::OnSaveBmp() {
  // The update handler in Map asks the same question to enable the command; asking again here
  // makes a call without an earlier bitmap do nothing.
  if (!m_document.OnUpdateSaveBmp()) return;
  std::string error;
  bool written = false;
  try {
    PixelBuffer inProgress;
    written = m_document.OnSaveBmp(PictureOnScreen(inProgress), error);
  } catch (const std::bad_alloc&) {
    error = "not enough memory";
  }
  if (!written) ReportBmpFailure(m_document.m_bmpPath, error);
}

void CPictureCommands::OnExportPng() {
  // 8 bits a channel unless the user picks 16.
  const QString eight = QString::fromLatin1(kPngFilter);
  const QString sixteen = QString::fromLatin1(kPng16Filter);
  // Goes in as the preselected filter and comes back as the user's choice. Comparing it with
  // sixteen then decides the depth, since both filters end in the same ".png".
  QString chosen = eight;
  const QString path = m_dialogs.GetSaveFileNameAndFilter(
      m_window, QStringLiteral("Export PNG"), eight + QStringLiteral(";;") + sixteen,
      QStringLiteral("png"), SuggestedFileName(QStringLiteral("png")), chosen);
  if (path.isEmpty()) return;
  const ParameterSet p = m_document.GetParameterSet();
  // encodeName yields the bytes the file system expects; path stays a QString for the messages.
  const std::string file = QFile::encodeName(path).toStdString();
  std::string error;
  bool written = false;
  try {
    // The picture on the screen: while a pass runs, as far as it has got
    // (the pass goes on), otherwise the document's.
    // At 16 bits a density picture is toned again from its counts; a
    // classic one (or a pass still running) is widened from 8 bits.
    std::vector<Rgb16> deep;
    PixelBuffer pixels;
    // The density picture is requested only when the 16-bit filter was chosen. If the controller
    // has none to give, the else branch still writes 16 bits, by widening.
    if (chosen == sixteen && m_controller.DensityPicture16(deep)) {
      written = WritePng16(deep, p.m_width, p.m_height, p, file, error);
    } else {
      if (!m_controller.PictureInProgress(pixels)) pixels = m_document.m_pixels;
      written = chosen == sixteen
                    ? WritePng16(WidenTo16(pixels), p.m_width, p.m_height, p, file, error)
                    : WritePng(pixels, p.m_width, p.m_height, p, file, error);
    }
  } catch (const std::bad_alloc&) {
    error = "not enough memory";
  }
  if (!written) {
    m_dialogs.Warning(m_window, QStringLiteral("plivet"),
                      QStringLiteral("Could not export the picture \"%1\": %2.")
                          .arg(path, QString::fromStdString(error)));
    return;
  }
  // Only a CMainFrame can show the idle message; for another kind of window the cast gives null
  // and the export ends silently.
  if (auto* frame = qobject_cast<CMainFrame*>(m_window)) {
    frame->SetIdleMessage(QStringLiteral("Exported %1 x %2 pixels to %3")
                              .arg(p.m_width)
                              .arg(p.m_height)
                              .arg(QDir::toNativeSeparators(path)));
  }
}

void CPictureCommands::OnCopyPicture() {
  // Declared outside the try block so that it is still null after a throw. A conversion that
  // returns a null image then ends in the same warning.
  QImage image;
  try {
    PixelBuffer inProgress;
    image = PictureToImage(PictureOnScreen(inProgress), m_document.m_width, m_document.m_height);
  } catch (const std::bad_alloc&) {
  }
  if (image.isNull()) {
    m_dialogs.Warning(m_window, QStringLiteral("plivet"),
                      QStringLiteral("There is not enough memory to copy the picture."));
    return;
  }
  QGuiApplication::clipboard()->setImage(image);
}

void CPictureCommands::OnCopyParameters() {
  QGuiApplication::clipboard()->setText(
      QString::fromLatin1(listing::FormatParameterSet(m_document.GetParameterSet())));
}

bool CPictureCommands::OnPasteParameters() {
  const QString text = QGuiApplication::clipboard()->text();
  ParameterSet p;
  // Serves the blank clipboard: the || skips the parser there, so the warning ends with "it holds
  // no text". Otherwise the parser supplies the reason.
  std::string error = "it holds no text";
  if (text.trimmed().isEmpty() ||
      !listing::ParseParameterText(text.toUtf8().toStdString(), p, error)) {
    m_dialogs.Warning(m_window, QStringLiteral("plivet"),
                      QStringLiteral("The Clipboard holds no plivet parameters: %1.")
                          .arg(QString::fromStdString(error)));
    return false;
  }
  // Reached only with a listing that parsed. A refusal is reported as a lack of memory, with the
  // size the listing asked for.
  if (!m_controller.ApplyParameters(p, CPlivetController::Apply::Render, "Paste Parameters")) {
    m_dialogs.Warning(m_window, QStringLiteral("plivet"),
                      QStringLiteral("There is not enough memory for a picture of %1 x %2 pixels.")
                          .arg(p.m_width)
                          .arg(p.m_height));
    return false;
  }
  return true;
}
