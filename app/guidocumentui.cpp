/*
 * Answers the document's requests by showing dialogs over m_parent or by asking the view. The
 * settings runner, the view and the name suggestion may each be unset: the answer is then false,
 * there is nothing to stop, or the proposed name is empty.
 */
#include "app/guidocumentui.h"

#include <QString>

#include "framework/platformdialogs.h"
#include "view/cplivetview.h"

CGuiDocumentUi::CGuiDocumentUi(QWidget* parent, PlatformDialogs& dialogs,
                               SettingsRunner runSettings)
    : m_parent(parent), m_dialogs(dialogs), m_runSettings(std::move(runSettings)) {}

std::optional<std::string> CGuiDocumentUi::AskBmpSavePath() {
  const QString path = m_dialogs.GetSaveFileName(
      m_parent, QStringLiteral("Save As"), QStringLiteral("Bitmap Files (*.bmp)"),
      QStringLiteral("bmp"), m_suggestedName ? m_suggestedName(QStringLiteral("bmp")) : QString());
  // An empty path means that no name was chosen, which the document receives as nullopt.
  if (path.isEmpty()) return std::nullopt;
  return path.toStdString();
}

bool CGuiDocumentUi::RunSettingsDialog(ParameterSet& p) {
  return m_runSettings ? m_runSettings(m_parent, p) : false;
}

void CGuiDocumentUi::ReportError(const std::string& message) {
  m_dialogs.Warning(m_parent, QStringLiteral("plivet"), QString::fromStdString(message));
}

void CGuiDocumentUi::BeforeDocumentChange() {
  if (m_view != nullptr) m_view->StopRender();
}

bool CGuiDocumentUi::PictureInProgress(PixelBuffer& pixels) {
  return m_view != nullptr && m_view->PictureInProgress(pixels);
}
