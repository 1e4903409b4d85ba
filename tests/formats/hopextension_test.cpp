// The extension block after the formula name: when it is written, how it
// reads back, and how damaged blocks and foreign trailing bytes are treated.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <string>

#include "document/cplivetdoc.h"
#include "document/parameterhistory.h"
#include "formats/hopfile.h"
#include "tests/support/testfiles.h"

namespace {

// The block as first written (gamma to spread), built independently of the
// writer: what a file of an earlier version holds.
Bytes Block(double gamma, double brightness, std::int32_t oversample, std::int32_t orbits,
            double spread, std::uint32_t length = kHopExtensionLength) {
  // The payload is 8 + 8 + 4 + 4 + 8 = 32 bytes, and with the tag and the length the block takes
  // 40. The length is a parameter of its own so that a test can state one that disagrees with the
  // payload.
  ByteBuilder b;
  b.Chars("PLVX").U32(length).F64(gamma).F64(brightness).I32(oversample).I32(orbits).F64(spread);
  return b.bytes;
}

// The fields of the tone appended to it since, as this version writes them
// (texts of fewer than 255 bytes have a one-byte length).
Bytes ToneFields(const ParameterSet& p) {
  // The order is the file's order. With the defaults this gives 8 bytes for "Classic", 1 for the
  // empty stops, 4, then 5 for "auto", and 8 + 4 + 8 for the numbers: 38 in all.
  ByteBuilder b;
  b.Short(p.m_palette).Short(p.m_paletteStops).I32(p.m_paletteReversed).Short(p.m_exposure);
  b.F64(p.m_vibrancy).U32(p.m_background).F64(p.m_smoothing);
  return b.bytes;
}

// The block as this version writes it, `extra` bytes of a later version
// after it.
Bytes CurrentBlock(const ParameterSet& p, const Bytes& extra = {}) {
  // The stated length covers the earlier payload, the tone fields and the extra bytes, but not the
  // tag or the length itself: 32 + 38 = 70 for the defaults, 76 with six extra bytes.
  const Bytes tone = ToneFields(p);
  Bytes block = Block(p.m_gamma, p.m_brightness, p.m_oversample, p.m_orbits, p.m_spread,
                      static_cast<std::uint32_t>(kHopExtensionLength + tone.size() + extra.size()));
  block.insert(block.end(), tone.begin(), tone.end());
  block.insert(block.end(), extra.begin(), extra.end());
  return block;
}

Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(HopExtensionTest, ClassicDocumentsHaveNoBlock) {
  struct Case {
    const char* name;
    ParameterSet p;
  };
  ParameterSet blend;
  blend.m_plotMode = std::string(kPlotBlendGradient);
  ParameterSet unknownMode;
  unknownMode.m_plotMode = "Density";  // not a density mode: names match exactly
  const Case cases[] = {{"defaults", ParameterSet{}}, {"blend", blend}, {"unknown", unknownMode}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes bytes = HopBytes(c.p);
    // 143 is the 124 bytes of numbers and colours plus the default formula name with its length
    // byte, 1 + 18. The plot mode adds its own length byte and characters, which gives 162 for the
    // default mode.
    EXPECT_EQ(bytes.size(), 143u + 1 + c.p.m_plotMode.size());
    EXPECT_FALSE(NeedsHopExtension(c.p));
  }
  EXPECT_EQ(HopBytes(ParameterSet{}).size(), 162u);
}

TEST(HopExtensionTest, DensityModeOrAnyChangedFieldWritesTheBlock) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas capture nothing; a row that needs a
    // capture would not compile.
    void (*change)(ParameterSet&);
  };
  const Case cases[] = {
      {"Density (Simple)", [](ParameterSet& p) { p.m_plotMode = std::string(kPlotDensitySimple); }},
      {"Density (Gradient)",
       [](ParameterSet& p) { p.m_plotMode = std::string(kPlotDensityGradient); }},
      {"gamma", [](ParameterSet& p) { p.m_gamma = 1.0; }},
      {"brightness", [](ParameterSet& p) { p.m_brightness = 2.0; }},
      {"oversample", [](ParameterSet& p) { p.m_oversample = 1; }},
      {"orbits", [](ParameterSet& p) { p.m_orbits = 64; }},
      {"spread", [](ParameterSet& p) { p.m_spread = 0.0; }},
      {"palette", [](ParameterSet& p) { p.m_palette = "viridis"; }},
      {"paletteStops",
       [](ParameterSet& p) {
         p.m_palette = "Mine";
         p.m_paletteStops = "0:#000000 1:#FF8000";
       }},
      {"paletteReversed", [](ParameterSet& p) { p.m_paletteReversed = 1; }},
      {"exposure", [](ParameterSet& p) { p.m_exposure = "equalize"; }},
      {"vibrancy", [](ParameterSet& p) { p.m_vibrancy = 0.5; }},
      {"background", [](ParameterSet& p) { p.m_background = 0x00203040; }},
      {"smoothing", [](ParameterSet& p) { p.m_smoothing = 2.5; }},
  };
  const Bytes classic = HopBytes(ParameterSet{});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts from the defaults for each row, so the change in that row alone has to bring the
    // block about.
    ParameterSet p;
    c.change(p);
    const Bytes bytes = HopBytes(p);
    // The classic part comes first, unchanged; the block follows it.
    const std::size_t classicSize = 143 + 1 + p.m_plotMode.size();
    // 40 is the tag, the length and the 32 bytes of the earlier fields. A changed gamma gives 162
    // + 40 + 38 = 240 bytes. The check is fatal because the tail below is cut at classicSize,
    // which must lie inside the file.
    ASSERT_EQ(bytes.size(), classicSize + 40 + ToneFields(p).size());
    // A density mode puts another name into the classic part, so only the other rows can be
    // compared with the default file byte for byte.
    if (!PlotModeOf(p).density) {
      EXPECT_TRUE(std::equal(classic.begin(), classic.end(), bytes.begin()));
    }
    const Bytes tail(bytes.begin() + static_cast<std::ptrdiff_t>(classicSize), bytes.end());
    EXPECT_EQ(tail, CurrentBlock(p));
  }
}

