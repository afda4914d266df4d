// Fixture for the game-audio page on the simulated machine: a device that
// plays what DirectSound gives it, the default skin, GDI+, a main window
// and a page parent with the container's background DC; the page's values
// back at their first state. No window or GDI object may be left.
#pragma once
#include <afxwin.h>
#include <gdiplus.h>
#include <gtest/gtest.h>
#include <ksim/clock.h>
#include <w32sim/screen.h>
#include <w32sim/user.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "app/pages/game_audio/wnd_jq30.h"
#include "app/pages/game_audio/wnd_jq30_data.h"
#include "app/players/speaker_clip_resources.h"
#include "app/resources/app_resources.h"
#include "tests/app/panels/panel_device_fixture.h"
#include "tests/app/panels/panels_fixture.h"

namespace gametest {

class GameAudioTest : public paneltest::PanelDeviceTest {
 protected:
  static constexpr int kPageWidth = 439, kPageHeight = 197;
  static constexpr COLORREF kBackground = RGB(20, 20, 20);

  static void SetUpTestSuite() { AddAppResources(nullptr); }
  void SetUp() override {
    PanelDeviceTest::SetUp();
    // The page shows no language texts: the skin alone.
    paneltest::ProgramFiles::WriteDefaultSkin();
    settings()->LoadSkinSettings();
    ASSERT_TRUE(RegisterSpeakerClipResources(nullptr));
    Gdiplus::GdiplusStartupInput input;
    ASSERT_EQ(Gdiplus::GdiplusStartup(&gdiplus_, &input, nullptr), Gdiplus::Ok);
    CxSkinButton::LoadDefaultSkins();
    CWndJq30Data* data = CWndJq30Data::GetInstance();
    for (int i = 0; i < CWndJq30Data::kSwitchCount; ++i) data->SetSwitch(i, 1);
    data->ResetValues();
    windows_ = w32sim::LiveWindowCount();
    objects_ = w32sim::LiveGdiObjectCount();
    ASSERT_TRUE(main_.CreateEx(0, nullptr, "main", WS_POPUP | WS_VISIBLE, 100, 100, kPageWidth, kPageHeight, nullptr,
                               nullptr));
    app_.m_pMainWnd = &main_;
    CDC* screen = main_.GetDC();
    background_.CreateCompatibleDC(screen);
    backgroundBitmap_.CreateCompatibleBitmap(screen, kPageWidth, kPageHeight);
    oldBitmap_ = background_.SelectObject(&backgroundBitmap_);
    background_.FillSolidRect(0, 0, kPageWidth, kPageHeight, kBackground);
    main_.ReleaseDC(screen);
    paneltest::Pump();
  }
  void TearDown() override {
    ClosePage();
    background_.SelectObject(oldBitmap_);
    background_.DeleteDC();
    backgroundBitmap_.DeleteObject();
    app_.m_pMainWnd = nullptr;
    if (main_.m_hWnd != nullptr) main_.DestroyWindow();
    paneltest::Pump();
    CWnd::DeleteTempMap();
    CDC::DeleteTempMap();
    EXPECT_EQ(w32sim::LiveWindowCount(), windows_) << "a window was left";
    EXPECT_EQ(w32sim::LiveGdiObjectCount(), objects_) << "a GDI object was left";
    CxSkinButton::FreeDefaultSkins();
    Gdiplus::GdiplusShutdown(gdiplus_);
    PanelDeviceTest::TearDown();
  }

  CWndJq30& OpenPage() {
    page_ = std::make_unique<CWndJq30>();
    page_->m_pBackgroundDC = &background_;
    EXPECT_TRUE(page_->Create(nullptr, nullptr, WS_CHILD | WS_VISIBLE, CRect(0, 0, kPageWidth, kPageHeight), &main_,
                              IDC_JQ30_PAGE));
    paneltest::Pump();
    return *page_;
  }
  void ClosePage() {
    if (page_ && page_->m_hWnd != nullptr) page_->DestroyWindow();
    page_.reset();
    paneltest::Pump();
  }
  void Click(UINT id) {
    page_->SendMessage(WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                       reinterpret_cast<LPARAM>(page_->Button(id).m_hWnd));
    paneltest::Pump();
  }
  // The slider moved to `pos` as a drag would: it tells the page.
  void Slide(int item, int pos) {
    CMySlider& slider = page_->Slider(item);
    ASSERT_TRUE(slider.SetPos(pos));
    page_->SendMessage(WM_MYSLIDER_POSCHANGING, reinterpret_cast<WPARAM>(&slider), pos);
    paneltest::Pump();
  }
  static CRect ChildRect(CWnd& parent, UINT id) {
    CWnd* child = parent.GetDlgItem(id);
    if (child == nullptr) return CRect(-1, -1, -1, -1);
    CRect r;
    child->GetWindowRect(&r);
    parent.ScreenToClient(&r);
    return r;
  }
  static int Value(int code) {
    int v = -1;
    EXPECT_TRUE(CWndJq30Data::GetInstance()->GetValue(code, &v));
    return v;
  }

  CWnd main_;
  std::unique_ptr<CWndJq30> page_;

 private:
  CWinApp app_{"OrvaneAudioCenter"};
  CDC background_;
  CBitmap backgroundBitmap_;
  CBitmap* oldBitmap_ = nullptr;
  ULONG_PTR gdiplus_ = 0;
  size_t windows_ = 0, objects_ = 0;
};

}  // namespace gametest
