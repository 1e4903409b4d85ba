// The document: the parameter set of the picture, its pixel buffer and the
// path of the last bitmap export.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "document/parameterhistory.h"
#include "engine/parameterset.h"
#include "formats/archive.h"

class CPlivetDoc : public ParameterSet {
 public:
  CPlivetDoc();
  ~CPlivetDoc();
  CPlivetDoc(const CPlivetDoc&) = delete;
  CPlivetDoc& operator=(const CPlivetDoc&) = delete;

  // File New: a fresh 800 x 600 buffer and the defaults. The export path
  // stays. Returns true.
  bool OnNewDocument();

  // Storing: the twenty-one fields in file order, then the extension block
  // when the document needs one (formats/hopfile.h).
  void Serialize(ArchiveWriter& archive) const;
  // Loading: reads a whole parameter set, then replaces the pixel buffer at
  // the file's size. On failure nothing in the document has changed and
  // `error` says why.
  bool Serialize(ArchiveReader& archive, std::string& error);
  bool Load(std::span<const std::uint8_t> bytes, std::string& error);
  // Takes a parameter set read elsewhere (a PNG, a listing) as loading
  // does: the pixel buffer is replaced at its size, and on failure nothing
  // has changed.
  bool Load(const ParameterSet& p, std::string& error);

  ParameterSet GetParameterSet() const;
  // Takes every field of `p`; the pixel buffer is left alone.
  void SetParameterSet(const ParameterSet& p);
  // Takes every field of `p` and, when the image size changes, a fresh
  // black buffer of the new size. On an allocation failure nothing has
  // changed and std::bad_alloc propagates.
  void TakeParameterSet(const ParameterSet& p);

  // A change through the one door: takes `p` as TakeParameterSet does and
  // records it for Back under `label` (a change of the gesture that made
  // the current step, such as a slider drag, goes on that step; see
  // ParameterHistory::Record). When no memory can be had for the new size,
  // nothing has changed and std::bad_alloc propagates.
  void TakeChange(const ParameterSet& p, const std::string& label, std::uint64_t gesture = 0);

  // Back and Forward (Edit "Undo" and "Redo"): whether there is a step to
  // go, and what it would undo or redo ("" at either end).
  bool CanGoBack() const;
  bool CanGoForward() const;
  std::string BackLabel() const;
  std::string ForwardLabel() const;
  // Steps back or forward and hands the parameters of that step to `show`,
  // which takes them into the document (or shows a kept picture of them);
  // when it cannot (false: no memory for their size), the history steps
  // back to where it was. False when there was no step or `show` failed.
  using ShowStep = std::function<bool(const ParameterSet& p)>;
  bool GoBack(const ShowStep& show);
  bool GoForward(const ShowStep& show);

  // Whether the parameters differ from those of the last New, Open or Save.
  bool IsModified() const;
  // The parameters as they are now count as saved.
  void MarkSaved();

  // Releases the buffer and allocates `count` zero entries. On an allocation
  // failure the old buffer stays and std::bad_alloc propagates.
  void ReplacePixelBuffer(std::size_t count);
  // Takes over a rendered buffer of m_width x m_height entries.
  void AdoptPixelBuffer(PixelBuffer&& pixels);

  // Commands. The window asks the user for what a command needs (a file
  // name, the settings dialog's values) and hands over the picture on the
  // screen; the document does the rest and opens no window.

  // The one door through which a command's new parameters reach the
  // document: in the program the view's ApplyParameters, which stops a
  // running render, records the change for Back under `label` and marks the
  // document modified. False, with nothing changed, when no memory can be
  // had for the new image size.
  using ParameterDoor = std::function<bool(const ParameterSet& p, const char* label)>;
  // Actions "Set parameters", once the settings dialog (run on
  // GetParameterSet()) has returned OK with `accepted`. A change of any
  // field, compared bit for bit (-0 typed for 0 is a change), goes in
  // through `door` as one step named "Settings"; the picture stays as it is
  // until the next render. OK without a change changes nothing, and a
  // running render goes on. Returns false when the door found no memory for
  // the new size.
  bool OnSetParameters(const ParameterSet& accepted, const ParameterDoor& door);

  // "Save BMP As" to the name the user chose: writes `picture`, the picture
  // on the screen (m_width x m_height entries), as a bitmap. An existing
  // file is replaced only by a complete one. The path is remembered for
  // "Save BMP" only once a file has been written to it, so that "Save BMP"
  // never aims at a place that failed. On failure returns false with the
  // reason in `error`, and nothing is remembered.
  bool OnSaveBmpAs(const std::string& path, std::span<const Colorref> picture, std::string& error);
  // "Save BMP": writes `picture` again to the remembered path, which stays
  // remembered when the write fails. Without one (the command is disabled
  // then) nothing is written and the answer is true.
  bool OnSaveBmp(std::span<const Colorref> picture, std::string& error);
  bool OnUpdateSaveBmp() const { return m_hasBmpPath != 0; }

  // Writes the pixel buffer as a bitmap; an existing file is replaced only
  // by a complete one.
  bool WriteBmp(const std::string& path, std::string& error) const;

  // The picture's fields (m_initialY, m_plotMode, m_gamma, ...) are the
  // ParameterSet this document is; besides them, the last bitmap export's
  // path and the pixels.
  std::int32_t m_hasBmpPath;
  std::string m_bmpPath;
  PixelBuffer m_pixels;

  // Back and Forward through this session's parameter sets; New and a
  // successful load start it afresh.
  ParameterHistory m_history;

 private:
  // The parameters of the last New, Open or Save.
  ParameterSet m_savedParameters;

  void SetDefaults();
  // The present parameters become the saved state and the whole history.
  void StartHistory();
};
