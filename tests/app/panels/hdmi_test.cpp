// The HDMI label, checks and tab on the simulated machine. This device's
// driver has no HDMI control, so the HDMI item is answered in the driver's
// place (the request trace's stand-in) with the record the SDK reads: the
// switch, whether a sink is attached, whether a stream runs, and the analog
// channel count. The notices are answered inside their modal loops.
#include <gtest/gtest.h>
#include <w32sim/screen.h>
#include <w32sim/user.h>

#include <cstring>
#include <functional>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "app/panels/hdmi_label.h"
#include "app/panels/hdmi_tab.h"
#include "app/shell/common/gdiplus_text.h"
#include "app/shell/common/kv_log.h"
#include "app/shell/common/popup_dialogs.h"
#include "app/shell/skin/notice_dlg.h"
#include "tests/app/panels/panels_fixture.h"
#include "tests/sdk/core/request_trace.h"
#include "tests/app/support/shown_tooltip.h"

namespace {

constexpr ULONG kHdmiItem = 114;
constexpr char kLogPath[] = "C:\\hdmi-log.txt";
constexpr int kPageWidth = 120, kPageHeight = 220;

// The device's HDMI record: dword switch, 16-bit attached at 4, streaming at
// 6, analog channel count at 8.
std::vector<uint8_t> HdmiRecord(int on, int attached, int streaming, int channels) {
  std::vector<uint8_t> record(12, 0);
  const uint32_t enable = static_cast<uint32_t>(on);
  const uint16_t halves[3] = {static_cast<uint16_t>(attached), static_cast<uint16_t>(streaming),
                              static_cast<uint16_t>(channels)};
  std::memcpy(record.data(), &enable, 4);
  std::memcpy(record.data() + 4, halves, sizeof halves);
  return record;
}

// A page hosting the tab as the main setting page does: paint, clicks,
// moves and releases for the tooltips, and the refresh after a switch.
class TabPage : public CWnd {
 public:
  CHDMITab tab;
  int refreshes = 0;

 protected:
  afx_msg void OnPaint() {
    CPaintDC dc(this);
    dc.FillSolidRect(0, 0, kPageWidth, kPageHeight, RGB(1, 2, 3));
    tab.Draw(&dc);
  }
  afx_msg void OnLButtonDown(UINT flags, CPoint point) {
    if (!tab.OnLButtonDown(flags, point.x, point.y)) passedOn.push_back(point);
  }
  afx_msg void OnLButtonUp(UINT flags, CPoint point) { tab.OnMouseMove(flags, point.x, point.y); }
  afx_msg void OnMouseMove(UINT flags, CPoint point) { tab.OnMouseMove(flags, point.x, point.y); }
  afx_msg LRESULT OnHdmiOutputChanged(WPARAM, LPARAM) {
    ++refreshes;
    tab.Refresh();
    return 0;
  }
  DECLARE_MESSAGE_MAP()

