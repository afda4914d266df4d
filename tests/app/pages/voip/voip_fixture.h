// Fixture for the VoIP page: the page host fixture on an R307B whose voice
// processor has echo cancellation (or, with the array setting, the
// two-microphone array), its host a stand-in main window that records the
// lock requests it gets. No window or GDI object may be left.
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
#include "tests/app/support/page_host_fixture.h"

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

class VoipTest : public apptest::PageHostTest<RecordingMain> {
 protected:
  static constexpr int kPageWidth = 439, kPageHeight = 197;
  static constexpr COLORREF kBackground = RGB(20, 20, 20);

  const kestrel::sim::FamilyChoice& Family() override { return R307BVoice(); }
  apptest::PageHostShape Shape() const override {
    apptest::PageHostShape shape;
    shape.title = "main";
    shape.background = kBackground;
    return shape;
  }
  void SetUp() override {
    PageHostTest::SetUp();
    app_.m_pMainWnd = &main;
  }
  void TearDown() override {
    ClosePage();
    app_.m_pMainWnd = nullptr;
    PageHostTest::TearDown();
  }
  // The test's record side, and what the page made of the mixers (once per
  // process in the program).
  void BeforeLeakCheck() override {
    recordSide = {};
    CMixerSupport::ReleaseInstance();
    CVistaKaraoakeFunc::ReleaseInstance();
  }

  CVoipWnd& OpenPage() {
    page_ = std::make_unique<StandInVoipWnd>(recordSide);
    page_->m_pBackgroundDC = &background;
    EXPECT_TRUE(page_->Create(nullptr, nullptr, WS_CHILD | WS_VISIBLE, CRect(0, 0, kPageWidth, kPageHeight), &main,
                              5000));
    apptest::Pump();
    return *page_;
  }
  void ClosePage() {
    if (page_ && page_->m_hWnd != nullptr) page_->DestroyWindow();
    page_.reset();
  }
  void Click(CWnd& control) {
    page_->SendMessage(WM_COMMAND, MAKEWPARAM(control.GetDlgCtrlID(), BN_CLICKED),
                       reinterpret_cast<LPARAM>(control.m_hWnd));
    apptest::Pump();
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
  // A child's rectangle in its parent's client coordinates.
  static CRect ChildRect(CWnd& parent, UINT id) {
    CWnd* child = parent.GetDlgItem(id);
    if (child == nullptr) return CRect(-1, -1, -1, -1);
    CRect r;
    child->GetWindowRect(&r);
    parent.ScreenToClient(&r);
    return r;
  }

  CDC* Background() { return &background; }

  RecordingMain& main = host;
  RecordSideStandIn recordSide;
  std::unique_ptr<CVoipWnd> page_;

 private:
  CWinApp app_{"OrvaneAudioCenter"};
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
