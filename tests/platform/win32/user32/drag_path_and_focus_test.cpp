// A drag along any path reaches the window that took the capture on the
// press, even outside it; a popup that hands the focus straight back when it
// gets it (a value tip shown beside a slider) leaves the focus where it was.
#include <tuple>

#include "tests/support/user_fixture.h"

namespace {

using ktest::UserTest;

class DragPathAndFocusTest : public UserTest {
 protected:
  static void Pump() {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
  }
};

TEST_F(DragPathAndFocusTest, TheDragPathGoesToTheCaptureWindowInItsOrder) {
  struct Seen {
    UINT message;
    WPARAM keys;
    int x, y;
  };
  std::vector<Seen> seen;
  HWND top = MakeWindow("top", WS_POPUP | WS_VISIBLE);
  SetWindowPos(top, nullptr, 100, 100, 300, 300, SWP_NOZORDER);
  HWND knob = MakeWindow("knob", WS_CHILD | WS_VISIBLE, top,
                         [&](HWND w, UINT m, WPARAM wp, LPARAM lp) -> std::optional<LRESULT> {
                           if (m == WM_LBUTTONDOWN) SetCapture(w);
                           if (m == WM_LBUTTONUP) ReleaseCapture();
                           if (m == WM_LBUTTONDOWN || m == WM_MOUSEMOVE || m == WM_LBUTTONUP) {
                             seen.push_back({m, wp, static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp))});
                           }
                           return std::nullopt;
                         });
  SetWindowPos(knob, nullptr, 10, 10, 50, 50, SWP_NOZORDER);
  Pump();
  // Round the knob and out of it (beyond its right and below its bottom).
  ASSERT_TRUE(w32sim::InjectDragPath(knob, {{25, 25}, {40, 10}, {120, 30}, {5, 90}, {30, 30}}));
  Pump();
  const std::vector<std::tuple<UINT, WPARAM, int, int>> expected = {{WM_LBUTTONDOWN, MK_LBUTTON, 25, 25},
                                                                    {WM_MOUSEMOVE, MK_LBUTTON, 40, 10},
                                                                    {WM_MOUSEMOVE, MK_LBUTTON, 120, 30},
                                                                    {WM_MOUSEMOVE, MK_LBUTTON, 5, 90},
                                                                    {WM_MOUSEMOVE, MK_LBUTTON, 30, 30},
                                                                    {WM_LBUTTONUP, 0, 30, 30}};
  ASSERT_EQ(seen.size(), expected.size());
  for (size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(std::make_tuple(seen[i].message, seen[i].keys, seen[i].x, seen[i].y), expected[i]) << i;
  }
  EXPECT_EQ(GetCapture(), nullptr);
  EXPECT_FALSE(w32sim::InjectDragPath(knob, {}));
  EXPECT_TRUE(DestroyWindow(top));
}

TEST_F(DragPathAndFocusTest, APopupThatHandsTheFocusBackLeavesItWhereItWas) {
  int tipFocused = 0;
  HWND main = MakeWindow("main", WS_OVERLAPPEDWINDOW | WS_VISIBLE);
  HWND edit = MakeWindow("edit", WS_CHILD | WS_VISIBLE, main, {}, 7);
  HWND tip = MakeWindow("tip", WS_POPUP, main, [&](HWND, UINT m, WPARAM wp, LPARAM) -> std::optional<LRESULT> {
    if (m == WM_SETFOCUS) {
      ++tipFocused;
      if (wp != 0) SetFocus(reinterpret_cast<HWND>(wp));
      return 0;
    }
    return std::nullopt;
  });
  Pump();
  SetFocus(edit);
  ASSERT_EQ(GetFocus(), edit);

  ShowWindow(tip, SW_SHOW);  // activates the tip, whose focus goes straight back
  Pump();
  EXPECT_TRUE(IsWindowVisible(tip));
  EXPECT_EQ(GetFocus(), edit);
  EXPECT_EQ(GetActiveWindow(), main);
  SetFocus(tip);  // and asked for directly
  Pump();
  EXPECT_EQ(GetFocus(), edit);
  EXPECT_GE(tipFocused, 1);
  EXPECT_TRUE(DestroyWindow(main));
}

}  // namespace
