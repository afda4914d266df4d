// Exhibits: GDI shapes and edges, text alignment, a bitmap stretched and
// blitted, and GDI+ anti-aliased shapes, an image through a grey colour
// matrix and centred text.
#include "tools/gdi-gallery/exhibits.h"

#include <gdiplus.h>

#include <cstring>

namespace gallery {
namespace {

// Each object is selected back out before it is deleted, since a GDI object selected into a DC
// must not be deleted. The pie's box runs from left + 120 to right - 4. Its arc starts on the ray
// towards (right, top + 30) and ends on the ray towards (left + 140, top), counterclockwise in
// GDI's default arc direction.
void Shapes(HDC dc, const RECT& cell) {
  HBRUSH fill = CreateSolidBrush(RGB(230, 160, 40));
  HPEN pen = CreatePen(PS_SOLID, 2, RGB(40, 40, 40));
  HGDIOBJ oldBrush = SelectObject(dc, fill), oldPen = SelectObject(dc, pen);
  const POINT triangle[3] = {{cell.left + 8, cell.bottom - 8}, {cell.left + 38, cell.top + 8}, {cell.left + 68, cell.bottom - 8}};
  Polygon(dc, triangle, 3);
  Ellipse(dc, cell.left + 76, cell.top + 8, cell.left + 116, cell.bottom - 8);
  Pie(dc, cell.left + 120, cell.top + 8, cell.right - 4, cell.bottom - 8, cell.right, cell.top + 30, cell.left + 140,
      cell.top);
  SelectObject(dc, oldBrush);
  SelectObject(dc, oldPen);
  DeleteObject(fill);
  DeleteObject(pen);
}

// The box, inset by 6 pixels, is split at its middle with a 6-pixel gap (-3 and +3). The raised
// half gets five blue lines, 6 pixels apart. COLOR_BTNFACE + 1 in place of a brush is the Win32
// form for a system colour brush.
void Edges(HDC dc, const RECT& cell) {
  RECT r = cell;
  InflateRect(&r, -6, -6);
  FillRect(dc, &r, reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1));
  RECT raised{r.left, r.top, (r.left + r.right) / 2 - 3, r.bottom};
  DrawEdge(dc, &raised, EDGE_RAISED, BF_RECT);
  RECT sunken{(r.left + r.right) / 2 + 3, r.top, r.right, r.bottom};
  DrawEdge(dc, &sunken, EDGE_SUNKEN, BF_RECT);
  HPEN pen = CreatePen(PS_SOLID, 1, RGB(0, 0, 160));
  HGDIOBJ old = SelectObject(dc, pen);
  for (int i = 0; i < 5; ++i) {
    MoveToEx(dc, raised.left + 6, raised.top + 6 + i * 6, nullptr);
    LineTo(dc, raised.right - 6, raised.top + 6 + i * 6);
  }
  SelectObject(dc, old);
  DeleteObject(pen);
}

// All three strings use the same rectangle. DT_VCENTER and DT_BOTTOM take effect only with
// DT_SINGLELINE. The wrapped text gets a box 40 pixels narrower on each side, and DT_WORD_ELLIPSIS
// cuts off a word that does not fit and adds an ellipsis.
void Text(HDC dc, const RECT& cell) {
  HFONT font = PointFont("Tahoma", 8);
  HGDIOBJ old = SelectObject(dc, font);
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, RGB(20, 20, 20));
  RECT r = cell;
  InflateRect(&r, -4, -2);
  DrawTextA(dc, "Left", -1, &r, DT_LEFT | DT_SINGLELINE | DT_VCENTER);
  DrawTextA(dc, "Right", -1, &r, DT_RIGHT | DT_SINGLELINE | DT_BOTTOM);
  RECT wrap{r.left + 40, r.top, r.right - 40, r.bottom};
  DrawTextA(dc, "Words that wrap inside a narrow box with an ellipsis at the end", -1, &wrap,
            DT_CENTER | DT_WORDBREAK | DT_WORD_ELLIPSIS);
  SelectObject(dc, old);
  DeleteObject(font);
}

// A positive height of 4 makes a bottom-up DIB. The term (i + i / 4) % 2 flips parity on each row:
// i = 0 gives the second colour, i = 1 the first, i = 4 the first again. The gallery's cells are
// 72 pixels tall, so the stretched copy is 56 x 56 and each source pixel becomes 14 x 14.
void Bitmaps(HDC dc, const RECT& cell) {
  // A 4x4 checker in a DIB section, blitted as it is and stretched.
  BITMAPINFO info{};
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), 4, 4, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  HBITMAP checker = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  auto* pixels = static_cast<uint32_t*>(bits);
  for (int i = 0; i < 16; ++i) pixels[i] = ((i + i / 4) % 2) ? 0xFF2060C0 : 0xFFF0F0F0;
  HDC memory = CreateCompatibleDC(dc);
  HGDIOBJ old = SelectObject(memory, checker);
  BitBlt(dc, cell.left + 8, cell.top + 8, 4, 4, memory, 0, 0, SRCCOPY);
  StretchBlt(dc, cell.left + 20, cell.top + 8, cell.bottom - cell.top - 16, cell.bottom - cell.top - 16, memory, 0, 0,
             4, 4, SRCCOPY);
  SelectObject(memory, old);
  DeleteDC(memory);
  DeleteObject(checker);
}

