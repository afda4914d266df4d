// The GDI wrappers drawing into a memory bitmap, read back pixel by pixel:
// FillSolidRect's edges, Draw3dRect's light and dark sides, a filled
// polygon, a point font's size at the screen's DPI, a combined region's hit
// test, an icon from the module's resources; objects owned by a wrapper go
// with it, handles merely wrapped stay.
#include <afxwin.h>
#include <gtest/gtest.h>
#include <resource_script.h>
#include <w32sim/screen.h>

#include "tests/support/user_fixture.h"

namespace {

constexpr WORD kAppIcon = 131;

class GdiWrappersTest : public ktest::UserTest {
 protected:
  static void SetUpTestSuite() {
    rc::AddResourceScript(nullptr, rc::Script{{}, {}, {{kAppIcon, 16, 16, 0xFF00C000, {0, 0}}}, {}, {}, {}});
  }
  void SetUp() override {
    ktest::UserTest::SetUp();
    objects_ = w32sim::LiveGdiObjectCount();
  }
  void TearDown() override {
    CDC::DeleteTempMap();
    EXPECT_EQ(w32sim::LiveGdiObjectCount(), objects_) << "a GDI object was left";
    ktest::UserTest::TearDown();
  }
  size_t objects_ = 0;
};

TEST_F(GdiWrappersTest, DrawingThroughTheWrappersLandsWhereAsked) {
  CDC screen;
  screen.Attach(::GetDC(nullptr));
  CDC memory;
  ASSERT_TRUE(memory.CreateCompatibleDC(&screen));
  CBitmap bitmap;
  ASSERT_TRUE(bitmap.CreateCompatibleBitmap(&screen, 64, 48));
  BITMAP info;
  ASSERT_EQ(bitmap.GetBitmap(&info), static_cast<int>(sizeof info));
  EXPECT_EQ(info.bmWidth, 64);
  CBitmap* old = memory.SelectObject(&bitmap);
  ASSERT_NE(old, nullptr);

  memory.FillSolidRect(0, 0, 64, 48, RGB(255, 255, 255));
  memory.FillSolidRect(CRect(10, 10, 20, 15), RGB(0, 0, 255));
  struct Probe {
    int x, y;
    COLORREF expected;
  } probes[] = {{10, 10, RGB(0, 0, 255)}, {19, 14, RGB(0, 0, 255)}, {20, 14, RGB(255, 255, 255)},
                {19, 15, RGB(255, 255, 255)}, {9, 10, RGB(255, 255, 255)}};
  for (const Probe& p : probes) EXPECT_EQ(memory.GetPixel(p.x, p.y), p.expected) << p.x << "," << p.y;

  memory.Draw3dRect(CRect(30, 5, 60, 25), RGB(255, 0, 0), RGB(0, 128, 0));
  EXPECT_EQ(memory.GetPixel(30, 5), RGB(255, 0, 0));    // top-left corner: light
  EXPECT_EQ(memory.GetPixel(58, 5), RGB(255, 0, 0));    // top edge
  EXPECT_EQ(memory.GetPixel(59, 5), RGB(0, 128, 0));    // top-right corner belongs to the right edge
  EXPECT_EQ(memory.GetPixel(30, 24), RGB(0, 128, 0));   // bottom edge
  EXPECT_EQ(memory.GetPixel(45, 15), RGB(255, 255, 255));

  CBrush green(RGB(0, 200, 0));
  CPen none(PS_NULL, 0, 0);
  CBrush* oldBrush = memory.SelectObject(&green);
  CPen* oldPen = memory.SelectObject(&none);
  const POINT triangle[] = {{5, 40}, {25, 40}, {15, 30}};
  memory.Polygon(triangle, 3);
  memory.SelectObject(oldBrush);
  memory.SelectObject(oldPen);
  EXPECT_EQ(memory.GetPixel(15, 37), RGB(0, 200, 0));
  EXPECT_EQ(memory.GetPixel(6, 31), RGB(255, 255, 255));

  ASSERT_TRUE(memory.DrawIcon(40, 30, ::LoadIconA(::GetModuleHandleA(nullptr), MAKEINTRESOURCEA(kAppIcon))));
  EXPECT_EQ(memory.GetPixel(47, 37), RGB(0, 0xC0, 0));
  EXPECT_EQ(memory.GetPixel(56, 37), RGB(255, 255, 255));

  memory.SelectObject(old);
  ::ReleaseDC(nullptr, screen.Detach());
}

TEST_F(GdiWrappersTest, FontsRegionsAndOwnership) {
  CFont font;
  ASSERT_TRUE(font.CreatePointFont(90, "Tahoma"));
  LOGFONTA logFont;
  ASSERT_EQ(font.GetLogFont(&logFont), static_cast<int>(sizeof logFont));
  EXPECT_EQ(logFont.lfHeight, -12);  // 9 points at 96 dots per inch
  w32sim::SetScreenDpi(120);
  CFont scaled;
  ASSERT_TRUE(scaled.CreatePointFont(90, "Tahoma"));
  scaled.GetLogFont(&logFont);
  EXPECT_EQ(logFont.lfHeight, -15);
  w32sim::SetScreenDpi(96);

  CRgn left, right, both;
  left.CreateRectRgn(0, 0, 10, 10);
  right.CreateRectRgn(20, 0, 30, 10);
  both.CreateRectRgn(0, 0, 0, 0);
  EXPECT_EQ(both.CombineRgn(&left, &right, RGN_OR), COMPLEXREGION);
  EXPECT_TRUE(both.PtInRegion(CPoint(25, 5)));
  EXPECT_FALSE(both.PtInRegion(CPoint(15, 5)));
  EXPECT_FALSE(both.PtInRegion(CPoint(10, 5)));  // right edges are outside

  // A wrapper owns what it made; a wrapped handle stays with its owner.
  const size_t before = w32sim::LiveGdiObjectCount();
  HBRUSH handle = ::CreateSolidBrush(RGB(1, 2, 3));
  {
    CBrush* wrapped = CBrush::FromHandle(handle);
    EXPECT_EQ(wrapped->m_hObject, handle);
    EXPECT_TRUE(wrapped->IsKindOf(RUNTIME_CLASS(CBrush)));
    CDC::DeleteTempMap();
  }
  EXPECT_EQ(w32sim::LiveGdiObjectCount(), before + 1);
  EXPECT_TRUE(::DeleteObject(handle));
  {
    CPen pen(PS_SOLID, 2, RGB(0, 0, 0));
    EXPECT_EQ(w32sim::LiveGdiObjectCount(), before + 1);
  }
  EXPECT_EQ(w32sim::LiveGdiObjectCount(), before);
}

}  // namespace
