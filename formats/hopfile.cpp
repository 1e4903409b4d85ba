/*
 * Writes and reads a parameter set as the bytes of a .hop file: a fixed run of values without
 * names or tags, then, where needed, a tagged extension block. The block's fields are not listed
 * here but taken from the field table, part by part, and each is converted by the codec of its
 * type. Writer and reader walk the values in the same order, and nothing in the file would reveal
 * a mismatch, so the two must change together. Reading fills the set as it goes, so after a
 * failure it may be partly filled.
 */
#include "formats/hopfile.h"

#include <algorithm>

#include "engine/parameterset.h"
#include "engine/plotmodes.h"
#include "formats/fieldcodec.h"
#include "formats/parameterfields.h"

namespace {

// The newest part of the extension block this version knows (see
// FieldInfo::hopBlock).
int LastHopBlock() {
  // 0 marks a field that is not in the block, so parts count from 1.
  int last = 0;
  for (const listing::FieldInfo& field : listing::Fields()) last = std::max(last, field.hopBlock);
  return last;
}

// Calls `each` for the fields of the extension block in the order it holds
// them: the block as first written, then each later addition, each in table
// order.
template <typename Each>
void ForEachBlockField(int block, Each each) {
  for (const listing::FieldInfo& field : listing::Fields()) {
    if (field.hopBlock == block) each(field);
  }
}

// Within a part the order of the field table is the order of the bytes: moving two fields of one
// part past each other in the table changes the file format.
void WriteBlockFields(ArchiveWriter& a, const ParameterSet& p) {
  for (int block = 1; block <= LastHopBlock(); ++block) {
    ForEachBlockField(block, [&](const listing::FieldInfo& field) {
      listing::VisitField(field, [&](auto member, auto codec) { codec.Write(a, p.*member); });
    });
  }
}

void WriteExtension(ArchiveWriter& a, const ParameterSet& p) {
  // The length stands before the fields, so they are written once into a scratch writer to measure
  // them and then again into `a`.
  ArchiveWriter payload;  // for its length
  WriteBlockFields(payload, p);
  // Puts the tag's first character in the lowest byte. ReadExtension compares the raw bytes with
  // kHopExtensionTag, so this relies on WriteUInt32 writing the lowest byte first.
  a.WriteUInt32(static_cast<std::uint32_t>(kHopExtensionTag[0]) |
                static_cast<std::uint32_t>(kHopExtensionTag[1]) << 8 |
                static_cast<std::uint32_t>(kHopExtensionTag[2]) << 16 |
                static_cast<std::uint32_t>(kHopExtensionTag[3]) << 24);
  a.WriteUInt32(static_cast<std::uint32_t>(payload.Bytes().size()));
  WriteBlockFields(a, p);
}

}  // namespace

void WriteHop(ArchiveWriter& a, const ParameterSet& p) {
  a.WriteInt32(p.m_width);
  a.WriteInt32(p.m_height);
  a.WriteDouble(p.m_a);
  a.WriteDouble(p.m_b);
  a.WriteDouble(p.m_c);
  a.WriteDouble(p.m_d);
  a.WriteDouble(p.m_e);
  a.WriteDouble(p.m_rotation);
  a.WriteDouble(p.m_initialX);
  a.WriteDouble(p.m_initialY);
  a.WriteInt32(p.m_iterations);
  a.WriteDouble(p.m_top);
  a.WriteDouble(p.m_left);
  a.WriteDouble(p.m_bottom);
  a.WriteDouble(p.m_right);
  a.WriteUInt32(p.m_color1);
  a.WriteUInt32(p.m_color2);
  a.WriteUInt32(p.m_color3);
  a.WriteUInt32(p.m_color4);
  a.WriteString(p.m_plotMode);
  a.WriteString(p.m_formula);
  // Without the block the file ends after the formula name.
  if (NeedsHopExtension(p)) WriteExtension(a, p);
}

// A density mode always gets the block. Otherwise it is written only when one of its fields
// differs from the default, compared bit for bit; leaving it out loses nothing, as ReadExtension
// gives those fields their defaults when no block is there.
bool NeedsHopExtension(const ParameterSet& p) {
  if (PlotModeOf(p).density) return true;
  const ParameterSet defaults;
  for (const listing::FieldInfo& field : listing::Fields()) {
    if (field.hopBlock > 0 && !listing::SameBits(field, p, defaults)) return true;
  }
  return false;
}

std::vector<std::uint8_t> HopBytes(const ParameterSet& p) {
  ArchiveWriter a;
  WriteHop(a, p);
  return a.Bytes();
}

