// Regions: combining (each mode against points inside, outside and on the
// edges), the RGNDATA form the application builds its shapes from (and the
// malformed ones it must refuse), and the rectangle helpers' edge rules.
#include <cstring>
#include <vector>

#include "tests/platform/win32/gdi32/gdi_test_support.h"

namespace {

using ktest::GdiTest;

class RegionTest : public GdiTest {};

// The AND and COPY results are single rectangles, so they report SIMPLEREGION, while the other
// modes leave pieces and report COMPLEXREGION. Point (10,10) lies only in b because right and
// bottom edges are excluded, so it is set exactly when b's own area is kept (OR, XOR).
TEST_F(RegionTest, CombineModesAgainstPoints) {
  // a = [0,10)x[0,10), b = [5,15)x[5,15)
  struct Case {
    int mode;
    int result;
    // These are the expected PtInRegion answers at each named point, in the field order shown.
    bool at2_2, at7_7, at12_12, at10_10;
  };
  const Case cases[] = {
      {RGN_AND, SIMPLEREGION, false, true, false, false},
      {RGN_OR, COMPLEXREGION, true, true, true, true},
      {RGN_DIFF, COMPLEXREGION, true, false, false, false},
      {RGN_XOR, COMPLEXREGION, true, false, true, true},
      {RGN_COPY, SIMPLEREGION, true, true, false, false},
  };
  for (const Case& c : cases) {
    // Each mode starts from fresh regions, since out is overwritten and a later case must not see
    // an earlier result.
    HRGN a = CreateRectRgn(0, 0, 10, 10), b = CreateRectRgn(5, 5, 15, 15), out = CreateRectRgn(0, 0, 0, 0);
    EXPECT_EQ(CombineRgn(out, a, b, c.mode), c.result) << c.mode;
    EXPECT_EQ(PtInRegion(out, 2, 2) != FALSE, c.at2_2) << c.mode;
    EXPECT_EQ(PtInRegion(out, 7, 7) != FALSE, c.at7_7) << c.mode;
    EXPECT_EQ(PtInRegion(out, 12, 12) != FALSE, c.at12_12) << c.mode;
    EXPECT_EQ(PtInRegion(out, 10, 10) != FALSE, c.at10_10) << c.mode;
    DeleteObject(a);
    DeleteObject(b);
    DeleteObject(out);
  }
  HRGN a = CreateRectRgn(0, 0, 4, 4);
  // A handle that was never created as a region fails the whole combine with ERROR.
  EXPECT_EQ(CombineRgn(a, a, reinterpret_cast<HRGN>(0x999), RGN_OR), ERROR);
  // A mode number outside the RGN_ constants also yields ERROR, even with valid regions.
  EXPECT_EQ(CombineRgn(a, a, a, 77), ERROR);
  EXPECT_FALSE(PtInRegion(a, 4, 0));  // right edge outside
  DeleteObject(a);
}

// The buffer is always sized from the real header plus the rectangles, whatever headerSize claims.
// A count of ~0u means "use rects.size()", so callers can lie about either field independently.
std::vector<uint8_t> RegionData(const std::vector<RECT>& rects, DWORD headerSize = sizeof(RGNDATAHEADER),
                                DWORD count = ~0u) {
  std::vector<uint8_t> bytes(sizeof(RGNDATAHEADER) + rects.size() * sizeof(RECT));
  // nRgnSize is the rectangle bytes and rcBound is left zero; the accepted cases show rcBound
  // isn't needed to build the region.
  RGNDATAHEADER h{headerSize, RDH_RECTANGLES, count == ~0u ? static_cast<DWORD>(rects.size()) : count,
                  static_cast<DWORD>(rects.size() * sizeof(RECT)), {0, 0, 0, 0}};
  std::memcpy(bytes.data(), &h, sizeof(h));
  if (!rects.empty()) std::memcpy(bytes.data() + sizeof(h), rects.data(), rects.size() * sizeof(RECT));
  return bytes;
}

TEST_F(RegionTest, ExtCreateRegionBuildsShapesFromRectangles) {
  // A mask's rows as the application collects them: runs of kept pixels.
  const std::vector<RECT> runs = {{2, 0, 8, 1}, {1, 1, 9, 2}, {0, 2, 3, 3}, {6, 2, 10, 3}};
  std::vector<uint8_t> data = RegionData(runs);
  HRGN region = ExtCreateRegion(nullptr, static_cast<DWORD>(data.size()), reinterpret_cast<RGNDATA*>(data.data()));
  ASSERT_NE(region, nullptr);
  // The scan runs one column (x = 10) and one row (y = 3) past the runs, so points just outside
  // the shape are checked too.
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 11; ++x) {
      bool expected = false;
      for (const RECT& r : runs) expected |= PtInRect(&r, POINT{x, y}) != FALSE;
      EXPECT_EQ(PtInRegion(region, x, y) != FALSE, expected) << x << "," << y;
    }
  }
  RECT box;
  // Four rectangles make a complex region; the box is the min left/top and max right/bottom over
  // all runs: 0, 0, 10, 3.
  EXPECT_EQ(GetRgnBox(region, &box), COMPLEXREGION);
  const RECT bounds{0, 0, 10, 3};
  EXPECT_TRUE(EqualRect(&box, &bounds));
  // Read back, the data makes the same region again.
  const DWORD size = GetRegionData(region, 0, nullptr);
  // A first call with a null buffer returns the size needed, and the second call must fill exactly
  // that many bytes.
  std::vector<uint8_t> back(size);
  ASSERT_EQ(GetRegionData(region, size, reinterpret_cast<RGNDATA*>(back.data())), size);
  HRGN again = ExtCreateRegion(nullptr, size, reinterpret_cast<RGNDATA*>(back.data()));
  EXPECT_TRUE(EqualRgn(region, again));
  DeleteObject(again);
  DeleteObject(region);
}

