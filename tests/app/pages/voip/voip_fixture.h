// Fixture for the VoIP page on the simulated machine: an R307B whose voice
// processor has echo cancellation (or, with the array setting, the
// two-microphone array), the default skin, English texts, GDI+, a stand-in
// main window that records the lock requests it gets, and a page parent
// with the container's background DC. No window or GDI object may be left.
#pragma once
#include <afxwin.h>
#include <gdiplus.h>
#include <gtest/gtest.h>
#include <ksim/usb_family_profiles.h>
#include <w32sim/screen.h>
#include <w32sim/user.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/device/app_mode.h"
#include "app/device/mixer_support.h"
#include "app/device/vista_karaoake_func.h"
#include "app/pages/voip/voip_functions.h"
#include "app/pages/voip/voip_wnd.h"
#include "app/resources/app_resources.h"
#include "tests/app/panels/panel_device_fixture.h"
#include "tests/app/panels/panels_fixture.h"

namespace voiptest {

inline const kestrel::sim::FamilyChoice& R307BVoice() {
  static const kestrel::sim::FamilyChoice family{"r307b", "", [] { return ksim::usb::R307BProfile(0x22, 0x80); }};
  return family;
}

// The main window as the page sees it: a device-event listener that notes
// the lock requests, and the modal act a test runs on the next dialog.
class RecordingMain : public CWnd, public CDevEventNotify {
 public:
  static constexpr UINT kRunModalAct = WM_APP + 68;
  std::vector<int> locks;
  std::function<void(CWnd&)> modalAct;
  void OnLockControls(int flag) override { locks.push_back(flag); }

 protected:
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    if (message == kRunModalAct && modalAct) {
      HWND dialog = ::FindWindowA("#32770", nullptr);
      std::function<void(CWnd&)> act = std::move(modalAct);
      if (dialog != nullptr) act(*CWnd::FromHandle(dialog));
    }
    return CWnd::WindowProc(message, wParam, lParam);
  }
};

// The record side as a test replaces it; an empty entry is the page's own.
struct RecordSideStandIn {
  std::function<BOOL(BOOL set, int* volume)> micVolume;
  std::function<int()> recordLineCount;
  std::function<int(BOOL set, int* states, int count)> recordLineStates;
  std::function<BOOL()> micIsRecordSource;
  std::function<BOOL()> makeMicTheRecordSource;
};

// The VoIP page on the record side a test may replace.
class StandInVoipWnd : public CVoipWnd {
 public:
  explicit StandInVoipWnd(const RecordSideStandIn& side) : side_(side) {}

 protected:
  BOOL SetXMicVolume(BOOL set, int* volume) override {
    return side_.micVolume ? side_.micVolume(set, volume) : CVoipWnd::SetXMicVolume(set, volume);
  }
  int GetRecordLineCount() override {
    return side_.recordLineCount ? side_.recordLineCount() : CVoipWnd::GetRecordLineCount();
  }
  int SetXRecordLineStates(BOOL set, int* states, int count) override {
    return side_.recordLineStates ? side_.recordLineStates(set, states, count)
                                  : CVoipWnd::SetXRecordLineStates(set, states, count);
  }
  BOOL IsMicEchoSourceReady() override {
    return side_.micIsRecordSource ? side_.micIsRecordSource() : CVoipWnd::IsMicEchoSourceReady();
  }
  BOOL MakeMicTheRecordSource() override {
    return side_.makeMicTheRecordSource ? side_.makeMicTheRecordSource() : CVoipWnd::MakeMicTheRecordSource();
  }

 private:
  const RecordSideStandIn& side_;
};

class VoipTest : public paneltest::PanelDeviceTest {
 protected:
  static constexpr int kPageWidth = 439, kPageHeight = 197;
  static constexpr COLORREF kBackground = RGB(20, 20, 20);