 public:
  std::vector<CPoint> passedOn;  // clicks the tab did not take
};

BEGIN_MESSAGE_MAP(TabPage, CWnd)
  ON_WM_PAINT()
  ON_WM_LBUTTONDOWN()
  ON_WM_LBUTTONUP()
  ON_WM_MOUSEMOVE()
  ON_MESSAGE(WM_HDMI_OUTPUT_CHANGED, &TabPage::OnHdmiOutputChanged)
END_MESSAGE_MAP()

// Records the selections the tab asks for.
struct RecordingSelection : IHdmiOutputSelection {
  std::vector<std::string> calls;
  void SelectHdmiOutput() override { calls.push_back("hdmi"); }
  void SelectAnalogOutput() override { calls.push_back("analog"); }
};

// The main window's use of the checks around a switch, as the tab's
// selections reach it: refuse without a sink (towards HDMI) or while a stream
// still runs after its notice; otherwise switch, then tell the page.
struct SwitchingSelection : IHdmiOutputSelection {
  CHDMILabel* label = nullptr;
  CWnd* page = nullptr;
  void SelectHdmiOutput() override {
    int on = 0;
    if (!label->GetHDMIOutput(&on) || on != 0) return;
    if (CheckHDMIAttached(TRUE) == 0 || CheckHDMIStreaming(TRUE) != 0) return;
    Switch(1);
  }
  void SelectAnalogOutput() override {
    int on = 0;
    if (!label->GetHDMIOutput(&on) || on == 0) return;
    if (CheckHDMIStreaming(FALSE) != 0) return;
    Switch(0);
  }
  void Switch(int on) {
    if (label->SetHDMIOutput(on)) page->PostMessage(WM_HDMI_OUTPUT_CHANGED, 0, 0);
  }
};

class HdmiTest : public paneltest::PanelTest {
 protected:
  // Logging on, as the driver INI says, before the program reads the switch
  // (once per process).
  void BeforePlug() override {
    PanelTest::BeforePlug();
    ASSERT_TRUE(CreateDirectoryA("C:\\Windows\\system", nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
    WritePrivateProfileStringA("KV_LOG", "OUTPUT_LOG", "1", "C:\\Windows\\system\\kestrel.ini");
  }
  void SetUp() override {
    PanelTest::SetUp();
    trace_ = std::make_unique<sdktest::RequestTrace>(machine_.AdapterDevice()->DriverObject);
    ASSERT_TRUE(KvLog::GetInstance()->Open(kLogPath));
    Lines();
  }
  void TearDown() override {
    StopAnswering();
    if (page_.m_hWnd != nullptr) page_.DestroyWindow();
    KvLog::GetInstance()->Open("C:\\No Such Folder\\log.txt");  // closes the log file
    trace_.reset();
    PanelTest::TearDown();
  }

  void Device(int on, int attached, int streaming, int channels) {
    trace_->StandIn(kHdmiItem, HdmiRecord(on, attached, streaming, channels));
  }
  // The device stops answering the HDMI item (a record of another size).
  void DeviceSilent() { trace_->StandIn(kHdmiItem, std::vector<uint8_t>(13, 0)); }
  uint32_t DeviceSwitch() {
    const std::vector<uint8_t> record = trace_->StoodIn(kHdmiItem);
    uint32_t on = 0;
    if (record.size() >= 4) std::memcpy(&on, record.data(), 4);
    return on;
  }

  // Log lines written since the last call, without their time prefixes.
  std::vector<std::string> Lines() {
    std::string text = apptest::ReadWholeFile(kLogPath, "");
    std::vector<std::string> lines;
    static const std::regex prefix("^[0-9]+[smh]?:[0-9]+(ms|s|m|h): ");
    std::istringstream in(text.substr(std::min(consumed_, text.size())));
    consumed_ = text.size();
    for (std::string line; std::getline(in, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(std::regex_replace(line, prefix, ""));
    }
    return lines;
  }

  // Answers every notice that comes up with OK, after running `whileUp` with
  // its type; each one's type is logged (so the log shows where it came)
  // and kept in `notices`.
  void AnswerNotices(std::function<void(int)> whileUp = {}) {
    Answering() = this;
    whileUp_ = std::move(whileUp);
    answered_ = nullptr;
    timer_ = SetTimer(nullptr, 0, 10, [](HWND, UINT, UINT_PTR, DWORD) { Answering()->AnswerTopNotice(); });
  }
  void StopAnswering() {
    if (timer_ != 0) KillTimer(nullptr, timer_);
    timer_ = 0;
    Answering() = nullptr;
  }
  std::vector<int> notices;

  void MakePage() {
    ASSERT_TRUE(page_.CreateEx(0, AfxRegisterWndClass(0), "page", WS_POPUP | WS_VISIBLE, 40, 40, kPageWidth,
                               kPageHeight, nullptr, 0));
  }

  std::unique_ptr<sdktest::RequestTrace> trace_;
  TabPage page_;

 private:
  static HdmiTest*& Answering() {
    static HdmiTest* test = nullptr;
    return test;
  }
  void AnswerTopNotice() {
    const std::vector<CWnd*>& open = CPopupDialogs::GetInstance()->Dialogs();
    if (open.empty() || open.back() == answered_) return;
    if (!open.back()->IsKindOf(RUNTIME_CLASS(CNoticeDlg)) || open.back()->m_hWnd == nullptr) return;
    auto* notice = static_cast<CNoticeDlg*>(open.back());
    answered_ = notice;
    notices.push_back(notice->GetNoticeType());
    KvLogLine("notice %d up\n", notice->GetNoticeType());
    if (whileUp_) whileUp_(notice->GetNoticeType());
    w32sim::InjectClick(notice->GetDlgItem(IDOK)->m_hWnd, 5, 5);
  }

  UINT_PTR timer_ = 0;
  CWnd* answered_ = nullptr;
  std::function<void(int)> whileUp_;
  size_t consumed_ = 0;
};

// ---- The label ---------------------------------------------------------------------------------

TEST_F(HdmiTest, WithoutAnHdmiControlThereIsNoLabelAndNoStream) {
  // No stand-in: the device's own driver does not know the HDMI item.
  CHDMILabel label;
  EXPECT_FALSE(label.Create(nullptr, CRect(486, 8, 568, 28)));
  EXPECT_FALSE(label.IsAvailable());
  Gdiplus::Bitmap canvas(100, 40, PixelFormat32bppARGB);
  Gdiplus::Graphics graphics(&canvas);
  EXPECT_FALSE(label.Draw(&graphics));
  EXPECT_FALSE(CHDMILabel::IsAudioModeSupport8Ch());
  AnswerNotices();
  EXPECT_EQ(CheckHDMIStreaming(TRUE), 0);
  EXPECT_EQ(CheckHDMIAttached(FALSE), 0);
  EXPECT_TRUE(notices.empty());
}

TEST_F(HdmiTest, LabelKeepsTheSwitchAsReadOrSetLast) {
  Device(1, 1, 0, 8);
  CHDMILabel label;
  ASSERT_TRUE(label.Create(nullptr, CRect(486, 8, 568, 28)));
  EXPECT_TRUE(label.IsAvailable());
  EXPECT_EQ(label.CachedOutput(), 1);

  ASSERT_TRUE(label.SetHDMIOutput(0));
  EXPECT_EQ(label.CachedOutput(), 0);
  EXPECT_EQ(DeviceSwitch(), 0u) << "the device was switched";

  // The device stops answering: a refused set keeps the cache, a failed read
  // keeps the last value and makes the label unavailable until a read works.
  DeviceSilent();
  EXPECT_FALSE(label.SetHDMIOutput(1));
  EXPECT_EQ(label.CachedOutput(), 0);
  int value = 77;
  EXPECT_FALSE(label.GetHDMIOutput(&value));
  EXPECT_EQ(value, 0);
  EXPECT_FALSE(label.IsAvailable());
  Device(1, 1, 0, 8);
  EXPECT_TRUE(label.IsAvailable()) << "read again while unavailable";
  EXPECT_EQ(label.CachedOutput(), 1);
}

TEST_F(HdmiTest, LabelImageIsCentredAcrossItsPlaceAtTheTop) {
  Device(0, 1, 0, 8);
  std::unique_ptr<Gdiplus::Bitmap> image(
      new Gdiplus::Bitmap(AnsiToWide(CAppSettings::GetInstance()->SkinFolder() + "HDMI\\HDMI.png").data()));
  ASSERT_EQ(image->GetLastStatus(), Gdiplus::Ok);
  const int w = static_cast<int>(image->GetWidth()), h = static_cast<int>(image->GetHeight());
  const CRect places[] = {CRect(486, 8, 568, 28), CRect(10, 5, 111, 45), CRect(300, 30, 340, 50)};
  for (const CRect& place : places) {
    CHDMILabel label;
    ASSERT_TRUE(label.Create(nullptr, place));
    constexpr Gdiplus::ARGB kKey = 0xFF010203;
    Gdiplus::Bitmap canvas(600, 80, PixelFormat32bppARGB);
    Gdiplus::Graphics graphics(&canvas);
    graphics.Clear(Gdiplus::Color(kKey));
    ASSERT_TRUE(label.Draw(&graphics));
    const int left = place.left + (place.Width() - w) / 2;  // may lie left of the place when the image is wider
    int opaque = 0;
    for (int y = 0; y < 80; ++y) {
      for (int x = 0; x < 600; ++x) {
        Gdiplus::Color got;
        canvas.GetPixel(x, y, &got);
        const bool inside = x >= left && x < left + w && y >= place.top && y < place.top + h;
        if (!inside) {
          ASSERT_EQ(got.GetValue(), kKey) << "drawn outside at " << x << "," << y;
          continue;
        }
        Gdiplus::Color source;
        image->GetPixel(x - left, y - place.top, &source);
        if (source.GetA() == 255) {
          ++opaque;
          ASSERT_EQ(got.GetValue(), source.GetValue()) << x << "," << y;
        }
      }
    }
    EXPECT_GT(opaque, 100) << "the image was drawn";
  }
}

TEST_F(HdmiTest, EightChannelQuery) {
  ASSERT_EQ(ReadOutputLogSwitch(), 1) << "the log switch is read once per process: run this case in its own";
  const struct {
    int channels;
    bool answers;
    BOOL expected;
    const char* line;
  } cases[] = {
      {8, true, TRUE, "CHDMILabel::IsAudioModeSupport8Ch, GetMaxAnalogChannels(8) "},
      {6, true, FALSE, "CHDMILabel::IsAudioModeSupport8Ch, GetMaxAnalogChannels(6) "},
      {2, true, FALSE, "CHDMILabel::IsAudioModeSupport8Ch, GetMaxAnalogChannels(2) "},
      {8, false, FALSE, "CHDMILabel::IsAudioModeSupport8Ch, GetMaxAnalogChannels(0) "},
  };
  for (const auto& c : cases) {
    if (c.answers) {
      Device(0, 0, 0, c.channels);
    } else {
      DeviceSilent();
    }
    Lines();
    EXPECT_EQ(CHDMILabel::IsAudioModeSupport8Ch(), c.expected) << c.channels;
    const std::vector<std::string> lines = Lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), c.line);
  }
}

// ---- The checks and their notices --------------------------------------------------------------

TEST_F(HdmiTest, AttachedCheckShowsItsNoticeOnlyWhenAskedAndAllowed) {
  const struct {
    int attached;
    bool answers;
    BOOL show;
    const char* flag;  // SHOW_HDMI_Attached_NOTICE, null: absent
    int expected;
    std::vector<int> notices;
  } cases[] = {
      {1, true, TRUE, nullptr, 1, {}},
      {2, true, TRUE, nullptr, 2, {}},   // any non-zero answer is attached, as it came
      {0, true, FALSE, nullptr, 0, {}},  // at start: no notice
      {0, true, TRUE, nullptr, 0, {5}},
      {0, true, TRUE, "1", 0, {5}},
      {0, true, TRUE, "0", 0, {}},  // the user turned it off
      {1, false, TRUE, nullptr, 0, {5}},  // a failed query counts as not attached
  };
  for (const auto& c : cases) {
    WritePrivateProfileStringA("CUSTOMER", "SHOW_HDMI_Attached_NOTICE", c.flag, apptest::SettingsFile().c_str());
    if (c.answers) {
      Device(0, c.attached, 0, 8);
    } else {
      DeviceSilent();
    }
    notices.clear();
    AnswerNotices();
    EXPECT_EQ(CheckHDMIAttached(c.show), c.expected) << c.attached << " " << c.show;
    StopAnswering();
    EXPECT_EQ(notices, c.notices) << c.attached << " " << c.show << " " << (c.flag ? c.flag : "-");
    EXPECT_TRUE(CPopupDialogs::GetInstance()->Dialogs().empty());
  }
}

TEST_F(HdmiTest, StreamingCheckShowsTheNoticeOfTheDirectionAndReadsAgain) {
  const struct {
    const char* name;
    BOOL toHdmi;
    int streaming;
    bool stopsWhileUp;  // the stream ends while the notice is up
    int expected;
    std::vector<std::string> log;
  } cases[] = {
      {"no stream", TRUE, 0, false, 0,
       {"begin CheckHDMIStreaming", "KVSUP_W_IsHDMIStreaming, get (0), return (1) ",
        "KVSUP_W_IsHDMIStreaming, get (0), return (1) "}},
      {"to HDMI while streaming", TRUE, 1, false, 1,
       {"begin CheckHDMIStreaming", "KVSUP_W_IsHDMIStreaming, get (1), return (1) ", "begin ShowHDMIStreamingWarning",
        "notice 6 up", "domodal ShowHDMIStreamingWarning", "end ShowHDMIStreamingWarning",
        "KVSUP_W_IsHDMIStreaming, get (1), return (1) "}},
      {"to analog while streaming", FALSE, 1, false, 1,
       {"begin CheckHDMIStreaming", "KVSUP_W_IsHDMIStreaming, get (1), return (1) ", "begin ShowHDMIStreamingWarning",
        "notice 7 up", "domodal ShowHDMIStreamingWarning", "end ShowHDMIStreamingWarning",
        "KVSUP_W_IsHDMIStreaming, get (1), return (1) "}},
      {"to analog, the stream ends meanwhile", FALSE, 1, true, 0,
       {"begin CheckHDMIStreaming", "KVSUP_W_IsHDMIStreaming, get (1), return (1) ", "begin ShowHDMIStreamingWarning",
        "notice 7 up", "domodal ShowHDMIStreamingWarning", "end ShowHDMIStreamingWarning",
        "KVSUP_W_IsHDMIStreaming, get (0), return (1) "}},
  };
  ASSERT_EQ(ReadOutputLogSwitch(), 1) << "the log switch is read once per process: run this case in its own";
  for (const auto& c : cases) {
    Device(1, 1, c.streaming, 8);
    Lines();
    AnswerNotices([&](int) {
      if (c.stopsWhileUp) Device(1, 1, 0, 8);
    });
    EXPECT_EQ(CheckHDMIStreaming(c.toHdmi), c.expected) << c.name;
    StopAnswering();
    std::vector<std::string> log;
    for (const std::string& line : Lines()) {
      // The notice dialog's own lines are not this check's.
      if (line.rfind("begin ", 0) == 0 || line.rfind("end ", 0) == 0 || line.rfind("domodal ", 0) == 0 ||
          line.rfind("notice ", 0) == 0 || line.rfind("KVSUP_W_IsHDMI", 0) == 0) {
        log.push_back(line);
      }
    }
    EXPECT_EQ(log, c.log) << c.name;
  }
}

// ---- The tab -----------------------------------------------------------------------------------

TEST_F(HdmiTest, ClickAreasTakeTheirClicksAndAskForTheOtherOutputOnly) {
  // The tab at the page's edge and, to show the areas follow the tab, further in.
  const CRect tabs[] = {CRect(0, 0, 50, 197), CRect(30, 10, 80, 207)};
  const struct {
    int x, y;  // from the tab's top-left corner
    int hdmiOn;
    BOOL taken;
    const char* asked;  // "" none
  } cases[] = {
      {3, 2, 0, TRUE, "hdmi"},    // the HDMI area's first pixel
      {42, 91, 0, TRUE, "hdmi"},  // its last
      {20, 50, 1, TRUE, ""},      // HDMI already on: taken, nothing asked
      {43, 50, 0, FALSE, ""},     // right edge excluded
      {2, 50, 0, FALSE, ""},
      {20, 1, 0, FALSE, ""},
      {20, 92, 0, FALSE, ""},  // between the areas
      {20, 104, 1, FALSE, ""},
      {3, 105, 1, TRUE, "analog"},
      {42, 194, 1, TRUE, "analog"},
      {20, 150, 0, TRUE, ""},  // analog already on
      {20, 150, 5, TRUE, "analog"},  // any non-zero switch is HDMI on
      {20, 195, 1, FALSE, ""},
  };
  for (const CRect& place : tabs) {
    for (const auto& c : cases) {
      Device(c.hdmiOn, 1, 0, 8);
      CHDMITab tab;
      RecordingSelection selection;
      tab.SetOutputSelection(&selection);
      tab.Create(nullptr, place.left, place.top, place.right, place.bottom);
      EXPECT_EQ(tab.OnLButtonDown(MK_LBUTTON, place.left + c.x, place.top + c.y), c.taken) << c.x << "," << c.y;
      const std::vector<std::string> expected =
          *c.asked != '\0' ? std::vector<std::string>{c.asked} : std::vector<std::string>{};
      EXPECT_EQ(selection.calls, expected) << place.left << ": " << c.x << "," << c.y;
      EXPECT_EQ(tab.GetHDMIOutput(), c.hdmiOn) << "the tab changes no state itself";
    }
  }
}

TEST_F(HdmiTest, TabShowsTheSwitchAndFollowsItOnRefresh) {
  Device(1, 1, 0, 8);
  MakePage();
  page_.tab.Create(&page_, 0, 0, 50, 197);
  const std::string folder = CAppSettings::GetInstance()->SkinFolder() + "HDMI\\";
  auto load = [&folder](const char* name) {
    return std::make_unique<Gdiplus::Bitmap>(AnsiToWide(folder + name).data());
  };
  // Where each image lies and which one shows, by the switch; later ones
  // lie over the tab's background.
  const struct {
    int x, y;
    const char* on;
    const char* off;
  } slots[] = {{0, 0, "subPanel_tab1.png", "subPanel_tab2.png"},
               {0, 20, "HDMI_On.png", "HDMI_Off.png"},
               {0, 114, "RCA_Off.png", "RCA_On.png"}};
  auto coveredLater = [&](size_t slot, int x, int y) {
    for (size_t later = slot + 1; later < 3; ++later) {
      auto image = load(slots[later].on);
      const CRect place(slots[later].x, slots[later].y, slots[later].x + static_cast<int>(image->GetWidth()),
                        slots[later].y + static_cast<int>(image->GetHeight()));
      if (place.PtInRect(CPoint(x, y))) return true;
    }
    return false;
  };
  auto expectShows = [&](bool hdmiOn) {
    page_.Invalidate();
    page_.UpdateWindow();
    w32sim::WindowImage shot;
    ASSERT_TRUE(w32sim::CaptureWindow(page_.m_hWnd, &shot));
    for (size_t i = 0; i < 3; ++i) {
      const auto& slot = slots[i];
      auto image = load(hdmiOn ? slot.on : slot.off);
      auto other = load(hdmiOn ? slot.off : slot.on);
      ASSERT_EQ(image->GetLastStatus(), Gdiplus::Ok) << slot.on;
      // Pixels the image covers fully and nothing covers later; some of
      // them must differ from the other state's image.
      int compared = 0, differing = 0;
      for (UINT y = 0; y < image->GetHeight(); y += 3) {
        for (UINT x = 0; x < image->GetWidth(); x += 3) {
          const int px = slot.x + static_cast<int>(x), py = slot.y + static_cast<int>(y);
          Gdiplus::Color want, alt;
          image->GetPixel(x, y, &want);
          other->GetPixel(x, y, &alt);
          if (want.GetA() != 255 || coveredLater(i, px, py)) continue;
          ++compared;
          if (alt.GetValue() != want.GetValue()) ++differing;
          EXPECT_EQ(shot.At(px, py) & 0xFFFFFF, want.GetValue() & 0xFFFFFF)
              << (hdmiOn ? slot.on : slot.off) << " at " << x << "," << y;
        }
      }
      EXPECT_GT(compared, 0) << slot.on;
      if (i > 0) {
        EXPECT_GT(differing, 0) << "the two states of " << slot.on << " look alike";
      }
    }
  };
  expectShows(true);

  // The device switched elsewhere: the tab shows it after the page's refresh,
  // which repaints the tab's place only.
  Device(0, 1, 0, 8);
  page_.UpdateWindow();
  page_.PostMessage(WM_HDMI_OUTPUT_CHANGED, 0, 0);
  apptest::Pump();
  EXPECT_EQ(page_.refreshes, 1);
  EXPECT_EQ(page_.tab.GetHDMIOutput(), 0);
  expectShows(false);

  page_.tab.Refresh();
  CRect dirty;
  ::GetUpdateRect(page_.m_hWnd, &dirty, FALSE);
  EXPECT_EQ(dirty, CRect(0, 0, 50, 197));
}

TEST_F(HdmiTest, TooltipsNameEachOutputOverItsButton) {
  Device(1, 1, 0, 8);
  MakePage();
  page_.tab.Create(&page_, 0, 0, 50, 197);
  ASSERT_NE(page_.tab.ToolTip().m_hWnd, nullptr);
  EXPECT_EQ(page_.tab.ToolTip().GetToolCount(), 2);
  page_.tab.Create(&page_, 0, 0, 50, 197);  // again: no second tooltip or tools
  EXPECT_EQ(page_.tab.ToolTip().GetToolCount(), 2);

  const struct {
    int x, y;
    const char* tip;
  } cases[] = {{10, 30, "HDMI output"}, {49, 82, "HDMI output"}, {25, 100, "<none>"},
               {10, 120, "Analog (RCA) output"}, {0, 176, "Analog (RCA) output"}, {25, 177, "<none>"}};
  for (const auto& c : cases) {
    w32sim::InjectMouseMove(page_.m_hWnd, 100, 210);  // away from both
    apptest::PumpFor(10);
    w32sim::InjectMouseMove(page_.m_hWnd, c.x, c.y);
    apptest::PumpFor(700);
    EXPECT_EQ(apptest::ShownToolTip(), c.tip) << c.x << "," << c.y;
  }
  // A press ends the tip; the release, relayed as a move, does not bring it back at once.
  w32sim::InjectMouseMove(page_.m_hWnd, 100, 210);
  apptest::PumpFor(10);
  w32sim::InjectMouseMove(page_.m_hWnd, 10, 30);
  apptest::PumpFor(700);
  ASSERT_EQ(apptest::ShownToolTip(), "HDMI output");
  page_.tab.OnLButtonDown(MK_LBUTTON, 10, 30);
  EXPECT_EQ(apptest::ShownToolTip(), "<none>");
}

// ---- A switch through the tab ------------------------------------------------------------------

TEST_F(HdmiTest, TabSwitchIsRefusedWhileAStreamRunsWithItsNotice) {
  Device(1, 1, 1, 8);  // HDMI on, a stream playing on it
  MakePage();
  CHDMILabel label;
  ASSERT_TRUE(label.Create(nullptr, CRect(486, 8, 568, 28)));
  SwitchingSelection main;
  main.label = &label;
  main.page = &page_;
  page_.tab.SetOutputSelection(&main);
  page_.tab.Create(&page_, 0, 0, 50, 197);

  // A click on the analog button: the streaming notice, and the switch stays.
  AnswerNotices();
  w32sim::InjectClick(page_.m_hWnd, 20, 150);
  apptest::PumpFor(200);
  StopAnswering();
  EXPECT_EQ(notices, std::vector<int>{7});
  EXPECT_EQ(DeviceSwitch(), 1u);
  EXPECT_EQ(label.CachedOutput(), 1);
  EXPECT_EQ(page_.refreshes, 0);
  EXPECT_EQ(page_.tab.GetHDMIOutput(), 1);

  // Again, and the stream ends while the notice is up: now it switches, and
  // the tab follows through the page's refresh.
  notices.clear();
  AnswerNotices([this](int) { Device(1, 1, 0, 8); });
  w32sim::InjectClick(page_.m_hWnd, 20, 150);
  apptest::PumpFor(200);
  StopAnswering();
  EXPECT_EQ(notices, std::vector<int>{7});
  EXPECT_EQ(DeviceSwitch(), 0u);
  EXPECT_EQ(label.CachedOutput(), 0);
  EXPECT_EQ(page_.refreshes, 1);
  EXPECT_EQ(page_.tab.GetHDMIOutput(), 0);
  EXPECT_TRUE(page_.passedOn.empty());

  // Back to HDMI while nothing is attached: notice 5, no switch.
  Device(0, 0, 0, 8);
  notices.clear();
  AnswerNotices();
  w32sim::InjectClick(page_.m_hWnd, 20, 50);
  apptest::PumpFor(200);
  StopAnswering();
  EXPECT_EQ(notices, std::vector<int>{5});
  EXPECT_EQ(DeviceSwitch(), 0u);

  // Attached, a stream running: notice 6, no switch.
  Device(0, 1, 1, 8);
  notices.clear();
  AnswerNotices();
  w32sim::InjectClick(page_.m_hWnd, 20, 50);
  apptest::PumpFor(200);
  StopAnswering();
  EXPECT_EQ(notices, std::vector<int>{6});
  EXPECT_EQ(DeviceSwitch(), 0u);
  EXPECT_EQ(page_.tab.GetHDMIOutput(), 0);
}

}  // namespace
