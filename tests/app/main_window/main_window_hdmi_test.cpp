// The HDMI output at the main window. No simulated chip family answers the
// HDMI item (the driver has none), so it is answered in the driver's place by
// the request trace's stand-in with the record the SDK reads: the switch,
// whether a sink is attached, whether a stream runs, the analog channel
// count. The label comes only with an answering control; an unattached sink
// is switched off at start and again every second until one is attached;
// switching to HDMI or back refuses, with its notice, while it cannot be done.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "app/panels/hdmi_label.h"
#include "app/shell/common/popup_dialogs.h"
#include "app/shell/skin/notice_dlg.h"
#include "tests/app/main_window/main_window_fixture.h"
#include "tests/sdk/core/request_trace.h"

namespace {

using mainwindowtest::MainWindowTest;
using mainwindowtest::Pump;
using mainwindowtest::PumpFor;

constexpr ULONG kHdmiItem = 114;

class MainWindowHdmiTest : public MainWindowTest {
 protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    trace_ = std::make_unique<sdktest::RequestTrace>(machine_.AdapterDevice()->DriverObject);
  }
  void TearDown() override {
    StopAnswering();
    if (window_ != nullptr && ::IsWindow(window_->m_hWnd)) window_->DestroyWindow();
    window_ = nullptr;
    Pump();
    trace_.reset();
    MainWindowTest::TearDown();
  }

  // The device's HDMI record: dword switch, 16-bit attached at 4, streaming
  // at 6, analog channel count at 8.
  void Device(int on, int attached, int streaming) {
    std::vector<uint8_t> record(12, 0);
    const uint32_t enable = static_cast<uint32_t>(on);
    const uint16_t halves[3] = {static_cast<uint16_t>(attached), static_cast<uint16_t>(streaming), 8};
    std::memcpy(record.data(), &enable, 4);
    std::memcpy(record.data() + 4, halves, sizeof halves);
    trace_->StandIn(kHdmiItem, record);
  }
  uint32_t DeviceSwitch() {
    const std::vector<uint8_t> record = trace_->StoodIn(kHdmiItem);
    uint32_t on = 0;
    if (record.size() >= 4) std::memcpy(&on, record.data(), 4);
    return on;
  }

  // Every notice that comes up is answered with OK; its type is kept.
  void AnswerNotices() {
    Answering() = this;
    answered_ = nullptr;
    timer_ = SetTimer(nullptr, 0, 10, [](HWND, UINT, UINT_PTR, DWORD) { Answering()->AnswerTopNotice(); });
  }
  void StopAnswering() {
    if (timer_ != 0) KillTimer(nullptr, timer_);
    timer_ = 0;
    Answering() = nullptr;
  }

  std::unique_ptr<sdktest::RequestTrace> trace_;
  std::vector<int> notices_;

 private:
  static MainWindowHdmiTest*& Answering() {
    static MainWindowHdmiTest* test = nullptr;
    return test;
  }
  void AnswerTopNotice() {
    const std::vector<CWnd*>& open = CPopupDialogs::GetInstance()->Dialogs();
    if (open.empty() || open.back() == answered_) return;
    if (!open.back()->IsKindOf(RUNTIME_CLASS(CNoticeDlg)) || open.back()->m_hWnd == nullptr) return;
    auto* notice = static_cast<CNoticeDlg*>(open.back());
    answered_ = notice;
    notices_.push_back(notice->GetNoticeType());
    w32sim::InjectClick(notice->GetDlgItem(IDOK)->m_hWnd, 5, 5);
  }

  UINT_PTR timer_ = 0;
  CWnd* answered_ = nullptr;
};

TEST_F(MainWindowHdmiTest, WithoutAnAnsweringControlThereIsNoLabel) {
  COrvaneAudioCenterDlg* window = MakeWindow();
  EXPECT_FALSE(window->GetHdmiLabel().IsAvailable());
  AnswerNotices();
  window->SelectHdmiOutput();
  Pump();
  EXPECT_EQ(notices_, std::vector<int>{5}) << "the sink is not attached";
}

TEST_F(MainWindowHdmiTest, AnUnattachedSinkIsSwitchedOffAtStartAndEverySecondUntilOneIsAttached) {
  Device(1, 0, 0);
  COrvaneAudioCenterDlg* window = MakeWindow();
  ASSERT_TRUE(window->GetHdmiLabel().IsAvailable());
  EXPECT_EQ(window->GetHdmiLabel().GetRect(), CRect(486, 8, 568, 28));
  EXPECT_EQ(DeviceSwitch(), 0u) << "switched off at start";
  Device(1, 0, 0);  // switched on again elsewhere, still nothing attached
  PumpFor(1100);
  EXPECT_EQ(DeviceSwitch(), 0u) << "off again after a second";
  Device(1, 1, 0);  // a sink arrives
  PumpFor(1100);
  EXPECT_EQ(DeviceSwitch(), 1u) << "attached: left on";
  Device(1, 0, 0);
  PumpFor(2100);
  EXPECT_EQ(DeviceSwitch(), 1u) << "the retries ended once a sink was attached";
}

TEST_F(MainWindowHdmiTest, AnAttachedSinkAtStartIsLeftAlone) {
  Device(1, 1, 0);
  MakeWindow();
  PumpFor(1100);
  EXPECT_EQ(DeviceSwitch(), 1u);
}

// Selecting HDMI or the analog output from the main window (the HDMI tab's
// buttons call these): done, or refused with the notice of the reason.
TEST_F(MainWindowHdmiTest, SelectingAnOutputIsRefusedWithItsNoticeWhileItCannotBeDone) {
  struct Case {
    const char* what;
    bool toHdmi;
    int on, attached, streaming;
    uint32_t switchAfter;
    std::vector<int> notices;
  };
  const Case cases[] = {
      {"to HDMI", true, 0, 1, 0, 1, {}},
      {"to HDMI, nothing attached", true, 0, 0, 0, 0, {5}},
      {"to HDMI while a stream plays", true, 0, 1, 1, 0, {6}},
      {"to HDMI, already on", true, 1, 1, 1, 1, {}},
      {"to analog", false, 1, 1, 0, 0, {}},
      {"to analog while a stream plays", false, 1, 1, 1, 1, {7}},
      {"to analog, already off", false, 0, 1, 1, 0, {}},
  };
  Device(0, 1, 0);
  COrvaneAudioCenterDlg* window = MakeWindow();
  ASSERT_TRUE(window->GetHdmiLabel().IsAvailable());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AnswerNotices();  // afresh: a notice of this case may sit where the last one did
    window->GetHdmiLabel().SetHDMIOutput(c.on);  // the label as the device has it
    Device(c.on, c.attached, c.streaming);
    notices_.clear();
    if (c.toHdmi) {
      window->SelectHdmiOutput();
    } else {
      window->SelectAnalogOutput();
    }
    Pump();
    StopAnswering();
    EXPECT_EQ(DeviceSwitch(), c.switchAfter);
    EXPECT_EQ(notices_, c.notices);
    int shown = -1;
    ASSERT_TRUE(window->GetHdmiLabel().GetHDMIOutput(&shown));
    EXPECT_EQ(shown, static_cast<int>(c.switchAfter)) << "the label shows what the device has";
  }
}

}  // namespace