  const kestrel::sim::FamilyChoice& Family() override { return R307BVoice(); }
  static void SetUpTestSuite() { AddAppResources(nullptr); }
  void SetUp() override {
    PanelDeviceTest::SetUp();
    paneltest::InstallSkinAndTexts();
    Gdiplus::GdiplusStartupInput input;
    ASSERT_EQ(Gdiplus::GdiplusStartup(&gdiplus_, &input, nullptr), Gdiplus::Ok);
    windows_ = w32sim::LiveWindowCount();
    objects_ = w32sim::LiveGdiObjectCount();
    ASSERT_TRUE(main.CreateEx(0, nullptr, "main", WS_POPUP | WS_VISIBLE, 100, 100, kPageWidth, kPageHeight, nullptr,
                              nullptr));
    app_.m_pMainWnd = &main;
    CDC* screen = main.GetDC();
    background_.CreateCompatibleDC(screen);
    backgroundBitmap_.CreateCompatibleBitmap(screen, kPageWidth, kPageHeight);
    oldBitmap_ = background_.SelectObject(&backgroundBitmap_);
    background_.FillSolidRect(0, 0, kPageWidth, kPageHeight, kBackground);
    main.ReleaseDC(screen);
    paneltest::Pump();
  }
  void TearDown() override {
    ClosePage();
    background_.SelectObject(oldBitmap_);
    background_.DeleteDC();
    backgroundBitmap_.DeleteObject();
    app_.m_pMainWnd = nullptr;
    if (main.m_hWnd != nullptr) main.DestroyWindow();
    paneltest::Pump();
    CWnd::DeleteTempMap();
    CDC::DeleteTempMap();
    recordSide = {};
    CMixerSupport::ReleaseInstance();
    CVistaKaraoakeFunc::ReleaseInstance();
    EXPECT_EQ(w32sim::LiveWindowCount(), windows_) << "a window was left";
    EXPECT_EQ(w32sim::LiveGdiObjectCount(), objects_) << "a GDI object was left";
    Gdiplus::GdiplusShutdown(gdiplus_);
    PanelDeviceTest::TearDown();
  }

  CVoipWnd& OpenPage() {
    page_ = std::make_unique<StandInVoipWnd>(recordSide);
    page_->m_pBackgroundDC = &background_;
    EXPECT_TRUE(page_->Create(nullptr, nullptr, WS_CHILD | WS_VISIBLE, CRect(0, 0, kPageWidth, kPageHeight), &main,
                              5000));
    paneltest::Pump();
    return *page_;
  }
  void ClosePage() {
    if (page_ && page_->m_hWnd != nullptr) page_->DestroyWindow();
    page_.reset();
  }
  void Click(CWnd& control) {
    page_->SendMessage(WM_COMMAND, MAKEWPARAM(control.GetDlgCtrlID(), BN_CLICKED),
                       reinterpret_cast<LPARAM>(control.m_hWnd));
    paneltest::Pump();
  }
  // Runs `act` on the next modal dialog once its loop takes messages.
  void OnNextModal(std::function<void(CWnd&)> act) {
    main.modalAct = std::move(act);
    main.PostMessage(RecordingMain::kRunModalAct);
  }

  static int Aec() {
    int on = -1;
    EXPECT_TRUE(device()->GetAECEnable(&on));
    return on;
  }
  static CRect ChildRect(CWnd& parent, UINT id) {
    CWnd* child = parent.GetDlgItem(id);
    if (child == nullptr) return CRect(-1, -1, -1, -1);
    CRect r;
    child->GetWindowRect(&r);
    parent.ScreenToClient(&r);
    return r;
  }

  CDC* Background() { return &background_; }

  RecordingMain main;
  RecordSideStandIn recordSide;
  std::unique_ptr<CVoipWnd> page_;

 private:
  CWinApp app_{"OrvaneAudioCenter"};
  CDC background_;
  CBitmap backgroundBitmap_;
  CBitmap* oldBitmap_ = nullptr;
  ULONG_PTR gdiplus_ = 0;
  size_t windows_ = 0, objects_ = 0;
};

// The device with the two-microphone array instead of echo cancellation.
class VoipArrayTest : public VoipTest {
 protected:
  void BeforePlug() override {
    VoipTest::BeforePlug();
    ASSERT_TRUE(machine_.SetSetting(u"SollanFeature", 2));
  }
};

}  // namespace voiptest
