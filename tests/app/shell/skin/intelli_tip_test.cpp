// The value tip: created hidden from its template, sized to its text in
// 15-pixel Arial plus a margin and hung from its anchor by its top right
// corner; painted pale yellow with a black frame; never keeps the focus.
#include "app/shell/skin/intelli_tip.h"

#include <gtest/gtest.h>
#include <w32sim/screen.h>

#include "tests/app/shell/skin/parent_window_fixture.h"

namespace {

using skintest::ParentWindowTest;

// The text's extent in the tip's font, measured apart from the tip.
SIZE ArialExtent(const char* text) {
  HDC dc = CreateCompatibleDC(nullptr);
  HFONT font = CreateFontA(15, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                           CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH, "Arial");
  HGDIOBJ old = SelectObject(dc, font);
  SIZE size{};
  GetTextExtentPoint32A(dc, text, static_cast<int>(strlen(text)), &size);
  SelectObject(dc, old);
  DeleteObject(font);
  DeleteDC(dc);
  return size;
}

class IntelliTipTest : public ParentWindowTest {
 protected:
  void SetUp() override {
    ParentWindowTest::SetUp();
    ASSERT_TRUE(owner.Create(nullptr, "owner", WS_CHILD | WS_VISIBLE, CRect(20, 30, 120, 60), &parent, 77));
  }
  CWnd owner;  // the slider the tip belongs to, at (20, 30) in the parent
};

TEST_F(IntelliTipTest, SizedToItsTextAndHungFromTheAnchor) {
  CIntelliTip tip;
  ASSERT_TRUE(tip.Create(&owner));
  EXPECT_FALSE(tip.IsWindowVisible()) << "hidden until shown";
  const struct {
    const char* text;
    BOOL fixed;
    const char* measured;  // what the width follows
  } cases[] = {{"25", FALSE, "25"}, {"100", FALSE, "100"}, {"7", TRUE, "100"}, {"-3", FALSE, "-3"}};
  for (const auto& c : cases) {
    tip.SetFixedWidth(c.fixed);
    tip.SetTipText(c.text);
    tip.ShowAt(CPoint(42, -10));
    const SIZE extent = ArialExtent(c.measured);
    ASSERT_GT(extent.cx, 0);
    CRect placed;
    tip.GetWindowRect(&placed);
    const int anchorX = kParentX + 20 + 42, anchorY = kParentY + 30 - 10;
    EXPECT_EQ(placed, CRect(anchorX - extent.cx - 3, anchorY, anchorX, anchorY + extent.cy + 2)) << c.text;
  }
  EXPECT_EQ(tip.GetAnchor(), CPoint(kParentX + 62, kParentY + 20));
}

TEST_F(IntelliTipTest, PaintsPaleYellowWithABlackFrameAndTheText) {
  CIntelliTip tip;
  ASSERT_TRUE(tip.Create(&owner));
  tip.SetTipText("88");
  tip.ShowAt(CPoint(60, 0));
  tip.ShowTip();
  Pump();
  w32sim::WindowImage image;
  ASSERT_TRUE(w32sim::CaptureWindow(tip.m_hWnd, &image));
  const SIZE extent = ArialExtent("88");
  ASSERT_EQ(image.width, extent.cx + 3);
  ASSERT_EQ(image.height, extent.cy + 2);
  const uint32_t paleYellow = 0xFFFFFFC8, black = 0xFF000000;
  for (int x = 0; x < image.width; ++x) {
    EXPECT_EQ(image.At(x, 0), black) << x;
    EXPECT_EQ(image.At(x, image.height - 1), black) << x;
  }
  for (int y = 0; y < image.height; ++y) {
    EXPECT_EQ(image.At(0, y), black) << y;
    EXPECT_EQ(image.At(image.width - 1, y), black) << y;
  }
  EXPECT_EQ(image.At(1, 1), paleYellow);
  // The text lies inside the frame, starting 2 pixels in.
  int inked = 0, inkedBeforeText = 0;
  for (int y = 1; y < image.height - 1; ++y) {
    for (int x = 1; x < image.width - 1; ++x) {
      if ((image.At(x, y) & 0xFF) < 0x80) {
        ++inked;
        if (x < 2) ++inkedBeforeText;
      }
    }
  }
  EXPECT_GT(inked, 10);
  EXPECT_EQ(inkedBeforeText, 0);
  tip.HideTip();
  EXPECT_FALSE(tip.IsWindowVisible());
}

TEST_F(IntelliTipTest, ShowingTheTipLeavesTheFocusWhereItWas) {
  CIntelliTip tip;
  ASSERT_TRUE(tip.Create(&owner));
  owner.SetFocus();
  ASSERT_EQ(::GetFocus(), owner.m_hWnd);
  tip.SetTipText("50");
  tip.ShowAt(CPoint(0, 0));
  tip.ShowTip();
  Pump();
  EXPECT_TRUE(tip.IsWindowVisible());
  EXPECT_EQ(::GetFocus(), owner.m_hWnd);
  tip.SetFocus();
  EXPECT_EQ(::GetFocus(), owner.m_hWnd) << "handed straight back";
}

TEST_F(IntelliTipTest, GoesWithItsTopLevelWindowOrItsObject) {
  {
    CIntelliTip tip;
    ASSERT_TRUE(tip.Create(&owner));
    EXPECT_EQ(::GetWindow(tip.m_hWnd, GW_OWNER), parent.m_hWnd) << "a child's popup is owned by its top level";
  }  // the object takes its window with it
  CIntelliTip tip;
  ASSERT_TRUE(tip.Create(&owner));
  parent.DestroyWindow();
  EXPECT_EQ(tip.m_hWnd, nullptr);
}

}  // namespace
