// Fixture for the equalizer page on the simulated machine: the device of the
// panel device fixture (real driver under the application device layer), the
// default skin, an English language file with the page's texts, GDI+, and a
// plain window standing in for the effect page: it hosts the equalizer on its
// right part, lends it its off-screen background and answers the next modal
// dialog from a script. A listener records the page's notices. No window or
// GDI object may be left.
#pragma once
#include <afxwin.h>
#include <gdiplus.h>
#include <gtest/gtest.h>
#include <w32sim/screen.h>
#include <w32sim/user.h>

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/device/app_mode.h"
#include "app/pages/equalizer/wnd_sound_effect.h"
#include "app/resources/app_resources.h"
#include "app/shell/skin/message_dlg.h"
#include "tests/app/panels/panel_device_fixture.h"
#include "tests/app/panels/panels_fixture.h"

namespace eqtest {

using Bands = std::array<int, 10>;

// One notice the page sent: 'D' for a DSP text, 'E' for an EQ text.
struct Notice {
  char kind;
  int id;
  std::string text;
  bool operator==(const Notice&) const = default;
};
inline std::ostream& operator<<(std::ostream& out, const Notice& n) {
  return out << "{" << n.kind << " " << n.id << " \"" << n.text << "\"}";
}

class NoticeRecorder : public CDevEventNotify {
 public:
  std::vector<Notice> notices;
  void OnDspText(int id, std::string text) override { notices.push_back({'D', id, std::move(text)}); }
  void OnEqText(int id, std::string text) override { notices.push_back({'E', id, std::move(text)}); }
};

// The effect page's stand-in.
class HostPage : public CWnd {
 public:
  static constexpr UINT_PTR kModalTimer = 67;
  std::function<void(CWnd&)> modalAct;

 protected:
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    // A timer, so that the act waits for the input that opens the dialog
    // (timer messages come after input; the modal loop's wait runs the
    // machine's clock to them).
    if (message == WM_TIMER && wParam == kModalTimer) {
      HWND dialog = ::FindWindowA("#32770", nullptr);
      if (dialog != nullptr && modalAct) {
        KillTimer(kModalTimer);
        std::function<void(CWnd&)> act = std::move(modalAct);
        act(*CWnd::FromHandle(dialog));
      }
      return 0;
    }
    return CWnd::WindowProc(message, wParam, lParam);
  }
};

class EqualizerTest : public paneltest::PanelDeviceTest {
 protected:
  static constexpr int kHostWidth = 439, kHostHeight = 197;
  // The equalizer's part of the effect page.
  static constexpr int kLeft = kHostWidth / 2 - 23;
  static constexpr COLORREF kBackground = RGB(24, 40, 56);

  static void SetUpTestSuite() { AddAppResources(nullptr); }
  void SetUp() override {
    PanelDeviceTest::SetUp();
    paneltest::InstallSkinAndTexts();
    WriteAppMode(-1);
    Gdiplus::GdiplusStartupInput input;
    ASSERT_EQ(Gdiplus::GdiplusStartup(&gdiplus_, &input, nullptr), Gdiplus::Ok);
    windows_ = w32sim::LiveWindowCount();
    objects_ = w32sim::LiveGdiObjectCount();
    ASSERT_TRUE(host.CreateEx(0, nullptr, "effect", WS_POPUP | WS_VISIBLE, 100, 100, kHostWidth, kHostHeight, nullptr,
                              nullptr));
    CDC* screen = host.GetDC();
    background_.CreateCompatibleDC(screen);
    backgroundBitmap_.CreateCompatibleBitmap(screen, kHostWidth, kHostHeight);
    host.ReleaseDC(screen);
    oldBitmap_ = background_.SelectObject(&backgroundBitmap_);
    background_.FillSolidRect(0, 0, kHostWidth, kHostHeight, kBackground);
    paneltest::Pump();
  }
  void TearDown() override {
    ClosePage();
    if (host.m_hWnd != nullptr) host.DestroyWindow();
    background_.SelectObject(oldBitmap_);
    backgroundBitmap_.DeleteObject();
    background_.DeleteDC();
    paneltest::Pump();
    CWnd::DeleteTempMap();
    CDC::DeleteTempMap();
    CxSkinButton::FreeDefaultSkins();
    EXPECT_EQ(w32sim::LiveWindowCount(), windows_) << "a window was left";
    EXPECT_EQ(w32sim::LiveGdiObjectCount(), objects_) << "a GDI object was left";
    Gdiplus::GdiplusShutdown(gdiplus_);
    WriteAppMode(-1);
    PanelDeviceTest::TearDown();
  }

