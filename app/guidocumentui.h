// The document's commands meet the user through this: the bitmap save
// dialog, the settings dialog, messages, and stopping a render before the
// document changes.
#pragma once

#include <functional>

#include <QString>

#include "document/documentui.h"

class CPlivetView;
class PlatformDialogs;
class QWidget;

class CGuiDocumentUi : public DocumentUi {
 public:
  using SettingsRunner = std::function<bool(QWidget*, ParameterSet&)>;

  CGuiDocumentUi(QWidget* parent, PlatformDialogs& dialogs, SettingsRunner runSettings);

  void SetView(CPlivetView* view) { m_view = view; }
  // The file name the save dialogs propose for an extension ("name.bmp").
  void SetSuggestedName(std::function<QString(const QString&)> name) {
    m_suggestedName = std::move(name);
  }

  std::optional<std::string> AskBmpSavePath() override;
  bool RunSettingsDialog(ParameterSet& p) override;
  void ReportError(const std::string& message) override;
  void BeforeDocumentChange() override;
  bool PictureInProgress(PixelBuffer& pixels) override;

 private:
  QWidget* m_parent;
  PlatformDialogs& m_dialogs;
  SettingsRunner m_runSettings;
  CPlivetView* m_view = nullptr;
  std::function<QString(const QString&)> m_suggestedName;
};
