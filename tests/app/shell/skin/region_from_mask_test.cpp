// Regions cut from masks, checked against the mask's own pixels: the region
// holds exactly the pixels that are not pure white, built in steps of 2000
// rectangles it equals the region made in one step, a one-pixel-wide mask
// gives one 1 x 1 rectangle per kept row, and the key's range is compared
// channel by channel.
#include "app/shell/skin/region_from_mask.h"

#include <gtest/gtest.h>
#include <w32sim/screen.h>

#include <functional>
#include <vector>

#include "tests/support/win32_fixture.h"

namespace {

constexpr COLORREF kWhiteKey = 0xFFFFFFFF;
constexpr COLORREF kTolerance = 0x101010;
constexpr COLORREF kMaskWhite = RGB(255, 255, 255);

// A 32-bit bitmap whose pixel (x, y) is colour(x, y) (a COLORREF).
HBITMAP MakeMask(int width, int height, const std::function<COLORREF(int, int)>& colour) {
  std::vector<uint32_t> pixels(static_cast<size_t>(width) * height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const COLORREF c = colour(x, y);
      pixels[static_cast<size_t>(y) * width + x] = (GetRValue(c) << 16) | (GetGValue(c) << 8) | GetBValue(c);
    }
  }
  return CreateBitmap(width, height, 1, 32, pixels.data());
}

// The rectangles of the region, as GetRegionData lists them.
std::vector<RECT> RectanglesOf(HRGN region) {
  const DWORD size = GetRegionData(region, 0, nullptr);
  std::vector<char> buffer(size);
  auto* data = reinterpret_cast<RGNDATA*>(buffer.data());
  EXPECT_EQ(GetRegionData(region, size, data), size);
  const auto* rects = reinterpret_cast<const RECT*>(data->Buffer);
  return std::vector<RECT>(rects, rects + data->rdh.nCount);
}

// Every pixel is in the region exactly when the rule keeps it.
void ExpectPixelExact(HRGN region, int width, int height, const std::function<bool(int, int)>& kept) {
  int wrong = 0;
  for (int y = -1; y <= height; ++y) {
    for (int x = -1; x <= width; ++x) {
      const bool inside = x >= 0 && y >= 0 && x < width && y < height && kept(x, y);
      if ((PtInRegion(region, x, y) != FALSE) != inside && ++wrong <= 5) ADD_FAILURE() << "pixel " << x << "," << y;
    }
  }
  EXPECT_EQ(wrong, 0);
}

class RegionFromMaskTest : public ktest::Win32Test {
 protected:
  void SetUp() override {
    Win32Test::SetUp();
    objects_ = w32sim::LiveGdiObjectCount();
  }
  void TearDown() override {
    EXPECT_EQ(w32sim::LiveGdiObjectCount(), objects_) << "a GDI object was left";
    Win32Test::TearDown();
  }

 private:
  size_t objects_ = 0;
};

TEST_F(RegionFromMaskTest, TheRegionIsExactlyTheMasksKeptPixels) {
  // Rounded-off corners and a hole: white where the window is cut.
  const int w = 40, h = 30;
  auto cut = [](int x, int y) {
    const bool corner = (x + y < 6) || ((39 - x) + (29 - y) < 6);
    const bool hole = x >= 15 && x < 25 && y >= 10 && y < 20;
    return corner || hole;
  };
  HBITMAP mask = MakeMask(w, h, [&](int x, int y) { return cut(x, y) ? kMaskWhite : RGB(x * 6, y * 8, 100); });
  HRGN region = CreateRegionFromMask(mask, kWhiteKey, kTolerance);
  ASSERT_NE(region, nullptr);
  ExpectPixelExact(region, w, h, [&](int x, int y) { return !cut(x, y); });
  DeleteObject(region);
  DeleteObject(mask);
}

TEST_F(RegionFromMaskTest, OnlyPureWhiteIsCut) {
  const COLORREF colours[] = {RGB(255, 255, 255), RGB(255, 255, 254), RGB(254, 255, 255), RGB(255, 254, 255),
                              RGB(0, 0, 0), RGB(239, 239, 239)};
  HBITMAP mask = MakeMask(6, 1, [&](int x, int) { return colours[x]; });
  HRGN region = CreateRegionFromMask(mask, kWhiteKey, kTolerance);
  ASSERT_NE(region, nullptr);
  ExpectPixelExact(region, 6, 1, [](int x, int) { return x != 0; });
  DeleteObject(region);
  DeleteObject(mask);
}

