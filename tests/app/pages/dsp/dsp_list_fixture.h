// Fixture for the DSP function list on the simulated machine: the device of
// the panel device fixture (real driver under the application device layer),
// the default skin, an English language file with the list's texts, GDI+,
// and a plain parent window standing in for the main setting page that
// records the WM_MAINSETTING_REFRESH messages the list posts to it. No
// window or GDI object may be left.
#pragma once
#include <afxwin.h>
#include <gdiplus.h>
#include <gtest/gtest.h>
#include <w32sim/screen.h>
#include <w32sim/user.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/pages/dsp/wnd_list_dsp_functions.h"
#include "app/resources/app_resources.h"
#include "tests/app/support/page_host_fixture.h"

namespace dsplisttest {

// The speaker codes of the device layer for the analog output indexes 0..4.
constexpr int kSpkCode[] = {1, 4, 5, 6, 7};

// One WM_MAINSETTING_REFRESH as the page received it.
using Refresh = std::pair<WPARAM, LPARAM>;

class RecordingPage : public CWnd {
 public:
  static constexpr UINT kRunModalAct = WM_APP + 66;
  std::vector<Refresh> refreshes;
  std::function<void(CWnd&)> modalAct;

 protected:
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    if (message == WM_MAINSETTING_REFRESH) refreshes.emplace_back(wParam, lParam);
    if (message == kRunModalAct && modalAct) {
      HWND dialog = ::FindWindowA("#32770", nullptr);
      std::function<void(CWnd&)> act = std::move(modalAct);
      if (dialog != nullptr) act(*CWnd::FromHandle(dialog));
    }
    return CWnd::WindowProc(message, wParam, lParam);
  }
};

// The five switches as the driver reports them.
struct Switches {
  int shifter = 0, prologic = 0, neo = 0, headphone = 0, vspeaker = 0;
  bool operator==(const Switches&) const = default;
};
inline std::ostream& operator<<(std::ostream& out, const Switches& s) {
  return out << "{shifter " << s.shifter << ", pl2x " << s.prologic << ", neo " << s.neo << ", dh " << s.headphone
             << ", dvs " << s.vspeaker << "}";
}

// The list with the speaker-test probe answered by the test (no connection
// unless a test says so).
class ProbedDspList : public CWndListDspFunctions {
 public:
  static inline BOOL speakerTestAvailable = FALSE;

 protected:
  BOOL SpeakerTestAvailable() override { return speakerTestAvailable; }
};

class DspListTest : public apptest::PageHostTest<RecordingPage> {
 public:
  // The part of a row a click hits.
  enum Part { kText, kCheck, kMiddle };

 protected:
  static constexpr int kPageWidth = 439, kPageHeight = 197;

  apptest::PageHostShape Shape() const override {
    apptest::PageHostShape shape;
    shape.title = "page";
    shape.backgroundDC = false;
    return shape;
  }
  void TearDown() override {
    CloseList();
    PageHostTest::TearDown();
  }
  void BeforeLeakCheck() override { EXPECT_EQ(CRowDspFunc::LiveRows(), 0); }

  // Puts the device on an analog output and S/PDIF mode and sets the five switches.
  void SetDevice(int analogIndex, int spdifMode, const Switches& s) {
    ASSERT_TRUE(device()->KVSUP_W_SetSpkData(kSpkCode[analogIndex]));
    ASSERT_TRUE(device()->KVSUP_W_SetSpdifStatus(spdifMode));
    CDSPFuncSDK::ForgetCachedValues();
    SetSwitches(s);
  }
  void SetSwitches(const Switches& s) {
    device()->KVSUP_W_SetPrologic2XState(0);
    device()->KVSUP_W_SetNeoPCEnable(0);
    device()->KVSUP_W_SetVSpeakerEnable(s.shifter);
    device()->KVSUP_W_SetDolbyHeadphoneEnable(s.headphone);
    device()->KVSUP_W_SetDolbyVirtualSpeakerEnable(s.vspeaker);
    device()->KVSUP_W_SetPrologic2XState(s.prologic);
    device()->KVSUP_W_SetNeoPCEnable(s.neo);
  }
  static Switches Read() {
    Switches s;
    device()->KVSUP_W_GetVSpeakerEnable(&s.shifter);
    device()->KVSUP_W_GetPrologic2XState(&s.prologic);
    device()->KVSUP_W_GetNeoPCEnable(&s.neo);
    device()->KVSUP_W_GetDolbyHeadphoneEnable(&s.headphone);
    device()->KVSUP_W_GetDolbyVirtualSpeakerEnable(&s.vspeaker);
    return s;
  }

  CWndListDspFunctions& OpenList() {
    list_ = std::make_unique<ProbedDspList>();
    EXPECT_TRUE(list_->Create(nullptr, nullptr, WS_CHILD | WS_VISIBLE, CRect(0, 0, 210, kPageHeight), &page,
                              IDC_DSP_LIST));
    // The page fills the controls right after making the list.
    list_->RefreshState();
    apptest::Pump();
    page.refreshes.clear();
    return *list_;
  }
  void CloseList() {
    if (list_ && list_->m_hWnd != nullptr) list_->DestroyWindow();
    list_.reset();
  }

  // The rows shown: "id" for usable rows, "id-" for greyed ones, "*" marks
  // the selected row and "+" a function that is on; the speaker-test row
  // (never drawn) is left out.
  std::string Rows() const {
    std::string text;
    for (int i = 0; i < list_->GetRowCount(); ++i) {
      const CRowDspFunc* row = list_->GetRow(i);
      if (!row->IsVisible()) continue;
      if (!text.empty()) text += " ";
      text += std::to_string(row->GetId());
      if (!row->IsUsable()) text += "-";
      if (row->IsOn()) text += "+";
      if (row->IsSelected()) text += "*";
    }
    return text;
  }

  void Click(int id, Part part) {
    CRowDspFunc* row = list_->FindRow(id);
    ASSERT_NE(row, nullptr) << id;
    const CRect area = row->Area();
    CPoint point;
    const int y = area.top + area.Height() / 2;
    if (part == kCheck) point = CPoint(area.left + 5, y);
    if (part == kText) point = row->IsSelected() ? CPoint(area.right - 1, y) : CPoint(area.left + 40, y);
    if (part == kMiddle) point = CPoint(area.left + 60, y);
    list_->SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(point.x, point.y));
    list_->SendMessage(WM_LBUTTONUP, 0, MAKELPARAM(point.x, point.y));
    apptest::Pump();
  }

  // Runs `act` on the next modal dialog once its loop takes messages (a
  // message posted to the page, dispatched by the dialog's loop).
  void OnNextModal(std::function<void(CWnd&)> act) {
    page.modalAct = std::move(act);
    page.PostMessage(RecordingPage::kRunModalAct);
  }

  RecordingPage& page = host;
  std::unique_ptr<CWndListDspFunctions> list_;
};

}  // namespace dsplisttest
