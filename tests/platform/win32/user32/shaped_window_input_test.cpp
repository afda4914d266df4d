// A press on the screen goes to the window whose shape holds the point: a
// corner a window's region cuts away belongs to the window beneath it, and
// a child's region cuts its share of the parent's area the same way.
#include "tests/support/user_fixture.h"

namespace {

using ktest::UserTest;

class ShapedWindowInputTest : public UserTest {
 protected:
  static void Pump() {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
  }
  // A window that counts its presses.
  HWND Counting(const char* title, DWORD style, HWND parent, int* presses) {
    return MakeWindow(title, style, parent, [presses](HWND, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
      if (m == WM_LBUTTONDOWN) ++*presses;
      return std::nullopt;
    });
  }
};

TEST_F(ShapedWindowInputTest, PressesInCutCornersReachTheWindowBelow) {
  int belowPresses = 0, shapedPresses = 0;
  HWND below = Counting("below", WS_POPUP | WS_VISIBLE, nullptr, &belowPresses);
  HWND shaped = Counting("shaped", WS_POPUP | WS_VISIBLE, nullptr, &shapedPresses);  // on top, same place
  // The whole window but a 10 x 10 top-left corner.
  HRGN shape = CreateRectRgn(10, 0, 300, 200);
  HRGN rest = CreateRectRgn(0, 10, 10, 200);
  CombineRgn(shape, shape, rest, RGN_OR);
  DeleteObject(rest);
  ASSERT_TRUE(SetWindowRgn(shaped, shape, FALSE));
  RECT r;
  GetWindowRect(shaped, &r);

  const struct {
    POINT at;  // window coordinates
    HWND expected;
  } cases[] = {{{0, 0}, below}, {{9, 9}, below}, {{10, 9}, shaped}, {{9, 10}, shaped}, {{150, 100}, shaped}};
  for (const auto& c : cases) {
    EXPECT_EQ(WindowFromPoint(POINT{r.left + c.at.x, r.top + c.at.y}), c.expected) << c.at.x << "," << c.at.y;
  }
  EXPECT_EQ(w32sim::InjectScreenClick({r.left + 3, r.top + 3}), below);
  EXPECT_EQ(w32sim::InjectScreenClick({r.left + 50, r.top + 50}), shaped);
  Pump();
  EXPECT_EQ(belowPresses, 1);
  EXPECT_EQ(shapedPresses, 1);

  // An empty region hides the whole window from the mouse.
  SetWindowRgn(shaped, CreateRectRgn(0, 0, 0, 0), FALSE);
  EXPECT_EQ(WindowFromPoint(POINT{r.left + 150, r.top + 100}), below);
  DestroyWindow(shaped);
  DestroyWindow(below);
}

TEST_F(ShapedWindowInputTest, AChildsRegionCutsItsArea) {
  int parentPresses = 0, childPresses = 0;
  HWND parent = Counting("parent", WS_POPUP | WS_VISIBLE, nullptr, &parentPresses);
  HWND child = Counting("child", WS_CHILD | WS_VISIBLE, parent, &childPresses);  // (10, 20) 300 x 200 inside
  SetWindowPos(child, nullptr, 40, 30, 100, 50, SWP_NOZORDER);
  ASSERT_TRUE(SetWindowRgn(child, CreateRectRgn(0, 0, 50, 50), FALSE));  // its left half
  POINT origin{0, 0};
  ClientToScreen(parent, &origin);
  EXPECT_EQ(w32sim::InjectScreenClick({origin.x + 40 + 10, origin.y + 30 + 10}), child);
  EXPECT_EQ(w32sim::InjectScreenClick({origin.x + 40 + 60, origin.y + 30 + 10}), parent);
  Pump();
  EXPECT_EQ(childPresses, 1);
  EXPECT_EQ(parentPresses, 1);
  DestroyWindow(parent);
}

}  // namespace
