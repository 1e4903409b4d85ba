// Feeds arbitrary bytes to the parameter-file reader. Whatever the input, a
// load either succeeds with a pixel buffer of exactly width x height zero
// entries and a parameter set that survives a save and a second load byte
// for byte, or fails with a reason and leaves the document as it was.
//
// The same bytes go to the text listing's reader, and every parameter set
// that is read, either way, must come back bit for bit from its listing.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "document/cplivetdoc.h"
#include "engine/parameterset.h"
#include "formats/archive.h"
#include "formats/hopfile.h"
#include "formats/parametertext.h"

namespace {

// Files may ask for up to 16384 x 16384 pixels (1 GiB). Pictures above this
// many entries are checked through the reader alone, so that the fuzzer
// spends its time on the parsing rather than on clearing big buffers.
constexpr std::size_t kLargestBufferToLoad = std::size_t{1} << 16;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "plivet_fuzz_hop: %s\n", what);
  std::abort();
}

std::vector<std::uint8_t> Saved(const CPlivetDoc& doc) {
  ArchiveWriter writer;
  doc.Serialize(writer);
  return writer.Bytes();
}

// The length of the extension block at the end of `saved` (its tag, its
// length and its payload), or 0 when it holds none.
std::size_t ExtensionBytes(const std::vector<std::uint8_t>& saved) {
  for (std::size_t at = saved.size() >= 8 ? saved.size() - 8 : 0; at + 8 <= saved.size() && at > 0;
       --at) {
    if (std::memcmp(saved.data() + at, kHopExtensionTag, 4) != 0) continue;
    const std::uint32_t length = std::uint32_t{saved[at + 4]} | std::uint32_t{saved[at + 5]} << 8 |
                                 std::uint32_t{saved[at + 6]} << 16 |
                                 std::uint32_t{saved[at + 7]} << 24;
    if (at + 8 + length == saved.size()) return saved.size() - at;
  }
  return 0;
}

// The listing of `p` reads back into the very same fields.
void CheckListingRoundTrip(const ParameterSet& p) {
  const std::string text = listing::FormatParameterSet(p);
  ParameterSet back;
  std::string error;
  if (!listing::ParseParameterText(text, back, error)) Fail("a listing could not be read back");
  if (HopBytes(back) != HopBytes(p)) Fail("a listing read back changed a field");
  if (listing::FormatParameterSet(back) != text) Fail("a listing read back is written otherwise");
}

// The bytes as a listing: read into the defaults, or refused by line with
// nothing changed.
void CheckListing(std::span<const std::uint8_t> bytes) {
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  ParameterSet p;
  const std::vector<std::uint8_t> defaults = HopBytes(p);
  std::string error;
  if (!listing::ParseParameterText(text, p, error)) {
    if (!error.starts_with("line ")) Fail("a refused listing does not name the line");
    if (HopBytes(p) != defaults) Fail("a refused listing changed the parameters");
    return;
  }
  CheckListingRoundTrip(p);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  CheckListing(bytes);

  ParameterSet probe;
  std::string probeError;
  const bool readable = ReadHop(bytes, probe, probeError);
  if (!readable && probeError.empty()) Fail("a refused file gave no reason");
  if (readable && (probe.m_width < 1 || probe.m_height < 1 || probe.m_width > kMaxFileImageSide ||
                   probe.m_height > kMaxFileImageSide)) {
    Fail("an image side outside its range was accepted");
  }
  if (readable) CheckListingRoundTrip(probe);
  if (readable &&
      static_cast<std::size_t>(probe.m_width) * static_cast<std::size_t>(probe.m_height) >
          kLargestBufferToLoad) {
    const std::vector<std::uint8_t> once = HopBytes(probe);
    ParameterSet again;
    std::string error;
    if (!ReadHop(once, again, error)) Fail("a saved file could not be read back");
    if (HopBytes(again) != once) Fail("save, load, save changed the bytes");
    return 0;
  }

  // One document across inputs, as in the program: a failed load must leave
  // whatever the previous input left.
  static CPlivetDoc doc;
  const std::vector<std::uint8_t> before = Saved(doc);
  const std::size_t pixelsBefore = doc.m_pixels.size();

  std::string error;
  const bool loaded = doc.Load(bytes, error);
  if (loaded != readable) Fail("the document and the reader disagree about the file");

  if (!loaded) {
    if (error.empty()) Fail("a failed load gave no reason");
    if (Saved(doc) != before) Fail("a failed load changed the parameters");
    if (doc.m_pixels.size() != pixelsBefore) Fail("a failed load changed the pixel buffer");
    return 0;
  }

  if (doc.m_pixels.size() !=
      static_cast<std::size_t>(doc.m_width) * static_cast<std::size_t>(doc.m_height)) {
    Fail("the pixel buffer does not hold width x height entries");
  }
  for (Colorref v : doc.m_pixels) {
    if (v != 0) Fail("a loaded picture is not black");
  }

  const std::vector<std::uint8_t> once = Saved(doc);
  static CPlivetDoc second;
  if (!second.Load(once, error)) Fail("a saved file could not be loaded again");
  if (Saved(second) != once) Fail("save, load, save changed the bytes");
  // A file may hold a density plot mode without the extension block, or a
  // block from before the tone's fields; its save then writes the whole
  // block of this version, and only the classic part must fit.
  const std::size_t added = NeedsHopExtension(doc.GetParameterSet()) ? ExtensionBytes(once) : 0;
  if (NeedsHopExtension(doc.GetParameterSet()) && added == 0) {
    Fail("a document that needs the extension block was saved without it");
  }
  if (once.size() > size + added) Fail("saving wrote more than the file held");
  return 0;
}
