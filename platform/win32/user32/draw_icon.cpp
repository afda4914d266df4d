// DrawIcon: an icon's flat image painted at its size.
#include <windows.h>

#include "user32/resources.h"

BOOL DrawIcon(HDC dc, int x, int y, HICON icon) {
  std::optional<w32::user::IconImage> image = w32::user::IconOf(icon);
  if (!image) {
    SetLastError(ERROR_INVALID_CURSOR_HANDLE);
    return FALSE;
  }
  const uint32_t argb = image->Argb;
  HBRUSH brush = CreateSolidBrush(RGB((argb >> 16) & 0xFF, (argb >> 8) & 0xFF, argb & 0xFF));
  const RECT r{x, y, x + image->Width, y + image->Height};
  const int done = FillRect(dc, &r, brush);
  DeleteObject(brush);
  return done != 0;
}
