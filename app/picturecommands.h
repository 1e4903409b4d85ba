// The commands that move a picture and its parameters out of the program and
// back: File "Save BMP As", "Save BMP", "Export PNG...", Edit "Copy
// Picture", "Copy Parameters" and "Paste Parameters". The PNG carries the
// parameter listing; the clipboard text is that same listing, so a pasted
// listing, an exported PNG and a .hop file all describe a picture the same
// way. Each asks the user for a name here, takes the picture on the screen
// from the controller, and hands both to the document or the file format.
#pragma once

#include <QString>
#include <span>
#include <string>

#include "engine/pixelbuffer.h"

class CommandRouter;
class CPlivetDoc;
class CPlivetController;
class CSingleDocTemplate;
class PlatformDialogs;
class QWidget;

class CPictureCommands {
 public:
  CPictureCommands(CPlivetDoc& document, CPlivetController& controller,
                   CSingleDocTemplate& docTemplate, PlatformDialogs& dialogs, QWidget* window);

  // Gives the six commands their handlers and update handlers.
  void Map(CommandRouter& router);

  // Save BMP As: asks for a name ("NAME.bmp" for the document NAME.hop;
  // ".bmp" added when the user types none) and has the document write the
  // picture on the screen there; a render in progress goes on. A failed
  // write is reported and leaves an existing file as it was.
  void OnSaveBmpAs();
  // Save BMP: the same, to the name of the last bitmap written, without
  // asking. Enabled only once there is one.
  void OnSaveBmp();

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
  // out take their defaults) and applies it through the controller, as one step
  // of Back and Forward, and renders it. A clipboard without a readable
  // listing is reported and changes nothing. Returns whether it applied.
  bool OnPasteParameters();

  // "NAME.EXTENSION" for the document NAME.hop or the example NAME,
  // "Untitled.EXTENSION" for a document without a file.
  QString SuggestedFileName(const QString& extension) const;

 private:
  // The picture on the screen: while a pass runs, as far as it has got (the
  // pass goes on; `inProgress` holds the copy), otherwise the document's
  // buffer. May throw std::bad_alloc.
  std::span<const Colorref> PictureOnScreen(PixelBuffer& inProgress) const;
  // Reports a bitmap that could not be written to `path`.
  void ReportBmpFailure(const std::string& path, const std::string& error);

  CPlivetDoc& m_document;
  CPlivetController& m_controller;
  CSingleDocTemplate& m_template;
  PlatformDialogs& m_dialogs;
  QWidget* m_window;
};
