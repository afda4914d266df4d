// Bitmaps and raster drawing on memory DCs: DIB rows and stride, fills and
// frames with GDI's edge rules, pens and shapes, transfers between DCs with
// their raster operations, clipping to a region, and object lifetimes.
#include <cmath>

#include "tests/platform/win32/gdi32/gdi_test_support.h"

namespace {

using ktest::GdiTest;
using ktest::MemoryCanvas;

class RasterTest : public GdiTest {};

// Rectangles are half-open: left and top are inside, right and bottom are not.
bool In(int x, int y, RECT r) { return x >= r.left && x < r.right && y >= r.top && y < r.bottom; }

TEST_F(RasterTest, DibSectionRowsFollowTheSignOfTheHeight) {
  // A positive height asks for a bottom-up section, and a negative one for a top-down section.
  for (const LONG height : {3L, -3L}) {
    BITMAPINFO info{};
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), 5, height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    ASSERT_NE(bitmap, nullptr);
    BITMAP record{};
    ASSERT_EQ(GetObjectA(bitmap, sizeof(record), &record), static_cast<int>(sizeof(record)));
    EXPECT_EQ(record.bmWidth, 5);
    // The reported height is positive for both orders.
    EXPECT_EQ(record.bmHeight, 3);
    // Five 32-bit pixels make 20 bytes per row, which needs no padding.
    EXPECT_EQ(record.bmWidthBytes, 20);
    EXPECT_EQ(record.bmBitsPixel, 32);
    EXPECT_EQ(record.bmBits, bits);
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, bitmap);
    HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
    const RECT topRow{0, 0, 5, 1};
    FillRect(dc, &topRow, red);
    // The top row on the screen is the last row in memory for a bottom-up DIB.
    const auto* pixels = static_cast<const uint32_t*>(bits);
    // In a bottom-up section of three rows, screen row 0 is memory row 2.
    const int memoryRow = height > 0 ? 2 : 0;
    for (int row = 0; row < 3; ++row) {
      EXPECT_EQ(pixels[row * 5] & 0xFFFFFF, row == memoryRow ? 0xFF0000u : 0u) << "height " << height << " row " << row;
    }
    // Bits written by the caller are what GDI reads next.
    const_cast<uint32_t*>(pixels)[(height > 0 ? 0 : 2) * 5 + 4] = 0xFF00FF00;
    // GetPixel drops the top byte and returns pure green.
    EXPECT_EQ(GetPixel(dc, 4, 2), RGB(0, 255, 0));
    SelectObject(dc, old);
    DeleteObject(red);
    DeleteDC(dc);
    DeleteObject(bitmap);
  }
}

TEST_F(RasterTest, BadDibSectionsAreRefused) {
  // Refused cases are 24 bits, zero width, zero height, RLE compression, a core-sized header and a
  // section of 2^20 × 2^20 pixels.
  const BITMAPINFOHEADER cases[] = {
      {sizeof(BITMAPINFOHEADER), 4, 4, 1, 24, BI_RGB, 0, 0, 0, 0, 0},  // only 32 bits kept
      {sizeof(BITMAPINFOHEADER), 0, 4, 1, 32, BI_RGB, 0, 0, 0, 0, 0},
      {sizeof(BITMAPINFOHEADER), 4, 0, 1, 32, BI_RGB, 0, 0, 0, 0, 0},
      {sizeof(BITMAPINFOHEADER), 4, 4, 1, 32, BI_RLE8, 0, 0, 0, 0, 0},
      {12, 4, 4, 1, 32, BI_RGB, 0, 0, 0, 0, 0},
      {sizeof(BITMAPINFOHEADER), 1 << 20, 1 << 20, 1, 32, BI_RGB, 0, 0, 0, 0, 0},
  };
  for (const auto& header : cases) {
    BITMAPINFO info{};
    info.bmiHeader = header;
    // The bits pointer starts non-null so the test can see it cleared on failure.
    void* bits = reinterpret_cast<void*>(1);
    EXPECT_EQ(CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0), nullptr) << header.biWidth;
    EXPECT_EQ(bits, nullptr);
  }
}

