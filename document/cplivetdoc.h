// The document: the parameter set of the picture, its pixel buffer and the
// path of the last bitmap export.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "document/documentui.h"
#include "document/parameterhistory.h"
#include "engine/parameterset.h"
#include "formats/archive.h"

class CPlivetDoc {
 public:
  CPlivetDoc();
  ~CPlivetDoc();
  CPlivetDoc(const CPlivetDoc&) = delete;
  CPlivetDoc& operator=(const CPlivetDoc&) = delete;

  // File New: a fresh 800 x 600 buffer and the defaults. The export path
  // stays. Returns true.
  bool OnNewDocument();

  // Storing: the twenty-one fields in file order.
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

  // Whether the parameters differ from those of the last New, Open or Save.
  bool IsModified() const;
  // The parameters as they are now count as saved.
  void MarkSaved();

  // Releases the buffer and allocates `count` zero entries. On an allocation
  // failure the old buffer stays and std::bad_alloc propagates.
  void ReplacePixelBuffer(std::size_t count);
  // Takes over a rendered buffer of m_width x m_height entries.
  void AdoptPixelBuffer(PixelBuffer&& pixels);

  // Commands.
  void OnSetParameters(DocumentUi& ui);
  void OnSaveBmpAs(DocumentUi& ui);
  void OnSaveBmp(DocumentUi& ui);
  bool OnUpdateSaveBmp() const { return m_hasBmpPath != 0; }

  // Writes the pixel buffer as a bitmap; an existing file is replaced only
  // by a complete one.
  bool WriteBmp(const std::string& path, std::string& error) const;

  // Members, in the order the picture's fields are declared.
  double m_initialY;
  double m_initialX;
  double m_rotation;
  std::string m_formula;
  std::string m_plotMode;
  Colorref m_color1;
  Colorref m_color2;
  Colorref m_color3;
  Colorref m_color4;
  std::int32_t m_hasBmpPath;
  std::string m_bmpPath;
  double m_a;
  double m_b;
  double m_c;
  double m_d;
  double m_e;
  std::int32_t m_iterations;
  double m_top;
  double m_left;
  double m_bottom;
  double m_right;
  std::int32_t m_height;
  std::int32_t m_width;
  double m_gamma;
  double m_brightness;
  std::int32_t m_oversample;
  std::int32_t m_orbits;
  double m_spread;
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
  bool ExportBmp(DocumentUi& ui, const std::string& path);
};