TEST(HopExtensionTest, EveryFieldRoundTripsBitForBit) {
  CPlivetDoc doc;
  doc.m_plotMode = std::string(kPlotDensityGradient);
  doc.m_gamma = 0.1;
  // The double right after the one nearest 0.3; it needs 17 digits as text, so any rounding on the
  // way would show.
  doc.m_brightness = 0.30000000000000004;
  doc.m_oversample = 4;
  doc.m_orbits = 4096;
  doc.m_spread = -0.0;  // in range, and its sign must survive
  doc.m_width = 5;
  doc.m_height = 4;
  ArchiveWriter writer;
  doc.Serialize(writer);
  const Bytes saved = writer.Bytes();

  CPlivetDoc loaded;
  std::string error;
  ASSERT_TRUE(loaded.Load(saved, error)) << error;
  ArchiveWriter again;
  loaded.Serialize(again);
  // Comparing the two saves covers the fields not listed below and differences that == would miss.
  EXPECT_EQ(again.Bytes(), saved);
  EXPECT_EQ(loaded.m_gamma, 0.1);
  EXPECT_EQ(loaded.m_brightness, 0.30000000000000004);
  EXPECT_EQ(loaded.m_oversample, 4);
  EXPECT_EQ(loaded.m_orbits, 4096);
  // -0.0 == 0.0 is true, so the sign needs a check of its own.
  EXPECT_TRUE(std::signbit(loaded.m_spread));
  EXPECT_EQ(loaded.m_plotMode, kPlotDensityGradient);
}