namespace {
bool SideInRange(std::int32_t side, const char* what, std::string& error) {
  if (side >= 1 && side <= kMaxFileImageSide) return true;
  error = std::string("the image ") + what + " " + std::to_string(side) +
          " is out of range (1 to " + std::to_string(kMaxFileImageSide) + ")";
  return false;
}

std::string WhatOf(const listing::FieldInfo& field) {
  return field.what.empty() ? "the " + std::string(field.name) : std::string(field.what);
}

bool ReadField(ArchiveReader& block, const listing::FieldInfo& field, ParameterSet& p) {
  const std::string what = WhatOf(field);
  return listing::VisitField(
      field, [&](auto member, auto codec) { return codec.Read(block, p.*member, what.c_str()); });
}

// The rules of a field's values, as a listing applies them.
bool FieldAccepted(const listing::FieldInfo& field, const ParameterSet& p, std::string& error) {
  return listing::VisitField(field, [&](auto member, auto codec) {
    return codec.Accepts(field, p.*member, WhatOf(field), error);
  });
}

// The extension block, if the bytes after the formula name start with its
// tag. Its parts are read in order; a block that ends where a part ends was
// written before the parts after it existed, and their fields take the
// values such a file had.
bool ReadExtension(ArchiveReader& a, ParameterSet& p, std::string& error) {
  // The defaults go in before anything is read, so that no value already in `p` survives in a
  // field the file does not hold.
  const ParameterSet defaults;
  for (const listing::FieldInfo& field : listing::Fields()) {
    if (field.hopBlock > 0) listing::SetValue(field, listing::ValueOf(field, defaults), p);
  }
  const std::span<const std::uint8_t> rest = a.Rest();
  // Too few bytes for a tag, or other bytes, mean a file without the block, which is not an error.
  if (rest.size() < 4 || !std::equal(rest.begin(), rest.begin() + 4, kHopExtensionTag)) {
    return true;
  }
  std::uint32_t tag = 0;
  std::uint32_t length = 0;
  if (!a.ReadUInt32(tag, "the extension block") ||
      !a.ReadUInt32(length, "the extension block's length")) {
    error = "unexpected end of file: " + a.Error();
    return false;
  }
  if (length < kHopExtensionLength) {
    error = "unexpected end of file: the extension block holds " + std::to_string(length) +
            " bytes, " + std::to_string(kHopExtensionLength) + " needed";
    return false;
  }
  // Must come before first(length) below, which may not be asked for more bytes than are left.
  if (length > a.Rest().size()) {
    error = "unexpected end of file: the extension block claims " + std::to_string(length) +
            " bytes, " + std::to_string(a.Rest().size()) + " left";
    return false;
  }
  // A reader of its own keeps the fields from running past the claimed length. Bytes left over
  // after the last known part are ignored.
  ArchiveReader block(a.Rest().first(length));
  bool complete = true;
  for (int part = 1; part <= LastHopBlock(); ++part) {
    // Decided before the part is read. If the bytes end with part 1, part 2 finds nothing left:
    // its fields take their olderValue, or keep the default when they have none. If they end
    // inside part 2, the part has already begun, so ReadField fails and the file is refused. An
    // empty part 1 is never taken as older.
    const bool older = part > 1 && block.Rest().empty();
    ForEachBlockField(part, [&](const listing::FieldInfo& field) {
      if (older && field.olderValue) {
        listing::SetValue(field, *field.olderValue, p);
      } else if (!older && complete) {
        complete = ReadField(block, field, p);
      }
    });
  }
  if (!complete) {
    error = "unexpected end of file: " + block.Error();
    return false;
  }
  // Values are judged only once the whole block has been read, so a block cut short is reported as
  // such rather than by a bad value.
  for (const listing::FieldInfo& field : listing::Fields()) {
    if (field.hopBlock > 0 && !FieldAccepted(field, p, error)) return false;
  }
  return listing::PaletteIsKnown(p, error);
}
}  // namespace

bool ReadHop(ArchiveReader& a, ParameterSet& p, std::string& error) {
  // The chain stops at the first value that cannot be read, so a.Error() tells of that one.
  const bool complete =
      a.ReadInt32(p.m_width, "the image width") && a.ReadInt32(p.m_height, "the image height") &&
      a.ReadDouble(p.m_a, "parameter A") && a.ReadDouble(p.m_b, "parameter B") &&
      a.ReadDouble(p.m_c, "parameter C") && a.ReadDouble(p.m_d, "parameter D") &&
      a.ReadDouble(p.m_e, "parameter E") && a.ReadDouble(p.m_rotation, "the rotation") &&
      a.ReadDouble(p.m_initialX, "the initial X") && a.ReadDouble(p.m_initialY, "the initial Y") &&
      a.ReadInt32(p.m_iterations, "the iteration count") && a.ReadDouble(p.m_top, "the top edge") &&
      a.ReadDouble(p.m_left, "the left edge") && a.ReadDouble(p.m_bottom, "the bottom edge") &&
      a.ReadDouble(p.m_right, "the right edge") && a.ReadUInt32(p.m_color1, "colour 1") &&
      a.ReadUInt32(p.m_color2, "colour 2") && a.ReadUInt32(p.m_color3, "colour 3") &&
      a.ReadUInt32(p.m_color4, "colour 4") && a.ReadString(p.m_plotMode, "the plot mode") &&
      a.ReadString(p.m_formula, "the formula name");
  if (!complete) {
    error = "unexpected end of file: " + a.Error();
    return false;
  }
  return SideInRange(p.m_width, "width", error) && SideInRange(p.m_height, "height", error) &&
         ReadExtension(a, p, error);
}

bool ReadHop(std::span<const std::uint8_t> bytes, ParameterSet& p, std::string& error) {
  ArchiveReader a(bytes);
  return ReadHop(a, p, error);
}
