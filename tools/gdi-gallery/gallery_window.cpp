// The gallery window's procedure: painting through a bottom-up DIB section
// (as the application's skins do) and blitting it, hit testing the title bar
// as a caption, closing from the close box or Esc.
#include "tools/gdi-gallery/gallery_window.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "tools/gdi-gallery/exhibits.h"

namespace gallery {
namespace {

// The class is registered by CreateGalleryWindow and named again in its CreateWindowExA call.
constexpr const char* kClass = "KestrelGdiGallery";

// The close box is 16 x 16, from (394, 6) to (410, 22). Its cross runs between points inset 3
// pixels from its corners. The font and the pen are each selected back out before they are
// deleted.
void DrawTitle(HDC dc) {
  HBRUSH bar = CreateSolidBrush(kTitleColor);
  FillRect(dc, &kTitleBar, bar);
  DeleteObject(bar);
  HFONT font = PointFont("Tahoma", 10, true);
  HGDIOBJ old = SelectObject(dc, font);
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, kTitleText);
  RECT text = kTitleBar;
  DrawTextA(dc, kTitle, -1, &text, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
  SelectObject(dc, old);
  DeleteObject(font);
  HPEN pen = CreatePen(PS_SOLID, 2, kTitleText);
  HGDIOBJ oldPen = SelectObject(dc, pen);
  MoveToEx(dc, kCloseBox.left + 3, kCloseBox.top + 3, nullptr);
  LineTo(dc, kCloseBox.right - 3, kCloseBox.bottom - 3);
  MoveToEx(dc, kCloseBox.right - 3, kCloseBox.top + 3, nullptr);
  LineTo(dc, kCloseBox.left + 3, kCloseBox.bottom - 3);
  SelectObject(dc, oldPen);
  DeleteObject(pen);
}

// Each cell is 210 pixels wide (kWidth / 2) and 88 tall, with a 14-pixel caption. For example, i =
// 3 gives left 210 and top 28 + 88 = 116. For the last entry, i = 4, the cell's bottom is 28 + 176
// + 86 = 290, inside the 300-pixel window. The clip is 1 pixel inside the frame, so an exhibit
// cannot draw over the frame or a neighbouring cell. SaveDC and RestoreDC undo the clip and
// whatever DC state the exhibit changed.
void DrawExhibits(HDC dc) {
  HFONT caption = PointFont("Tahoma", 7);
  HGDIOBJ old = SelectObject(dc, caption);
  SetBkMode(dc, TRANSPARENT);
  constexpr int kCellWidth = kWidth / 2, kCellHeight = 88, kCaption = 14;
  for (int i = 0; i < kExhibitCount; ++i) {
    const int left = (i % 2) * kCellWidth, top = kTitleBar.bottom + (i / 2) * kCellHeight;
    RECT label{left + 6, top + 2, left + kCellWidth - 6, top + kCaption};
    SetTextColor(dc, RGB(90, 90, 90));
    DrawTextA(dc, kExhibits[i].caption, -1, &label, DT_LEFT | DT_SINGLELINE | DT_VCENTER);
    const RECT cell{left + 4, top + kCaption, left + kCellWidth - 4, top + kCellHeight - 2};
    HBRUSH frame = CreateSolidBrush(RGB(200, 200, 200));
    FrameRect(dc, &cell, frame);
    DeleteObject(frame);
    const int saved = SaveDC(dc);
    IntersectClipRect(dc, cell.left + 1, cell.top + 1, cell.right - 1, cell.bottom - 1);
    kExhibits[i].draw(dc, cell);
    RestoreDC(dc, saved);
  }
  SelectObject(dc, old);
  DeleteObject(caption);
}

// The whole window is drawn off screen into a DIB section, whatever ps.rcPaint holds, and copied
// with one BitBlt. The window never shows a half-drawn frame. The bitmap is selected out before
// the DC and the bitmap are freed.
void Paint(HWND window) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(window, &ps);
  BITMAPINFO info{};
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), kWidth, kHeight, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  HBITMAP back = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HDC memory = CreateCompatibleDC(dc);
  HGDIOBJ old = SelectObject(memory, back);
  const RECT all{0, 0, kWidth, kHeight};
  HBRUSH background = CreateSolidBrush(RGB(246, 244, 240));
  FillRect(memory, &all, background);
  DeleteObject(background);
  DrawTitle(memory);
  DrawExhibits(memory);
  BitBlt(dc, 0, 0, kWidth, kHeight, memory, 0, 0, SRCCOPY);
  SelectObject(memory, old);
  DeleteDC(memory);
  DeleteObject(back);
  EndPaint(window, &ps);
}

