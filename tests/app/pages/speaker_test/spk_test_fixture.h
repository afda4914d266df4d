// Fixture for the speaker test page on the simulated machine: the panel
// device (real driver under the application device layer) set to 7.1
// speakers, the default skin, the speaker clips, GDI+ and a plain parent
// window. No window or GDI object may be left.
#pragma once
#include <afxwin.h>
#include <gdiplus.h>
#include <gtest/gtest.h>
#include <w32sim/machine.h>
#include <w32sim/screen.h>
#include <w32sim/user.h>

#include <memory>
#include <string>
#include <vector>

#include "app/pages/speaker_test/wnd_spk_test.h"
#include "app/players/speaker_clip_resources.h"
#include "tests/app/panels/panel_device_fixture.h"
#include "tests/app/panels/panels_fixture.h"

namespace spktest {

class SpkTestPageTest : public paneltest::PanelDeviceTest {
 protected:
  static constexpr int kPageSize = 200;

  // The version the page sees (its player follows it).
  virtual w32sim::WindowsVersion Windows() { return w32sim::WindowsVersion::Seven; }
  void BeforePlug() override {
    // Here, before anything of the application asks for the version.
    w32sim::SetWindowsVersion(Windows());
    PanelDeviceTest::BeforePlug();
    machine_.SetSpeakerConfiguration(7);  // 7.1: the engine keeps eight channels apart
  }
  void SetUp() override {
    PanelDeviceTest::SetUp();
    ASSERT_TRUE(RegisterSpeakerClipResources(nullptr));
    paneltest::ProgramFiles::WriteDefaultSkin();
    settings()->LoadSkinSettings();
    Gdiplus::GdiplusStartupInput input;
    ASSERT_EQ(Gdiplus::GdiplusStartup(&gdiplus_, &input, nullptr), Gdiplus::Ok);
    windows_ = w32sim::LiveWindowCount();
    objects_ = w32sim::LiveGdiObjectCount();
    ASSERT_TRUE(parent.CreateEx(0, nullptr, "setting", WS_POPUP | WS_VISIBLE, 100, 100, kPageSize, kPageSize, nullptr,
                                nullptr));
    paneltest::Pump();
  }
  void TearDown() override {
    ClosePage();
    if (parent.m_hWnd != nullptr) parent.DestroyWindow();
    paneltest::Pump();
    CWnd::DeleteTempMap();
    CDC::DeleteTempMap();
    EXPECT_EQ(w32sim::LiveWindowCount(), windows_) << "a window was left";
    EXPECT_EQ(w32sim::LiveGdiObjectCount(), objects_) << "a GDI object was left";
    Gdiplus::GdiplusShutdown(gdiplus_);
    PanelDeviceTest::TearDown();
    w32sim::SetWindowsVersion(w32sim::WindowsVersion::Seven);
  }

  CWndSpkTest& OpenPage() {
    page_ = std::make_unique<CWndSpkTest>();
    const CRect rect(0, 0, kPageSize, kPageSize);
    page_->InitSkin(rect, "", "", 0, 0, 0, 0);
    EXPECT_TRUE(page_->Create(nullptr, nullptr, WS_CHILD | WS_VISIBLE, rect, &parent, 3390));
    paneltest::Pump();
    return *page_;
  }
  void ClosePage() {
    if (page_ && page_->m_hWnd != nullptr) page_->DestroyWindow();
    page_.reset();
  }

  CWnd parent;
  std::unique_ptr<CWndSpkTest> page_;

 private:
  ULONG_PTR gdiplus_ = 0;
  size_t windows_ = 0, objects_ = 0;
};

}  // namespace spktest
