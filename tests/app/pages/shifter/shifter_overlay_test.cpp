// The upmix sound field: ComposeOverlay on tiny synthetic images, the fan's
// opening and place, and the volume panel's level texts and cells.
#include <gdiplus.h>
#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <vector>

#include "app/pages/shifter/shifter_skin.h"
#include "app/pages/shifter/shifter_volume_panel.h"

namespace shiftertest {
namespace {

class OverlayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Gdiplus::GdiplusStartupInput input;
    ASSERT_EQ(Gdiplus::GdiplusStartup(&gdiplus_, &input, nullptr), Gdiplus::Ok);
  }
  void TearDown() override { Gdiplus::GdiplusShutdown(gdiplus_); }

  static std::unique_ptr<Gdiplus::Bitmap> Image(int width, int height, const std::vector<Gdiplus::ARGB>& pixels) {
    auto image = std::make_unique<Gdiplus::Bitmap>(width, height, PixelFormat32bppARGB);
    for (int j = 0; j < height; ++j) {
      for (int i = 0; i < width; ++i) image->SetPixel(i, j, Gdiplus::Color(pixels[j * width + i]));
    }
    return image;
  }
  static std::vector<Gdiplus::ARGB> Pixels(Gdiplus::Bitmap* image) {
    std::vector<Gdiplus::ARGB> out;
    for (UINT j = 0; j < image->GetHeight(); ++j) {
      for (UINT i = 0; i < image->GetWidth(); ++i) {
        Gdiplus::Color c;
        image->GetPixel(i, j, &c);
        out.push_back(c.GetValue());
      }
    }
    return out;
  }

 private:
  ULONG_PTR gdiplus_ = 0;
};

// A 2 x 2 mask (alphas 0x80, 0xFF / 0xFF, 0x40) and a filter twice as high
// with eight colours; the filter's own alpha never shows. (Channels are 0 or
// 0xFF: the drawing layer keeps pixels premultiplied, which these survive.)
TEST_F(OverlayTest, ComposeOverlayPixelExact) {
  auto mask = Image(2, 2, {0x80FFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0x40FFFFFF});
  auto filter = Image(2, 4, {0x80FF0000, 0x8000FF00, 0x800000FF, 0x80FFFF00, 0x80FF00FF, 0x8000FFFF, 0x80FFFFFF,
                             0x80000000});
  auto narrow = Image(1, 4, {0x80FF0000, 0x800000FF, 0x80FF00FF, 0x80FFFFFF});
  struct Case {
    float dimension;
    Gdiplus::Bitmap* filter;
    std::vector<Gdiplus::ARGB> expected;
  };
  const Case cases[] = {
      {0.0f, filter.get(), {0x80FF0000, 0xFF00FF00, 0xFF0000FF, 0x40FFFF00}},
      {0.5f, filter.get(), {0x800000FF, 0xFFFFFF00, 0xFFFF00FF, 0x4000FFFF}},
      {0.74f, filter.get(), {0x800000FF, 0xFFFFFF00, 0xFFFF00FF, 0x4000FFFF}},
      {1.0f, filter.get(), {0x80FF00FF, 0xFF00FFFF, 0xFFFFFFFF, 0x40000000}},
      {-3.0f, filter.get(), {0x80FF0000, 0xFF00FF00, 0xFF0000FF, 0x40FFFF00}},
      {7.0f, filter.get(), {0x80FF00FF, 0xFF00FFFF, 0xFFFFFFFF, 0x40000000}},
      {std::numeric_limits<float>::quiet_NaN(), filter.get(), {0x80FF0000, 0xFF00FF00, 0xFF0000FF, 0x40FFFF00}},
      // Pixels the filter does not have read as black.
      {0.0f, narrow.get(), {0x80FF0000, 0xFF000000, 0xFF0000FF, 0x40000000}},
      {0.0f, nullptr, {0x80000000, 0xFF000000, 0xFF000000, 0x40000000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dimension);
    auto target = Image(2, 2, {0xFF00FF00, 0xFF00FF00, 0xFF00FF00, 0xFF00FF00});
    ComposeOverlay(c.dimension, mask.get(), c.filter, target.get());
    EXPECT_EQ(Pixels(target.get()), c.expected);
  }
}

TEST_F(OverlayTest, FanAngles) {
  struct Case {
    float width;
    int half;
  };
  const Case cases[] = {{0.0f, 2}, {0.05f, 2}, {0.1f, 4}, {0.42857143f, 19}, {0.5f, 22}, {1.0f, 45}, {-1.0f, 2},
                        // Values no driver should give: a full circle at most, not a number as the narrowest.
                        {4.0f, 180}, {1e30f, 180}, {std::numeric_limits<float>::quiet_NaN(), 2}};
  for (const Case& c : cases) EXPECT_EQ(OverlayFanHalfAngle(c.width), c.half) << c.width;
}

// The overlay centred in the room area (one pixel left of centre), the fan
// opening upward from the overlay's centre (119, 120): 4 degrees for width 0,
// 90 for width 1.
TEST_F(OverlayTest, FanPlaceAndOpening) {
  auto overlay = Image(200, 200, std::vector<Gdiplus::ARGB>(200 * 200, 0xFF0000FF));
  struct Case {
    float width;
    CPoint point;
    bool red;
  };
  const Case cases[] = {
      {0.0f, {119, 40}, true},    // straight up
      {0.0f, {112, 40}, false},   // 5 degrees left of up
      {1.0f, {112, 40}, true},
      {1.0f, {80, 60}, true},     // 33 degrees left of up
      {1.0f, {160, 60}, true},    // 35 degrees right of up
      {1.0f, {60, 70}, false},    // 50 degrees left of up
      {1.0f, {119, 160}, false},  // below
      {1.0f, {40, 120}, false},   // left
  };
  for (const Case& c : cases) {
    auto canvas = Image(240, 240, std::vector<Gdiplus::ARGB>(240 * 240, 0xFF000000));
    {
      Gdiplus::Graphics graphics(canvas.get());
      DrawOverlayFan(&graphics, RECT{0, 0, 240, 240}, 0xFFFF0000, overlay.get(), 0.5f, c.width);
    }
    Gdiplus::Color pixel;
    canvas->GetPixel(c.point.x, c.point.y, &pixel);
    EXPECT_EQ(pixel.GetValue() == 0xFFFF0000, c.red) << c.width << " (" << c.point.x << ", " << c.point.y << ")";
    // The overlay covers (19, 20)-(218, 219).
    for (CPoint p : {CPoint(19, 20), CPoint(218, 219), CPoint(19, 219)}) {
      canvas->GetPixel(p.x, p.y, &pixel);
      EXPECT_EQ(pixel.GetValue(), 0xFF0000FFu) << p.x << "," << p.y;
    }
    for (CPoint p : {CPoint(18, 100), CPoint(219, 100), CPoint(100, 19), CPoint(100, 220)}) {
      canvas->GetPixel(p.x, p.y, &pixel);
      EXPECT_EQ(pixel.GetValue(), 0xFF000000u) << p.x << "," << p.y;
    }
  }
}

TEST(ShifterVolumePanelText, LevelTexts) {
  EXPECT_STREQ(CShifterVolumePanel::LevelText(-3), "-3db");
  EXPECT_STREQ(CShifterVolumePanel::LevelText(0), "+0db");
  EXPECT_STREQ(CShifterVolumePanel::LevelText(4), "+4db");
  EXPECT_STREQ(CShifterVolumePanel::LevelText(-20), "-20db");
}

}  // namespace
}  // namespace shiftertest
