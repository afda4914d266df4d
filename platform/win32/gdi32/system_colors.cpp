// System colours (the classic light-grey scheme, a table of its own) with a
// stock brush for each, the system metrics the callers ask for, and
// GetDeviceCaps: a 32-bit screen at 96 dots per inch unless a test says other.
#include <w32sim/screen.h>

#include <atomic>
#include <mutex>

#include "w32internal/gdi32/device_context.h"

namespace {

constexpr COLORREF kSystemColors[] = {
    RGB(212, 208, 200),  // COLOR_SCROLLBAR
    RGB(58, 110, 165),   // COLOR_BACKGROUND
    RGB(10, 36, 106),    // COLOR_ACTIVECAPTION
    RGB(128, 128, 128),  // COLOR_INACTIVECAPTION
    RGB(212, 208, 200),  // COLOR_MENU
    RGB(255, 255, 255),  // COLOR_WINDOW
    RGB(0, 0, 0),        // COLOR_WINDOWFRAME
    RGB(0, 0, 0),        // COLOR_MENUTEXT
    RGB(0, 0, 0),        // COLOR_WINDOWTEXT
    RGB(255, 255, 255),  // COLOR_CAPTIONTEXT
    RGB(212, 208, 200),  // COLOR_ACTIVEBORDER
    RGB(212, 208, 200),  // COLOR_INACTIVEBORDER
    RGB(128, 128, 128),  // COLOR_APPWORKSPACE
    RGB(10, 36, 106),    // COLOR_HIGHLIGHT
    RGB(255, 255, 255),  // COLOR_HIGHLIGHTTEXT
    RGB(212, 208, 200),  // COLOR_BTNFACE
    RGB(128, 128, 128),  // COLOR_BTNSHADOW
    RGB(128, 128, 128),  // COLOR_GRAYTEXT
    RGB(0, 0, 0),        // COLOR_BTNTEXT
    RGB(212, 208, 200),  // COLOR_INACTIVECAPTIONTEXT
    RGB(255, 255, 255),  // COLOR_BTNHIGHLIGHT
    RGB(64, 64, 64),     // COLOR_3DDKSHADOW
    RGB(212, 208, 200),  // COLOR_3DLIGHT
    RGB(0, 0, 0),        // COLOR_INFOTEXT
    RGB(255, 255, 225),  // COLOR_INFOBK
    RGB(181, 181, 181),  // 25, unused
    RGB(0, 0, 128),      // COLOR_HOTLIGHT
};
constexpr int kColorCount = sizeof(kSystemColors) / sizeof(kSystemColors[0]);

std::atomic<int> g_dpi{96};
std::atomic<int> g_screenWidth{1920}, g_screenHeight{1080};

}  // namespace

void w32sim::SetScreenDpi(int dotsPerInch) { g_dpi = dotsPerInch > 0 ? dotsPerInch : 96; }

void w32sim::SetScreenSize(int width, int height) {
  const bool valid = width > 0 && height > 0;
  g_screenWidth = valid ? width : 1920;
  g_screenHeight = valid ? height : 1080;
}

DWORD GetSysColor(int index) { return index >= 0 && index < kColorCount ? kSystemColors[index] : 0; }

HBRUSH GetSysColorBrush(int index) {
  if (index < 0 || index >= kColorCount) return nullptr;
  static HBRUSH brushes[kColorCount];
  static std::once_flag once;
  std::call_once(once, [] {
    for (int i = 0; i < kColorCount; ++i) {
      brushes[i] = CreateSolidBrush(kSystemColors[i]);
      w32::gdi::Lookup(brushes[i])->stock = true;  // DeleteObject leaves them
    }
  });
  return brushes[index];
}

int GetSystemMetrics(int index) {
  switch (index) {
    case SM_CXSCREEN: return g_screenWidth;
    case SM_CYSCREEN: return g_screenHeight;
    case SM_CXVSCROLL:
    case SM_CYHSCROLL:
    case SM_CYVTHUMB:
    case SM_CXHTHUMB: return 17;
    case SM_CYCAPTION: return 22;
    case SM_CXBORDER:
    case SM_CYBORDER: return 1;
    case SM_CXDLGFRAME:
    case SM_CYDLGFRAME: return 3;
    case SM_CXICON:
    case SM_CYICON:
    case SM_CXCURSOR:
    case SM_CYCURSOR: return 32;
    case SM_CYMENU: return 20;
    case SM_CXEDGE:
    case SM_CYEDGE: return 2;
    case SM_CXSMICON:
    case SM_CYSMICON: return 16;
    default: return 0;
  }
}

int GetDeviceCaps(HDC dc, int index) {
  if (dc != nullptr && w32::gdi::LookupDc(dc) == nullptr) return 0;
  const int dpi = g_dpi;
  switch (index) {
    case LOGPIXELSX:
    case LOGPIXELSY: return dpi;
    case HORZRES: return GetSystemMetrics(SM_CXSCREEN);
    case VERTRES: return GetSystemMetrics(SM_CYSCREEN);
    case HORZSIZE: return GetSystemMetrics(SM_CXSCREEN) * 254 / (dpi * 10);
    case VERTSIZE: return GetSystemMetrics(SM_CYSCREEN) * 254 / (dpi * 10);
    case BITSPIXEL: return 32;
    case PLANES: return 1;
    case NUMCOLORS: return -1;
    case RASTERCAPS: return RC_BITBLT | RC_STRETCHBLT;
    default: return 0;
  }
}