TEST(HopExtensionTest, ALongerBlockFromALaterVersionIsRead) {
  ParameterSet written;
  written.m_gamma = 1.5;
  written.m_brightness = 3.0;
  written.m_oversample = 3;
  written.m_orbits = 8;
  written.m_spread = 0.25;
  written.m_exposure = "max";
  written.m_smoothing = 4.0;
  // The six extra bytes are counted in the block's length, so the reader has to accept a length
  // greater than the fields it knows. The four added next lie outside the block.
  Bytes later = CurrentBlock(written, {1, 2, 3, 4, 5, 6});
  later.insert(later.end(), {'j', 'u', 'n', 'k'});  // and trailing bytes after it
  ParameterSet p;
  std::string error;
  // The file in front is a classic one of 162 bytes, so a block is read whatever the plot mode,
  // even one that would not cause it to be written.
  ASSERT_TRUE(ReadHop(Concat(HopBytes(ParameterSet{}), later), p, error)) << error;
  EXPECT_EQ(p.m_gamma, 1.5);
  EXPECT_EQ(p.m_brightness, 3.0);
  EXPECT_EQ(p.m_oversample, 3);
  EXPECT_EQ(p.m_orbits, 8);
  EXPECT_EQ(p.m_spread, 0.25);
  EXPECT_EQ(p.m_exposure, "max");
  EXPECT_EQ(p.m_smoothing, 4.0);
}

// A block of the version before the tone's fields: the exposure and the
// vibrancy of that version's pictures ("max", 0), the other tone fields
// their defaults; written back, the block holds them and reads the same.
TEST(HopExtensionTest, AnEarlierBlockReadsAsItsPicturesLooked) {
  CPlivetDoc doc;
  std::string error;
  ParameterSet density;
  density.m_plotMode = std::string(kPlotDensitySimple);
  const Bytes written = HopBytes(density);
  // A density mode is written with a block, so the classic part is got by cutting that block off
  // the end: 40 + 38 = 78 bytes here, as the tone fields have their defaults.
  const Bytes classicPart(written.begin(), written.end() - static_cast<std::ptrdiff_t>(
                                                               40 + ToneFields(density).size()));
  // The stated length of 32 ends right after the spread, which is how the reader can tell that the
  // tone fields are absent. Absent is not the same as default here: the exposure becomes "max" and
  // not "auto", the vibrancy 0 and not 1.
  ASSERT_TRUE(doc.Load(Concat(classicPart, Block(3.0, 2.0, 2, 1, 0.01)), error)) << error;
  EXPECT_EQ(doc.m_gamma, 3.0);
  EXPECT_EQ(doc.m_exposure, "max");
  EXPECT_EQ(doc.m_vibrancy, 0.0);
  EXPECT_EQ(doc.m_palette, "Classic");
  EXPECT_EQ(doc.m_paletteStops, "");
  EXPECT_EQ(doc.m_paletteReversed, 0);
  EXPECT_EQ(doc.m_background, 0u);
  EXPECT_EQ(doc.m_smoothing, 0.0);
  ArchiveWriter writer;
  doc.Serialize(writer);
  ParameterSet again;
  ASSERT_TRUE(ReadHop(writer.Bytes(), again, error)) << error;
  // The second file carries the tone fields explicitly. Had they been left out or written as
  // defaults, the exposure would come back as something other than what was loaded.
  EXPECT_TRUE(SameParameterBits(again, doc.GetParameterSet()));

  // A classic file (no block) has the defaults of File New, and keeps its
  // 162 bytes.
  ParameterSet classic;
  ASSERT_TRUE(ReadHop(HopBytes(ParameterSet{}), classic, error)) << error;
  EXPECT_EQ(classic.m_exposure, "auto");
  EXPECT_EQ(classic.m_vibrancy, 1.0);
  EXPECT_EQ(HopBytes(classic).size(), 162u);
}

TEST(HopExtensionTest, OtherTrailingBytesAreIgnoredAndKeepTheDefaults) {
  // Only the exact four bytes PLVX open a block. A part of the tag, another last letter or lower
  // case is foreign data and ignored, whereas the whole tag with nothing after it is an error, as
  // the TagOnly case of DamagedBlocksAreRefused shows.
  const Bytes trailers[] = {{'P'},
                            {'P', 'L', 'V'},
                            {'P', 'L', 'V', 'Y', 0, 0, 0, 0},
                            {'p', 'l', 'v', 'x', 32, 0, 0, 0},
                            Bytes(100, 0xFF)};
  for (const Bytes& trailer : trailers) {
    SCOPED_TRACE(std::string(trailer.begin(), trailer.end()));
    ParameterSet p;
    p.m_gamma = 7.0;  // the reader sets the defaults, not what was there
    std::string error;
    ASSERT_TRUE(ReadHop(Concat(HopBytes(ParameterSet{}), trailer), p, error)) << error;
    // Compares the whole set, so it catches both the stale gamma of 7 and any field filled from
    // the trailing bytes.
    EXPECT_EQ(p, ParameterSet{});
  }
}

