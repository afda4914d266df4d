// Shared by the GDI tests: a fixture that checks every GDI object made was
// deleted, a memory DC drawing into a top-down DIB section the test reads
// directly, and the box around a colour's pixels.
#pragma once
#include <gtest/gtest.h>
#include <w32sim/screen.h>
#include <windows.h>

#include <functional>

#include "tests/support/win32_files_fixture.h"

namespace ktest {

class GdiTest : public Win32FilesTest {
 protected:
  void SetUp() override {
    Win32FilesTest::SetUp();
    objects_ = w32sim::LiveGdiObjectCount();
  }
  void TearDown() override {
    w32sim::SetScreenDpi(96);
    EXPECT_EQ(w32sim::LiveGdiObjectCount(), objects_) << "a GDI object was left";
    Win32FilesTest::TearDown();
  }

 private:
  size_t objects_ = 0;
};

// A width x height memory DC on a top-down DIB section, filled white.
class MemoryCanvas {
 public:
  MemoryCanvas(int width, int height, COLORREF fill = RGB(255, 255, 255)) : width_(width), height_(height) {
    BITMAPINFO info{};
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), width, -height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    bitmap_ = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    bits_ = static_cast<uint32_t*>(bits);
    dc_ = CreateCompatibleDC(nullptr);
    old_ = SelectObject(dc_, bitmap_);
    HBRUSH brush = CreateSolidBrush(fill);
    RECT all{0, 0, width, height};
    FillRect(dc_, &all, brush);
    DeleteObject(brush);
  }
  ~MemoryCanvas() {
    SelectObject(dc_, old_);
    DeleteDC(dc_);
    DeleteObject(bitmap_);
  }
  HDC dc() const { return dc_; }
  HBITMAP bitmap() const { return bitmap_; }
  int width() const { return width_; }
  int height() const { return height_; }
  // The pixel as a COLORREF (alpha dropped).
  COLORREF At(int x, int y) const {
    const uint32_t p = bits_[y * width_ + x];
    return RGB((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF);
  }
  // Pixels where `expected(x, y)` disagrees with "is `color`".
  int Mismatches(COLORREF color, const std::function<bool(int, int)>& expected) const {
    int bad = 0;
    for (int y = 0; y < height_; ++y) {
      for (int x = 0; x < width_; ++x) bad += (At(x, y) == color) != expected(x, y);
    }
    return bad;
  }
  // The box around pixels darker than mid-grey (ink), empty when none.
  RECT InkBox() const {
    RECT box{width_, height_, 0, 0};
    for (int y = 0; y < height_; ++y) {
      for (int x = 0; x < width_; ++x) {
        const COLORREF c = At(x, y);
        if (GetRValue(c) + GetGValue(c) + GetBValue(c) < 3 * 128) {
          box = {std::min<LONG>(box.left, x), std::min<LONG>(box.top, y), std::max<LONG>(box.right, x + 1),
                 std::max<LONG>(box.bottom, y + 1)};
        }
      }
    }
    return box;
  }

 private:
  int width_, height_;
  HBITMAP bitmap_;
  uint32_t* bits_;
  HDC dc_;
  HGDIOBJ old_;
};

}  // namespace ktest
