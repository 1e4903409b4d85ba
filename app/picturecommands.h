// The commands that move a picture and its parameters out of the program and
// back: File "Export PNG...", Edit "Copy Picture", "Copy Parameters" and
// "Paste Parameters". The PNG carries the parameter listing; the clipboard
// text is that same listing, so a pasted listing, an exported PNG and a
// .hop file all describe a picture the same way.
#pragma once

#include <QString>

class CommandRouter;
class CPlivetDoc;
class CPlivetView;
class CSingleDocTemplate;
class PlatformDialogs;
class QWidget;

class CPictureCommands {
 public:
  CPictureCommands(CPlivetDoc& document, CPlivetView& view, CSingleDocTemplate& docTemplate,
                   PlatformDialogs& dialogs, QWidget* window);

  // Gives the four commands their handlers and update handlers.
  void Map(CommandRouter& router);

  // Export PNG: asks for a name ("NAME.png" for the document NAME.hop) and
  // a depth, by the file type (kPngFilter, 8 bits a channel, or
  // kPng16Filter), and writes the picture on the screen, with the
  // parameters, as a PNG.
  static constexpr const char* kPngFilter = "PNG Images (*.png)";
  static constexpr const char* kPng16Filter = "PNG Images, 16 bits per channel (*.png)";
  void OnExportPng();
  // Copy Picture: the picture on the screen as an image.
  void OnCopyPicture();
  // Copy Parameters: the parameter listing as text.
  void OnCopyParameters();
  // Paste Parameters: reads a listing from the clipboard (fields it leaves
  // out take their defaults) and applies it through the view, as one step
  // of Back and Forward, and renders it. A clipboard without a readable
  // listing is reported and changes nothing. Returns whether it applied.
  bool OnPasteParameters();

  // "NAME.EXTENSION" for the document NAME.hop or the example NAME,
  // "Untitled.EXTENSION" for a document without a file.
  QString SuggestedFileName(const QString& extension) const;

 private:
  CPlivetDoc& m_document;
  CPlivetView& m_view;
  CSingleDocTemplate& m_template;
  PlatformDialogs& m_dialogs;
  QWidget* m_window;
};
