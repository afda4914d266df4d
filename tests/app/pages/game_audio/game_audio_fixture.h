// Fixture for the game-audio page: the page host fixture (a device that
// plays what DirectSound gives it, the default skin without texts), its host
// the application's main window; the page's values back at their first
// state.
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
#include "tests/app/support/page_host_fixture.h"

namespace gametest {

class GameAudioTest : public apptest::PageHostTest<CWnd> {
 protected:
  static constexpr int kPageWidth = 439, kPageHeight = 197;
  static constexpr COLORREF kBackground = RGB(20, 20, 20);

  // The page shows no language texts: the skin alone.
  apptest::PageHostShape Shape() const override {
    apptest::PageHostShape shape;
    shape.title = "main";
    shape.texts = false;
    shape.skinButtons = true;
    shape.background = kBackground;
    return shape;
  }
  void BeforeHost() override {
    ASSERT_TRUE(RegisterSpeakerClipResources(nullptr));
    CWndJq30Data* data = CWndJq30Data::GetInstance();
    for (int i = 0; i < CWndJq30Data::kSwitchCount; ++i) data->SetSwitch(i, 1);
    data->ResetValues();
  }
  void SetUp() override {
    PageHostTest::SetUp();
    app_.m_pMainWnd = &main_;
  }
  void TearDown() override {
    ClosePage();
    app_.m_pMainWnd = nullptr;
    PageHostTest::TearDown();
  }

  CWndJq30& OpenPage() {
    page_ = std::make_unique<CWndJq30>();
    page_->m_pBackgroundDC = &background;
    EXPECT_TRUE(page_->Create(nullptr, nullptr, WS_CHILD | WS_VISIBLE, CRect(0, 0, kPageWidth, kPageHeight), &main_,
                              IDC_JQ30_PAGE));
    apptest::Pump();
    return *page_;
  }
  void ClosePage() {
    if (page_ && page_->m_hWnd != nullptr) page_->DestroyWindow();
    page_.reset();
    apptest::Pump();
  }
  void Click(UINT id) {
    page_->SendMessage(WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                       reinterpret_cast<LPARAM>(page_->Button(id).m_hWnd));
    apptest::Pump();
  }
  // The slider moved to `pos` as a drag would: it tells the page.
  void Slide(int item, int pos) {
    CMySlider& slider = page_->Slider(item);
    ASSERT_TRUE(slider.SetPos(pos));
    page_->SendMessage(WM_MYSLIDER_POSCHANGING, reinterpret_cast<WPARAM>(&slider), pos);
    apptest::Pump();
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

  static int Value(int code) {
    int v = -1;
    EXPECT_TRUE(CWndJq30Data::GetInstance()->GetValue(code, &v));
    return v;
  }

  CWnd& main_ = host;
  std::unique_ptr<CWndJq30> page_;

 private:
  CWinApp app_{"OrvaneAudioCenter"};
};

}  // namespace gametest
