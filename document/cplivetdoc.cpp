#include "document/cplivetdoc.h"

#include <new>

#include "formats/bmpwriter.h"
#include "formats/hopfile.h"

CPlivetDoc::CPlivetDoc() : m_hasBmpPath(0), m_pixels(kDefaultPixelCount, 0) {
  SetDefaults();
  StartHistory();
}

CPlivetDoc::~CPlivetDoc() = default;

void CPlivetDoc::SetDefaults() { SetParameterSet(ParameterSet{}); }

bool CPlivetDoc::OnNewDocument() {
  ReplacePixelBuffer(kDefaultPixelCount);
  SetDefaults();
  StartHistory();
  return true;
}

ParameterSet CPlivetDoc::GetParameterSet() const {
  ParameterSet p;
  p.m_initialY = m_initialY;
  p.m_initialX = m_initialX;
  p.m_rotation = m_rotation;
  p.m_formula = m_formula;
  p.m_plotMode = m_plotMode;
  p.m_color1 = m_color1;
  p.m_color2 = m_color2;
  p.m_color3 = m_color3;
  p.m_color4 = m_color4;
  p.m_a = m_a;
  p.m_b = m_b;
  p.m_c = m_c;
  p.m_d = m_d;
  p.m_e = m_e;
  p.m_iterations = m_iterations;
  p.m_top = m_top;
  p.m_left = m_left;
  p.m_bottom = m_bottom;
  p.m_right = m_right;
  p.m_height = m_height;
  p.m_width = m_width;
  p.m_gamma = m_gamma;
  p.m_brightness = m_brightness;
  p.m_oversample = m_oversample;
  p.m_orbits = m_orbits;
  p.m_spread = m_spread;
  return p;
}

void CPlivetDoc::SetParameterSet(const ParameterSet& p) {
  m_initialY = p.m_initialY;
  m_initialX = p.m_initialX;
  m_rotation = p.m_rotation;
  m_formula = p.m_formula;
  m_plotMode = p.m_plotMode;
  m_color1 = p.m_color1;
  m_color2 = p.m_color2;
  m_color3 = p.m_color3;
  m_color4 = p.m_color4;
  m_a = p.m_a;
  m_b = p.m_b;
  m_c = p.m_c;
  m_d = p.m_d;
  m_e = p.m_e;
  m_iterations = p.m_iterations;
  m_top = p.m_top;
  m_left = p.m_left;
  m_bottom = p.m_bottom;
  m_right = p.m_right;
  m_height = p.m_height;
  m_width = p.m_width;
  m_gamma = p.m_gamma;
  m_brightness = p.m_brightness;
  m_oversample = p.m_oversample;
  m_orbits = p.m_orbits;
  m_spread = p.m_spread;
}

void CPlivetDoc::TakeParameterSet(const ParameterSet& p) {
  if (p.m_width != m_width || p.m_height != m_height) {
    ReplacePixelBuffer(static_cast<std::size_t>(p.m_width) * static_cast<std::size_t>(p.m_height));
  }
  SetParameterSet(p);
}

void CPlivetDoc::StartHistory() {
  m_savedParameters = GetParameterSet();
  m_history.Reset(m_savedParameters);
}

bool CPlivetDoc::IsModified() const {
  return !SameParameterBits(GetParameterSet(), m_savedParameters);
}

void CPlivetDoc::MarkSaved() { m_savedParameters = GetParameterSet(); }

void CPlivetDoc::ReplacePixelBuffer(std::size_t count) {
  PixelBuffer fresh(count, 0);  // allocate first: a failure keeps the old buffer
  m_pixels.swap(fresh);
}

void CPlivetDoc::AdoptPixelBuffer(PixelBuffer&& pixels) { m_pixels = std::move(pixels); }

void CPlivetDoc::Serialize(ArchiveWriter& archive) const { WriteHop(archive, GetParameterSet()); }

bool CPlivetDoc::Serialize(ArchiveReader& archive, std::string& error) {
  ParameterSet loaded;
  if (!ReadHop(archive, loaded, error)) return false;
  return Load(loaded, error);
}

bool CPlivetDoc::Load(const ParameterSet& loaded, std::string& error) {
  if (loaded.m_width < 1 || loaded.m_height < 1) {
    error = "the image size " + std::to_string(loaded.m_width) + " x " +
            std::to_string(loaded.m_height) + " has no pixels";
    return false;
  }
  const std::size_t count =
      static_cast<std::size_t>(loaded.m_width) * static_cast<std::size_t>(loaded.m_height);
  try {
    ReplacePixelBuffer(count);
  } catch (const std::bad_alloc&) {
    error = "not enough memory for a picture of " + std::to_string(loaded.m_width) + " x " +
            std::to_string(loaded.m_height) + " pixels";
    return false;
  }
  SetParameterSet(loaded);
  StartHistory();
  return true;
}

bool CPlivetDoc::Load(std::span<const std::uint8_t> bytes, std::string& error) {
  ArchiveReader archive(bytes);
  return Serialize(archive, error);
}

bool CPlivetDoc::OnSetParameters(const ParameterSet& accepted, const ParameterDoor& door) {
  if (SameParameterBits(accepted, GetParameterSet())) return true;
  return door(accepted, "Settings");
}

bool CPlivetDoc::WriteBmp(const std::string& path, std::string& error) const {
  return WriteBmpFile(path, m_pixels, m_width, m_height, error);
}

bool CPlivetDoc::OnSaveBmpAs(const std::string& path, std::span<const Colorref> picture,
                             std::string& error) {
  if (!WriteBmpFile(path, picture, m_width, m_height, error)) return false;
  m_bmpPath = path;
  m_hasBmpPath = 1;
  return true;
}

bool CPlivetDoc::OnSaveBmp(std::span<const Colorref> picture, std::string& error) {
  if (m_hasBmpPath == 0) return true;
  return WriteBmpFile(m_bmpPath, picture, m_width, m_height, error);
}
