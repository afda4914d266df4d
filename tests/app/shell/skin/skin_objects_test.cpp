// Skin objects measured by their rectangles, hits and the pixels they
// leave: the rectangle table (centre, size, two pixels more on the right
// and bottom), hidden and disabled objects never hit, a missing state image
// falls back to the first, captions are centred or offset and turn grey in
// the disabled state, "NULL" paths keep the old look; movable objects draw
// their disc, waves only while selected, and their label only when shown.
// Clickable shapes of the irregular container take the mouse topmost first.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/shell/common/app_settings.h"
#include "app/shell/skin/base_obj.h"
#include "app/shell/skin/irregular_container.h"
#include "app/shell/skin/move_obj.h"
#include "tests/app/shell/skin/skin_window_fixture.h"

namespace {

constexpr char kRedBmp[] = "C:\\Skin\\red.bmp";      // 40 x 20
constexpr char kGreen[] = "C:\\Skin\\green.bmp";  // 40 x 20
constexpr char kBlueBmp[] = "C:\\Skin\\blue.bmp";    // 40 x 20
constexpr char kTall[] = "C:\\Skin\\tall.bmp";    // 10 x 30
constexpr char kCaption[] = "C:\\Skin\\caption.bmp";  // 10 x 6, pure red

class SkinObjectsTest : public skintest::SkinWindowTest {
 protected:
  void SetUp() override {
    SkinWindowTest::SetUp();
    CAppSettings::GetInstance()->SetScaleFactors(1.0, 1.0);
    ASSERT_TRUE(CreateDirectoryA("C:\\Skin", nullptr));
    WriteWhole(kRedBmp, skintest::SolidBmp(40, 20, 200, 0, 0));
    WriteWhole(kGreen, skintest::SolidBmp(40, 20, 0, 200, 0));
    WriteWhole(kBlueBmp, skintest::SolidBmp(40, 20, 0, 0, 200));
    WriteWhole(kTall, skintest::SolidBmp(10, 30, 90, 60, 30));
    WriteWhole(kCaption, skintest::SolidBmp(10, 6, 255, 0, 0));
    // A white 200 x 120 canvas.
    screen_ = CreateCompatibleDC(nullptr);
    surface_ = CreateCompatibleBitmap(screen_, 200, 120);
    old_ = SelectObject(screen_, surface_);
    canvas_.Attach(screen_);
    canvas_.FillSolidRect(0, 0, 200, 120, RGB(255, 255, 255));
  }
  void TearDown() override {
    canvas_.Detach();
    SelectObject(screen_, old_);
    DeleteObject(surface_);
    DeleteDC(screen_);
    CAppSettings::GetInstance()->SetScaleFactors(1.0, 1.0);
    SkinWindowTest::TearDown();
  }
  COLORREF At(int x, int y) { return GetPixel(screen_, x, y); }
  void Clear() { canvas_.FillSolidRect(0, 0, 200, 120, RGB(255, 255, 255)); }