TEST_F(RegionFromMaskTest, TheKeyRangeIsComparedChannelByChannel) {
  // Key red 200 with a tolerance of 10 on red alone: reds 200..210 are cut,
  // the same values in blue or green are not.
  const COLORREF colours[] = {RGB(200, 0, 0), RGB(210, 0, 0), RGB(211, 0, 0), RGB(199, 0, 0),
                              RGB(0, 0, 205), RGB(0, 205, 0), RGB(205, 0, 1)};
  const bool keptAt[] = {false, false, true, true, true, true, true};
  HBITMAP mask = MakeMask(7, 1, [&](int x, int) { return colours[x]; });
  HRGN region = CreateRegionFromMask(mask, RGB(200, 0, 0), RGB(10, 0, 0));
  ASSERT_NE(region, nullptr);
  ExpectPixelExact(region, 7, 1, [&](int x, int) { return keptAt[x]; });
  DeleteObject(region);
  DeleteObject(mask);
}

TEST_F(RegionFromMaskTest, AnAllWhiteMaskGivesAnEmptyRegion) {
  HBITMAP mask = MakeMask(20, 10, [](int, int) { return kMaskWhite; });
  HRGN region = CreateRegionFromMask(mask, kWhiteKey, kTolerance);
  ASSERT_NE(region, nullptr);
  RECT box;
  EXPECT_EQ(GetRgnBox(region, &box), NULLREGION);
  DeleteObject(region);
  DeleteObject(mask);
  EXPECT_EQ(CreateRegionFromMask(nullptr, kWhiteKey, kTolerance), nullptr);
}

TEST_F(RegionFromMaskTest, AOnePixelWideMaskKeepsExactlyItsKeptRows) {
  // Rows 0, 2, 3 and 6 kept.
  const bool kept[] = {true, false, true, true, false, false, true};
  HBITMAP mask = MakeMask(1, 7, [&](int, int y) { return kept[y] ? RGB(0, 0, 0) : kMaskWhite; });
  HRGN region = CreateRegionFromMask(mask, kWhiteKey, kTolerance);
  ASSERT_NE(region, nullptr);
  ExpectPixelExact(region, 1, 7, [&](int, int y) { return kept[y]; });
  // Rows 2 and 3 touch, so the region may list them as one band.
  RECT box;
  EXPECT_EQ(GetRgnBox(region, &box), COMPLEXREGION);
  EXPECT_EQ(box.left, 0);
  EXPECT_EQ(box.right, 1);
  EXPECT_EQ(box.top, 0);
  EXPECT_EQ(box.bottom, 7);
  DeleteObject(region);
  DeleteObject(mask);
}

TEST_F(RegionFromMaskTest, MoreThan2000RunsGiveTheSameRegionAsOneStep) {
  // Every other pixel kept, shifted each row: 50 runs a row, 3050 in all.
  const int w = 100, h = 61;
  auto kept = [](int x, int y) { return (x + y) % 2 == 0; };
  HBITMAP mask = MakeMask(w, h, [&](int x, int y) { return kept(x, y) ? RGB(10, 20, 30) : kMaskWhite; });
  HRGN region = CreateRegionFromMask(mask, kWhiteKey, kTolerance);
  ASSERT_NE(region, nullptr);

  // The same runs in a single region call.
  std::vector<char> buffer(sizeof(RGNDATAHEADER) + w * h * sizeof(RECT));
  auto* data = reinterpret_cast<RGNDATA*>(buffer.data());
  data->rdh = {sizeof(RGNDATAHEADER), RDH_RECTANGLES, 0, 0, {0, 0, w, h}};
  auto* rects = reinterpret_cast<RECT*>(data->Buffer);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      if (kept(x, y)) rects[data->rdh.nCount++] = {x, y, x + 1, y + 1};
    }
  }
  ASSERT_GT(data->rdh.nCount, 2000u);
  HRGN oneStep = ExtCreateRegion(nullptr, static_cast<DWORD>(buffer.size()), data);
  ASSERT_NE(oneStep, nullptr);
  EXPECT_TRUE(EqualRgn(region, oneStep));
  EXPECT_EQ(RectanglesOf(region).size(), RectanglesOf(oneStep).size());
  ExpectPixelExact(region, w, h, kept);
  DeleteObject(oneStep);
  DeleteObject(region);
  DeleteObject(mask);
}

}  // namespace
