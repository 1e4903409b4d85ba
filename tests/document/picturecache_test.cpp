#include "document/picturecache.h"

#include <gtest/gtest.h>

#include <memory>

#include "engine/density.h"

namespace {

// A picture of `pixels` entries, told apart by `a`.
KeptPicture Picture(double a, std::size_t pixels, bool counts = false) {
  KeptPicture picture;
  picture.params.m_a = a;
  picture.pixels.assign(pixels, static_cast<Colorref>(a * 100));
  if (counts) {
    picture.params.m_plotMode = "Density (Simple)";
    picture.params.m_width = 10;
    picture.params.m_height = 10;
    picture.params.m_oversample = 1;
    picture.grid = std::make_shared<DensityGrid>();
  }
  return picture;
}

ParameterSet Key(double a) { return Picture(a, 0).params; }

TEST(PictureCacheTest, FindsByParametersBitForBit) {
  PictureCache cache(1000);
  cache.Keep(Picture(0.5, 10));
  const KeptPicture* found = cache.Find(Key(0.5));
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->pixels, PixelBuffer(10, 50));
  EXPECT_EQ(cache.Find(Key(0.25)), nullptr);
  cache.Keep(Picture(0.0, 10));
  EXPECT_EQ(cache.Find(Key(-0.0)), nullptr);  // -0 is another picture
  // The same parameters again replace the picture kept.
  KeptPicture again = Picture(0.5, 20);
  cache.Keep(again);
  EXPECT_EQ(cache.Count(), 2u);
  EXPECT_EQ(cache.Find(Key(0.5))->pixels.size(), 20u);
}

TEST(PictureCacheTest, DropsTheLeastRecentlyUsedFirst) {
  // Three pictures of 40 bytes in a budget of 100: the third drops one.
  PictureCache cache(100);
  cache.Keep(Picture(1, 10));
  cache.Keep(Picture(2, 10));
  ASSERT_NE(cache.Find(Key(1)), nullptr);  // 1 is now the more recent
  cache.Keep(Picture(3, 10));
  EXPECT_EQ(cache.Count(), 2u);
  EXPECT_NE(cache.Find(Key(1)), nullptr);
  EXPECT_EQ(cache.Find(Key(2)), nullptr);
  EXPECT_NE(cache.Find(Key(3)), nullptr);
  EXPECT_LE(cache.Bytes(), cache.Budget());
  // Exactly the budget fits; one byte less drops the older picture.
  PictureCache exact(80);
  exact.Keep(Picture(1, 10));
  exact.Keep(Picture(2, 10));
  EXPECT_EQ(exact.Count(), 2u);
  exact.SetBudget(79);
  EXPECT_EQ(exact.Count(), 1u);
  EXPECT_NE(exact.Find(Key(2)), nullptr);
}

TEST(PictureCacheTest, APictureLargerThanTheBudgetIsNotKept) {
  PictureCache cache(100);
  cache.Keep(Picture(1, 10));
  cache.Keep(Picture(2, 26));  // 104 bytes
  EXPECT_EQ(cache.Find(Key(2)), nullptr);
  EXPECT_NE(cache.Find(Key(1)), nullptr);  // and drops nothing
}

TEST(PictureCacheTest, CountsAreChargedToTheBudget) {
  const KeptPicture picture = Picture(1, 100, true);
  EXPECT_EQ(PictureCache::BytesOf(picture),
            100 * sizeof(Colorref) + DensityGrid::BytesFor(picture.params));
  EXPECT_GT(DensityGrid::BytesFor(picture.params), 0u);
  PictureCache cache(100 * sizeof(Colorref));
  cache.Keep(picture);
  EXPECT_EQ(cache.Count(), 0u);
}

}  // namespace
