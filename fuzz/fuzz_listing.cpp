// Feeds arbitrary bytes to the text listing's reader (`--print`, the
// clipboard, a PNG's chunk, a listing file). Whatever the input, the reader
// either fills the fields and the listing of what it read comes back bit for
// bit, or refuses with a reason that names the line and leaves the
// parameters as they were, whatever parameters it is read into.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "engine/parameterset.h"
#include "formats/hopfile.h"
#include "formats/parametertext.h"

namespace {

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "plivet_fuzz_listing: %s\n", what);
  std::abort();
}

// The parameters a listing starts from: not the defaults, so that a field
// the listing leaves out is seen to stay as it was.
ParameterSet Start() {
  ParameterSet p;
  p.m_a = -1.25;
  p.m_width = 333;
  p.m_formula = "Three Ply";
  p.m_plotMode = "Density (Gradient)";
  p.m_oversample = 3;
  return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const ParameterSet start = Start();
  const std::vector<std::uint8_t> before = HopBytes(start);
  ParameterSet p = start;
  std::string error;
  const bool read = listing::ParseParameterText(text, p, error);
  if (!read) {
    if (!error.starts_with("line ")) Fail("a refused listing does not name the line");
    if (HopBytes(p) != before) Fail("a refused listing changed the parameters");
  } else {
    if (!error.empty()) Fail("a listing that was read gave a reason");
    // Image sides keep to their range, as every reader's do.
    if (p.m_width < 1 || p.m_height < 1 || p.m_width > kMaxFileImageSide ||
        p.m_height > kMaxFileImageSide) {
      Fail("an image side outside its range was read");
    }
    const std::string listing = listing::FormatParameterSet(p);
    ParameterSet back;
    std::string again;
    if (!listing::ParseParameterText(listing, back, again))
      Fail("a listing could not be read back");
    if (HopBytes(back) != HopBytes(p)) Fail("a listing read back changed a field");
    if (listing::FormatParameterSet(back) != listing)
      Fail("a listing read back is written otherwise");
    for (const std::string& warning : listing::UnknownNameWarnings(p)) {
      if (warning.empty()) Fail("an empty warning");
    }
  }

  // Whether a listing is read does not depend on what it is read into.
  ParameterSet fresh;
  std::string freshError;
  if (listing::ParseParameterText(text, fresh, freshError) != read) {
    Fail("the reader answers differently for other parameters to read into");
  }
  if (!read && freshError != error) Fail("the reason depends on the parameters read into");

  // The kind of file: what looks like a listing never starts as a .hop file.
  const std::span<const std::uint8_t> bytes(data, size);
  if (listing::LooksLikeParameterText(bytes) && listing::HasHopStart(bytes)) {
    Fail("bytes both look like a listing and start as a .hop file");
  }
  return 0;
}
