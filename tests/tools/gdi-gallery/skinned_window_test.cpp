// The gallery's skinned window in this process, through injected input: its
// body drags it and its panel follows, the skin's class cursor shows over it,
// and its minimise and restore hide and show the panel.
#include <afxwin.h>
#include <gtest/gtest.h>

#include "tests/support/user_fixture.h"
#include "tools/gdi-gallery/skinned_window.h"

namespace {

using namespace gallery;

class SkinnedWindowTest : public ktest::UserTest {
 protected:
  void TearDown() override {
    CWnd::DeleteTempMap();
    CDC::DeleteTempMap();
    ktest::UserTest::TearDown();
  }
  static void Pump() {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
  }
  static POINT TopLeft(HWND window) {
    RECT r;
    GetWindowRect(window, &r);
    return {r.left, r.top};
  }
};

TEST_F(SkinnedWindowTest, BodyDragCursorAndPanel) {
  HWND window = CreateSkinnedWindow(100, 50);
  ASSERT_NE(window, nullptr);
  HWND panel = SkinnedPanelOf(window);
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(GetWindow(panel, GW_OWNER), window);
  EXPECT_TRUE(IsWindowVisible(panel));
  EXPECT_EQ(TopLeft(panel).x, 100 + kSkinnedWidth + kPanelGap);
  Pump();

  w32sim::InjectDrag(window, {kSkinFace.left + 5, kSkinFace.top + 5}, {kSkinFace.left + 15, kSkinFace.top + 10});
  Pump();
  EXPECT_EQ(TopLeft(window).x, 110);
  EXPECT_EQ(TopLeft(window).y, 55);
  EXPECT_EQ(TopLeft(panel).x, 110 + kSkinnedWidth + kPanelGap);
  EXPECT_EQ(TopLeft(panel).y, 55);

  SetCursor(nullptr);
  w32sim::InjectMouseMove(window, 60, 70);
  Pump();
  EXPECT_EQ(GetCursor(), LoadCursorA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(kSkinCursor)));

  ShowWindow(window, SW_MINIMIZE);
  EXPECT_FALSE(IsWindowVisible(panel));
  ShowWindow(window, SW_RESTORE);
  EXPECT_TRUE(IsWindowVisible(panel));
  EXPECT_TRUE(DestroyWindow(window));
  EXPECT_FALSE(IsWindow(panel));
  SetCursor(nullptr);
}

}  // namespace