TEST_F(RasterTest, FillsAndFramesLeaveOutTheRightAndBottomEdges) {
  // The rectangle covers x 3 to 10 and y 4 to 8.
  const RECT r{3, 4, 11, 9};
  struct Case {
    const char* name;
    std::function<void(HDC, HBRUSH)> draw;
    std::function<bool(int, int)> painted;
  };
  const Case cases[] = {
      {"FillRect", [&](HDC dc, HBRUSH b) { FillRect(dc, &r, b); }, [&](int x, int y) { return In(x, y, r); }},
      {"FrameRect", [&](HDC dc, HBRUSH b) { FrameRect(dc, &r, b); },
       [&](int x, int y) { return In(x, y, r) && !In(x, y, {r.left + 1, r.top + 1, r.right - 1, r.bottom - 1}); }},
      {"Rectangle with a null pen", [&](HDC dc, HBRUSH b) {
         HGDIOBJ oldBrush = SelectObject(dc, b), oldPen = SelectObject(dc, GetStockObject(NULL_PEN));
         // With a null pen, Rectangle fills only with the brush, and the expected area is the same
         // as FillRect's.
         Rectangle(dc, r.left, r.top, r.right, r.bottom);
         SelectObject(dc, oldBrush);
         SelectObject(dc, oldPen);
       }, [&](int x, int y) { return In(x, y, r); }},
      {"Rectangle with a 2 px pen and no brush", [&](HDC dc, HBRUSH) {
         HPEN pen = CreatePen(PS_SOLID, 2, RGB(0, 0, 255));
         HGDIOBJ oldPen = SelectObject(dc, pen), oldBrush = SelectObject(dc, GetStockObject(NULL_BRUSH));
         Rectangle(dc, r.left, r.top, r.right, r.bottom);
         SelectObject(dc, oldPen);
         SelectObject(dc, oldBrush);
         DeleteObject(pen);
       }, [&](int x, int y) { return In(x, y, r) && !In(x, y, {r.left + 2, r.top + 2, r.right - 2, r.bottom - 2}); }},
  };
  for (const Case& c : cases) {
    MemoryCanvas canvas(16, 12);
    // The brush has the same blue as the pen in the last case, so one colour check serves all
    // four.
    HBRUSH brush = CreateSolidBrush(RGB(0, 0, 255));
    c.draw(canvas.dc(), brush);
    DeleteObject(brush);
    EXPECT_EQ(canvas.Mismatches(RGB(0, 0, 255), c.painted), 0) << c.name;
  }
}

TEST_F(RasterTest, SystemColourIndexesAndEdgesPaintTheirColours) {
  MemoryCanvas canvas(10, 10);
  RECT all{0, 0, 10, 10};
  // A system colour index plus one is accepted in place of a brush handle.
  FillRect(canvas.dc(), &all, reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1));
  EXPECT_EQ(canvas.At(5, 5), GetSysColor(COLOR_BTNFACE));
  RECT edge{0, 0, 10, 10};
  // BF_ADJUST shrinks the rectangle by the edge's two-pixel width on each side, so left becomes 2
  // and bottom becomes 8.
  ASSERT_TRUE(DrawEdge(canvas.dc(), &edge, EDGE_SUNKEN, BF_RECT | BF_ADJUST));
  EXPECT_EQ(edge.left, 2);
  EXPECT_EQ(edge.bottom, 8);
  EXPECT_EQ(canvas.At(0, 5), GetSysColor(COLOR_BTNSHADOW));      // outer top-left
  EXPECT_EQ(canvas.At(9, 5), GetSysColor(COLOR_BTNHIGHLIGHT));   // outer bottom-right
  EXPECT_EQ(canvas.At(1, 5), GetSysColor(COLOR_3DDKSHADOW));     // inner top-left
  EXPECT_EQ(canvas.At(5, 5), GetSysColor(COLOR_BTNFACE));        // inside untouched
  // The system's own brushes are not the caller's to delete.
  HBRUSH shadow = GetSysColorBrush(COLOR_BTNSHADOW);
  // Deleting a system colour brush reports success, but the brush still paints afterwards.
  EXPECT_TRUE(DeleteObject(shadow));
  FillRect(canvas.dc(), &all, shadow);
  EXPECT_EQ(canvas.At(5, 5), GetSysColor(COLOR_BTNSHADOW));
}

