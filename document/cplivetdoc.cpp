/*
 * Keeps one picture's parameters, pixels and undo history in step. New, loading and edits obtain
 * any new pixel buffer first and change the parameters only afterwards, so that a failed
 * allocation leaves both as they were. New and loading then restart the history, while TakeChange
 * adds a step to it. Undo and redo move the mark in the history and leave it to a callback to
 * bring that state into the document.
 */
#include "document/cplivetdoc.h"

#include <new>

#include "engine/memorybudget.h"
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

ParameterSet CPlivetDoc::GetParameterSet() const { return *this; }

// Assigns only the base-class part, so the pixels, the export path and the history keep their
// values.
void CPlivetDoc::SetParameterSet(const ParameterSet& p) { ParameterSet::operator=(p); }

void CPlivetDoc::TakeParameterSet(const ParameterSet& p) {
  if (p.m_width != m_width || p.m_height != m_height) {
    // Must come before the parameters change, since it may throw. Going from 800 x 600 to 640 x
    // 480 gives 307200 zero entries; an unchanged size keeps the present pixels.
    ReplacePixelBuffer(static_cast<std::size_t>(p.m_width) * static_cast<std::size_t>(p.m_height));
  }
  SetParameterSet(p);
}

void CPlivetDoc::TakeChange(const ParameterSet& p, const std::string& label,
                            std::uint64_t gesture) {
  TakeParameterSet(p);
  m_history.Record(GetParameterSet(), label, gesture);
}

bool CPlivetDoc::CanGoBack() const { return m_history.CanGoBack(); }

bool CPlivetDoc::CanGoForward() const { return m_history.CanGoForward(); }

std::string CPlivetDoc::BackLabel() const { return m_history.BackLabel(); }

std::string CPlivetDoc::ForwardLabel() const { return m_history.ForwardLabel(); }

bool CPlivetDoc::GoBack(const ShowStep& show) {
  if (!m_history.CanGoBack()) return false;
  // `show` gets a reference into the history's own storage, so it must not record or reset while
  // using it. A refusal moves the mark forward again, but the gesture has ended either way.
  if (show(m_history.Back())) return true;
  m_history.Forward();
  return false;
}

bool CPlivetDoc::GoForward(const ShowStep& show) {
  if (!m_history.CanGoForward()) return false;
  if (show(m_history.Forward())) return true;
  m_history.Back();
  return false;
}

void CPlivetDoc::StartHistory() {
  m_savedParameters = GetParameterSet();
  m_history.Reset(m_savedParameters);
}

bool CPlivetDoc::IsModified() const {
  // Going back to the saved state therefore counts as unmodified again.
  return !SameParameterBits(GetParameterSet(), m_savedParameters);
}

void CPlivetDoc::MarkSaved() { m_savedParameters = GetParameterSet(); }

void CPlivetDoc::ReplacePixelBuffer(std::size_t count) {
  PixelBuffer fresh(count, 0);  // allocate first: a failure keeps the old buffer
  // The old buffer is freed on return, so both exist for a moment.
  m_pixels.swap(fresh);
}

void CPlivetDoc::AdoptPixelBuffer(PixelBuffer&& pixels) { m_pixels = std::move(pixels); }

void CPlivetDoc::Serialize(ArchiveWriter& archive) const { WriteHop(archive, GetParameterSet()); }

bool CPlivetDoc::Serialize(ArchiveReader& archive, std::string& error) {
  // Read into a local set, because a failed read leaves it partly filled.
  ParameterSet loaded;
  if (!ReadHop(archive, loaded, error)) return false;
  return Load(loaded, error);
}

bool CPlivetDoc::Load(const ParameterSet& loaded, std::string& error) {
  // Checked before the casts below, where a side of -1 would become a huge unsigned count.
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
    error = PictureMemoryMessage(loaded);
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
