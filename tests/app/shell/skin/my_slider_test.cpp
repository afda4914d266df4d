// The skinned slider: its layout for each style from the image sizes, the
// position-to-pixel rules (the rotary knob from 225 to -45 degrees), paging
// by a tenth of the range, dragging (the rotary dead zone, no jump across the
// gap, the eighth-of-the-range filter), the messages its parent gets, the
// value tip's percentage and the pixels it draws.
#include "app/shell/skin/my_slider.h"

#include <gtest/gtest.h>
#include <w32sim/screen.h>

#include <cmath>
#include <memory>

#include "tests/app/shell/skin/parent_window_fixture.h"

namespace {

using skintest::Posted;
using skintest::ParentWindowTest;
using skintest::SolidImage;

constexpr int kSliderId = 2630;
constexpr COLORREF kBackground = RGB(10, 20, 30);
constexpr Gdiplus::ARGB kTrack = 0xFF808080, kTrail = 0xFF0000FF, kThumb = 0xFFFF0000;
constexpr double kPi = 3.14159265358979;

class MySliderTest : public ParentWindowTest {
 protected:
  // A slider of `style` at (50, 40) in the parent. Vertical: track and trail
  // 10 x 100, thumb 20 x 10; horizontal: the same turned; rotary: a 100 x 100
  // knob with a 20 x 20 thumb. Range 0..100 at 0.
  CMySlider& Make(int style) {
    if (style == CMySlider::kVertical) {
      track.reset(SolidImage(10, 100, kTrack));
      trail.reset(SolidImage(10, 100, kTrail));
      thumb.reset(SolidImage(20, 10, kThumb));
    } else if (style == CMySlider::kHorizontal) {
      track.reset(SolidImage(100, 10, kTrack));
      trail.reset(SolidImage(100, 10, kTrail));
      thumb.reset(SolidImage(10, 20, kThumb));
    } else {
      track.reset(SolidImage(100, 100, kTrack));
      trail.reset(nullptr);
      thumb.reset(SolidImage(20, 20, kThumb));
    }
    const CRect rect(50, 40, 150, 140);
    EXPECT_TRUE(slider.Create(nullptr, "", WS_CHILD | WS_VISIBLE, rect, &parent, kSliderId));
    slider.SetSliderStyle(style);
    slider.EnableSlider(TRUE);
    EXPECT_TRUE(slider.SetSkin(track.get(), trail.get(), thumb.get(), &background.dc, rect));
    slider.SetRange(0, 100);
    Pump();
    parent.posted.clear();
    return slider;
  }
  WPARAM Self() const { return reinterpret_cast<WPARAM>(&slider); }
  // Positions the slider had as each WM_MYSLIDER_POSCHANGING arrived.
  std::vector<int> WatchPositions() {
    auto positions = std::make_shared<std::vector<int>>();
    parent.onPosted = [this, positions](const Posted& p) {
      if (p.message == WM_MYSLIDER_POSCHANGING) positions->push_back(slider.GetPos());
    };
    watched_ = positions;
    return {};
  }
  std::vector<int> Watched() const { return watched_ ? *watched_ : std::vector<int>{}; }
  CPoint ThumbCentre() const { return slider.GetThumbRect().CenterPoint(); }

  skintest::ParentBackground background{400, 300, kBackground};
  std::unique_ptr<Gdiplus::Bitmap> track, trail, thumb;
  CMySlider slider;