// Gdiplus::Color takes alpha first, so the fill's alpha of 200 leaves it translucent. The arc
// starts at 200 degrees and sweeps 250 degrees. The gradient stays in range: x * 10 reaches at
// most 230, and 255 - y * 10 falls to at least 25. In the matrix, each row is an input channel (R,
// G, B), so every output channel gets 0.299R + 0.587G + 0.114B, with alpha passed through. The
// plain image is drawn first, then the grey one 30 pixels to its right.
void GdiplusShapes(HDC dc, const RECT& cell) {
  Gdiplus::Graphics g(dc);
  g.SetSmoothingMode(Gdiplus::SmoothingModeAntiAlias);
  Gdiplus::SolidBrush brush(Gdiplus::Color(200, 40, 160, 90));
  g.FillEllipse(&brush, cell.left + 8, cell.top + 8, 50, cell.bottom - cell.top - 16);
  Gdiplus::Pen pen(Gdiplus::Color(255, 200, 30, 30), 2.0f);
  g.DrawArc(&pen, cell.left + 66, cell.top + 8, 50, cell.bottom - cell.top - 16, 200.0f, 250.0f);
  Gdiplus::Bitmap image(24, 24);
  for (int y = 0; y < 24; ++y) {
    for (int x = 0; x < 24; ++x) image.SetPixel(x, y, Gdiplus::Color(255, x * 10, 255 - y * 10, 120));
  }
  Gdiplus::ColorMatrix grey = {{{0.299f, 0.299f, 0.299f, 0, 0},
                                {0.587f, 0.587f, 0.587f, 0, 0},
                                {0.114f, 0.114f, 0.114f, 0, 0},
                                {0, 0, 0, 1, 0},
                                {0, 0, 0, 0, 1}}};
  Gdiplus::ImageAttributes attributes;
  attributes.SetColorMatrix(&grey);
  g.SetInterpolationMode(Gdiplus::InterpolationModeHighQualityBicubic);
  g.DrawImage(&image, Gdiplus::Rect(cell.left + 124, cell.top + 8, 24, 24));
  g.DrawImage(&image, Gdiplus::Rect(cell.left + 154, cell.top + 8, 24, 24), 0, 0, 24, 24, Gdiplus::UnitPixel,
              &attributes);
  Gdiplus::FontFamily family(u"Arial");
  Gdiplus::Font font(&family, 8.0f, Gdiplus::FontStyleBold);
  Gdiplus::StringFormat format;
  format.SetAlignment(Gdiplus::StringAlignmentCenter);
  Gdiplus::SolidBrush ink(Gdiplus::Color(255, 30, 30, 30));
  g.DrawString(u"GDI+", -1, &font,
               Gdiplus::RectF(cell.left + 120, cell.bottom - 20, cell.right - cell.left - 120, 16), &format, &ink);
}

}  // namespace

// A negative lfHeight asks for the character height, not the cell height. At 96 DPI, 8 points is
// MulDiv(8, 96, 72) = 10.67, rounded to 11, so the height is -11. lf is zeroed and at most
// LF_FACESIZE - 1 characters are copied, so the name stays terminated. The caller owns the font
// and deletes it.
HFONT PointFont(const char* face, int points, bool bold) {
  HDC screen = GetDC(nullptr);
  LOGFONTA lf{};
  lf.lfHeight = -MulDiv(points, GetDeviceCaps(screen, LOGPIXELSY), 72);
  ReleaseDC(nullptr, screen);
  lf.lfWeight = bold ? FW_BOLD : FW_NORMAL;
  lf.lfCharSet = DEFAULT_CHARSET;
  std::strncpy(lf.lfFaceName, face, LF_FACESIZE - 1);
  return CreateFontIndirectA(&lf);
}

// The order sets the grid: DrawExhibits puts entry i in column i % 2 and row i / 2, so five
// entries fill three rows and the last sits alone on the left.
const Exhibit kExhibits[] = {
    {"GDI shapes", Shapes},
    {"Edges and lines", Edges},
    {"DrawText", Text},
    {"Bitmaps", Bitmaps},
    {"GDI+", GdiplusShapes},
};
// Taken from the array's size, so adding a row to the table updates the count.
const int kExhibitCount = sizeof(kExhibits) / sizeof(kExhibits[0]);

}  // namespace gallery