TEST_F(RasterTest, LinesLeaveOutTheirLastPoint) {
  struct Case {
    POINT from, to;
    std::function<bool(int, int)> on;
  };
  const Case cases[] = {
      {{2, 5}, {12, 5}, [](int x, int y) { return y == 5 && x >= 2 && x < 12; }},
      {{7, 1}, {7, 9}, [](int x, int y) { return x == 7 && y >= 1 && y < 9; }},
      {{12, 10}, {2, 10}, [](int x, int y) { return y == 10 && x > 2 && x <= 12; }},
      {{1, 1}, {9, 9}, [](int x, int y) { return x == y && x >= 1 && x < 9; }},
  };
  for (const Case& c : cases) {
    MemoryCanvas canvas(16, 12);
    HPEN pen = CreatePen(PS_SOLID, 1, RGB(255, 0, 0));
    HGDIOBJ old = SelectObject(canvas.dc(), pen);
    MoveToEx(canvas.dc(), c.from.x, c.from.y, nullptr);
    LineTo(canvas.dc(), c.to.x, c.to.y);
    SelectObject(canvas.dc(), old);
    DeleteObject(pen);
    EXPECT_EQ(canvas.Mismatches(RGB(255, 0, 0), c.on), 0) << c.from.x << "," << c.from.y;
  }
}

TEST_F(RasterTest, FilledTriangleCoversThePixelCentresInsideIt) {
  MemoryCanvas canvas(40, 40);
  const POINT tri[3] = {{4, 4}, {34, 10}, {12, 33}};
  HBRUSH brush = CreateSolidBrush(RGB(0, 128, 0));
  HGDIOBJ oldBrush = SelectObject(canvas.dc(), brush), oldPen = SelectObject(canvas.dc(), GetStockObject(NULL_PEN));
  ASSERT_TRUE(Polygon(canvas.dc(), tri, 3));
  SelectObject(canvas.dc(), oldBrush);
  SelectObject(canvas.dc(), oldPen);
  DeleteObject(brush);
  // Signed distances of the centre (x + .5, y + .5) from each edge through the vertices' centres.
  int inside = 0, wrong = 0;
  for (int y = 0; y < 40; ++y) {
    for (int x = 0; x < 40; ++x) {
      double nearest = 1e9;
      int sign = 0;
      for (int i = 0; i < 3; ++i) {
        const POINT a = tri[i], b = tri[(i + 1) % 3];
        const double ex = b.x - a.x, ey = b.y - a.y;
        // The cross product of the edge with the point's offset, divided by the edge length, gives
        // a signed perpendicular distance.
        const double d = (ex * (y - a.y) - ey * (x - a.x)) / std::hypot(ex, ey);
        nearest = std::min(nearest, std::abs(d));
        sign += d > 0 ? 1 : -1;
      }
      // A point is inside when all three signs agree. This test works for either winding order.
      const bool expected = std::abs(sign) == 3;
      inside += expected;
      // Pixels whose centre lies within half a pixel of an edge are not judged.
      if (nearest > 0.5 && (canvas.At(x, y) == RGB(0, 128, 0)) != expected) ++wrong;
    }
  }
  // The triangle's area is (30 × 29 − 6 × 8) / 2 = 411, so far fewer than 250 inside pixels would
  // mean the geometry went wrong.
  EXPECT_GT(inside, 250);
  EXPECT_EQ(wrong, 0);
}

