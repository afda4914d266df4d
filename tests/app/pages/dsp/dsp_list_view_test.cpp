// The DSP function list as a window: its controls' places, the speaker-test
// button standing for the speaker-test row, and its picture on an
// eight-channel output.
#include <algorithm>
#include <cstdlib>

#include "app/shell/skin/notice_dlg.h"

#include "tests/app/pages/dsp/dsp_list_fixture.h"

namespace dsplisttest {
namespace {

CRect ChildRect(CWnd& list, UINT id) {
  CWnd* child = list.GetDlgItem(id);
  if (child == nullptr) return CRect(-1, -1, -1, -1);
  CRect r;
  child->GetWindowRect(&r);
  list.ScreenToClient(&r);
  return r;
}

class SpeakerTestListTest : public DspListTest {
 protected:
  void SetUp() override {
    DspListTest::SetUp();
    ProbedDspList::speakerTestAvailable = TRUE;
  }
  void TearDown() override {
    ProbedDspList::speakerTestAvailable = FALSE;
    DspListTest::TearDown();
  }
};

// Control rows 32 pixels apart from y 14: system input, sample rate, analog
// output with the speaker-test button, S/PDIF; the rows start 21 below the last.
TEST_F(SpeakerTestListTest, ControlPlacesAndTheSpeakerTestButton) {
  SetDevice(4, 0, {});
  CWndListDspFunctions& list = OpenList();
  EXPECT_EQ(ChildRect(list, IDC_DSP_COMBO_SYSTEM_INPUT).TopLeft(), CPoint(15, 14));
  EXPECT_EQ(ChildRect(list, IDC_DSP_BTN_INFORMATION), CRect(180, 14, 203, 36));
  EXPECT_EQ(ChildRect(list, IDC_DSP_COMBO_SAMPLE_RATE).TopLeft(), CPoint(15, 46));
  EXPECT_EQ(ChildRect(list, IDC_DSP_COMBO_CHANNEL).left, 15);
  EXPECT_EQ(ChildRect(list, IDC_DSP_COMBO_CHANNEL).right, 135);
  EXPECT_EQ(ChildRect(list, IDC_DSP_BTN_SPEAKER_TEST), CRect(137, 78, 160, 100));
  EXPECT_EQ(ChildRect(list, IDC_DSP_BTN_SPEAKER_ADVANCE), CRect(162, 78, 185, 100)) << "one button further right";
  EXPECT_EQ(ChildRect(list, IDC_DSP_CHECK_SPDIF), CRect(15, 110, 37, 132));
  EXPECT_EQ(ChildRect(list, IDC_DSP_COMBO_SPDIF).left, 38);
  EXPECT_EQ(ChildRect(list, IDC_DSP_COMBO_SPDIF).right, 178) << "room for the S/PDIF menu button";
  EXPECT_FALSE(list.SpdifMenuButton().IsWindowVisible()) << "PCM";
  EXPECT_EQ(list.RowsArea(), CRect(20, 131, 220, 195));

  // The button selects the speaker test (its row is never drawn) and back.
  ASSERT_EQ(Rows(), "2415* 2416 2417");
  list.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_DSP_BTN_SPEAKER_TEST, 0),
                   reinterpret_cast<LPARAM>(list.SpeakerTestButton().m_hWnd));
  apptest::Pump();
  EXPECT_EQ(list.GetCurrentFunc(), 2425);
  EXPECT_TRUE(list.IsSpeakerTestSelected());
  EXPECT_TRUE(list.SpeakerTestButton().IsActive());
  EXPECT_EQ(Rows(), "2415 2416 2417");
  list.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_DSP_BTN_SPEAKER_TEST, 0),
                   reinterpret_cast<LPARAM>(list.SpeakerTestButton().m_hWnd));
  apptest::Pump();
  EXPECT_FALSE(list.SpeakerTestButton().IsActive());
  EXPECT_EQ(Rows(), "2415* 2416 2417");
  EXPECT_EQ(page.refreshes, (std::vector<Refresh>{{200, 2425}, {200, 2415}}));
  EXPECT_EQ(Read(), Switches{}) << "the speaker test switches nothing";

  // A row click reaching the list for the speaker test checks the button too.
  list.PostMessage(WM_DSPROW_CLICK, 2425, 1);
  apptest::Pump();
  EXPECT_TRUE(list.SpeakerTestButton().IsActive());
}

