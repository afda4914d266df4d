// Fixture for the main window's tests: the simulated machine with a device
// plugged (the R307 unless a test names another) and KvDevice registered, the
// program at its installed path with the default skin and a language file,
// the endpoint library registered, the SDK wrapper open, and the main window
// made as the program makes it. Every window, timer, device notification and
// GDI object made by a test is gone after it.
#pragma once
#include <afxwin.h>
#include <gdiplus.h>
#include <gtest/gtest.h>
#include <outside/quorle_control.h>
#include <w32sim/machine.h>
#include <w32sim/screen.h>
#include <w32sim/user.h>

#include <map>
#include <string>
#include <vector>

#include "app/device/app_mode.h"
#include "app/device/dev_event_instance.h"
#include "app/device/driver_instance2.h"
#include "app/device/dsp_func_sdk.h"
#include "app/device/feature_call.h"
#include "app/device/tarnel_func.h"
#include "app/resources/app_resources.h"
#include "app/shell/common/app_settings.h"
#include "app/shell/common/product_table.h"
#include "app/shell/orvane_audio_center_dlg.h"
#include "tests/app/panels/panels_fixture.h"
#include "tests/app/support/programmable_driver.h"
#include "tests/app/support/pump.h"
#include "tests/sdk/core/device_sound.h"
#include "tests/sdk/core/sdk_fixture.h"

namespace mainwindowtest {

// Records the listener calls the main window makes.
class EventRecorder : public CDevEventNotify {
 public:
  void OnChangSpk() override { events.push_back("ChangSpk"); }
  void OnInputChange() override { events.push_back("InputChange"); }
  void OnCallbackVistaMixer(int type, GUID endpoint) override {
    events.push_back("VistaMixer " + std::to_string(type) + (IsEqualGUID(endpoint, GUID{}) ? " zero" : " guid"));
    times.push_back(::GetTickCount());
  }
  void OnConverterChange() override { events.push_back("ConverterChange"); }
  void OnMixerControlChange() override { events.push_back("MixerControlChange"); }
  void OnHookSwitchChange(int state) override { events.push_back("HookSwitch " + std::to_string(state)); }
  void OnRefreshState(int) override { events.push_back("RefreshState"); }
  void OnAppEndSession() override { events.push_back("AppEndSession"); }
  std::vector<std::string> events;
  std::vector<DWORD> times;
};

// A top-level window that keeps the registered broadcasts it receives.
class BroadcastListener : public CWnd {
 public:
  BroadcastListener() {
    CreateEx(0, nullptr, "listener", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr);
    mute = ::RegisterWindowMessageA("Kelvra Master Mute Message");
    hiFiLed = ::RegisterWindowMessageA("Kelvra HiFi Led Message");
  }
  ~BroadcastListener() override {
    if (::IsWindow(m_hWnd)) DestroyWindow();
  }
  UINT mute = 0, hiFiLed = 0;
  std::vector<std::pair<UINT, WPARAM>> received;

 protected:
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    if (message == mute || message == hiFiLed) received.emplace_back(message, wParam);
    return CWnd::WindowProc(message, wParam, lParam);
  }
};

// The tests' loop.
using apptest::Pump;
using apptest::PumpFor;

class MainWindowTest : public sdktest::SdkTest {
 protected:
  static void SetUpTestSuite() { AddAppResources(nullptr); }
  const kestrel::sim::FamilyChoice& Family() override { return sdktest::R307BWithVirtualizers(); }
  void BeforePlug() override { sdktest::InstallFilterSets(); }
  virtual int ProductCode() { return 201; }
  // The Windows the machine reports (Windows 7 unless a test names another).
  virtual w32sim::WindowsVersion Windows() { return w32sim::WindowsVersion::Seven; }

  void SetUp() override {
    SdkTest::SetUp();
    w32sim::SetWindowsVersion(Windows());
    apptest::ProgramFiles::SetUp();
    SetProductCode(ProductCode());
    quorle::ResetQuorle();
    quorle::RegisterQuorleModule();
    CDSPFuncSDK::ForgetCachedValues();
    Gdiplus::GdiplusStartupInput input;
    ASSERT_EQ(Gdiplus::GdiplusStartup(&gdiplus_, &input, nullptr), Gdiplus::Ok);
    // The device layer as the program has it, with the times of its
    // speaker-data reads (the removal probes) and a switch that makes them
    // fail; the driver's registry values a test names are the double's.
    driver_ = apptest::ProgrammableDriver::Install();
    driver_->Answer("GetSpkData", [this](int* code) {
      speakerReads.push_back(::GetTickCount());
      if (failSpeakerReads) return FALSE;
      return driver_->CDriverInstance2::KVSUP_W_GetSpkData(code);
    });
    windows_ = w32sim::LiveWindowCount();
    timers_ = w32sim::LiveTimerCount();
    notifications_ = w32sim::DeviceNotificationCount();
    objects_ = w32sim::LiveGdiObjectCount();
  }
  void TearDown() override {
    if (window_ != nullptr && ::IsWindow(window_->m_hWnd)) window_->DestroyWindow();
    window_ = nullptr;
    Pump();
    CWnd::DeleteTempMap();
    CDC::DeleteTempMap();
    EXPECT_EQ(w32sim::LiveWindowCount(), windows_) << "a window was left";
    EXPECT_EQ(w32sim::LiveTimerCount(), timers_) << "a timer was left";
    EXPECT_EQ(w32sim::DeviceNotificationCount(), notifications_) << "a device notification was left";
    EXPECT_EQ(w32sim::LiveGdiObjectCount(), objects_) << "a GDI object was left";
    CTarnelFunc::Release();
    CDriverInstance2::Release();
    CDSPFuncSDK::ForgetCachedValues();
    quorle::UnregisterQuorleModule();
    quorle::ResetQuorle();
    Gdiplus::GdiplusShutdown(gdiplus_);
    SetProductCode(0);
    w32sim::SetWindowsVersion(w32sim::WindowsVersion::Seven);
    apptest::ProgramFiles::TearDown();
    SdkTest::TearDown();
  }

  // The main window as the program makes it, its queue run.
  COrvaneAudioCenterDlg* MakeWindow() {
    window_ = new COrvaneAudioCenterDlg(nullptr);
    EXPECT_NE(window_->m_hWnd, nullptr);
    Pump();
    return window_;
  }
  // Shown as the tray's Restore shows it.
  void Restore() {
    window_->SendMessage(WM_COMMAND, COrvaneAudioCenterDlg::kRestoreCommand, 0);
    Pump();
  }
  // A click on the middle of a client rectangle of the main window, through
  // the screen as a user clicks; the window that took it.
  HWND ClickAt(const CRect& rect) {
    CPoint point = rect.CenterPoint();
    window_->ClientToScreen(&point);
    HWND hit = w32sim::InjectScreenClick(point);
    Pump();
    return hit;
  }
  CRect ClientRectOf(CWnd& child) {
    CRect rect;
    child.GetWindowRect(&rect);
    window_->ScreenToClient(&rect);
    return rect;
  }
  static std::string SettingsFile() { return CAppSettings::GetInstance()->SettingsFile(); }
  static std::string ReadWhole(const std::string& path) { return apptest::ReadWholeFile(path); }

  apptest::ProgrammableDriver* driver_ = nullptr;
  std::vector<DWORD> speakerReads;
  bool failSpeakerReads = false;
  COrvaneAudioCenterDlg* window_ = nullptr;

 private:
  ULONG_PTR gdiplus_ = 0;
  size_t windows_ = 0, timers_ = 0, notifications_ = 0, objects_ = 0;
};

}  // namespace mainwindowtest