TEST_F(RegionTest, MalformedRegionDataIsRefused) {
  const std::vector<RECT> two = {{0, 0, 4, 4}, {4, 0, 8, 4}};
  struct Case {
    const char* name;
    std::vector<uint8_t> data;
    DWORD size;
  };
  std::vector<uint8_t> good = RegionData(two);
  // 40 is not sizeof(RGNDATAHEADER) (32), so the header field alone is wrong and the data is still
  // complete.
  std::vector<uint8_t> wrongHeader = RegionData(two, 40);
  // 0x10000001 rectangles of 16 bytes wrap a 32-bit byte product to 16, below the 32 bytes
  // present, so the refusal has to come from the count itself.
  std::vector<uint8_t> countTooBig = RegionData(two, sizeof(RGNDATAHEADER), 0x10000001);
  std::vector<uint8_t> wrongType = good;
  // Byte 4 is the low byte of iType, the DWORD after dwSize; 2 is not RDH_RECTANGLES (1).
  wrongType[4] = 2;
  const Case cases[] = {
      {"header size", wrongHeader, static_cast<DWORD>(wrongHeader.size())},
      {"count past the data", countTooBig, static_cast<DWORD>(countTooBig.size())},
      {"size short of the rectangles", good, static_cast<DWORD>(good.size() - 1)},
      {"size short of the header", good, 16},
      {"type", wrongType, static_cast<DWORD>(wrongType.size())},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ExtCreateRegion(nullptr, c.size, reinterpret_cast<const RGNDATA*>(c.data.data())), nullptr) << c.name;
  }
  // A null data pointer is refused whatever size is claimed.
  EXPECT_EQ(ExtCreateRegion(nullptr, 100, nullptr), nullptr);
}

TEST_F(RegionTest, HugeCoordinatesAreClampedNotOverflowed) {
  // Rectangles wider than any int: kept, within GDI's 27-bit coordinate space.
  const std::vector<RECT> huge = {{INT32_MIN + 1, 0, INT32_MAX, 4}, {-1583587746, 10, 1583260065, 12}};
  std::vector<uint8_t> data = RegionData(huge);
  HRGN region = ExtCreateRegion(nullptr, static_cast<DWORD>(data.size()), reinterpret_cast<RGNDATA*>(data.data()));
  ASSERT_NE(region, nullptr);
  EXPECT_TRUE(PtInRegion(region, 0, 1));
  EXPECT_TRUE(PtInRegion(region, 1 << 26, 11));
  EXPECT_FALSE(PtInRegion(region, 0, 5));
  // Moving already-huge coordinates by INT32_MAX must not fail with ERROR.
  EXPECT_NE(OffsetRgn(region, INT32_MAX, INT32_MAX), ERROR);
  HRGN rect = CreateRectRgn(INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX);
  EXPECT_TRUE(PtInRegion(rect, 0, 0));
  DeleteObject(rect);
  DeleteObject(region);
}

TEST_F(RegionTest, RectangleHelpersLeaveOutRightAndBottom) {
  const RECT r{10, 20, 30, 40};
  struct Case {
    POINT p;
    bool inside;
  };
  // Left and top edges count as inside; x = 30 (right) and y = 40 (bottom) do not.
  const Case cases[] = {{{10, 20}, true}, {{29, 39}, true}, {{30, 25}, false}, {{15, 40}, false}, {{9, 25}, false}};
  for (const Case& c : cases) EXPECT_EQ(PtInRect(&r, c.p) != FALSE, c.inside) << c.p.x << "," << c.p.y;
  RECT i;
  const RECT other{25, 35, 50, 50};
  EXPECT_TRUE(IntersectRect(&i, &r, &other));
  const RECT expected{25, 35, 30, 40};
  EXPECT_TRUE(EqualRect(&i, &expected));
  const RECT apart{30, 40, 50, 50};
  // These rectangles share only the corner (30,40), which neither contains, so there is no
  // overlap. The output is still written, as an empty rectangle.
  EXPECT_FALSE(IntersectRect(&i, &r, &apart));
  EXPECT_TRUE(IsRectEmpty(&i));
  // 8 × 96 / 72 = 10.67, and the -8 case gives -11, so rounding is to nearest with the sign kept
  // symmetric.
  EXPECT_EQ(MulDiv(8, 96, 72), 11);  // 10.67 rounds up
  EXPECT_EQ(MulDiv(-8, 96, 72), -11);
  // Division by zero returns -1 rather than trapping.
  EXPECT_EQ(MulDiv(1, 1, 0), -1);
  // 0x7FFFFFFF × 4 / 2 is about 2^32, past INT_MAX, so the result is -1.
  EXPECT_EQ(MulDiv(0x7FFFFFFF, 4, 2), -1);  // overflow
}

}  // namespace
