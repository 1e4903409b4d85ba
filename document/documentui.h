// What the document's commands need from the user interface. The program
// implements it with Qt dialogs, the tests with fakes.
#pragma once

#include <optional>
#include <string>

#include "engine/parameterset.h"

class DocumentUi {
 public:
  virtual ~DocumentUi() = default;

  // The save-file dialog of "Save BMP As": a full path ending in a name
  // (".bmp" added when the user typed none, an existing file confirmed), or
  // nothing when the user cancelled.
  virtual std::optional<std::string> AskBmpSavePath() = 0;

  // Runs the settings dialog on `p`. Returns true for OK, with the accepted
  // values in `p`; false for Cancel, with `p` to be ignored.
  virtual bool RunSettingsDialog(ParameterSet& p) = 0;

  // Shows a failure to the user.
  virtual void ReportError(const std::string& message) = 0;

  // Called just before a command changes the document, so that a running
  // render can be stopped first.
  virtual void BeforeDocumentChange() {}

  // While a render is in progress, the picture on the screen at this moment
  // (the document's width x height) goes into `pixels` and the answer is
  // true; the render goes on. Otherwise false: the document's buffer is the
  // picture. May throw std::bad_alloc.
  virtual bool PictureInProgress(PixelBuffer& pixels) {
    (void)pixels;
    return false;
  }
};