// WM_DESTROY posts the quit message, which ends main's GetMessage loop. Destroying this window
// ends the program.
LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_PAINT:
      Paint(window);
      return 0;
    case WM_ERASEBKGND:
      return 1;  // the paint covers everything
    // The default answer is asked for first, so only client hits become HTCAPTION. lParam is in
    // screen coordinates, and the short casts keep negative ones on monitors left of or above the
    // primary. Clicks in the close box stay client hits so that WM_LBUTTONUP sees them.
    case WM_NCHITTEST: {
      const LRESULT hit = DefWindowProcA(window, message, wParam, lParam);
      POINT p{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
      ScreenToClient(window, &p);
      return hit == HTCLIENT && PtInRect(&kTitleBar, p) && !PtInRect(&kCloseBox, p) ? HTCAPTION : hit;
    }
    case WM_LBUTTONUP: {
      const POINT p{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
      if (PtInRect(&kCloseBox, p)) DestroyWindow(window);
      return 0;
    }
    case WM_KEYDOWN:
      if (wParam == VK_ESCAPE) DestroyWindow(window);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcA(window, message, wParam, lParam);
  }
}

}  // namespace

// fromEdge counts rows in from the nearer edge inside each corner band: y = 0 gives 14, y = 13
// gives 1, and y = 299 gives 299 - 285 = 14. dy takes the middle of the row. For y = 0: dy = 13.5,
// sqrt(196 - 182.25) = 3.71, rounded to 4, so the inset is 10. For y = 13: dy = 0.5, the root
// rounds to 14, so the inset is 0. std::max keeps the square root's argument from going negative.
HRGN MakeGalleryRegion() {
  // One run per row, as a skin's mask is turned into a region.
  std::vector<RECT> runs;
  for (int y = 0; y < kHeight; ++y) {
    int inset = 0;
    const int fromEdge = y < kCornerRadius ? kCornerRadius - y : y >= kHeight - kCornerRadius ? y - (kHeight - kCornerRadius - 1) : 0;
    if (fromEdge > 0) {
      const double dy = fromEdge - 0.5;
      inset = kCornerRadius - static_cast<int>(std::lround(std::sqrt(std::max(0.0, kCornerRadius * kCornerRadius - dy * dy))));
    }
    runs.push_back({inset, y, kWidth - inset, y + 1});
  }
  // RGNDATA is its header followed directly by the rectangles in one buffer. The header gives
  // their count, their size in bytes and a bound of the whole window.
  std::vector<unsigned char> data(sizeof(RGNDATAHEADER) + runs.size() * sizeof(RECT));
  auto* header = reinterpret_cast<RGNDATAHEADER*>(data.data());
  *header = {sizeof(RGNDATAHEADER), RDH_RECTANGLES, static_cast<DWORD>(runs.size()),
             static_cast<DWORD>(runs.size() * sizeof(RECT)), {0, 0, kWidth, kHeight}};
  std::memcpy(data.data() + sizeof(RGNDATAHEADER), runs.data(), runs.size() * sizeof(RECT));
  HRGN shape = ExtCreateRegion(nullptr, static_cast<DWORD>(data.size()), reinterpret_cast<RGNDATA*>(data.data()));
  HRGN notch = CreateRectRgnIndirect(&kNotch);
  CombineRgn(shape, shape, notch, RGN_DIFF);
  DeleteObject(notch);
  return shape;
}

// RegisterClassA's result is ignored, so a second call goes on with the class already registered.
// The class sets no cursor and no background brush; the window's own WM_ERASEBKGND returns 1. As a
// WS_POPUP, the window's client area equals kWidth x kHeight, which matches Paint's bitmap. After
// a successful SetWindowRgn the system owns the region. FALSE skips a redraw, since the window is
// not shown yet.
HWND CreateGalleryWindow(int x, int y) {
  WNDCLASSA wc{};
  wc.style = CS_DBLCLKS;
  wc.lpfnWndProc = Proc;
  wc.lpszClassName = kClass;
  RegisterClassA(&wc);  // a second window finds it registered
  HWND window = CreateWindowExA(WS_EX_APPWINDOW, kClass, kTitle, WS_POPUP, x, y, kWidth, kHeight, nullptr, nullptr,
                                nullptr, nullptr);
  if (window == nullptr) return nullptr;
  SetWindowRgn(window, MakeGalleryRegion(), FALSE);
  ShowWindow(window, SW_SHOW);
  return window;
}

}  // namespace gallery