TEST_F(RasterTest, EllipsesAndPiesFillTheirArea) {
  MemoryCanvas canvas(64, 64);
  HBRUSH brush = CreateSolidBrush(RGB(0, 0, 0));
  HGDIOBJ oldBrush = SelectObject(canvas.dc(), brush), oldPen = SelectObject(canvas.dc(), GetStockObject(NULL_PEN));
  Ellipse(canvas.dc(), 2, 2, 62, 42);  // radii 30 x 20
  int area = 0;
  for (int y = 0; y < 64; ++y) {
    for (int x = 0; x < 64; ++x) area += canvas.At(x, y) == RGB(0, 0, 0);
  }
  // The expected area is π × 30 × 20 ≈ 1885 pixels, with about 57 allowed either way.
  EXPECT_NEAR(area, M_PI * 30 * 20, M_PI * 30 * 20 * 0.03);
  const RECT ink = canvas.InkBox();
  // The ink box's right and bottom are exclusive, so they match the ellipse's bounding rectangle
  // exactly.
  EXPECT_EQ(ink.left, 2);
  EXPECT_EQ(ink.top, 2);
  EXPECT_EQ(ink.right, 62);
  EXPECT_EQ(ink.bottom, 42);

  // A pie from the radial to the right round to the one going up:
  // counter-clockwise on the screen, the upper-right quarter only.
  MemoryCanvas pie(64, 64);
  SelectObject(pie.dc(), brush);
  SelectObject(pie.dc(), GetStockObject(NULL_PEN));
  // The radials run from the centre (32, 32) to (64, 32) on the right and to (32, 0) at the top.
  Pie(pie.dc(), 0, 0, 64, 64, 64, 32, 32, 0);
  const RECT quarter = pie.InkBox();
  // The filled part must stay right of the centre and above it while reaching the right and top
  // edges.
  EXPECT_GE(quarter.left, 31);
  EXPECT_LE(quarter.bottom, 33);
  EXPECT_GT(quarter.right, 60);
  EXPECT_LT(quarter.top, 3);
  SelectObject(pie.dc(), oldBrush);
  SelectObject(pie.dc(), oldPen);
  SelectObject(canvas.dc(), oldBrush);
  SelectObject(canvas.dc(), oldPen);
  DeleteObject(brush);
}

TEST_F(RasterTest, BitBltCopiesAndCombinesBetweenDcs) {
  MemoryCanvas source(8, 8, RGB(0x30, 0x0F, 0xF0));
  SetPixel(source.dc(), 0, 0, RGB(1, 2, 3));
  struct Case {
    DWORD rop;
    COLORREF expected;
  };
  // Each raster operation works bit by bit on every channel, so applying it to the COLORREF values
  // gives the expected colour.
  const COLORREF dest = RGB(0x0F, 0xFF, 0x33), src = RGB(0x30, 0x0F, 0xF0);
  const Case cases[] = {
      {SRCCOPY, src},
      {SRCAND, dest & src},
      {SRCPAINT, dest | src},
      {SRCINVERT, dest ^ src},
      {BLACKNESS, RGB(0, 0, 0)},
      {WHITENESS, RGB(255, 255, 255)},
  };
  for (const Case& c : cases) {
    MemoryCanvas target(20, 20, dest);
    // This copies the 4×3 block at source (2, 2) to destination (5, 6), filling {5, 6, 9, 9}.
    ASSERT_TRUE(BitBlt(target.dc(), 5, 6, 4, 3, source.dc(), 2, 2, c.rop)) << std::hex << c.rop;
    EXPECT_EQ(target.Mismatches(c.expected, [](int x, int y) { return In(x, y, {5, 6, 9, 9}); }), 0)
        << std::hex << c.rop;
  }
  // Source pixel (0, 0) lands at the destination point; past the source's
  // edge the destination keeps what it had.
  MemoryCanvas target(20, 20, dest);
  // The 8×8 source lands on destination 10 to 17. Beyond that, the destination keeps its fill.
  BitBlt(target.dc(), 10, 10, 20, 20, source.dc(), 0, 0, SRCCOPY);
  EXPECT_EQ(target.At(10, 10), RGB(1, 2, 3));
  EXPECT_EQ(target.At(17, 17), src);
  EXPECT_EQ(target.At(18, 18), dest);
  // A source handle that is not a DC makes BitBlt fail.
  EXPECT_FALSE(BitBlt(target.dc(), 0, 0, 1, 1, reinterpret_cast<HDC>(0x12345), 0, 0, SRCCOPY));
  // Coordinates at the ends of the int range copy nothing and break nothing.
  EXPECT_TRUE(BitBlt(target.dc(), INT32_MAX - 2, 0, INT32_MAX, 5, source.dc(), INT32_MIN, 0, SRCAND));
  EXPECT_TRUE(BitBlt(target.dc(), 0, 0, 5, 5, source.dc(), INT32_MAX - 1, INT32_MIN, SRCCOPY));
  // Pixel (0, 0) is unchanged, so the extreme copies wrote nothing.
  EXPECT_EQ(target.At(0, 0), dest);
}

