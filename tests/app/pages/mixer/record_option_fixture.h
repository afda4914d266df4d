// Running the record option dialogs in the mixer page fixture: the person's
// acts are scripted from inside the dialog's modal loop (a timer of a helper
// window finds the open dialog once the input that opens it has been taken).
#pragma once
#include <functional>

#include "app/pages/mixer/record_option_dlg.h"
#include "tests/app/pages/mixer/mixer_page_fixture.h"

namespace mixerpagetest {

class ModalActor : public CWnd {
 public:
  static constexpr UINT_PTR kTimer = 71;
  std::function<void(CWnd&)> act;
  bool ran = false;

 protected:
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    if (message == WM_TIMER && wParam == kTimer) {
      HWND dialog = ::FindWindowA("#32770", nullptr);
      if (dialog != nullptr && act) {
        KillTimer(kTimer);
        std::function<void(CWnd&)> run = std::move(act);
        ran = true;
        run(*CWnd::FromHandle(dialog));
      }
      return 0;
    }
    return CWnd::WindowProc(message, wParam, lParam);
  }
};

class RecordOptionTest : public MixerPageTest {
 protected:
  void SetUp() override {
    MixerPageTest::SetUp();
    ASSERT_TRUE(actor.CreateEx(0, nullptr, "actor", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr));
  }
  void TearDown() override {
    if (actor.m_hWnd != nullptr) actor.DestroyWindow();
    MixerPageTest::TearDown();
  }
  // `act` runs inside the next dialog's loop and must end it.
  void OnNextModal(std::function<void(CWnd&)> act) {
    actor.ran = false;
    actor.act = std::move(act);
    actor.SetTimer(ModalActor::kTimer, 10, nullptr);
  }

  static CRect PlaceOf(CWnd* control) {
    if (control == nullptr || control->m_hWnd == nullptr) return CRect(-1, -1, -1, -1);
    CRect r;
    control->GetWindowRect(&r);
    control->GetParent()->ScreenToClient(&r);
    return r;
  }
  static int ClientWidth(CWnd& dialog) {
    CRect client;
    dialog.GetClientRect(&client);
    return client.Width();
  }
  // A click in the middle of a box, as the person makes it.
  static void ClickBox(CWnd* box) {
    ASSERT_NE(box, nullptr);
    CRect r;
    box->GetClientRect(&r);
    ASSERT_TRUE(w32sim::InjectClick(box->m_hWnd, r.Width() / 2, r.Height() / 2));
    apptest::Pump();
  }
  static void PressClose(CWnd& dialog) {
    CWnd* close = dialog.GetDlgItem(CMessageDlg::kCloseButtonId);
    ASSERT_NE(close, nullptr);
    dialog.SendMessage(WM_COMMAND, MAKEWPARAM(CMessageDlg::kCloseButtonId, BN_CLICKED),
                       reinterpret_cast<LPARAM>(close->m_hWnd));
  }

  ModalActor actor;
};

}  // namespace mixerpagetest
