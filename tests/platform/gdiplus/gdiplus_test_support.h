// Shared by the GDI+ tests: GDI+ started for each test on the file-system
// fixture, and helpers to read a bitmap's pixels.
#pragma once
#include <gdiplus.h>
#include <gtest/gtest.h>
#include <w32sim/screen.h>

#include "tests/support/win32_files_fixture.h"

namespace ktest {

class GdiplusTest : public Win32FilesTest {
 protected:
  void SetUp() override {
    Win32FilesTest::SetUp();
    objects_ = w32sim::LiveGdiObjectCount();
    Gdiplus::GdiplusStartupInput input;
    ASSERT_EQ(Gdiplus::GdiplusStartup(&token_, &input, nullptr), Gdiplus::Ok);
  }
  void TearDown() override {
    Gdiplus::GdiplusShutdown(token_);
    EXPECT_EQ(w32sim::LiveGdiObjectCount(), objects_) << "a GDI object was left";
    Win32FilesTest::TearDown();
  }
  static Gdiplus::ARGB PixelAt(Gdiplus::Bitmap& bitmap, int x, int y) {
    Gdiplus::Color c;
    EXPECT_EQ(bitmap.GetPixel(x, y, &c), Gdiplus::Ok);
    return c.GetValue();
  }

 private:
  ULONG_PTR token_ = 0;
  size_t objects_ = 0;
};

inline int Channel(Gdiplus::ARGB c, int shift) { return static_cast<int>((c >> shift) & 0xFF); }

}  // namespace ktest