// The block of this version with one tone field changed.
Bytes Tone(void (*change)(ParameterSet&)) {
  // The block is built anew after the change, so its length and layout are right and the value is
  // the only thing the reader can object to.
  ParameterSet p;
  change(p);
  return CurrentBlock(p);
}

TEST(HopExtensionTest, DamagedBlocksAreRefused) {
  struct Case {
    const char* name;
    Bytes block;
    // Searched for within the message, so a row may give the full text or only the part that
    // matters.
    const char* reason;
  };
  // A valid earlier block of 40 bytes; PayloadCut drops its last byte while the length still says
  // 32.
  const Bytes whole = Block(2.2, 1.0, 2, 1, 0.01);
  // A length of 31 is one byte short of the fields up to the spread, and 0xFFFFFFFF runs far past
  // the end of the file; both must end as a cut file. The number rows take values just outside a
  // range as well as NaN and infinity, which a careless comparison could let through.
  const Case cases[] = {
      {"TagOnly", {'P', 'L', 'V', 'X'}, "unexpected end of file"},
      {"LengthCut", {'P', 'L', 'V', 'X', 32, 0}, "unexpected end of file"},
      {"PayloadCut", Bytes(whole.begin(), whole.end() - 1), "unexpected end of file"},
      {"LengthTooShort", Block(2.2, 1.0, 2, 1, 0.01, 31), "unexpected end of file"},
      {"LengthPastTheEnd", Block(2.2, 1.0, 2, 1, 0.01, 0xFFFFFFFF), "unexpected end of file"},
      {"GammaTooSmall", Block(0.05, 1.0, 2, 1, 0.01), "the gamma 0.05 is out of range (0.1 to 10)"},
      {"GammaNaN", Block(std::nan(""), 1.0, 2, 1, 0.01), "gamma"},
      {"BrightnessZero", Block(2.2, 0.0, 2, 1, 0.01), "brightness 0 is out of range (0.01 to 100)"},
      {"OversampleFive", Block(2.2, 1.0, 5, 1, 0.01), "oversample 5 is out of range (1 to 4)"},
      {"OrbitsZero", Block(2.2, 1.0, 2, 0, 0.01), "orbit count 0 is out of range (1 to 4096)"},
      {"SpreadNegative", Block(2.2, 1.0, 2, 1, -1.0), "spread -1 is out of range (0 to 1000)"},
      {"SpreadInfinite", Block(2.2, 1.0, 2, 1, INFINITY), "spread inf is out of range"},
      {"ToneFieldsCut",
       [] {
         Bytes b = CurrentBlock(ParameterSet{});
         b.pop_back();
         // Byte 4 is the low byte of the length, right after the tag. It goes from 70 to 69, so
         // the block fits the file exactly and the shortage appears only when the last field is
         // read within the block.
         b[4] = static_cast<std::uint8_t>(b[4] - 1);  // the length says so too
         return b;
       }(),
       "unexpected end of file"},
      {"UnknownExposure", Tone([](ParameterSet& p) { p.m_exposure = "bright"; }),
       "unknown exposure \"bright\" (exposures: \"max\", \"auto\", \"equalize\")"},
      {"UnknownPalette", Tone([](ParameterSet& p) { p.m_palette = "Sepia"; }),
       "unknown palette \"Sepia\" (palettes: \"Classic\", "},
      {"StopsNoPalette", Tone([](ParameterSet& p) { p.m_paletteStops = "0:#000000 x"; }), "stop 2"},
      {"ReversedTwo", Tone([](ParameterSet& p) { p.m_paletteReversed = 2; }),
       "the paletteReversed 2 is out of range (0 to 1)"},
      {"VibrancyAboveOne", Tone([](ParameterSet& p) { p.m_vibrancy = 1.5; }),
       "the vibrancy 1.5 is out of range (0 to 1)"},
      {"SmoothingNaN", Tone([](ParameterSet& p) { p.m_smoothing = std::nan(""); }),
       "the smoothing nan is out of range (0 to 10)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CPlivetDoc doc;
    // Differs from the default 0.3 and from the 0.3 in the file, so both a reset and a partly
    // applied load would show.
    doc.m_a = 0.75;
    const std::size_t pixels = doc.m_pixels.size();
    std::string error;
    // The classic part in front is valid, so a reader that stored it before looking at the block
    // would change the document and fail the checks below.
    EXPECT_FALSE(doc.Load(Concat(HopBytes(ParameterSet{}), c.block), error));
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    EXPECT_EQ(doc.m_a, 0.75) << "a failed load leaves the document as it was";
    EXPECT_EQ(doc.m_pixels.size(), pixels);
  }
}

TEST(HopExtensionTest, TheToneFieldsRoundTripBitForBit) {
  CPlivetDoc doc;
  doc.m_plotMode = std::string(kPlotDensitySimple);
  doc.m_palette = "A palette of my own, \"quoted\"";
  doc.m_paletteStops = "0:#000000";  // over 255 bytes: a longer length prefix
  // Each round adds 17 characters, a space, eight for the number such as 0.025000, and eight for
  // the colour. With the first stop's 9 that makes 689, and the positions rise to 1.000000.
  for (int i = 1; i <= 40; ++i) {
    doc.m_paletteStops += ' ';
    doc.m_paletteStops += std::to_string(i / 40.0);
    doc.m_paletteStops += ":#1F2E3D";
  }
  // Keeps the test honest about the longer prefix: a shorter text would pass without using it.
  ASSERT_GT(doc.m_paletteStops.size(), 255u);
  doc.m_paletteReversed = 1;
  doc.m_exposure = "equalize";
  doc.m_vibrancy = -0.0;          // in range, and its sign must survive
  doc.m_background = 0xFF102030;  // a top byte only a file holds
  doc.m_smoothing = 0.30000000000000004;
  ArchiveWriter writer;
  doc.Serialize(writer);
  CPlivetDoc loaded;
  std::string error;
  ASSERT_TRUE(loaded.Load(writer.Bytes(), error)) << error;
  EXPECT_TRUE(SameParameterBits(loaded.GetParameterSet(), doc.GetParameterSet()));
  // A comparison with == would accept 0.0 here as well.
  EXPECT_TRUE(std::signbit(loaded.m_vibrancy));
  ArchiveWriter again;
  loaded.Serialize(again);
  EXPECT_EQ(again.Bytes(), writer.Bytes());
}

TEST(HopExtensionTest, NewDocumentHasTheDensityDefaults) {
  CPlivetDoc doc;
  // Moved away from the defaults so that OnNewDocument has something to reset.
  doc.m_gamma = 5.0;
  doc.m_orbits = 9;
  doc.OnNewDocument();
  EXPECT_EQ(doc.GetParameterSet(), ParameterSet{});
  // The literal values pin the defaults themselves; the comparison with ParameterSet{} alone would
  // still pass if both changed together.
  EXPECT_EQ(doc.m_gamma, 2.2);
  EXPECT_EQ(doc.m_brightness, 1.0);
  EXPECT_EQ(doc.m_oversample, 2);
  EXPECT_EQ(doc.m_orbits, 1);
  EXPECT_EQ(doc.m_spread, 0.01);
  EXPECT_EQ(doc.m_palette, "Classic");
  EXPECT_EQ(doc.m_paletteStops, "");
  EXPECT_EQ(doc.m_paletteReversed, 0);
  EXPECT_EQ(doc.m_exposure, "auto");
  EXPECT_EQ(doc.m_vibrancy, 1.0);
  EXPECT_EQ(doc.m_background, 0u);
  EXPECT_EQ(doc.m_smoothing, 0.0);
}

}  // namespace
