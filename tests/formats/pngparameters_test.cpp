// A plivet PNG carries every field of its parameters in its listing, the
// tone's included, and opens with them bit for bit.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "formats/hopfile.h"
#include "formats/parameterfile.h"
#include "formats/pngfile.h"
#include "tests/support/files.h"

namespace {

TEST(PngParameters, TheToneFieldsOpenAsTheyWereSaved) {
  ScratchDir dir;
  ParameterSet p;
  p.m_width = 3;
  p.m_height = 2;
  p.m_plotMode = std::string(kPlotDensityGradient);
  // The quotes and the apostrophe test that the listing keeps text containing its own kind of
  // delimiters.
  p.m_palette = "Gimp's \"Flare\"";
  p.m_paletteStops = "0:#000000 0.1:#FF0000 1:#FFFFE0";
  p.m_paletteReversed = 1;
  p.m_exposure = "equalize";
  p.m_vibrancy = 1.0 / 3.0;
  p.m_background = 0x00102030;
  // Negative zero equals zero under ==, so only its sign bit, checked at the end, tells whether it
  // came back.
  p.m_smoothing = -0.0;
  PixelBuffer pixels(6, 0x00808080);
  std::string error;
  ASSERT_TRUE(WritePng(pixels, 3, 2, p, dir / "tone.png", error)) << error;
  LoadedParameters loaded;
  ParameterFileError loadError;
  ASSERT_TRUE(LoadParameterFile(dir / "tone.png", loaded, loadError, true)) << loadError.reason;
  // This compares the two sets as whole written forms. The single fields are checked after it
  // because a field absent from that form would go unnoticed here.
  EXPECT_EQ(HopBytes(loaded.parameters), HopBytes(p));
  EXPECT_EQ(loaded.parameters.m_palette, p.m_palette);
  EXPECT_EQ(loaded.parameters.m_paletteStops, p.m_paletteStops);
  EXPECT_EQ(loaded.parameters.m_exposure, "equalize");
  EXPECT_TRUE(std::signbit(loaded.parameters.m_smoothing));
}

}  // namespace
