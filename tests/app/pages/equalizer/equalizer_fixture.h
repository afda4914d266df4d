// Fixture for the equalizer page: the page host fixture, its host a plain
// window standing in for the effect page: it hosts the equalizer on its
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
#include "tests/app/support/page_host_fixture.h"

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

class EqualizerTest : public apptest::PageHostTest<HostPage> {
 protected:
  // The setting container's page: the effect tab is as large as the layout's page.
  static constexpr int kHostWidth = 466 - 27, kHostHeight = 287 - 54;
  // The equalizer's part of the effect page.
  static constexpr int kLeft = kHostWidth / 2 - 23;
  static constexpr COLORREF kBackground = RGB(24, 40, 56);

  apptest::PageHostShape Shape() const override {
    apptest::PageHostShape shape;
    shape.title = "effect";
    shape.width = kHostWidth;
    shape.height = kHostHeight;
    shape.background = kBackground;
    return shape;
  }
  void BeforeHost() override { WriteAppMode(-1); }
  void TearDown() override {
    ClosePage();
    PageHostTest::TearDown();
  }
  // The page loads the shared button images itself.
  void BeforeLeakCheck() override {
    CxSkinButton::FreeDefaultSkins();
    WriteAppMode(-1);
  }

  CWndSoundEffect& OpenPage() {
    page_ = std::make_unique<CWndSoundEffect>();
    const CRect rect(kLeft, 0, kHostWidth, kHostHeight);
    page_->m_pBackgroundDC = &background;
    page_->InitSkin(rect, "", "", 0, 0, 0, 0);
    EXPECT_TRUE(page_->Create(nullptr, nullptr, WS_CHILD | WS_VISIBLE, rect, &host, CWndSoundEffect::kWindowId));
    apptest::Pump();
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
    apptest::Pump();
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
    apptest::Pump();
  }
  void SelectEntry(int entry) {
    page().UserPresetCombo().SetCurSel(entry);
    page().SendMessage(WM_COMMAND, MAKEWPARAM(CWndSoundEffect::kComboId, CBN_SELCHANGE),
                       reinterpret_cast<LPARAM>(page().UserPresetCombo().m_hWnd));
    apptest::Pump();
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

  NoticeRecorder recorder;

 private:
  std::unique_ptr<CWndSoundEffect> page_;
};

// 16.16 dB of tenths of a dB, truncated toward zero.
inline int Db16(int tenths) { return static_cast<int>(tenths / 10.0 * 65536); }

}  // namespace eqtest
