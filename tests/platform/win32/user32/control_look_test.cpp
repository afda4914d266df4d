// The controls' plain look, read back from the window's pixels: the dialog
// face in the button-face colour, a raised button edge (light top-left,
// dark bottom-right), a static's text inside the extent its font measures,
// a check mark, and the parent's WM_CTLCOLORSTATIC brush as a static's face.
#include <resource_script.h>
#include <w32sim/screen.h>

#include "tests/support/user_fixture.h"

namespace {

constexpr WORD kLookDialog = 6100;
enum : int { kButton = 10, kLabel = 11, kCheck = 12, kRedLabel = 13 };

// Converts a COLORREF (0x00BBGGRR) to the opaque 0xAARRGGBB form the captured pixels use, so
// RGB(255, 0, 0) becomes 0xFFFF0000.
uint32_t Argb(COLORREF c) { return 0xFF000000u | (GetRValue(c) << 16) | (GetGValue(c) << 8) | GetBValue(c); }

INT_PTR CALLBACK LookProc(HWND, UINT message, WPARAM wParam, LPARAM lParam) {
  // The brush is made on the first call and is handed back on every later WM_CTLCOLORSTATIC for
  // the red label.
  static HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
  // Only the red label gets an answer; for any other message or control, FALSE leaves the default
  // colours in place.
  if (message == WM_CTLCOLORSTATIC && GetDlgCtrlID(reinterpret_cast<HWND>(lParam)) == kRedLabel) {
    SetTextColor(reinterpret_cast<HDC>(wParam), RGB(255, 255, 255));
    return reinterpret_cast<INT_PTR>(red);
  }
  return FALSE;
}

class ControlLookTest : public ktest::UserTest {
 protected:
  // Runs once before the suite's tests, so CreateDialogParamA can load the template by
  // kLookDialog.
  static void SetUpTestSuite() {
    rc::AddResourceScript(nullptr, rc::Script{{{kLookDialog, 0, 0, 200, 100, WS_POPUP | WS_VISIBLE, 0, "Look", "MS Sans Serif", 8,
                                                 {{"Button", "Apply", kButton, 10, 10, 50, 14, WS_VISIBLE},
                                                  {"Static", "Volume", kLabel, 10, 40, 80, 10, WS_VISIBLE},
                                                  {"Button", "Mute", kCheck, 10, 60, 60, 10, WS_VISIBLE | BS_AUTOCHECKBOX},
                                                  {"Static", "", kRedLabel, 100, 40, 60, 10, WS_VISIBLE}}}},
                                               {}, {}, {}, {}, {}});
  }
};

TEST_F(ControlLookTest, ControlsDrawTheirPlainLook) {
  HWND dialog = CreateDialogParamA(nullptr, MAKEINTRESOURCEA(kLookDialog), nullptr, LookProc, 0);
  ASSERT_NE(dialog, nullptr);
  CheckDlgButton(dialog, kCheck, BST_CHECKED);
  UpdateWindow(dialog);
  // Each child is painted too, so the capture holds the controls' own drawing and not just the
  // dialog's face.
  for (HWND c = GetWindow(dialog, GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT)) UpdateWindow(c);
  w32sim::WindowImage image;
  ASSERT_TRUE(w32sim::CaptureWindow(dialog, &image));
  const uint32_t face = Argb(GetSysColor(COLOR_BTNFACE));
  // The pixel two in from the bottom-right corner is away from every control, so it should show
  // the bare dialog face.
  EXPECT_EQ(image.At(image.width - 2, image.height - 2), face);

  RECT button;
  GetWindowRect(GetDlgItem(dialog, kButton), &button);
  // Converts the rectangle's two corners from screen coordinates to the dialog's coordinates,
  // which the image is read in.
  MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&button), 2);
  EXPECT_EQ(image.At(button.left + 1, button.top + 1), Argb(GetSysColor(COLOR_BTNHIGHLIGHT)));
  // The inner bottom-right pixel is neither the face nor the highlight, so it is the dark edge of
  // the raised button.
  EXPECT_NE(image.At(button.right - 1, button.bottom - 1), face);
  EXPECT_NE(image.At(button.right - 1, button.bottom - 1), Argb(GetSysColor(COLOR_BTNHIGHLIGHT)));

  // The label's text: dark pixels, all within the extent of "Volume" in the dialog's font.
  HWND label = GetDlgItem(dialog, kLabel);
  RECT at;
  GetWindowRect(label, &at);
  MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&at), 2);
  HDC dc = GetDC(label);
  SelectObject(dc, reinterpret_cast<HFONT>(SendMessageA(dialog, WM_GETFONT, 0, 0)));
  SIZE extent;
  GetTextExtentPoint32A(dc, "Volume", 6, &extent);
  ReleaseDC(label, dc);
  int dark = 0, outside = 0;
  for (int y = at.top; y < at.bottom; ++y) {
    for (int x = at.left; x < at.right; ++x) {
      const uint32_t p = image.At(x, y);
      // A pixel counts as dark when its red channel is below 0x80; black text (0xFF000000) has a
      // red channel of 0.
      if (((p >> 16) & 0xFF) < 0x80) {
        ++dark;
        // One pixel of slack is allowed past the measured width and height.
        if (x >= at.left + extent.cx + 1 || y >= at.top + extent.cy + 1) ++outside;
      }
    }
  }
  EXPECT_GT(dark, 10);
  EXPECT_EQ(outside, 0);

  RECT check;
  GetWindowRect(GetDlgItem(dialog, kCheck), &check);
  MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&check), 2);
  const int middle = (check.top + check.bottom) / 2;
  EXPECT_EQ(image.At(check.left + 6, middle), Argb(GetSysColor(COLOR_WINDOWTEXT)));

  RECT red;
  GetWindowRect(GetDlgItem(dialog, kRedLabel), &red);
  MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&red), 2);
  // The red label has empty text, so the pixel two in from its corner shows only the brush
  // LookProc returned.
  EXPECT_EQ(image.At(red.left + 2, red.top + 2), 0xFFFF0000u);
  EXPECT_TRUE(DestroyWindow(dialog));
}

}  // namespace
