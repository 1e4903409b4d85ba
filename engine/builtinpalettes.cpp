/*
 * Builds a fixed table of named palettes the first time it is asked for and answers lookups from
 * it. Published tables and hand-written ramps both become stop lists that go through
 * Palette::Make. "Classic" is not in the table, so the name list puts it in front and the name
 * test checks it separately. Lookups walk the table in order and ignore ASCII case.
 */
#include "engine/builtinpalettes.h"

#include <cstdint>
#include <span>
#include <string>

#include "engine/colourchannels.h"
#include "engine/publishedpalettes.h"

namespace {

// Red moves to the low byte: 0x7A0A00 becomes 0x000A7A.
Colorref FromRgb(std::uint32_t rgb) { return ColourOfHexRgb(rgb); }

// Stops at entries 0, stride, 2 x stride, ... of a 256-entry table.
Palette Published(std::span<const std::uint32_t> entries) {
  std::vector<PaletteStop> stops;
  // 255 is the last index of a 256-entry table, so index 0 lands at 0.0, index 51 at 0.2 and index
  // 255 at 1.0.
  for (std::size_t i = 0; i < entries.size(); ++i)
    stops.push_back({static_cast<double>(i * published::kStride) / 255.0, FromRgb(entries[i])});
  std::string error;
  return *Palette::Make(std::move(stops), error);
}

struct OwnStop {
  double position;
  std::uint32_t rgb;
};

Palette Own(std::initializer_list<OwnStop> own) {
  std::vector<PaletteStop> stops;
  for (const OwnStop& s : own) stops.push_back({s.position, FromRgb(s.rgb)});
  std::string error;
  return *Palette::Make(std::move(stops), error);
}

// The order here is the order of the name list. Names must differ by more than ASCII case, since a
// lookup returns the first match.
std::vector<BuiltinPalette> MakeBuiltins() {
  std::vector<BuiltinPalette> all;
  all.push_back({"Viridis", Published(published::kViridis)});
  all.push_back({"Magma", Published(published::kMagma)});
  all.push_back({"Inferno", Published(published::kInferno)});
  all.push_back({"Plasma", Published(published::kPlasma)});
  all.push_back({"Cividis", Published(published::kCividis)});
  all.push_back({"Turbo", Published(published::kTurbo)});
  all.push_back({"Fire", Own({{0.0, 0x000000},
                              {0.25, 0x7A0A00},
                              {0.5, 0xE03C00},
                              {0.75, 0xFFB000},
                              {1.0, 0xFFFFE0}})});
  all.push_back(
      {"Ice", Own({{0.0, 0x04081C}, {0.35, 0x1B4F8F}, {0.7, 0x7FC8E8}, {1.0, 0xF4FDFF}})});
  all.push_back({"Ocean", Own({{0.0, 0x00101A},
                               {0.3, 0x00445E},
                               {0.6, 0x0A8A8C},
                               {0.85, 0x62D2B4},
                               {1.0, 0xE6FFF2}})});
  all.push_back({"Sunset", Own({{0.0, 0x1A0A33},
                                {0.3, 0x6B1F6E},
                                {0.55, 0xD1405A},
                                {0.8, 0xF98F45},
                                {1.0, 0xFFE7A0}})});
  all.push_back({"Grey", Own({{0.0, 0x000000}, {1.0, 0xFFFFFF}})});
  all.push_back({"Navy to Gold", Own({{0.0, 0x0A1A4A}, {1.0, 0xF5C542}})});
  all.push_back({"Plum to Mint", Own({{0.0, 0x3D0C4F}, {1.0, 0x9EF0C8}})});
  all.push_back({"Black to Orange", Own({{0.0, 0x000000}, {1.0, 0xFF8C1A}})});
  all.push_back({"Black to Blue", Own({{0.0, 0x000000}, {1.0, 0x4DA6FF}})});
  all.push_back({"Teal to Cream", Own({{0.0, 0x00363D}, {1.0, 0xFFF5DC}})});
  all.push_back({"Wine to Peach", Own({{0.0, 0x4A0A1E}, {1.0, 0xFFD3B0}})});
  return all;
}

bool SameName(std::string_view x, std::string_view y) {
  // Equal lengths also keep y[i] in range below.
  if (x.size() != y.size()) return false;
  for (std::size_t i = 0; i < x.size(); ++i) {
    // 'A' (65) becomes 'a' (97); bytes outside A to Z are compared as they are.
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(x[i]) != lower(y[i])) return false;
  }
  return true;
}

}  // namespace

const std::vector<BuiltinPalette>& BuiltinPalettes() {
  // Built once, on the first call, and never changed after, so pointers from FindBuiltinPalette
  // stay valid until the program exits.
  static const std::vector<BuiltinPalette> all = MakeBuiltins();
  return all;
}

std::vector<std::string_view> BuiltinPaletteNames() {
  std::vector<std::string_view> names{kClassicPaletteName};
  for (const BuiltinPalette& p : BuiltinPalettes()) names.push_back(p.name);
  return names;
}

bool IsBuiltinPaletteName(std::string_view name) {
  // FindBuiltinPalette gives null for "Classic", hence the separate test.
  return SameName(name, kClassicPaletteName) || FindBuiltinPalette(name) != nullptr;
}

const BuiltinPalette* FindBuiltinPalette(std::string_view name) {
  for (const BuiltinPalette& p : BuiltinPalettes())
    if (SameName(name, p.name)) return &p;
  return nullptr;
}
