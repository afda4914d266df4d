// Fixture for a setting page on the simulated machine: the device of the
// application device fixture (real driver under the application device
// layer), the default skin and the shipped language file loaded, the
// application's resources, GDI+, a plain window standing in for the setting
// container (or whatever hosts the page) and an off-screen background in the
// container's place. No window or GDI object may be left.
#pragma once
#include <afxwin.h>
#include <gdiplus.h>
#include <gtest/gtest.h>
#include <w32sim/user.h>

#include "app/resources/app_resources.h"
#include "app/shell/skin/skin_button.h"
#include "tests/app/support/app_device_fixture.h"
#include "tests/app/support/pump.h"

namespace apptest {

// What a page test's host is like.
struct PageHostShape {
  int width = 439, height = 197;  // the setting container's page rectangle
  const char* title = "container";
  DWORD style = WS_POPUP | WS_VISIBLE;
  bool texts = true;           // the shipped language file too, not the skin alone
  bool skinButtons = false;    // the shared button images loaded
  bool backgroundDC = true;    // a background DC filled with `background`
  COLORREF background = RGB(24, 24, 24);
  bool countWindows = true;    // windows left count as a fault (GDI objects always do)
};

template <typename Host = CWnd>
class PageHostTest : public AppDeviceTest {
 protected:
  static void SetUpTestSuite() { AddAppResources(nullptr); }

  // The host's shape; a fixture of a page says what differs.
  virtual PageHostShape Shape() const { return {}; }
  // After the skin, texts and GDI+, before the leak counts are taken.
  virtual void BeforeHost() {}
  // After the host is gone, before the leak counts are compared: what the
  // page's singletons still hold goes here.
  virtual void BeforeLeakCheck() {}

  void SetUp() override {
    AppDeviceTest::SetUp();
    shape_ = Shape();
    if (shape_.texts) {
      InstallSkinAndTexts();
    } else {
      ProgramFiles::WriteDefaultSkin();
      settings()->LoadSkinSettings();
    }
    settings()->InstallSkinFont(1);  // as the application does at start
    Gdiplus::GdiplusStartupInput input;
    ASSERT_EQ(Gdiplus::GdiplusStartup(&gdiplus_, &input, nullptr), Gdiplus::Ok);
    if (shape_.skinButtons) CxSkinButton::LoadDefaultSkins();
    ASSERT_NO_FATAL_FAILURE(BeforeHost());
    windows_ = w32sim::LiveWindowCount();
    objects_ = w32sim::LiveGdiObjectCount();
    ASSERT_TRUE(host.CreateEx(0, nullptr, shape_.title, shape_.style, 100, 100, shape_.width, shape_.height, nullptr,
                              nullptr));
    if (shape_.backgroundDC) {
      CClientDC screen(&host);
      background.CreateCompatibleDC(&screen);
      backgroundBitmap_.CreateCompatibleBitmap(&screen, shape_.width, shape_.height);
      oldBitmap_ = background.SelectObject(&backgroundBitmap_);
      background.FillSolidRect(0, 0, shape_.width, shape_.height, shape_.background);
    }
    Pump();
  }
  // A fixture closes its page first, then calls this.
  void TearDown() override {
    if (background.GetSafeHdc() != nullptr) {
      background.SelectObject(oldBitmap_);
      background.DeleteDC();
    }
    backgroundBitmap_.DeleteObject();
    if (host.m_hWnd != nullptr) host.DestroyWindow();
    Pump();
    CWnd::DeleteTempMap();
    CDC::DeleteTempMap();
    BeforeLeakCheck();
    if (shape_.countWindows) {
      EXPECT_EQ(w32sim::LiveWindowCount(), windows_) << "a window was left";
    }
    EXPECT_EQ(w32sim::LiveGdiObjectCount(), objects_) << "a GDI object was left";
    if (shape_.skinButtons) CxSkinButton::FreeDefaultSkins();
    Gdiplus::GdiplusShutdown(gdiplus_);
    AppDeviceTest::TearDown();
  }

  Host host;
  CDC background;

 private:
  PageHostShape shape_;
  CBitmap backgroundBitmap_;
  CBitmap* oldBitmap_ = nullptr;
  ULONG_PTR gdiplus_ = 0;
  size_t windows_ = 0, objects_ = 0;
};

}  // namespace apptest