 private:
  std::shared_ptr<std::vector<int>> watched_;
};

TEST_F(MySliderTest, LayoutForEachStyle) {
  const struct {
    int style;
    CRect window, track, thumb, travel;
  } cases[] = {
      {CMySlider::kVertical, {0, 0, 20, 100}, {5, 0, 15, 100}, {0, 45, 20, 55}, {0, 5, 20, 95}},
      {CMySlider::kHorizontal, {0, 0, 100, 20}, {0, 5, 100, 15}, {45, 0, 55, 20}, {5, 0, 95, 20}},
      // The knob's thumb starts at the thumb image's rectangle.
      {CMySlider::kRotary, {0, 0, 100, 100}, {0, 0, 100, 100}, {0, 0, 20, 20}, {10, 10, 90, 90}},
  };
  for (const auto& c : cases) {
    CMySlider& s = Make(c.style);
    EXPECT_EQ(s.GetWindowRectOfSkin(), c.window) << c.style;
    EXPECT_EQ(s.GetTrackRect(), c.track) << c.style;
    EXPECT_EQ(s.GetTravelRect(), c.travel) << c.style;
    CRect client, placed;
    s.GetClientRect(&client);
    EXPECT_EQ(client, c.window) << "the window takes the layout's size " << c.style;
    s.GetWindowRect(&placed);
    EXPECT_EQ(placed.TopLeft(), CPoint(kParentX + 50, kParentY + 40)) << "and keeps its place " << c.style;
    s.SetSliderStyle(c.style);
    s.SetSkin(track.get(), trail.get(), thumb.get(), &background.dc, CRect(50, 40, 150, 140));
    EXPECT_EQ(s.GetThumbRect(), c.thumb) << c.style;
    s.DestroyWindow();
  }
}

TEST_F(MySliderTest, PositionToPixelForTheLinearStyles) {
  const struct {
    int style, min, max, pos;
    int thumbStart;  // vertical: top, horizontal: left
  } cases[] = {
      {CMySlider::kVertical, 0, 100, 100, 0},  // the top is the maximum
      {CMySlider::kVertical, 0, 100, 0, 90},
      {CMySlider::kVertical, 0, 100, 50, 45},
      {CMySlider::kVertical, 0, 100, 33, 60},  // 67 % of 90 = 60.3, rounded
      {CMySlider::kHorizontal, 0, 100, 0, 0},
      {CMySlider::kHorizontal, 0, 100, 100, 90},
      {CMySlider::kHorizontal, 0, 100, 25, 23},  // 22.5 rounds up
      {CMySlider::kHorizontal, -20, 0, -15, 23},
  };
  for (const auto& c : cases) {
    CMySlider& s = Make(c.style);
    s.SetRangeAndPos(c.min, c.max, c.pos);
    EXPECT_EQ(s.GetPos(), c.pos);
    const CRect thumbRect = s.GetThumbRect();
    if (c.style == CMySlider::kVertical) {
      EXPECT_EQ(thumbRect, CRect(0, c.thumbStart, 20, c.thumbStart + 10)) << c.pos;
    } else {
      EXPECT_EQ(thumbRect, CRect(c.thumbStart, 0, c.thumbStart + 10, 20)) << c.pos;
    }
    s.DestroyWindow();
  }
}

TEST_F(MySliderTest, RotaryPositionToAngle) {
  CMySlider& s = Make(CMySlider::kRotary);
  const CPoint centre(50, 50);
  const double radius = 40;
  const struct {
    int pos;
    double degrees;
  } cases[] = {{0, 225}, {100, -45}, {50, 90}, {25, 157.5}, {75, 22.5}};
  for (const auto& c : cases) {
    ASSERT_TRUE(s.SetPos(c.pos));
    const CPoint at = ThumbCentre();
    const double radians = c.degrees * kPi / 180;
    EXPECT_NEAR(at.x, centre.x + radius * std::cos(radians), 1.0) << c.pos;
    EXPECT_NEAR(at.y, centre.y - radius * std::sin(radians), 1.0) << c.pos;
    EXPECT_EQ(s.GetThumbRect().Size(), CSize(20, 20));
  }
  // Three marks: the minimum lower left, the maximum lower right, the middle on top.
  s.SetPos(0);
  EXPECT_EQ(ThumbCentre(), CPoint(21, 78));
  s.SetPos(100);
  EXPECT_EQ(ThumbCentre(), CPoint(78, 78));
  s.SetPos(50);
  EXPECT_EQ(ThumbCentre(), CPoint(50, 10));
}

TEST_F(MySliderTest, RangeAndPositionRefusals) {
  CMySlider& s = Make(CMySlider::kVertical);
  s.SetPos(30);
  const CRect before = s.GetThumbRect();
  EXPECT_FALSE(s.SetPos(101));
  EXPECT_FALSE(s.SetPos(-1));
  EXPECT_EQ(s.GetPos(), 30);
  EXPECT_EQ(s.GetThumbRect(), before);
  EXPECT_EQ(s.SetRangeAndPos(5, 5, 5), 5) << "an empty range is ignored";
  EXPECT_EQ(s.SetRangeAndPos(9, 2, 5), 9) << "so is a reversed one";
  EXPECT_EQ(s.GetRangeMin(), 0);
  EXPECT_EQ(s.GetRangeMax(), 100);
  s.SetRangeAndPos(-20, 0, 5);  // a position outside the new range is not taken
  EXPECT_EQ(s.GetRangeMin(), -20);
  EXPECT_EQ(s.GetPos(), 30);
  s.SetRange(-20, 0);  // moves to the minimum
  EXPECT_EQ(s.GetPos(), -20);
  EXPECT_EQ(s.GetPercent(), 0);
}

TEST_F(MySliderTest, ClicksOnTheTrackPageByATenth) {
  const struct {
    int style, min, max, pos;
    CPoint click;
    int expected;
  } cases[] = {
      {CMySlider::kVertical, 0, 100, 50, {10, 80}, 40},    // below the thumb
      {CMySlider::kVertical, 0, 100, 50, {10, 10}, 60},    // above it
      {CMySlider::kVertical, 0, 5, 2, {10, 90}, 1},        // a tenth of 5 is at least 1
      {CMySlider::kVertical, 0, 100, 95, {10, 2}, 100},    // clamped at the maximum
      {CMySlider::kHorizontal, 0, 100, 50, {10, 10}, 40},  // left of the thumb
      {CMySlider::kHorizontal, 0, 100, 50, {90, 10}, 60},  // right of it
      {CMySlider::kRotary, 0, 100, 50, {50, 90}, 50},      // the knob does not page
  };
  for (const auto& c : cases) {
    CMySlider& s = Make(c.style);
    s.SetRangeAndPos(c.min, c.max, c.pos);
    ASSERT_TRUE(w32sim::InjectClick(s.m_hWnd, c.click.x, c.click.y));
    Pump();
    EXPECT_EQ(s.GetPos(), c.expected) << c.style << " at " << c.pos;
    std::vector<Posted> expected = {{WM_MYSLIDER_BUTTONDOWN, static_cast<WPARAM>(c.pos), 0}};
    if (c.expected != c.pos) expected.push_back({WM_MYSLIDER_POSCHANGING, Self(), 0});
    expected.push_back({WM_MYSLIDER_BUTTONUP, Self(), 0});
    EXPECT_EQ(parent.posted, expected) << c.style << " at " << c.pos;
    EXPECT_EQ(::GetCapture(), nullptr);
    EXPECT_FALSE(s.IsDragging());
    s.DestroyWindow();
  }
}

TEST_F(MySliderTest, ANegativePositionGoesDownAsItsAbsoluteValue) {
  CMySlider& s = Make(CMySlider::kVertical);
  s.SetRangeAndPos(-20, 0, -15);
  const CPoint onThumb = ThumbCentre();
  w32sim::InjectClick(s.m_hWnd, onThumb.x, onThumb.y);
  Pump();
  ASSERT_FALSE(parent.posted.empty());
  EXPECT_EQ(parent.posted.front(), (Posted{WM_MYSLIDER_BUTTONDOWN, 15, 1}));
  EXPECT_EQ(s.GetPos(), -15) << "a press on the thumb alone moves nothing";
}

TEST_F(MySliderTest, DraggingTheLinearThumbsFollowsTheGrabbedPoint) {
  const struct {
    int style, pos;
    CPoint from, to;  // pressed 2 pixels off the thumb's centre
    std::vector<int> positions;
    int last;
  } cases[] = {
      // Centre y 50 -> 35, 20, 5: 100 - (30, 15, 0) / 90 x 100.
      {CMySlider::kVertical, 50, {10, 52}, {10, 7}, {67, 83, 100}, 100},
      // Far below the window: held at the travel's end.
      {CMySlider::kVertical, 50, {10, 52}, {10, 400}, {0, 0, 0}, 0},
      // Centre x 50 -> 65, 80, 95 (the end).
      {CMySlider::kHorizontal, 50, {52, 10}, {97, 10}, {67, 83, 100}, 100},
      {CMySlider::kHorizontal, 50, {52, 10}, {-300, 10}, {0, 0, 0}, 0},
  };
  for (const auto& c : cases) {
    CMySlider& s = Make(c.style);
    s.SetPos(c.pos);
    WatchPositions();
    ASSERT_TRUE(w32sim::InjectDrag(s.m_hWnd, c.from, c.to, 3));
    Pump();
    EXPECT_EQ(Watched(), c.positions) << c.style;
    EXPECT_EQ(s.GetPos(), c.last);
    EXPECT_EQ(parent.Messages(),
              (std::vector<UINT>{WM_MYSLIDER_BUTTONDOWN, WM_MYSLIDER_POSCHANGING, WM_MYSLIDER_POSCHANGING,
                                 WM_MYSLIDER_POSCHANGING, WM_MYSLIDER_BUTTONUP}));
    EXPECT_EQ(::GetCapture(), nullptr);
    EXPECT_FALSE(s.IsDragging());
    parent.onPosted = nullptr;
    s.DestroyWindow();
  }
}

TEST_F(MySliderTest, ALinearDragReportsEveryMoveEvenWithoutAChange) {
  CMySlider& s = Make(CMySlider::kHorizontal);
  s.SetPos(50);
  WatchPositions();
  w32sim::InjectDragPath(s.m_hWnd, {{50, 10}, {50, 12}, {50, 3}});
  Pump();
  EXPECT_EQ(Watched(), (std::vector<int>{50, 50}));
}

TEST_F(MySliderTest, TheKnobKeepsOutOfTheGapAndDoesNotJump) {
  CMySlider& s = Make(CMySlider::kRotary);
  const struct {
    const char* what;
    int pos;
    std::vector<POINT> moves;  // after the press on the thumb's centre
    std::vector<int> positions;
    int last;
  } cases[] = {
      {"into the gap from the minimum", 0, {{40, 95}, {60, 95}}, {0, 0}, 0},
      {"from the left half to the lower right quadrant", 0, {{85, 60}}, {0}, 0},
      {"into the gap from the maximum", 100, {{60, 95}, {40, 95}}, {100, 100}, 100},
      // 0 degrees would be 83: more than an eighth of the range away, refused;
      // 78 degrees is 54, taken.
      {"a jump of more than an eighth", 50, {{90, 50}, {58, 11}}, {54}, 54},
  };
  for (const auto& c : cases) {
    s.SetPos(c.pos);
    parent.posted.clear();
    WatchPositions();
    std::vector<POINT> path = {ThumbCentre()};
    path.insert(path.end(), c.moves.begin(), c.moves.end());
    ASSERT_TRUE(w32sim::InjectDragPath(s.m_hWnd, path));
    Pump();
    EXPECT_EQ(Watched(), c.positions) << c.what;
    EXPECT_EQ(s.GetPos(), c.last) << c.what;
    EXPECT_EQ(parent.posted.back(), (Posted{WM_MYSLIDER_BUTTONUP, Self(), 0})) << c.what;
  }
}

TEST_F(MySliderTest, TheKnobTurnsAlongItsArcFromMinimumToMaximum) {
  CMySlider& s = Make(CMySlider::kRotary);
  std::vector<POINT> path = {ThumbCentre()};
  for (int degrees = 215; degrees >= -45; degrees -= 10) {
    const double a = degrees * kPi / 180;
    path.push_back({static_cast<LONG>(std::lround(50 + 40 * std::cos(a))),
                    static_cast<LONG>(std::lround(50 - 40 * std::sin(a)))});
  }
  WatchPositions();
  ASSERT_TRUE(w32sim::InjectDragPath(s.m_hWnd, path));
  Pump();
  const std::vector<int> seen = Watched();
  ASSERT_EQ(seen.size(), path.size() - 1) << "every step along the arc is taken";
  for (size_t i = 1; i < seen.size(); ++i) EXPECT_GT(seen[i], seen[i - 1]) << i;
  EXPECT_EQ(s.GetPos(), 100);
  EXPECT_EQ(ThumbCentre(), CPoint(78, 78)) << "snapped to the value's place";
}

TEST_F(MySliderTest, TheValueTipShowsThePercentageOfTheRange) {
  CMySlider& s = Make(CMySlider::kVertical);
  s.SetRangeAndPos(-20, 0, -15);
  s.EnableValueTip(TRUE);
  CIntelliTip& tip = s.GetValueTip();
  const CPoint onThumb = ThumbCentre();
  w32sim::InjectDragPath(s.m_hWnd, {onThumb, onThumb});
  Pump();
  EXPECT_EQ(tip.GetTipText(), CString("25")) << "-15 in -20..0";
  EXPECT_EQ(tip.GetAnchor(), CPoint(kParentX + 50 + 42, kParentY + 40 - 10));
  EXPECT_EQ(parent.Messages(), (std::vector<UINT>{WM_MYSLIDER_TIPCHANGED, WM_MYSLIDER_BUTTONDOWN,
                                                  WM_MYSLIDER_POSCHANGING, WM_MYSLIDER_BUTTONUP}))
      << "the forced tip on the press; the unchanged value on the move shows nothing new";
  EXPECT_FALSE(tip.IsWindowVisible()) << "hidden on release";

  // Dragged to the top: a new percentage, a new message.
  parent.posted.clear();
  bool shownWhileDragging = false;
  parent.onPosted = [&](const Posted& p) {
    if (p.message == WM_MYSLIDER_TIPCHANGED && tip.GetTipText() == CString("100")) {
      shownWhileDragging = tip.IsWindowVisible() != FALSE;
    }
  };
  w32sim::InjectDragPath(s.m_hWnd, {onThumb, {10, 0}});
  Pump();
  EXPECT_EQ(s.GetPos(), 0);
  EXPECT_TRUE(shownWhileDragging);
  EXPECT_EQ(parent.Messages(), (std::vector<UINT>{WM_MYSLIDER_TIPCHANGED, WM_MYSLIDER_BUTTONDOWN,
                                                  WM_MYSLIDER_TIPCHANGED, WM_MYSLIDER_POSCHANGING,
                                                  WM_MYSLIDER_BUTTONUP}));
  // A move without the button hides it.
  s.ShowValueTip(0, 0, TRUE);
  EXPECT_TRUE(tip.IsWindowVisible());
  w32sim::InjectMouseMove(s.m_hWnd, 5, 5);
  Pump();
  EXPECT_FALSE(tip.IsWindowVisible());
}

TEST_F(MySliderTest, TheKnobsTipHangsAboveItsThumb) {
  CMySlider& s = Make(CMySlider::kRotary);
  s.SetPos(50);
  s.EnableValueTip(TRUE);
  s.ShowValueTip(0, 0, TRUE);
  const CRect thumbRect = s.GetThumbRect();
  EXPECT_EQ(s.GetValueTip().GetAnchor(),
            CPoint(kParentX + 50 + thumbRect.left - 1, kParentY + 40 + thumbRect.top - 4));
  EXPECT_EQ(s.GetValueTip().GetTipText(), CString("50"));
}

TEST_F(MySliderTest, DrawsTrackTrailAndThumbOverTheParentsBackground) {
  const uint32_t background = 0xFF0A141E, trackColour = kTrack, trailColour = kTrail, thumbColour = kThumb;
  CMySlider& s = Make(CMySlider::kVertical);
  s.SetPos(50);  // thumb 45..55
  Pump();
  w32sim::WindowImage image;
  ASSERT_TRUE(w32sim::CaptureWindow(s.m_hWnd, &image));
  const struct {
    int x, y;
    uint32_t colour;
  } pixels[] = {{2, 20, background},  {10, 20, trackColour}, {10, 50, thumbColour}, {2, 50, thumbColour},
                {10, 70, trailColour}, {10, 99, trailColour}, {2, 70, background}};
  for (const auto& p : pixels) EXPECT_EQ(image.At(p.x, p.y), p.colour) << p.x << "," << p.y;

  s.EnableSlider(FALSE);  // neither trail nor thumb
  Pump();
  ASSERT_TRUE(w32sim::CaptureWindow(s.m_hWnd, &image));
  EXPECT_EQ(image.At(10, 50), trackColour);
  EXPECT_EQ(image.At(10, 70), trackColour);
  EXPECT_EQ(image.At(2, 50), background);
  s.DestroyWindow();

  CMySlider& h = Make(CMySlider::kHorizontal);
  h.SetPos(50);  // thumb 45..55: the trail runs from the left to the thumb
  Pump();
  ASSERT_TRUE(w32sim::CaptureWindow(h.m_hWnd, &image));
  EXPECT_EQ(image.At(0, 10), trailColour);
  EXPECT_EQ(image.At(44, 10), trailColour);
  EXPECT_EQ(image.At(50, 10), thumbColour);
  EXPECT_EQ(image.At(70, 10), trackColour);
  EXPECT_EQ(image.At(70, 2), background);
}

TEST_F(MySliderTest, ADisabledSliderOnlyReportsThePress) {
  CMySlider& s = Make(CMySlider::kVertical);
  s.SetPos(50);
  s.EnableSlider(FALSE);
  w32sim::InjectClick(s.m_hWnd, 10, 80);
  w32sim::InjectDrag(s.m_hWnd, {10, 50}, {10, 5});
  Pump();
  EXPECT_EQ(s.GetPos(), 50);
  EXPECT_EQ(parent.Messages(), (std::vector<UINT>{WM_MYSLIDER_BUTTONDOWN, WM_MYSLIDER_BUTTONUP,
                                                  WM_MYSLIDER_BUTTONDOWN, WM_MYSLIDER_BUTTONUP}));
  EXPECT_EQ(::GetCapture(), nullptr);
}

TEST_F(MySliderTest, ASliderWithoutSkinPaintsNothingAndEndsClean) {
  {
    CMySlider bare;
    ASSERT_TRUE(bare.Create(nullptr, "", WS_CHILD | WS_VISIBLE, CRect(0, 0, 30, 30), &parent, 1));
    bare.Invalidate();
    Pump();  // the paint is validated: no endless WM_PAINT
    EXPECT_FALSE(::GetUpdateRect(bare.m_hWnd, nullptr, FALSE));
  }
  {
    CMySlider skinned;
    ASSERT_TRUE(skinned.Create(nullptr, "", WS_CHILD | WS_VISIBLE, CRect(0, 0, 30, 30), &parent, 2));
    std::unique_ptr<Gdiplus::Bitmap> knob(SolidImage(30, 30, kTrack));
    skinned.SetSliderStyle(CMySlider::kRotary);
    skinned.SetSkin(knob.get(), nullptr, knob.get(), &background.dc, CRect(0, 0, 30, 30));
    skinned.SetSkin(knob.get(), nullptr, knob.get(), &background.dc, CRect(0, 0, 30, 30));
  }  // the background copies go with it (checked by the fixture's GDI count)
}

}  // namespace
