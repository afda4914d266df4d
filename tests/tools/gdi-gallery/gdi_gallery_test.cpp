// The gallery program under a private Xvfb: its window saved as PNG has the
// window's size, is transparent exactly where its region cuts (rounded
// corners, the notch), shows its title centred in the title bar at the
// width the font gives it, and the screen through the presenter shows the
// same pixels at the window's place with the cut parts left to the root (the
// presenter starting by itself from DISPLAY, or not with KESTREL_PRESENTER=0);
// the skinned window shows where its body drag took it, its erase handler's
// band and body and its paint's face where the skin puts them, its corners
// cut, and its owned panel beside it.
#include <gtest/gtest.h>
#include <unistd.h>
#include <w32sim/screen.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>

#include "tests/support/run_program.h"
#include "tests/support/xvfb_server.h"
#include "tools/gdi-gallery/exhibits.h"
#include "tools/gdi-gallery/gallery_window.h"
#include "tools/gdi-gallery/skinned_window.h"

namespace {

namespace fs = std::filesystem;
using namespace gallery;

class GalleryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!server_.Start(640, 500)) GTEST_SKIP() << "Xvfb is not installed";
    const std::string stem = "kestrel-gallery-" + std::to_string(getpid());
    windowPng_ = fs::temp_directory_path() / (stem + "-window.png");
    screenPng_ = fs::temp_directory_path() / (stem + "-screen.png");
  }
  void TearDown() override {
    fs::remove(windowPng_);
    fs::remove(screenPng_);
  }
  ktest::XvfbServer server_;
  fs::path windowPng_, screenPng_;
};

bool Transparent(uint32_t pixel) { return (pixel >> 24) == 0; }

TEST_F(GalleryTest, ScreenshotsShowTheSkinnedWindow) {
  ASSERT_EQ(ktest::RunProgram({ktest::ProgramBesideTests(GDI_GALLERY_PROGRAM), "--window-png", windowPng_.string(), "--screen-png",
                               screenPng_.string()},
                              {}, {}, {}, {"DISPLAY=" + server_.display()}),
            0);
  w32sim::WindowImage window, screen;
  ASSERT_TRUE(w32sim::LoadPng(windowPng_.string(), &window));
  ASSERT_TRUE(w32sim::LoadPng(screenPng_.string(), &screen));
  ASSERT_EQ(window.width, kWidth);
  ASSERT_EQ(window.height, kHeight);

  // The region: the notch and the very corners are cut, the rest is opaque.
  int wrong = 0;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const bool inNotch = x >= kNotch.left && y >= kNotch.top;
      const int cx = x < kCornerRadius ? kCornerRadius - x : x >= kWidth - kCornerRadius ? x - (kWidth - kCornerRadius - 1) : 0;
      const int cy = y < kCornerRadius ? kCornerRadius - y : y >= kHeight - kCornerRadius ? y - (kHeight - kCornerRadius - 1) : 0;
      const double d = std::hypot(cx - 0.5, cy - 0.5);
      if (cx > 0 && cy > 0 && std::abs(d - kCornerRadius) < 1.5) continue;  // the curve's own pixels
      const bool cut = inNotch || (cx > 0 && cy > 0 && d > kCornerRadius);
      wrong += Transparent(window.At(x, y)) != cut;
    }
  }
  EXPECT_EQ(wrong, 0);

  // The title: light ink centred in the title bar, as wide as the font makes it.
  RECT ink{kWidth, kHeight, 0, 0};
  for (int y = kTitleBar.top; y < kTitleBar.bottom; ++y) {
    for (int x = kTitleBar.left; x < kCloseBox.left - 4; ++x) {
      const uint32_t p = window.At(x, y);
      if (((p >> 16) & 0xFF) > 160 && ((p >> 8) & 0xFF) > 160 && (p & 0xFF) > 160) {
        ink = {std::min<LONG>(ink.left, x), std::min<LONG>(ink.top, y), std::max<LONG>(ink.right, x + 1),
               std::max<LONG>(ink.bottom, y + 1)};
      }
    }
  }
  HDC dc = CreateCompatibleDC(nullptr);
  HFONT font = PointFont("Tahoma", 10, true);
  HGDIOBJ old = SelectObject(dc, font);
  SIZE extent{};
  GetTextExtentPoint32A(dc, kTitle, static_cast<int>(std::strlen(kTitle)), &extent);
  SelectObject(dc, old);
  DeleteObject(font);
  DeleteDC(dc);
  EXPECT_NEAR((ink.left + ink.right) / 2.0, kWidth / 2.0, 3);
  EXPECT_NEAR((ink.top + ink.bottom) / 2.0, (kTitleBar.top + kTitleBar.bottom) / 2.0, 3);
  EXPECT_NEAR(ink.right - ink.left, extent.cx, 4);

  // On the screen at (20, 20): the window's pixels, and the black root in the notch.
  ASSERT_GE(screen.width, 20 + kWidth);
  int differ = 0;
  for (int y = 0; y < kHeight; y += 7) {
    for (int x = 0; x < kWidth; x += 7) {
      const uint32_t w = window.At(x, y), s = screen.At(20 + x, 20 + y) & 0xFFFFFF;
      differ += Transparent(w) ? s != 0 : s != (w & 0xFFFFFF);
    }
  }
  EXPECT_EQ(differ, 0);
  EXPECT_EQ(screen.At(20 + kWidth - 5, 20 + kHeight - 5) & 0xFFFFFF, 0u);
}

