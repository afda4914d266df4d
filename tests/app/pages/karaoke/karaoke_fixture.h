// Fixture for the karaoke page: the page host fixture (a test may name
// another product) with a dark page background. Clicks go through the screen
// as a user's do; the microphone notice is answered by a script.
#pragma once
#include <afxwin.h>
#include <gdiplus.h>
#include <gtest/gtest.h>
#include <w32sim/screen.h>
#include <w32sim/user.h>

#include <functional>
#include <memory>
#include <string>

#include "app/device/tarnel_func.h"
#include "app/device/vista_karaoake_func.h"
#include "app/pages/karaoke/karaoke_wnd.h"
#include "app/resources/app_resources.h"
#include "app/shell/skin/skin_button.h"
#include "tests/app/support/page_host_fixture.h"

namespace karaoketest {

// The karaoke block as the driver reports it.
struct Karaoke {
  int on = 0, keyOn = 0, key = 0, vocalOn = 0, vocal = 0, micOn = 0, micGain = 0, type = 0, voice = 0;
  bool operator==(const Karaoke&) const = default;
};
inline std::ostream& operator<<(std::ostream& out, const Karaoke& k) {
  return out << "{on " << k.on << ", key " << k.keyOn << "/" << k.key << ", vocal " << k.vocalOn << "/" << k.vocal
             << ", mic " << k.micOn << "/" << k.micGain << ", type " << k.type << ", voice " << k.voice << "}";
}

// The setting container's stand-in. It runs `act` on the next modal message
// dialog once its loop waits for messages: a timer of the container looks for
// it (timers come when the queue is empty, so the click that opens the dialog
// goes first).
class Container : public CWnd {
 public:
  static constexpr UINT_PTR kModalTimer = 67;
  std::function<void(CWnd&)> modalAct;

 protected:
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    if (message == WM_TIMER && wParam == kModalTimer && modalAct) {
      HWND dialog = ::FindWindowA("#32770", nullptr);
      if (dialog != nullptr && ::IsWindowVisible(dialog)) {
        KillTimer(kModalTimer);
        std::function<void(CWnd&)> act = std::move(modalAct);
        modalAct = nullptr;
        act(*CWnd::FromHandle(dialog));
      }
      return 0;
    }
    return CWnd::WindowProc(message, wParam, lParam);
  }
};

class KaraokePageTest : public apptest::PageHostTest<Container> {
 protected:
  static constexpr int kPageWidth = 439, kPageHeight = 197;
  static constexpr COLORREF kBackground = RGB(24, 24, 24);

  apptest::PageHostShape Shape() const override {
    apptest::PageHostShape shape;
    shape.style = WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN;
    shape.skinButtons = true;
    shape.background = kBackground;
    return shape;
  }
  void TearDown() override {
    ClosePage();
    if (container.m_hWnd != nullptr) container.KillTimer(Container::kModalTimer);
    PageHostTest::TearDown();
  }
  void BeforeLeakCheck() override { CVistaKaraoakeFunc::ReleaseInstance(); }

  CKaraokeWnd& OpenPage() {
    page_ = std::make_unique<CKaraokeWnd>();
    page_->m_pBackgroundDC = &background;
    EXPECT_TRUE(page_->Create(nullptr, nullptr, WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN,
                              CRect(0, 0, kPageWidth, kPageHeight), &container, 10001));
    apptest::Pump();
    return *page_;
  }
  void ClosePage() {
    if (page_ && page_->m_hWnd != nullptr) page_->DestroyWindow();
    page_.reset();
  }