  HDC screen_ = nullptr;
  HBITMAP surface_ = nullptr;
  HGDIOBJ old_ = nullptr;
  CDC canvas_;
};

TEST_F(SkinObjectsTest, RectanglesFollowCentreAndSize) {
  const struct {
    double scale;
    int x, y;
    CRect expected;
  } cases[] = {
      {1.0, 100, 50, CRect(80, 40, 122, 62)},
      {1.0, 5, 3, CRect(-15, -7, 27, 15)},
      {1.5, 100, 50, CRect(70, 35, 132, 67)},  // 60 x 30
  };
  for (const auto& c : cases) {
    CAppSettings::GetInstance()->SetScaleFactors(c.scale, c.scale);
    CBaseObj obj("knob");
    ASSERT_TRUE(obj.SetSkin(kRedBmp, "", "", "", "", 0, 0));
    ASSERT_TRUE(obj.Create(7, c.x, c.y));
    EXPECT_EQ(obj.GetRect(), c.expected) << c.scale << " at " << c.x << "," << c.y;
  }
  // Odd sizes: the halves truncate toward zero.
  CBaseObj odd("odd");
  odd.Create(1, 10, 10);
  odd.SetSize(41, 21);
  EXPECT_EQ(odd.GetRect(), CRect(-10, 0, 33, 23));
  odd.MoveTo(-3, -3);
  EXPECT_EQ(odd.GetRect(), CRect(-23, -13, 20, 10));
  // Loaded before being placed: centred on its own half size.
  CAppSettings::GetInstance()->SetScaleFactors(1.0, 1.0);
  CBaseObj unplaced("unplaced");
  ASSERT_TRUE(unplaced.SetSkin(kRedBmp, "", "", "", "", 0, 0));
  EXPECT_EQ(unplaced.GetPosition(), CPoint(20, 10));
  EXPECT_EQ(unplaced.GetRect(), CRect(0, 0, 42, 22));
}

TEST_F(SkinObjectsTest, HiddenAndDisabledObjectsNeverHit) {
  CBaseObj obj("knob");
  ASSERT_TRUE(obj.SetSkin(kRedBmp, "", "", "", "", 0, 0));
  obj.Create(1, 100, 50);  // (80, 40, 122, 62)
  const struct {
    int x, y;
    bool hits;
  } points[] = {{80, 40, true}, {121, 61, true}, {122, 50, false}, {100, 62, false}, {79, 50, false}};
  for (const auto& p : points) EXPECT_EQ(obj.HitTest(p.x, p.y) != FALSE, p.hits) << p.x << "," << p.y;
  for (int state : {0, 1, 3}) {
    obj.SetState(state);
    EXPECT_TRUE(obj.HitTest(100, 50)) << state;
  }
  obj.SetState(2);
  EXPECT_FALSE(obj.HitTest(100, 50));
  obj.SetState(0);
  obj.SetVisible(FALSE);
  EXPECT_FALSE(obj.HitTest(100, 50));
}

TEST_F(SkinObjectsTest, NullPathsAndFailedLoads) {
  for (const char* path : {"", "NULL", "null", "Null"}) EXPECT_TRUE(CBaseObj::IsNullPath(path)) << path;
  for (const char* path : {"NULL ", "a.png", "NULLX"}) EXPECT_FALSE(CBaseObj::IsNullPath(path)) << path;

  CBaseObj obj("knob");
  ASSERT_TRUE(obj.SetSkin(kRedBmp, "", "", "", "", 0, 0));
  obj.Create(1, 100, 50);
  // "null" as the first path: refused, the red look stays.
  EXPECT_FALSE(obj.SetSkin("null", kGreen, kGreen, kGreen, "", 0, 0));
  obj.Draw(&canvas_);
  EXPECT_EQ(At(100, 50), RGB(200, 0, 0));
  // A first image that cannot be read: accepted, draws nothing, size 0.
  EXPECT_TRUE(obj.SetSkin("C:\\Skin\\missing.png", "", "", "", "", 0, 0));
  EXPECT_EQ(obj.GetRect(), CRect(100, 50, 102, 52));
  Clear();
  obj.Draw(&canvas_);
  EXPECT_EQ(At(100, 50), RGB(255, 255, 255));
  obj.Draw(nullptr);  // harmless
}

TEST_F(SkinObjectsTest, EachStateDrawsItsImageOrTheFirst) {
  CBaseObj obj("knob");
  ASSERT_TRUE(obj.SetSkin(kRedBmp, "NULL", kGreen, kBlueBmp, "", 0, 0));
  obj.Create(1, 100, 50);
  const COLORREF expected[] = {RGB(200, 0, 0), RGB(200, 0, 0), RGB(0, 200, 0), RGB(0, 0, 200)};
  for (int state = 0; state < 4; ++state) {
    Clear();
    obj.SetState(state);
    obj.Draw(&canvas_);
    // Stretched over the whole rectangle.
    EXPECT_EQ(At(100, 50), expected[state]) << state;
    EXPECT_EQ(At(82, 42), expected[state]) << state;
    EXPECT_EQ(At(119, 59), expected[state]) << state;
    EXPECT_EQ(At(60, 50), RGB(255, 255, 255)) << state;
  }
  // Hidden: nothing.
  Clear();
  obj.SetVisible(FALSE);
  obj.Draw(&canvas_);
  EXPECT_EQ(At(100, 50), RGB(255, 255, 255));
}

TEST_F(SkinObjectsTest, CaptionsAreCentredOrOffsetAndGreyWhenDisabled) {
  // The rectangle (80, 40, 122, 62); the caption 10 x 6.
  const struct {
    int offsetX, offsetY;
    CRect caption;
  } cases[] = {{-1, -1, CRect(96, 48, 106, 54)}, {3, 2, CRect(83, 42, 93, 48)}, {-1, 0, CRect(96, 40, 106, 46)}};
  for (const auto& c : cases) {
    CBaseObj obj("knob");
    ASSERT_TRUE(obj.SetSkin(kBlueBmp, "", "", "", kCaption, c.offsetX, c.offsetY));
    obj.Create(1, 100, 50);
    Clear();
    obj.Draw(&canvas_);
    const CRect& r = c.caption;
    for (const CPoint p : {r.TopLeft(), CPoint(r.right - 1, r.bottom - 1), r.CenterPoint()}) {
      EXPECT_EQ(At(p.x, p.y), RGB(255, 0, 0)) << c.offsetX << "," << c.offsetY << " at " << p.x << "," << p.y;
    }
    for (const CPoint p : {CPoint(r.left - 1, r.top + 2), CPoint(r.right, r.top + 2), CPoint(r.left + 2, r.bottom)}) {
      EXPECT_EQ(At(p.x, p.y), RGB(0, 0, 200)) << c.offsetX << "," << c.offsetY << " at " << p.x << "," << p.y;
    }
  }
  // Disabled: the caption's luminance, 0.299 x 255 = 76.
  CBaseObj obj("knob");
  ASSERT_TRUE(obj.SetSkin(kBlueBmp, "", "", "", kCaption, -1, -1));
  obj.Create(1, 100, 50);
  obj.SetState(2);
  Clear();
  obj.Draw(&canvas_);
  const COLORREF grey = At(100, 50);
  EXPECT_NEAR(GetRValue(grey), 76, 1);
  EXPECT_EQ(GetRValue(grey), GetGValue(grey));
  EXPECT_EQ(GetGValue(grey), GetBValue(grey));
}

TEST_F(SkinObjectsTest, MovableObjectsDrawDiscWavesAndLabel) {
  // 10 x 30 at (100, 60): waves of diameter 30 around (97 - 3i, 60) and
  // (103 + 3i, 60), so their outer points lie at x 82 - 3i and 118 + 3i.
  auto drawn = [&](bool selected, int markers, bool label, const char* name) {
    CMoveObj obj;
    EXPECT_TRUE(obj.IsVisible());
    obj.SetSkin(kTall, "", "", "", "", 0, 0);
    obj.MoveTo(100, 60);
    obj.SetSelected(selected);
    obj.SetMarker(markers);
    obj.SetShowLabel(label);
    obj.SetLabel(name);
    Clear();
    obj.Draw(&canvas_);
  };
  auto waveAt = [&](int x) { return At(x, 60) != RGB(255, 255, 255); };

  drawn(true, 3, false, "");
  EXPECT_EQ(At(100, 60), RGB(0xC8, 0xC8, 0x00));
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(waveAt(82 - 3 * i)) << i;
    EXPECT_TRUE(waveAt(118 + 3 * i)) << i;
  }
  EXPECT_FALSE(waveAt(82 - 3 * 3 - 1));
  EXPECT_FALSE(waveAt(118 + 3 * 3 + 1));