TEST_F(GalleryTest, TheSkinnedWindowShowsWhereItsBodyDragTookIt) {
  ASSERT_EQ(ktest::RunProgram({ktest::ProgramBesideTests(GDI_GALLERY_PROGRAM), "--screen-png", screenPng_.string()}, {}, {},
                              {}, {"DISPLAY=" + server_.display()}),
            0);
  w32sim::WindowImage screen;
  ASSERT_TRUE(w32sim::LoadPng(screenPng_.string(), &screen));
  const POINT at{kSkinnedAt.x + kTourDrag.x, kSkinnedAt.y + kTourDrag.y};
  const RECT panel{at.x + kSkinnedWidth + kPanelGap, at.y, at.x + kSkinnedWidth + kPanelGap + kPanelWidth,
                   at.y + kSkinnedHeight};
  ASSERT_GE(screen.width, panel.right + 10);
  ASSERT_GE(screen.height, panel.bottom + 10);
  auto rgb = [](COLORREF c) { return static_cast<uint32_t>(GetRValue(c)) << 16 | GetGValue(c) << 8 | GetBValue(c); };
  // The title: centred in the band in the paint DC's own font.
  HDC dc = CreateCompatibleDC(nullptr);
  SIZE extent{};
  GetTextExtentPoint32A(dc, kSkinnedTitle, static_cast<int>(std::strlen(kSkinnedTitle)), &extent);
  DeleteDC(dc);
  const int textLeft = (kSkinnedWidth - extent.cx) / 2 - 2, textRight = (kSkinnedWidth + extent.cx) / 2 + 2;
  // What each point of the window should show: the root where the region cuts, the face, the band, the body.
  auto expected = [&](int x, int y) -> std::optional<uint32_t> {
    const bool cornerX = x < kSkinCorner || x >= kSkinnedWidth - kSkinCorner;
    const bool cornerY = y < kSkinCorner || y >= kSkinnedHeight - kSkinCorner;
    if (cornerX && cornerY) return 0u;
    const POINT p{x, y};
    if (PtInRect(&kSkinFace, p)) return rgb(kSkinFaceColor);
    if (y < kSkinBand) {
      return x < textLeft || x >= textRight ? std::optional<uint32_t>(rgb(kSkinBandColor)) : std::nullopt;
    }
    return rgb(kSkinBodyColor);
  };
  int checked = 0, wrong = 0;
  for (int y = 0; y < kSkinnedHeight; y += 3) {
    for (int x = 0; x < kSkinnedWidth; x += 3) {
      const std::optional<uint32_t> want = expected(x, y);
      if (!want.has_value()) continue;  // the title's text
      ++checked;
      wrong += (screen.At(at.x + x, at.y + y) & 0xFFFFFF) != *want;
    }
  }
  EXPECT_GT(checked, 2500);
  EXPECT_EQ(wrong, 0);
  // The title's light ink in the band, as wide as the font makes it.
  RECT ink{kSkinnedWidth, kSkinBand, 0, 0};
  for (int y = 0; y < kSkinBand; ++y) {
    for (int x = 0; x < kSkinnedWidth; ++x) {
      if ((screen.At(at.x + x, at.y + y) & 0xFF) <= 200) continue;
      ink = {std::min<LONG>(ink.left, x), std::min<LONG>(ink.top, y), std::max<LONG>(ink.right, x + 1),
             std::max<LONG>(ink.bottom, y + 1)};
    }
  }
  EXPECT_NEAR((ink.left + ink.right) / 2.0, kSkinnedWidth / 2.0, 3);
  EXPECT_NEAR((ink.top + ink.bottom) / 2.0, kSkinBand / 2.0, 3);
  EXPECT_NEAR(ink.right - ink.left, extent.cx, 4);
  // The panel beside it, the gap between them and the place the drag left.
  int panelWrong = 0;
  for (int y = panel.top; y < panel.bottom; y += 4) {
    for (int x = panel.left; x < panel.right; x += 4) panelWrong += (screen.At(x, y) & 0xFFFFFF) != rgb(kPanelColor);
  }
  EXPECT_EQ(panelWrong, 0);
  EXPECT_EQ(screen.At(at.x + kSkinnedWidth + kPanelGap / 2, at.y + kSkinnedHeight / 2) & 0xFFFFFF, 0u);
  EXPECT_EQ(screen.At(kSkinnedAt.x + kSkinCorner + 2, kSkinnedAt.y + kSkinCorner + 2) & 0xFFFFFF, 0u);
}

TEST_F(GalleryTest, StaysOffTheDisplayWhenToldTo) {
  // With the presenter kept off, there is no screen to save.
  EXPECT_EQ(ktest::RunProgram({ktest::ProgramBesideTests(GDI_GALLERY_PROGRAM), "--window-png", windowPng_.string(), "--screen-png",
                               screenPng_.string()},
                              {}, {}, {}, {"DISPLAY=" + server_.display(), "KESTREL_PRESENTER=0"}),
            1);
  EXPECT_FALSE(fs::exists(screenPng_));
}

}  // namespace
