// The GDI+ text helpers: a measure that starts at the given left edge, and
// text drawn only inside its box.
#include "app/shell/common/gdiplus_text.h"

#include <gtest/gtest.h>

#include "tests/platform/gdiplus/gdiplus_test_support.h"

namespace {

class GdiplusTextTest : public ktest::GdiplusTest {};

// The bounding box of the pixels that are not white.
RECT InkOf(Gdiplus::Bitmap& bitmap) {
  // Starts inverted so min and max can grow the box. If nothing is drawn, left stays above right,
  // which the ASSERT_LT checks catch.
  RECT ink = {10000, 10000, -1, -1};
  for (int y = 0; y < static_cast<int>(bitmap.GetHeight()); ++y) {
    for (int x = 0; x < static_cast<int>(bitmap.GetWidth()); ++x) {
      Gdiplus::Color c;
      bitmap.GetPixel(x, y, &c);
      // Alpha is masked off; only the RGB part is compared with white.
      if ((c.GetValue() & 0xFFFFFF) != 0xFFFFFF) {
        ink.left = std::min<LONG>(ink.left, x);
        ink.top = std::min<LONG>(ink.top, y);
        ink.right = std::max<LONG>(ink.right, x + 1);
        ink.bottom = std::max<LONG>(ink.bottom, y + 1);
      }
    }
  }
  return ink;
}

// The arguments 33 and 20 differ from 0 and 0 only in x, by exactly 20, so the measure returns the
// right edge from the given left. The argument that is 33 has no effect on either coordinate.
TEST_F(GdiplusTextTest, MeasureStartsAtTheLeftEdgeAndIgnoresTheTop) {
  Gdiplus::Bitmap target(200, 60);
  Gdiplus::Graphics graphics(&target);
  Gdiplus::FontFamily family(u"DejaVu Sans");
  Gdiplus::Font font(&family, 12.0f);
  const POINT at0 = MeasureStringGdiplus(&graphics, "Hi-Fi", &font, 0, 0);
  const POINT at20 = MeasureStringGdiplus(&graphics, "Hi-Fi", &font, 33, 20);
  EXPECT_GT(at0.x, 10);
  EXPECT_GT(at0.y, 5);
  EXPECT_EQ(at20.x, at0.x + 20);
  EXPECT_EQ(at20.y, at0.y);
  EXPECT_GT(MeasureStringGdiplus(&graphics, "Hi-Fi MUSIC", &font, 0, 0).x, at0.x);
}

TEST_F(GdiplusTextTest, TextStaysInsideItsBox) {
  Gdiplus::Bitmap target(200, 60);
  Gdiplus::Graphics graphics(&target);
  graphics.Clear(Gdiplus::Color(255, 255, 255, 255));
  Gdiplus::FontFamily family(u"DejaVu Sans");
  Gdiplus::Font font(&family, 14.0f);
  Gdiplus::SolidBrush black(Gdiplus::Color(255, 0, 0, 0));
  // Sixteen wide letters at 14 points overflow the box, so ink bounded by 30..90 across and 10..40
  // down shows that the drawing was clipped.
  DrawStringToImage(&graphics, "MMMMMMMMMMMMMMMM", 30, 10, 90, 40, &font, &black, nullptr);
  const RECT ink = InkOf(target);
  ASSERT_LT(ink.left, ink.right) << "something was drawn";
  EXPECT_GE(ink.left, 30);
  EXPECT_GE(ink.top, 10);
  EXPECT_LE(ink.right, 90) << "cut at the box";
  EXPECT_LE(ink.bottom, 40);

  // Cleared again so InkOf sees only the second drawing.
  graphics.Clear(Gdiplus::Color(255, 255, 255, 255));
  DrawStringAt(&graphics, 50, 20, "GAME", &font, &black);
  const RECT at = InkOf(target);
  ASSERT_LT(at.left, at.right);
  EXPECT_GE(at.left, 50);
  EXPECT_GE(at.top, 20);
}

}  // namespace