  CWndSoundEffect& OpenPage() {
    page_ = std::make_unique<CWndSoundEffect>();
    const CRect rect(kLeft, 0, kHostWidth, kHostHeight);
    page_->m_pBackgroundDC = &background_;
    page_->InitSkin(rect, "", "", 0, 0, 0, 0);
    EXPECT_TRUE(page_->Create(nullptr, nullptr, WS_CHILD | WS_VISIBLE, rect, &host, CWndSoundEffect::kWindowId));
    paneltest::Pump();
    return *page_;
  }
  void ClosePage() {
    if (page_ && page_->m_hWnd != nullptr) page_->DestroyWindow();
    page_.reset();
  }
  CWndSoundEffect& page() { return *page_; }

  // The device's state, read through the application's device layer.
  static Bands DeviceBands() {
    Bands bands{};
    EXPECT_TRUE(device()->KVSUP_W_GetEQBands(bands.data()));
    return bands;
  }
  static int DeviceOn() {
    int on = -1;
    EXPECT_TRUE(device()->KVSUP_W_GetEQEnable(&on));
    return on;
  }
  static int DeviceMode() {
    int mode = -2;
    EXPECT_TRUE(device()->KVSUP_W_GetEQMode(&mode));
    return mode;
  }
  static Bands PageBands(const int* values) {
    Bands bands{};
    std::copy(values, values + 10, bands.begin());
    return bands;
  }

  // Which preset buttons are lit, as their positions ("" for none).
  std::string LitButtons() {
    std::string lit;
    for (int i = 0; i < 13; ++i) {
      if (page().PresetButton(i).IsActive()) lit += (lit.empty() ? "" : " ") + std::to_string(i);
    }
    return lit;
  }
  std::array<int, 10> SliderPositions() {
    std::array<int, 10> positions{};
    for (int b = 0; b < 10; ++b) positions[b] = page().BandSlider(b).GetPos();
    return positions;
  }

  // A click with the mouse on the middle of a child control.
  static void ClickOn(CWnd& control) {
    CRect r;
    control.GetClientRect(&r);
    ASSERT_TRUE(w32sim::InjectClick(control.m_hWnd, r.Width() / 2, r.Height() / 2));
    paneltest::Pump();
  }
  void PressPreset(int button) { ClickOn(page().PresetButton(button)); }

  // Types a name in the name box and presses "+"; a warning is answered OK
  // and its text kept in `warning`.
  void AddPreset(const std::string& name, std::string* warning = nullptr) {
    page().NameBox().SetWindowText(name.c_str());
    OnNextModal([warning](CWnd& dialog) {
      if (warning != nullptr) *warning = WindowTexts(dialog);
      dialog.SendMessage(WM_COMMAND, IDOK);
    });
    ClickOn(page().AddButton());
    host.KillTimer(HostPage::kModalTimer);
    host.modalAct = nullptr;
    paneltest::Pump();
  }
  void SelectEntry(int entry) {
    page().UserPresetCombo().SetCurSel(entry);
    page().SendMessage(WM_COMMAND, MAKEWPARAM(CWndSoundEffect::kComboId, CBN_SELCHANGE),
                       reinterpret_cast<LPARAM>(page().UserPresetCombo().m_hWnd));
    paneltest::Pump();
  }

  // The texts a dialog holds: its title and content as the dialog keeps them.
  static std::string WindowTexts(CWnd& dialog) {
    auto* message = dynamic_cast<CMessageDlg*>(&dialog);
    if (message == nullptr) return "<not a message dialog>";
    return static_cast<LPCSTR>(message->GetTitle()) + std::string(" | ") +
           static_cast<LPCSTR>(message->GetContent());
  }

  void OnNextModal(std::function<void(CWnd&)> act) {
    host.modalAct = std::move(act);
    host.SetTimer(HostPage::kModalTimer, 10, nullptr);
  }

  std::string Ini() { return ReadWhole(static_cast<LPCSTR>(page().GetIniPath())); }

  HostPage host;
  NoticeRecorder recorder;

 private:
  std::unique_ptr<CWndSoundEffect> page_;
  CDC background_;
  CBitmap backgroundBitmap_;
  CBitmap* oldBitmap_ = nullptr;
  ULONG_PTR gdiplus_ = 0;
  size_t windows_ = 0, objects_ = 0;
};

// 16.16 dB of tenths of a dB, truncated toward zero.
inline int Db16(int tenths) { return static_cast<int>(tenths / 10.0 * 65536); }

}  // namespace eqtest
