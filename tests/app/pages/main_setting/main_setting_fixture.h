// Fixture for the main setting page on the simulated machine: the DSP list's
// fixture (device, skin, texts) with a host window standing in for the main
// window and a black memory DC for the container's page background.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "app/pages/main_setting/wnd_main_setting.h"
#include "app/pages/setting_tabs.h"

#include "tests/app/pages/dsp/dsp_list_fixture.h"

namespace dsplisttest {

constexpr int kMainWidth = 475, kMainHeight = 230;

inline std::vector<DWORD_PTR> Items(CComboBox& combo) {
  std::vector<DWORD_PTR> items;
  for (int i = 0; i < combo.GetCount(); ++i) items.push_back(combo.GetItemData(i));
  return items;
}

// Counts the status panel's requests to re-read the DSP text.
class DspTextListener : public CDevEventNotify {
 public:
  int count = 0;
  void OnDspText(int, std::string) override { ++count; }
};

// The rows the page's list shows, as DspListTest::Rows writes them.
inline std::string RowsOf(CWndListDspFunctions& list) {
  std::string text;
  for (int i = 0; i < list.GetRowCount(); ++i) {
    const CRowDspFunc* row = list.GetRow(i);
    if (!row->IsVisible()) continue;
    if (!text.empty()) text += " ";
    text += std::to_string(row->GetId());
    if (!row->IsUsable()) text += "-";
    if (row->IsOn()) text += "+";
    if (row->IsSelected()) text += "*";
  }
  return text;
}

class MainSettingTest : public DspListTest {
 protected:
  void SetUp() override {
    DspListTest::SetUp();
    page.DestroyWindow();
    ASSERT_TRUE(host_.CreateEx(0, nullptr, "host", WS_POPUP | WS_VISIBLE, 50, 50, kMainWidth, kMainHeight, nullptr,
                               nullptr));
    CDC* screen = host_.GetDC();
    black_.CreateCompatibleDC(screen);
    blackBitmap_.CreateCompatibleBitmap(screen, kMainWidth, kMainHeight);
    oldBitmap_ = black_.SelectObject(&blackBitmap_);
    black_.FillSolidRect(0, 0, kMainWidth, kMainHeight, RGB(0, 0, 0));
    host_.ReleaseDC(screen);
  }
  void TearDown() override {
    ClosePage();
    black_.SelectObject(oldBitmap_);
    black_.DeleteDC();
    blackBitmap_.DeleteObject();
    if (host_.m_hWnd != nullptr) host_.DestroyWindow();
    DspListTest::TearDown();
  }

  CWndMainSetting& OpenPage() {
    main_.reset(static_cast<CWndMainSetting*>(MakeSettingPage(0, &black_, nullptr)));
    EXPECT_TRUE(main_->Create(nullptr, nullptr, WS_CHILD | WS_VISIBLE, CRect(0, 0, kMainWidth, kMainHeight), &host_,
                              kMainSettingPageId));
    apptest::Pump();
    return *main_;
  }
  void ClosePage() {
    if (main_ && main_->m_hWnd != nullptr) main_->DestroyWindow();
    main_.reset();
  }
  CRect ListRect() {
    CRect r;
    main_->GetDspList()->GetWindowRect(&r);
    main_->ScreenToClient(&r);
    return r;
  }
  // A click on a row's text, as the list's rows report it.
  void ClickRowText(int id) {
    main_->GetDspList()->SendMessage(WM_DSPROW_CLICK, static_cast<WPARAM>(id), 1);
    apptest::Pump();
  }
  void Command(UINT id) {
    main_->SendMessage(WM_COMMAND, MAKEWPARAM(id, 0), 0);
    apptest::Pump();
  }

  CWnd host_;
  CDC black_;
  CBitmap blackBitmap_;
  CBitmap* oldBitmap_ = nullptr;
  std::unique_ptr<CWndMainSetting> main_;
};

}  // namespace dsplisttest
