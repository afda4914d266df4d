// Drawing in windows: the class brush erases, WM_PAINT's DC draws into the
// window's surface only where the update was, a child draws at its place in
// its top-level window and nowhere else, and a window's region cuts its
// drawing (transparent outside) and its hit testing.
#include <w32sim/screen.h>

#include "tests/support/user_fixture.h"

namespace {

class WindowPaintTest : public ktest::UserTest {
 protected:
  void SetUp() override {
    UserTest::SetUp();
    objects_ = w32sim::LiveGdiObjectCount();
    WNDCLASSA wc{};
    wc.lpfnWndProc = TestProc;
    wc.lpszClassName = "KestrelGreyWindow";
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    ASSERT_NE(RegisterClassA(&wc), 0);
  }
  void TearDown() override {
    UnregisterClassA("KestrelGreyWindow", nullptr);
    EXPECT_EQ(w32sim::LiveGdiObjectCount(), objects_) << "a GDI object was left";
    UserTest::TearDown();
  }
  static void Pump() {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
  }
  static COLORREF Rgb(uint32_t pixel) { return RGB((pixel >> 16) & 0xFF, (pixel >> 8) & 0xFF, pixel & 0xFF); }

 private:
  size_t objects_ = 0;
};

// Paints its whole client area in `*color` on WM_PAINT.
ktest::UserTest::Handler Painter(std::shared_ptr<COLORREF> color) {
  return [color](HWND window, UINT message, WPARAM, LPARAM) -> std::optional<LRESULT> {
    if (message != WM_PAINT) return std::nullopt;
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(window, &ps);
    RECT client;
    GetClientRect(window, &client);
    HBRUSH brush = CreateSolidBrush(*color);
    FillRect(dc, &client, brush);
    DeleteObject(brush);
    EndPaint(window, &ps);
    return 0;
  };
}

TEST_F(WindowPaintTest, PaintDrawsOnlyWhereTheUpdateWas) {
  HWND window = CreateWindowExA(0, "KestrelGreyWindow", "grey", WS_POPUP | WS_VISIBLE, 0, 0, 40, 30, nullptr, nullptr,
                                nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  UpdateWindow(window);  // erased with the class brush, nothing painted over it
  w32sim::WindowImage image;
  ASSERT_TRUE(w32sim::CaptureWindow(window, &image));
  ASSERT_EQ(image.width, 40);
  ASSERT_EQ(image.height, 30);
  EXPECT_EQ(Rgb(image.At(39, 29)), GetSysColor(COLOR_BTNFACE));
  EXPECT_EQ(image.At(0, 0) >> 24, 0xFFu);
  DestroyWindow(window);

  auto color = std::make_shared<COLORREF>(RGB(0, 0, 255));
  HWND painted = MakeWindow("painted", WS_POPUP | WS_VISIBLE, nullptr, Painter(color));
  UpdateWindow(painted);
  // The next paint fills everything in red, but only the invalid part changes.
  const RECT small{5, 6, 9, 10};
  InvalidateRect(painted, &small, FALSE);
  *color = RGB(255, 0, 0);
  Pump();
  ASSERT_TRUE(w32sim::CaptureWindow(painted, &image));
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      const bool inside = PtInRect(&small, POINT{x, y});
      ASSERT_EQ(Rgb(image.At(x, y)), inside ? RGB(255, 0, 0) : RGB(0, 0, 255)) << x << "," << y;
    }
  }
  DestroyWindow(painted);
}

TEST_F(WindowPaintTest, ChildDrawsAtItsPlaceInsideItsParent) {
  HWND parent = MakeWindow("parent", WS_POPUP | WS_VISIBLE, nullptr, Painter(std::make_shared<COLORREF>(RGB(255, 255, 255))));
  HWND child = MakeWindow("child", WS_CHILD | WS_VISIBLE, parent, Painter(std::make_shared<COLORREF>(RGB(0, 0, 200))));
  SetWindowPos(child, nullptr, 50, 40, 30, 20, SWP_NOZORDER);
  UpdateWindow(parent);
  // The child draws a rectangle larger than itself: only its own area shows it.
  HDC dc = GetDC(child);
  HBRUSH black = CreateSolidBrush(RGB(0, 0, 0));
  const RECT big{-10, -10, 100, 100};
  FillRect(dc, &big, black);
  DeleteObject(black);
  ReleaseDC(child, dc);
  w32sim::WindowImage image;
  ASSERT_TRUE(w32sim::CaptureWindow(parent, &image));
  const RECT childArea{50, 40, 80, 60};
  int wrong = 0;
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      wrong += (Rgb(image.At(x, y)) == RGB(0, 0, 0)) != (PtInRect(&childArea, POINT{x, y}) != FALSE);
    }
  }
  EXPECT_EQ(wrong, 0);
  ASSERT_TRUE(w32sim::CaptureWindow(child, &image));
  EXPECT_EQ(image.width, 30);
  EXPECT_EQ(Rgb(image.At(29, 19)), RGB(0, 0, 0));
  // A child's own region cuts its drawing too.
  SetWindowRgn(child, CreateRectRgn(0, 0, 10, 20), FALSE);
  dc = GetDC(child);
  HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
  FillRect(dc, &big, red);
  DeleteObject(red);
  ReleaseDC(child, dc);
  ASSERT_TRUE(w32sim::CaptureWindow(child, &image));
  EXPECT_EQ(Rgb(image.At(9, 10)), RGB(255, 0, 0));
  EXPECT_EQ(Rgb(image.At(10, 10)), RGB(0, 0, 0));
  Pump();
  // The parent repainted over everything: the child, under it, repaints too.
  InvalidateRect(parent, nullptr, TRUE);
  Pump();
  ASSERT_TRUE(w32sim::CaptureWindow(parent, &image));
  EXPECT_EQ(Rgb(image.At(55, 45)), RGB(0, 0, 200));
  EXPECT_EQ(Rgb(image.At(65, 45)), RGB(255, 255, 255));  // outside the child's region: the parent's
  DestroyWindow(parent);
}

