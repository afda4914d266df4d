// DrawIcon: an icon painted at its size: its picture (blended by its alpha
// over what the DC holds), or a flat icon's colour.
#include <windows.h>

#include "display/display.h"
#include "user32/resources.h"

// An unknown handle fails with ERROR_INVALID_CURSOR_HANDLE. Pixels are ARGB, row by row, Width
// times Height.
BOOL DrawIcon(HDC dc, int x, int y, HICON icon) {
  std::optional<w32::user::IconImage> image = w32::user::IconOf(icon);
  if (!image) {
    SetLastError(ERROR_INVALID_CURSOR_HANDLE);
    return FALSE;
  }
  if (!image->Pixels.empty()) {
    for (int row = 0; row < image->Height; ++row) {
      for (int column = 0; column < image->Width; ++column) {
        const uint32_t p = image->Pixels[static_cast<size_t>(row) * image->Width + column], a = p >> 24;
        // Transparent pixels are skipped and opaque ones are set directly. A partly transparent
        // pixel is blended over the DC's pixel, reordered from COLORREF's layout to 0xRRGGBB.
        if (a == 0) continue;
        uint32_t seen = p & 0xFFFFFF;
        if (a < 255) {
          const COLORREF under = GetPixel(dc, x + column, y + row);
          seen = w32::display::BlendOver(p, GetRValue(under) << 16 | GetGValue(under) << 8 | GetBValue(under));
        }
        SetPixel(dc, x + column, y + row, RGB((seen >> 16) & 0xFF, (seen >> 8) & 0xFF, seen & 0xFF));
      }
    }
    return TRUE;
  }
  // With no pixels, the icon's rectangle is filled with Argb's colour, alpha ignored. The result
  // is FillRect's success.
  const uint32_t argb = image->Argb;
  HBRUSH brush = CreateSolidBrush(RGB((argb >> 16) & 0xFF, (argb >> 8) & 0xFF, argb & 0xFF));
  const RECT r{x, y, x + image->Width, y + image->Height};
  const int done = FillRect(dc, &r, brush);
  DeleteObject(brush);
  return done != 0;
}