// Without the speaker-test connection the channel combo takes the button's room.
TEST_F(DspListTest, NoSpeakerTestConnection) {
  SetDevice(4, 0, {});
  CWndListDspFunctions& list = OpenList();
  EXPECT_EQ(list.GetDlgItem(IDC_DSP_BTN_SPEAKER_TEST), nullptr);
  EXPECT_EQ(ChildRect(list, IDC_DSP_COMBO_CHANNEL).right, 158);
  EXPECT_EQ(ChildRect(list, IDC_DSP_BTN_SPEAKER_ADVANCE).left, 160);
}

// The live AC-3 encoder with Pro Logic IIx usable shows the S/PDIF menu
// button; the remembered S/PDIF mode is written back when the list goes.
TEST_F(DspListTest, SpdifMenuButtonAndRememberedMode) {
  SetDevice(3, 16, {});
  WritePrivateProfileStringA("CUSTOMER", "VAL_SPDIF", "16", settings()->SettingsFile().c_str());
  CWndListDspFunctions& list = OpenList();
  EXPECT_TRUE(list.SpdifMenuButton().IsWindowVisible());
  EXPECT_EQ(Rows(), "2415* 2416+ 2417") << "the encoder's upmix switched Pro Logic IIx on";
  CloseList();
  char text[16] = {};
  GetPrivateProfileStringA("CUSTOMER", "VAL_SPDIF", "", text, sizeof text, settings()->SettingsFile().c_str());
  EXPECT_STREQ(text, "16");
}

// The S/PDIF menu turns the live AC-3 encoder's upmix on: Pro Logic IIx
// goes on and DTS NEO:PC off.
TEST_F(DspListTest, SpdifMenuTurnsTheUpmixOn) {
  SetDevice(3, 16, {.neo = 1});
  CDSPFuncSDK::SetDDLUpmixPrologic2X(0);
  CWndListDspFunctions& list = OpenList();
  ASSERT_EQ(Rows(), "2415* 2416 2417+");
  std::string caption;
  OnNextModal([&caption](CWnd& menu) {
    CString text;
    menu.GetWindowText(text);
    caption = static_cast<LPCSTR>(text);
    menu.GetDlgItem(CDlgParamSetting::kUpmixId)->SendMessage(BM_CLICK);
    menu.SendMessage(WM_COMMAND, IDOK);
  });
  list.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_DSP_BTN_SPDIF_MENU, 0),
                   reinterpret_cast<LPARAM>(list.SpdifMenuButton().m_hWnd));
  apptest::Pump();
  EXPECT_EQ(caption, "SPDIF");
  EXPECT_EQ(Read(), Switches{.prologic = 1});
  EXPECT_EQ(Rows(), "2415* 2416+ 2417");
  EXPECT_EQ(page.refreshes, (std::vector<Refresh>{{201, 2416}, {201, 2417}}));
}

