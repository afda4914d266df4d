// The About box as the running program shows it: the application object's
// start in this test's process (the skin's shared button faces loaded, the
// skin font installed, everything a start does), with the About box run in
// the main window's place. Its web link is read back from the box's pixels:
// the address in the link's blue on the plain face, no button picture behind
// it, and its underline whole inside the link.
#include <gtest/gtest.h>
#include <w32sim/screen.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "app/panels/info_dlg.h"
#include "app/resources/resource.h"
#include "app/shell/orvane_audio_center_app.h"
#include "app/shell/skin/skin_button.h"
#include "tests/app/program/program_start_fixture.h"
#include "tests/support/test_artifacts.h"

namespace {

// What the box showed of its web link.
struct LinkSeen {
  w32sim::WindowImage picture;  // the whole box, client coordinates
  CRect link;
  TEXTMETRICA metrics{};  // of the link's own font
  CSize textSize;
};

// The box, drawn once it is up, then closed.
class CapturedInfoDlg : public CInfoDlg {
 public:
  explicit CapturedInfoDlg(LinkSeen* seen) : CInfoDlg(nullptr), seen_(seen) {}

 protected:
  static constexpr UINT kCapture = WM_APP + 7;
  BOOL OnInitDialog() override {
    const BOOL result = CInfoDlg::OnInitDialog();
    PostMessage(kCapture);
    return result;
  }
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    if (message != kCapture) return CInfoDlg::WindowProc(message, wParam, lParam);
    RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    w32sim::CaptureWindow(m_hWnd, &seen_->picture);
    w32sim::SaveWindowPng(m_hWnd, (ktest::ArtifactDirectory() / "about_box_at_start.png").string());
    CWnd* link = GetDlgItem(IDC_INFO_WEB_LINK);
    link->GetWindowRect(&seen_->link);
    ScreenToClient(&seen_->link);
    CClientDC dc(link);
    CFont* before = dc.SelectObject(link->GetFont());
    ::GetTextMetricsA(dc.GetSafeHdc(), &seen_->metrics);
    CString text;
    link->GetWindowText(text);
    seen_->textSize = dc.GetTextExtent(text);
    dc.SelectObject(before);
    PostMessage(WM_COMMAND, IDC_INFO_CLOSE);
    return 0;
  }

 private:
  LinkSeen* seen_;
};

// The program's start; where it would make its main window, the About box
// runs, and no main window follows (the start then ends).
class AboutInsteadOfMainWindow : public COrvaneAudioCenterApp {
 public:
  LinkSeen seen;
  bool boxRan = false;

 protected:
  CWnd* CreateMainWindow() override {
    CapturedInfoDlg box(&seen);
    boxRan = box.DoModal() == IDCANCEL;
    return new CWnd;
  }
};

using AboutBoxAtStartTest = apptest::ProgramStartTest;

uint32_t Rgb(COLORREF c) { return (GetRValue(c) << 16) | (GetGValue(c) << 8) | GetBValue(c); }
int Channel(uint32_t rgb, int shift) { return static_cast<int>((rgb >> shift) & 0xFF); }
int Distance(uint32_t a, uint32_t b) {
  int d = 0;
  for (int shift : {0, 8, 16}) d += std::abs(Channel(a, shift) - Channel(b, shift));
  return d;
}

TEST_F(AboutBoxAtStartTest, TheWebLinkIsBlueUnderlinedTextOnThePlainFace) {
  char commandLine[] = "";
  AboutInsteadOfMainWindow app;
  app.m_lpCmdLine = commandLine;
  EXPECT_FALSE(app.InitInstance()) << "no main window";
  app.ExitInstance();
  ASSERT_TRUE(app.boxRan);
  const LinkSeen& seen = app.seen;
  const w32sim::WindowImage& image = seen.picture;
  const CRect link = seen.link;
  ASSERT_EQ(link.Height(), 15);
  ASSERT_TRUE(link.left >= 0 && link.top >= 0 && link.right <= image.width && link.bottom <= image.height);

  const uint32_t face = Rgb(GetSysColor(COLOR_BTNFACE));
  const uint32_t blue = Rgb(RGB(34, 34, 255));
  // Every pixel is the face, the blue or a blend of the two; the skin's
  // default button picture (dark grey) is none of them.
  auto onTheLine = [&](uint32_t p) {
    return Channel(p, 0) >= Channel(face, 0) - 8 && std::abs(Channel(p, 16) - Channel(p, 8)) <= 12;
  };
  int facePixels = 0, otherPixels = 0;
  std::vector<int> bluePerRow;
  for (int y = link.top; y < link.bottom; ++y) {
    int blueInRow = 0;
    for (int x = link.left; x < link.right; ++x) {
      const uint32_t p = image.At(x, y) & 0xFFFFFFu;
      facePixels += p == face ? 1 : 0;
      otherPixels += onTheLine(p) ? 0 : 1;
      blueInRow += Distance(p, blue) < 60 ? 1 : 0;
    }
    bluePerRow.push_back(blueInRow);
  }
  EXPECT_EQ(otherPixels, 0) << "nothing but the face and the blue text";
  EXPECT_GT(facePixels, link.Width() * link.Height() / 2) << "the plain face around the text";

  // The underline: a row of blue as wide as the text, below the baseline of
  // the text centred in the link, and inside the link; the letters above it.
  const int textTop = link.top + (link.Height() - seen.metrics.tmHeight) / 2;
  const int baseline = textTop + seen.metrics.tmAscent;
  int underline = -1;
  for (int row = 0; row < static_cast<int>(bluePerRow.size()); ++row) {
    if (bluePerRow[row] >= seen.textSize.cx * 9 / 10) underline = link.top + row;
  }
  ASSERT_NE(underline, -1) << "an underline as wide as the address inside the link";
  EXPECT_GE(underline, baseline - 1);
  int letterRows = 0;
  for (int y = link.top; y < underline; ++y) letterRows += bluePerRow[y - link.top] > 0 ? 1 : 0;
  EXPECT_GE(letterRows, 5) << "the address's letters above its underline";
}

}  // namespace