TEST_F(RasterTest, StretchBltScalesByNearestPixel) {
  MemoryCanvas source(2, 2, RGB(255, 0, 0));
  SetPixel(source.dc(), 1, 1, RGB(0, 0, 255));
  MemoryCanvas target(8, 8);
  // Each source pixel becomes a 4×4 block, so only the bottom-right quarter is blue.
  ASSERT_TRUE(StretchBlt(target.dc(), 0, 0, 8, 8, source.dc(), 0, 0, 2, 2, SRCCOPY));
  EXPECT_EQ(target.Mismatches(RGB(0, 0, 255), [](int x, int y) { return x >= 4 && y >= 4; }), 0);
}

TEST_F(RasterTest, DrawingStaysInsideTheSelectedClipRegion) {
  MemoryCanvas canvas(20, 20);
  HRGN a = CreateRectRgn(0, 0, 5, 5), b = CreateRectRgn(10, 10, 15, 20);
  // The union of two separate rectangles is a complex region.
  CombineRgn(a, a, b, RGN_OR);
  ASSERT_EQ(SelectClipRgn(canvas.dc(), a), COMPLEXREGION);
  DeleteObject(a);  // the DC keeps its own copy
  DeleteObject(b);
  HBRUSH brush = CreateSolidBrush(RGB(0, 0, 0));
  const RECT all{0, 0, 20, 20};
  FillRect(canvas.dc(), &all, brush);
  EXPECT_EQ(canvas.Mismatches(RGB(0, 0, 0), [](int x, int y) { return In(x, y, {0, 0, 5, 5}) || In(x, y, {10, 10, 15, 20}); }), 0);
  RECT box;
  EXPECT_EQ(GetClipBox(canvas.dc(), &box), COMPLEXREGION);
  // The clip box is the bounding rectangle of both parts.
  const RECT bounds{0, 0, 15, 20};
  EXPECT_TRUE(EqualRect(&box, &bounds));
  // Saved states bring the clip back; IntersectClipRect narrows it.
  const int saved = SaveDC(canvas.dc());
  // Clearing the clip first makes the intersection exactly {6, 6, 8, 8}, instead of an
  // intersection with the earlier region.
  SelectClipRgn(canvas.dc(), nullptr);
  IntersectClipRect(canvas.dc(), 6, 6, 8, 8);
  const RECT small{6, 6, 8, 8};
  EXPECT_EQ(GetClipBox(canvas.dc(), &box), SIMPLEREGION);
  EXPECT_TRUE(EqualRect(&box, &small));
  // RestoreDC brings back the two-part clip saved by SaveDC.
  ASSERT_TRUE(RestoreDC(canvas.dc(), saved));
  EXPECT_EQ(GetClipBox(canvas.dc(), &box), COMPLEXREGION);
  DeleteObject(brush);
}

TEST_F(RasterTest, ObjectsOutliveTheirHandlesOnlyWhileSelected) {
  HDC dc = CreateCompatibleDC(nullptr);
  HBRUSH brush = CreateSolidBrush(RGB(1, 2, 3));
  HGDIOBJ old = SelectObject(dc, brush);
  // A new memory DC starts with the stock white brush selected.
  EXPECT_EQ(old, GetStockObject(WHITE_BRUSH));
  EXPECT_EQ(GetCurrentObject(dc, OBJ_BRUSH), static_cast<HGDIOBJ>(brush));
  // Deleting a stock object reports success, but the object stays valid.
  EXPECT_TRUE(DeleteObject(GetStockObject(BLACK_PEN)));  // stock objects stay
  EXPECT_EQ(GetObjectType(GetStockObject(BLACK_PEN)), static_cast<DWORD>(OBJ_PEN));
  EXPECT_TRUE(DeleteObject(brush));
  // A second delete of the same handle fails.
  EXPECT_FALSE(DeleteObject(brush));
  // Selecting a deleted handle returns null, and so does selecting into a handle that is not a DC.
  EXPECT_EQ(SelectObject(dc, brush), nullptr);
  EXPECT_EQ(SelectObject(reinterpret_cast<HDC>(0x4321), GetStockObject(BLACK_PEN)), nullptr);
  EXPECT_EQ(GetObjectType(dc), static_cast<DWORD>(OBJ_MEMDC));
  EXPECT_TRUE(DeleteDC(dc));
  // The DC can be deleted only once.
  EXPECT_FALSE(DeleteDC(dc));
}

}  // namespace