// The list on the eight-channel output as the screen shows it. For a person
// to look at: DSP_LIST_PNG saves the list's picture there; with an X display
// (xvfb-run) DSP_LIST_SCREEN_PNG saves the X screen showing it.
TEST_F(DspListTest, EightChannelListOnScreen) {
  SetDevice(4, 0, {.prologic = 1});
  CWndListDspFunctions& list = OpenList();
  ASSERT_EQ(Rows(), "2415* 2416+ 2417") << "7.1: shifter, Pro Logic IIx, DTS NEO:PC";
  list.RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN);
  w32sim::WindowImage image;
  ASSERT_TRUE(w32sim::CaptureWindow(list.m_hWnd, &image));
  if (const char* png = std::getenv("DSP_LIST_PNG")) {
    EXPECT_TRUE(w32sim::SaveWindowPng(list.m_hWnd, png));
  }
  const char* screen = std::getenv("DSP_LIST_SCREEN_PNG");
  if (screen != nullptr && w32sim::StartPresenter()) {
    EXPECT_TRUE(w32sim::PresenterSync());
    EXPECT_TRUE(w32sim::SaveScreenPng(screen));
    w32sim::StopPresenter();
  }
  ASSERT_EQ(image.width, 210);
  ASSERT_EQ(image.height, kPageHeight);
  // Points outside the picture read as white, so a check there can only fail.
  auto rgb = [&](int x, int y) -> uint32_t {
    if (x < 0 || y < 0 || x >= image.width || y >= image.height) {
      ADD_FAILURE() << "(" << x << ", " << y << ") is outside the picture";
      return 0xFFFFFFu;
    }
    return image.At(x, y) & 0xFFFFFF;
  };
  // Each row inside the window and clear of the next one, whole.
  ASSERT_EQ(list.GetRowCount(), 4);
  for (int i = 0; i < list.GetRowCount(); ++i) {
    const CRect row = list.GetRow(i)->RowRect();
    EXPECT_LE(row.right, image.width) << "row " << i;
    if (i + 1 < list.GetRowCount()) {
      EXPECT_LE(row.bottom, list.GetRow(i + 1)->RowRect().top) << "row " << i;
    }
  }
  // Left of the unselected rows' backgrounds, the rows area is dark down to
  // the bottom of the last drawn row (the third; the fourth is the speaker
  // test's, never drawn); below it the page background.
  const CRect rows = list.RowsArea();
  const int drawnBottom = list.GetRow(2)->RowRect().bottom;
  EXPECT_EQ(rgb(22, rows.top + 20), 0x0F0F0Fu);
  EXPECT_EQ(rgb(22, drawnBottom - 1), 0x0F0F0Fu);
  if (drawnBottom + 1 < image.height) {
    EXPECT_NE(rgb(22, drawnBottom + 1), 0x0F0F0Fu);
  }
  // Light text in the selected row, none in the place of the hidden fourth row.
  auto lightPixels = [&](int top, int bottom) {
    int count = 0;
    for (int y = top; y < std::min<int>(bottom, image.height); ++y) {
      for (int x = 43; x < 200; ++x) count += (rgb(x, y) & 0xFF) > 0xC0 ? 1 : 0;
    }
    return count;
  };
  EXPECT_GT(lightPixels(rows.top + 2, rows.top + 16), 20) << "the selected row's name";
  EXPECT_EQ(lightPixels(drawnBottom, rows.bottom), 0) << "below the last drawn row";
  // The titles in RGB(200, 200, 200) above the sample-rate combo: light grey
  // ink, up to the title colour where a stroke covers a pixel whole.
  auto titleInk = [](uint32_t c) {
    const int r = (c >> 16) & 0xFF, g = (c >> 8) & 0xFF, b = c & 0xFF;
    return std::max({r, g, b}) <= 0xC8 && std::min({r, g, b}) >= 0x90 && std::max({r, g, b}) - std::min({r, g, b}) <= 8;
  };
  int titlePixels = 0;
  for (int y = 34; y < 46; ++y) {
    for (int x = 12; x < 100; ++x) titlePixels += titleInk(rgb(x, y)) ? 1 : 0;
  }
  EXPECT_GT(titlePixels, 10);
  // The list's own paint leaves its controls alone: the sample-rate combo's
  // face shows (right of the rate it names).
  EXPECT_EQ(rgb(150, 56), 0xFFFFFFu);
}

}  // namespace
}  // namespace dsplisttest
