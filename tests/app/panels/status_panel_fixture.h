// Fixture for the status panel on the simulated machine: the device of the
// panel device fixture, the default skin and an English language file with
// the panel's texts, GDI+, and a plain top-level owner standing in for the
// main window that records the commands the panel sends it; no window or
// GDI object may be left.
#pragma once
#include <afxwin.h>
#include <gdiplus.h>
#include <gtest/gtest.h>
#include <w32sim/machine.h>
#include <w32sim/processes.h>
#include <w32sim/screen.h>
#include <w32sim/user.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "app/panels/status_panel.h"
#include "app/resources/app_resources.h"
#include "app/shell/common/app_settings.h"
#include "tests/app/support/app_device_fixture.h"
#include "tests/app/panels/panels_fixture.h"

namespace paneltest {

// 16-bit stereo PCM of a sine at `hz` and `amplitude` (full scale 1.0).
inline std::vector<uint8_t> StereoTone(double hz, double amplitude, int seconds) {
  std::vector<uint8_t> pcm;
  for (int n = 0; n < 48000 * seconds; ++n) {
    const auto v = static_cast<int16_t>(std::lround(amplitude * 32767 * std::sin(2 * std::numbers::pi * hz * n / 48000)));
    for (int channel = 0; channel < 2; ++channel) {
      pcm.push_back(static_cast<uint8_t>(v & 0xFF));
      pcm.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
    }
  }
  return pcm;
}

// A top-level window standing in for the main window.
class RecordingOwner : public CWnd {
 public:
  std::vector<UINT> commands;

 protected:
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    if (message == WM_COMMAND) commands.push_back(LOWORD(wParam));
    return CWnd::WindowProc(message, wParam, lParam);
  }
};

// The panel without the equaliser's preset source: it keeps the preset name
// it was told last.
class StandAlonePanel : public CStatusPanel {
 public:
  using CStatusPanel::CStatusPanel;

 protected:
  std::string CurrentEqName() override { return Modes().m_strEqText; }
};

class StatusPanelTest : public apptest::AppDeviceTest {
 protected:
  static constexpr int kOwnerX = 200, kOwnerY = 400, kOwnerWidth = 451, kOwnerHeight = 312;

  static void SetUpTestSuite() { AddAppResources(nullptr); }
  void SetUp() override {
    apptest::AppDeviceTest::SetUp();
    apptest::InstallSkinAndTexts();
    settings()->SetConverterFlag(0);
    Gdiplus::GdiplusStartupInput input;
    ASSERT_EQ(Gdiplus::GdiplusStartup(&gdiplus_, &input, nullptr), Gdiplus::Ok);
    w32sim::ClearLaunchRequests();
    windows_ = w32sim::LiveWindowCount();
    objects_ = w32sim::LiveGdiObjectCount();
    ASSERT_TRUE(owner.CreateEx(0, nullptr, "owner", WS_POPUP | WS_VISIBLE, kOwnerX, kOwnerY, kOwnerWidth,
                               kOwnerHeight, nullptr, nullptr));
    apptest::Pump();
  }
  void TearDown() override {
    ClosePanel();
    if (owner.m_hWnd != nullptr) owner.DestroyWindow();
    apptest::Pump();
    settings()->SetConverterFlag(0);
    w32sim::ClearLaunchRequests();
    CWnd::DeleteTempMap();
    CDC::DeleteTempMap();
    EXPECT_EQ(w32sim::LiveWindowCount(), windows_) << "a window was left";
    EXPECT_EQ(w32sim::LiveGdiObjectCount(), objects_) << "a GDI object was left";
    Gdiplus::GdiplusShutdown(gdiplus_);
    apptest::AppDeviceTest::TearDown();
  }

  CStatusPanel& OpenPanel() {
    panel_ = std::make_unique<StandAlonePanel>(&owner);
    EXPECT_TRUE(panel_->Create(&owner));
    panel_->ShowWindow(SW_SHOWNOACTIVATE);
    apptest::Pump();
    return *panel_;
  }
  void ClosePanel() {
    if (panel_ && panel_->m_hWnd != nullptr) panel_->DestroyWindow();
    panel_.reset();
  }

  static CRect WindowRect(CWnd& window) {
    CRect r;
    window.GetWindowRect(&r);
    return r;
  }
  // A file under the skin folder, replaced.
  static void WriteSkinText(const std::string& relative, const std::string& text) {
    apptest::ProgramFiles::WriteText(settings()->SkinFolder() + relative, text);
  }
  static void WriteSetting(const char* section, const char* key, const char* value) {
    WritePrivateProfileStringA(section, key, value, settings()->SettingsFile().c_str());
  }
  static std::string ReadSetting(const char* section, const char* key) {
    char text[256] = {};
    GetPrivateProfileStringA(section, key, "<none>", text, sizeof text, settings()->SettingsFile().c_str());
    return text;
  }

  RecordingOwner owner;
  std::unique_ptr<CStatusPanel> panel_;

 private:
  ULONG_PTR gdiplus_ = 0;
  size_t windows_ = 0, objects_ = 0;
};

}  // namespace paneltest