  static Karaoke Read() {
    Karaoke k;
    CDriverInstance2* d = device();
    d->KVSUP_W_GetKaraokeEnable(&k.on);
    d->KVSUP_W_GetKaraokeKeyShiftEnable(&k.keyOn);
    d->KVSUP_W_GetKaraokeKeyShiftLevel(&k.key);
    d->KVSUP_W_GetKaraokeVocalCancelEnable(&k.vocalOn);
    d->KVSUP_W_GetKaraokeVocalCancelLevel(&k.vocal);
    d->KVSUP_W_GetKaraokeMicEffectState(&k.micOn);
    d->KVSUP_W_GetKaraokeMicEffectLevel(&k.micGain);
    d->KVSUP_W_GetKaraokeMicEffectType(&k.type);
    d->KVSUP_W_GetKaraokeMagicVoice(&k.voice);
    return k;
  }
  static void Write(const Karaoke& k) {
    CDriverInstance2* d = device();
    ASSERT_TRUE(d->KVSUP_W_SetKaraokeEnable(k.on));
    ASSERT_TRUE(d->KVSUP_W_SetKaraokeKeyShiftEnable(k.keyOn));
    ASSERT_TRUE(d->KVSUP_W_SetKaraokeKeyShiftLevel(k.key));
    ASSERT_TRUE(d->KVSUP_W_SetKaraokeVocalCancelEnable(k.vocalOn));
    ASSERT_TRUE(d->KVSUP_W_SetKaraokeVocalCancelLevel(k.vocal));
    ASSERT_TRUE(d->KVSUP_W_SetKaraokeMicEffectState(k.micOn));
    ASSERT_TRUE(d->KVSUP_W_SetKaraokeMicEffectLevel(k.micGain));
    ASSERT_TRUE(d->KVSUP_W_SetKaraokeMicEffectType(k.type));
    ASSERT_TRUE(d->KVSUP_W_SetKaraokeMagicVoice(k.voice));
  }

  // A click on the middle of a page control, through the screen.
  void Click(UINT id) {
    CWnd* control = page_->GetDlgItem(id);
    ASSERT_NE(control, nullptr) << id;
    ASSERT_TRUE(control->IsWindowVisible()) << id;
    CRect rect;
    control->GetWindowRect(&rect);
    EXPECT_EQ(w32sim::InjectScreenClick(rect.CenterPoint()), control->m_hWnd) << id;
    apptest::Pump();
  }
  // The x of a slider's thumb centre at `value` (slider coordinates).
  static int ThumbX(CMySlider& slider, int value) {
    const CRect travel = slider.GetTravelRect();
    return travel.left + (value - slider.GetRangeMin()) * travel.Width() / (slider.GetRangeMax() - slider.GetRangeMin());
  }
  // Drags a slider's thumb with the mouse to the place of `value`.
  void DragSlider(UINT id, int value) {
    CMySlider* slider = page_->SliderOf(id);
    ASSERT_NE(slider, nullptr);
    const CPoint from = slider->GetThumbRect().CenterPoint();
    ASSERT_TRUE(w32sim::InjectDrag(slider->m_hWnd, from, CPoint(ThumbX(*slider, value), from.y), 6));
    apptest::Pump();
  }

  // Makes a capture endpoint of the device other than the microphone the
  // default record device; false when the device has none.
  static bool MakeOtherRecordDeviceDefault() {
    CVistaKaraoakeFunc* func = CVistaKaraoakeFunc::GetInstance();
    CString hardwareId;
    CDSPFuncSDK::GetHardwareId(hardwareId);
    for (int i = 0; i < func->Count(); ++i) {
      if (i == func->MicIndex()) continue;
      DWORD handle = 0;
      if (!CTarnelFunc::s_VistaGetAudioDeviceHandleByIndex(&handle, 0, i, hardwareId) || handle == 0) continue;
      const bool set = CTarnelFunc::s_VistaSetDefaultAudioDevice(handle) != 0;
      CTarnelFunc::s_VistaCloseAudioDeviceHandle(&handle);
      if (set) return !func->IsMainDeviceDefault();
    }
    return false;
  }

  void OnNextModal(std::function<void(CWnd&)> act) {
    container.modalAct = std::move(act);
    container.SetTimer(Container::kModalTimer, 10, nullptr);
  }

  Container& container = host;
  std::unique_ptr<CKaraokeWnd> page_;
};

}  // namespace karaoketest
