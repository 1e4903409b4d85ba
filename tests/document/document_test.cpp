#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "document/cplivetdoc.h"
#include "tests/support/documentbytes.h"
#include "tests/support/testfiles.h"

namespace {

bool AllZero(const PixelBuffer& pixels) {
  return std::all_of(pixels.begin(), pixels.end(), [](Colorref v) { return v == 0; });
}

// The values File New must give, written out rather than taken from the
// defaults in the code.
void ExpectDefaults(const CPlivetDoc& doc) {
  EXPECT_EQ(doc.m_initialY, 0.0);
  EXPECT_EQ(doc.m_initialX, 0.0);
  EXPECT_EQ(doc.m_rotation, 0.0);
  EXPECT_EQ(doc.m_formula, "Hopalong Formula 1");
  EXPECT_EQ(doc.m_plotMode, "Overwrite (Simple)");
  EXPECT_EQ(doc.m_color1, 0xFFFFFFu);
  EXPECT_EQ(doc.m_color2, 0xFF0000u);
  EXPECT_EQ(doc.m_color3, 0x00FFFFu);
  EXPECT_EQ(doc.m_color4, 0x0000FFu);
  for (double v : {doc.m_a, doc.m_b, doc.m_c, doc.m_d, doc.m_e}) EXPECT_EQ(v, 0.3);
  EXPECT_EQ(doc.m_iterations, 10000);
  EXPECT_EQ(doc.m_top, 5.0);
  EXPECT_EQ(doc.m_left, -5.0);
  EXPECT_EQ(doc.m_bottom, -5.0);
  EXPECT_EQ(doc.m_right, 5.0);
  EXPECT_EQ(doc.m_height, 600);
  EXPECT_EQ(doc.m_width, 800);
  ASSERT_EQ(doc.m_pixels.size(), 480000u);
  EXPECT_TRUE(AllZero(doc.m_pixels));
}

TEST(DocumentTest, ConstructorGivesTheDefaultsAndABlackBuffer) {
  CPlivetDoc doc;
  ExpectDefaults(doc);
  EXPECT_EQ(doc.m_hasBmpPath, 0);
  EXPECT_TRUE(doc.m_bmpPath.empty());
  EXPECT_FALSE(doc.OnUpdateSaveBmp());
  // The last entry is pixel (799, 599).
  EXPECT_EQ(599u * 800u + 799u, doc.m_pixels.size() - 1);
}

TEST(DocumentTest, NewRestoresTheDefaultsAndReleasesALargeBuffer) {
  CPlivetDoc doc;
  std::string error;
  ASSERT_TRUE(doc.Load(SmallFile(2000, 1500), error)) << error;
  ASSERT_EQ(doc.m_pixels.size(), 3000000u);
  std::fill(doc.m_pixels.begin(), doc.m_pixels.end(), 0x123456u);
  doc.m_bmpPath = "/tmp/earlier.bmp";
  doc.m_hasBmpPath = 1;

  ASSERT_TRUE(doc.OnNewDocument());
  ExpectDefaults(doc);
  // The 2000 x 1500 buffer is gone, not just shrunk in place.
  EXPECT_EQ(doc.m_pixels.capacity(), 480000u);
  // The export path survives New, and "Save BMP" stays enabled.
  EXPECT_EQ(doc.m_bmpPath, "/tmp/earlier.bmp");
  EXPECT_EQ(doc.m_hasBmpPath, 1);
  EXPECT_TRUE(doc.OnUpdateSaveBmp());
}

TEST(DocumentTest, NewClearsADefaultSizedPicture) {
  CPlivetDoc doc;
  doc.m_pixels[1234] = 0xABCDEF;
  doc.m_formula = "Tarnwell Two";
  ASSERT_TRUE(doc.OnNewDocument());
  ExpectDefaults(doc);
}

TEST(DocumentTest, ParameterSetCopiesEveryField) {
  CPlivetDoc doc;
  std::string error;
  ASSERT_TRUE(doc.Load(SmallFile(7, 9), error)) << error;
  const ParameterSet p = doc.GetParameterSet();
  CPlivetDoc other;
  other.SetParameterSet(p);
  EXPECT_EQ(DocumentBytes(other), SmallFile(7, 9));
  EXPECT_EQ(other.m_pixels.size(), 480000u);  // the buffer is not touched
}

}  // namespace

// Back and Forward through the document: a change taken with its name, and
// a step that cannot be shown (no memory for its size) leaves the history
// where it was, so that Undo and Redo still name the same steps.
TEST(DocumentTest, BackAndForwardStayPutWhenAStepCannotBeShown) {
  CPlivetDoc doc;
  doc.OnNewDocument();
  const ParameterSet first = doc.GetParameterSet();
  EXPECT_FALSE(doc.CanGoBack());
  EXPECT_EQ(doc.BackLabel(), "");
  ParameterSet wide = first;
  wide.m_width = 40;
  wide.m_height = 30;
  doc.TakeChange(wide, "Settings", false);
  EXPECT_EQ(doc.m_pixels.size(), 1200u);  // a buffer of the new size
  ASSERT_TRUE(doc.CanGoBack());
  EXPECT_FALSE(doc.CanGoForward());
  EXPECT_EQ(doc.BackLabel(), "Settings");

  const auto refuse = [](const ParameterSet&) { return false; };
  EXPECT_FALSE(doc.GoBack(refuse));
  EXPECT_TRUE(doc.CanGoBack());
  EXPECT_FALSE(doc.CanGoForward());
  EXPECT_EQ(doc.BackLabel(), "Settings");

  std::vector<int> shown;
  const auto take = [&](const ParameterSet& p) {
    shown.push_back(p.m_width);
    doc.TakeParameterSet(p);
    return true;
  };
  EXPECT_TRUE(doc.GoBack(take));
  EXPECT_TRUE(SameParameterBits(doc.GetParameterSet(), first));
  EXPECT_FALSE(doc.CanGoBack());
  EXPECT_EQ(doc.ForwardLabel(), "Settings");
  EXPECT_FALSE(doc.GoBack(take));  // nothing further back: not shown

  EXPECT_FALSE(doc.GoForward(refuse));
  EXPECT_EQ(doc.ForwardLabel(), "Settings");
  EXPECT_TRUE(doc.GoForward(take));
  EXPECT_EQ(doc.m_width, 40);
  EXPECT_FALSE(doc.GoForward(take));
  EXPECT_EQ(shown, (std::vector<int>{800, 40}));
}