  drawn(false, 3, false, "");  // not selected: no waves, a grey disc
  EXPECT_EQ(At(100, 60), RGB(0xA0, 0xA0, 0xA0));
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(waveAt(82 - 3 * i)) << i;
    EXPECT_FALSE(waveAt(118 + 3 * i)) << i;
  }

  // The label above the object (its box starts 10 above the rectangle at y 45).
  auto inkAbove = [&]() {
    int ink = 0;
    for (int y = 35; y < 45; ++y) {
      for (int x = 70; x < 130; ++x) ink += At(x, y) != RGB(255, 255, 255);
    }
    return ink;
  };
  drawn(false, 0, true, "Helicopter");
  EXPECT_EQ(At(100, 60), RGB(0, 0, 0));
  EXPECT_GT(inkAbove(), 0);
  drawn(false, 0, true, "");
  EXPECT_EQ(inkAbove(), 0);
  drawn(false, 0, false, "Helicopter");
  EXPECT_EQ(inkAbove(), 0);
}

// A rectangle shape that records what reached it.
class CRecordingShape : public CRegionObj {
 public:
  CRecordingShape(std::vector<std::string>* log, const char* name, CRect r) : m_log(log), m_name(name) {
    m_rgn.CreateRectRgnIndirect(&r);
  }
  void Paint(CDC*, Gdiplus::Graphics*) override { m_log->push_back(m_name + " paint"); }
  void OnMouseDown(UINT, int, int) override { m_log->push_back(m_name + " down"); }
  void OnMouseMove(UINT, int, int) override { m_log->push_back(m_name + " move"); }
  void OnMouseUp(UINT, int, int) override { m_log->push_back(m_name + " up"); }
  void ClearHover() override { m_log->push_back(m_name + " clear"); }

 private:
  std::vector<std::string>* m_log;
  std::string m_name;
};

TEST_F(SkinObjectsTest, TheIrregularContainerDispatchesTopmostFirst) {
  CIrregularContainer empty;  // as the application has it: nothing happens
  EXPECT_FALSE(empty.OnMouseDown(0, 5, 5));
  EXPECT_FALSE(empty.HitTest(5, 5));
  empty.PaintObjects(&canvas_, nullptr);
  empty.ClearHover();

  std::vector<std::string> log;
  CIrregularContainer shapes;
  shapes.Add(new CRecordingShape(&log, "under", CRect(0, 0, 50, 50)));
  shapes.Add(new CRecordingShape(&log, "over", CRect(25, 25, 75, 75)));
  shapes.PaintObjects(&canvas_, nullptr);
  EXPECT_TRUE(shapes.OnMouseDown(MK_LBUTTON, 30, 30));
  EXPECT_TRUE(shapes.OnMouseMove(0, 10, 10));
  EXPECT_TRUE(shapes.OnMouseUp(0, 70, 70));
  EXPECT_FALSE(shapes.OnMouseUp(0, 90, 90));
  shapes.ClearHover();
  EXPECT_EQ(log, (std::vector<std::string>{"under paint", "over paint", "over down", "under move", "over up",
                                           "under clear", "over clear"}));
  shapes.RemoveAll();
  EXPECT_EQ(shapes.GetCount(), 0);
}

}  // namespace