TEST_F(WindowPaintTest, RegionCutsDrawingAndHitTesting) {
  HWND window = MakeWindow("shaped", WS_POPUP | WS_VISIBLE, nullptr, Painter(std::make_shared<COLORREF>(RGB(0, 128, 0))));
  // An L shape: the top band and the left column.
  HRGN shape = CreateRectRgn(0, 0, 300, 20);
  HRGN column = CreateRectRgn(0, 0, 20, 200);
  CombineRgn(shape, shape, column, RGN_OR);
  DeleteObject(column);
  ASSERT_TRUE(SetWindowRgn(window, shape, TRUE));
  EXPECT_FALSE(DeleteObject(shape));  // the window owns it now
  Pump();
  w32sim::WindowImage image;
  ASSERT_TRUE(w32sim::CaptureWindow(window, &image));
  EXPECT_EQ(Rgb(image.At(150, 10)), RGB(0, 128, 0));
  EXPECT_EQ(Rgb(image.At(10, 150)), RGB(0, 128, 0));
  EXPECT_EQ(image.At(150, 150) >> 24, 0u);  // cut away: transparent
  RECT placed;
  GetWindowRect(window, &placed);
  EXPECT_EQ(SendMessageA(window, WM_NCHITTEST, 0, MAKELPARAM(placed.left + 150, placed.top + 10)), HTCLIENT);
  EXPECT_EQ(SendMessageA(window, WM_NCHITTEST, 0, MAKELPARAM(placed.left + 150, placed.top + 150)), HTNOWHERE);
  HRGN copy = CreateRectRgn(0, 0, 0, 0);
  EXPECT_EQ(GetWindowRgn(window, copy), COMPLEXREGION);
  EXPECT_TRUE(PtInRegion(copy, 10, 150));
  // Taken away, the whole window hits again.
  SetWindowRgn(window, nullptr, FALSE);
  EXPECT_EQ(GetWindowRgn(window, copy), ERROR);
  EXPECT_EQ(SendMessageA(window, WM_NCHITTEST, 0, MAKELPARAM(placed.left + 150, placed.top + 150)), HTCLIENT);
  DeleteObject(copy);
  DestroyWindow(window);
}

// A control of a hidden page drawing through GetDC (a timer, a focus change)
// leaves nothing on the page shown in its place; nor does a hidden child. Shown
// again, it draws.
TEST_F(WindowPaintTest, HiddenChildrenDrawNowhere) {
  HWND top = MakeWindow("top", WS_POPUP | WS_VISIBLE, nullptr, Painter(std::make_shared<COLORREF>(RGB(255, 255, 255))));
  HWND page = MakeWindow("page", WS_CHILD | WS_VISIBLE, top, Painter(std::make_shared<COLORREF>(RGB(0, 0, 200))));
  HWND control = MakeWindow("control", WS_CHILD | WS_VISIBLE, page, nullptr);
  SetWindowPos(page, nullptr, 10, 10, 60, 40, SWP_NOZORDER);
  SetWindowPos(control, nullptr, 5, 5, 30, 20, SWP_NOZORDER);
  UpdateWindow(top);
  Pump();
  w32sim::WindowImage before;
  ASSERT_TRUE(w32sim::CaptureWindow(top, &before));
  auto drawThrough = [](HWND window) {
    HDC dc = GetDC(window);
    HBRUSH black = CreateSolidBrush(RGB(0, 0, 0));
    const RECT all{0, 0, 30, 20};
    FillRect(dc, &all, black);
    DeleteObject(black);
    ReleaseDC(window, dc);
  };
  struct Case {
    const char* what;
    HWND hidden;
  };
  for (const Case& c : {Case{"its page hidden", page}, Case{"itself hidden", control}}) {
    SCOPED_TRACE(c.what);
    ShowWindow(c.hidden, SW_HIDE);
    Pump();
    ASSERT_TRUE(w32sim::CaptureWindow(top, &before));
    drawThrough(control);
    w32sim::WindowImage after;
    ASSERT_TRUE(w32sim::CaptureWindow(top, &after));
    EXPECT_EQ(after.pixels, before.pixels);
    ShowWindow(c.hidden, SW_SHOW);
    Pump();
  }
  drawThrough(control);
  w32sim::WindowImage shown;
  ASSERT_TRUE(w32sim::CaptureWindow(top, &shown));
  EXPECT_EQ(Rgb(shown.At(15 + 29, 15 + 19)), RGB(0, 0, 0)) << "shown, it draws at its place";
  DestroyWindow(top);
}

}  // namespace
