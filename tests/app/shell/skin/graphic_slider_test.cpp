// The windowless slider: its layout from the image sizes (scaled by the
// application's factors), the fill offset for a position, refusals that
// leave the owner unpainted, the images each style loads from the skin, and
// the pixels it draws (the fill opaque or at a fifth, never the thumb).
#include "app/shell/skin/graphic_slider.h"

#include <gtest/gtest.h>

#include <memory>

#include "tests/app/shell/skin/parent_window_fixture.h"

namespace {

using skintest::ParentBackground;
using skintest::ParentWindowTest;
using skintest::SolidImage;

constexpr COLORREF kWhite = RGB(255, 255, 255), kBlue = RGB(0, 0, 255), kRed = RGB(255, 0, 0);

class GraphicSliderTest : public ParentWindowTest {
 protected:
  void TearDown() override {
    CAppSettings::GetInstance()->SetScaleFactors(1.0, 1.0);
    ParentWindowTest::TearDown();
  }
  // Created with no skin files (no images), then given images of these sizes.
  void Make(CGraphicSlider* slider, int style, SIZE background, SIZE thumb, SIZE fill = {0, 0}) {
    EXPECT_EQ(slider->Create(&parent, 20, 30, 140, 150, 7, style, "vol"), 0);
    if (fill.cx == 0) fill = background;
    slider->SetImages(SolidImage(background.cx, background.cy, 0xFF0000FF), SolidImage(fill.cx, fill.cy, 0xFFFF0000),
                      SolidImage(thumb.cx, thumb.cy, 0xFF00FF00));
  }
  bool OwnerWaitsForPaint() const { return ::GetUpdateRect(parent.m_hWnd, nullptr, FALSE) != FALSE; }
};

TEST_F(GraphicSliderTest, LayoutFromTheImageSizes) {
  const struct {
    int style;
    SIZE background, thumb;
    double scale;
    CPoint offset, fill;
    int travel;
  } cases[] = {
      {CGraphicSlider::kVertical, {10, 100}, {20, 10}, 1.0, {5, 5}, {0, 0}, 100},
      {CGraphicSlider::kVertical, {10, 100}, {6, 10}, 1.0, {0, 5}, {2, 0}, 100},   // a narrower thumb
      {CGraphicSlider::kVertical, {10, 100}, {7, 10}, 1.0, {0, 5}, {1, 0}, 100},   // -1.5 truncates to -1
      {CGraphicSlider::kHorizontal, {100, 10}, {10, 20}, 1.0, {5, 5}, {0, 0}, 100},
      {CGraphicSlider::kHorizontal, {100, 10}, {10, 4}, 1.0, {5, 0}, {0, 3}, 100},
      {CGraphicSlider::kPlain, {100, 10}, {10, 20}, 1.0, {0, 0}, {0, 0}, 70},      // 100 - 20 - 10
      {CGraphicSlider::kVertical, {10, 100}, {20, 10}, 1.5, {7, 7}, {0, 0}, 150},  // 15 x 150 under 30 x 15
  };
  for (const auto& c : cases) {
    CAppSettings::GetInstance()->SetScaleFactors(c.scale, c.scale);
    CGraphicSlider slider;
    Make(&slider, c.style, c.background, c.thumb);
    EXPECT_EQ(slider.GetOffset(), c.offset) << c.style << " thumb " << c.thumb.cx << "x" << c.thumb.cy;
    EXPECT_EQ(slider.GetFill(), c.fill) << c.style << " thumb " << c.thumb.cx << "x" << c.thumb.cy;
    EXPECT_EQ(slider.GetTravel(), c.travel) << c.style;
    EXPECT_EQ(slider.GetRect(), CRect(20, 30, 140, 150));
    EXPECT_EQ(slider.GetPos(), CGraphicSlider::kUnset);
  }
}

TEST_F(GraphicSliderTest, PositionsMoveTheFillAndRefusalsLeaveTheOwnerAlone) {
  CGraphicSlider vertical, horizontal;
  Make(&vertical, CGraphicSlider::kVertical, {10, 100}, {20, 10});
  Make(&horizontal, CGraphicSlider::kHorizontal, {90, 10}, {10, 20});
  EXPECT_FALSE(vertical.SetPos(0, TRUE)) << "no range yet";
  vertical.SetRange(100, 0);  // either order
  horizontal.SetRange(0, 100);
  horizontal.SetRange(3, 3);  // ignored
  Pump();
  parent.UpdateWindow();
  ASSERT_FALSE(OwnerWaitsForPaint());

  const struct {
    CGraphicSlider* slider;
    int pos;
    BOOL redraw;
    BOOL taken;
    CPoint fill;
  } steps[] = {
      {&vertical, 25, TRUE, TRUE, {0, 75}},       // the top is the maximum
      {&vertical, 25, TRUE, FALSE, {0, 75}},      // the current position
      {&vertical, 101, TRUE, FALSE, {0, 75}},
      {&vertical, -1, TRUE, FALSE, {0, 75}},
      {&vertical, 100, FALSE, TRUE, {0, 0}},      // taken without a redraw
      {&horizontal, 25, TRUE, TRUE, {23, 0}},     // 22.5 of 90, rounded
      {&horizontal, 100, TRUE, TRUE, {90, 0}},
  };
  for (const auto& s : steps) {
    EXPECT_EQ(s.slider->SetPos(s.pos, s.redraw), s.taken) << s.pos;
    EXPECT_EQ(s.slider->GetFill(), s.fill) << s.pos;
    EXPECT_EQ(OwnerWaitsForPaint(), s.taken && s.redraw) << "the owner is invalidated only for a taken redraw " << s.pos;
    parent.UpdateWindow();
  }
}

TEST_F(GraphicSliderTest, EachStyleLoadsItsImagesFromTheSkin) {
  WriteSkinImage("DSP\\Shifter\\vert\\slidebar_dB_1.png", 11, 101, 0, 0, 255);
  WriteSkinImage("DSP\\Shifter\\vert\\slidebar_dB_2.png", 12, 102, 255, 0, 0);
  WriteSkinImage("DSP\\Shifter\\vert\\Thumb.png", 21, 13, 0, 255, 0);
  WriteSkinImage("DSP\\Shifter\\slidebar_dB_1.png", 101, 11, 0, 0, 255);
  WriteSkinImage("DSP\\Shifter\\Thumb.png", 14, 22, 0, 255, 0);
  WriteSkinImage("DSP\\Shifter\\circle\\slidebar_dB_1.png", 80, 80, 0, 0, 255);
  const struct {
    int style;
    UINT background, fill, thumb;  // widths; 0: no file, no image
  } cases[] = {{CGraphicSlider::kVertical, 11, 12, 21},
               {CGraphicSlider::kHorizontal, 101, 0, 14},
               {CGraphicSlider::kPlain, 80, 0, 0}};
  for (const auto& c : cases) {
    CGraphicSlider slider;
    EXPECT_EQ(slider.Create(&parent, 0, 0, 50, 50, 1, c.style, ""), 0);
    auto width = [](Gdiplus::Bitmap* image) { return image != nullptr ? image->GetWidth() : 0u; };
    EXPECT_EQ(width(slider.GetBackgroundImage()), c.background) << c.style;
    EXPECT_EQ(width(slider.GetFillImage()), c.fill) << c.style;
    EXPECT_EQ(width(slider.GetThumbImage()), c.thumb) << c.style;
  }
  CGraphicSlider vertical;
  vertical.Create(&parent, 0, 0, 50, 50, 1, CGraphicSlider::kVertical, "");
  EXPECT_EQ(vertical.GetOffset(), CPoint(5, 6)) << "laid out from the loaded sizes";
  EXPECT_EQ(vertical.GetTravel(), 101);
}

TEST_F(GraphicSliderTest, DrawsTheBackgroundAndTheFillButNotTheThumb) {
  ParentBackground canvas(200, 200, kWhite);
  auto near = [](COLORREF a, COLORREF b) {
    return std::abs(GetRValue(a) - GetRValue(b)) <= 2 && std::abs(GetGValue(a) - GetGValue(b)) <= 2 &&
           std::abs(GetBValue(a) - GetBValue(b)) <= 2;
  };
  CGraphicSlider vertical;
  Make(&vertical, CGraphicSlider::kVertical, {10, 100}, {20, 10});
  vertical.SetRange(0, 100);
  vertical.SetPos(25, FALSE);  // fill from 75 down
  vertical.Draw(&canvas.dc);
  // Origin (20 + 5, 30 + 5).
  const struct {
    int x, y;
    COLORREF colour;
  } pixels[] = {{30, 36, kBlue}, {30, 109, kBlue}, {30, 110, kRed}, {30, 134, kRed}, {30, 135, kWhite},
                {22, 112, kWhite}, {24, 110, kWhite}, {25, 110, kRed}, {34, 110, kRed}, {35, 110, kWhite}};
  for (const auto& p : pixels) {
    EXPECT_TRUE(near(canvas.dc.GetPixel(p.x, p.y), p.colour)) << p.x << "," << p.y << " " << std::hex
                                                              << canvas.dc.GetPixel(p.x, p.y);
  }
  vertical.SetFillOpaque(FALSE);  // a fifth of red over blue
  vertical.Draw(&canvas.dc);
  EXPECT_TRUE(near(canvas.dc.GetPixel(30, 120), RGB(51, 0, 204))) << std::hex << canvas.dc.GetPixel(30, 120);
  EXPECT_TRUE(near(canvas.dc.GetPixel(30, 100), kBlue));

  CGraphicSlider horizontal;
  Make(&horizontal, CGraphicSlider::kHorizontal, {100, 10}, {10, 20});
  horizontal.SetRange(0, 100);
  horizontal.SetPos(25, FALSE);  // fill over the first 25 columns
  ParentBackground second(200, 200, kWhite);
  horizontal.Draw(&second.dc);
  // Origin (20 + 5, 30 + 5).
  EXPECT_TRUE(near(second.dc.GetPixel(25, 40), kRed));
  EXPECT_TRUE(near(second.dc.GetPixel(49, 40), kRed));
  EXPECT_TRUE(near(second.dc.GetPixel(50, 40), kBlue));
  EXPECT_TRUE(near(second.dc.GetPixel(124, 40), kBlue));
  EXPECT_TRUE(near(second.dc.GetPixel(125, 40), kWhite));
  EXPECT_TRUE(near(second.dc.GetPixel(25, 32), kWhite)) << "no thumb above the bar";
}

}  // namespace
