// The audio input notice: its text blocks laid out top-down (nine before
// Windows 7, eight from it), each held by a hidden read-only edit at its
// rectangle; the skinned OK; registered as a pop-up while up; static
// controls drawn on the background.
#include "app/shell/skin/audio_input_notice_dlg.h"

#include <gtest/gtest.h>
#include <w32sim/machine.h>
#include <w32sim/user.h>

#include <string>
#include <vector>

#include "app/resources/app_resources.h"
#include "app/shell/common/popup_dialogs.h"
#include "tests/app/shell/skin/app_texts_fixture.h"

namespace {

using skintest::TextOf;

class AudioInputNoticeTest : public skintest::SkinAppTest {
 protected:
  AudioInputNoticeTest() { windowsVersion_ = w32sim::WindowsVersion::XP; }
  static void SetUpTestSuite() { AddAppResources(nullptr); }
  void SetUp() override {
    SkinAppTest::SetUp();
    WriteDefaultSkin();
  }
};

struct Block {
  std::string text;
  CRect rect;
  bool visible;
  bool operator==(const Block&) const = default;
};

// The blocks as the dialog holds them, for `blocks` of the nine.
void CheckBlocks(size_t blocks) {
  // The template's client is 480 wide: blocks 420 wide from x 30, y from 50,
  // 20 pixels a line; the info icon's 80 pixels after the eighth block.
  const std::vector<Block> all = {
      {TextOf("IDS_DLG_AUDIO_INPUT_NOTICE"), {30, 50, 450, 90}, false},
      {"", {30, 90, 450, 110}, false},
      {TextOf("IDS_DLG_AUDIO_INPUT_NOTICE2"), {30, 110, 450, 130}, false},
      {TextOf("IDS_DLG_AUDIO_INPUT_NOTICE3"), {30, 130, 450, 150}, false},
      {TextOf("IDS_DLG_AUDIO_INPUT_NOTICE4"), {30, 150, 450, 170}, false},
      {TextOf("IDS_DLG_AUDIO_INPUT_NOTICE5"), {30, 170, 450, 190}, false},
      {TextOf("IDS_DLG_AUDIO_INPUT_NOTICE6"), {30, 190, 450, 210}, false},
      {"", {30, 210, 450, 230}, false},
      {TextOf("IDS_DLG_AUDIO_INPUT_NOTICE7"), {30, 310, 450, 390}, false},
  };
  {
    CDlgAudioInputNotice notice;
    std::vector<Block> shown;
    CRect ok, client;
    CString title;
    size_t popups = 0;
    const INT_PTR result = skintest::SkinAppTest::RunModal(notice, [&](CDialog& d) {
      d.GetClientRect(&client);
      for (UINT id = CDlgAudioInputNotice::kFirstEditId; id < CDlgAudioInputNotice::kFirstEditId + 9; ++id) {
        CWnd* edit = d.GetDlgItem(static_cast<int>(id));
        if (edit == nullptr) continue;
        Block b;
        CString text;
        edit->GetWindowText(text);
        b.text = text;
        edit->GetWindowRect(&b.rect);
        d.ScreenToClient(&b.rect);
        b.visible = edit->IsWindowVisible() != FALSE;
        EXPECT_EQ(edit->GetStyle() & 0xFFFF, static_cast<DWORD>(ES_READONLY | ES_MULTILINE));
        shown.push_back(b);
      }
      d.GetDlgItem(IDOK)->GetWindowRect(&ok);
      d.ScreenToClient(&ok);
      d.GetWindowText(title);
      popups = CPopupDialogs::GetInstance()->Dialogs().size();
      w32sim::InjectClick(d.GetDlgItem(IDOK)->m_hWnd, 10, 10);
    });
    EXPECT_EQ(result, IDOK);
    ASSERT_EQ(client.Width(), 480);
    EXPECT_EQ(shown, std::vector<Block>(all.begin(), all.begin() + static_cast<ptrdiff_t>(blocks)));
    EXPECT_EQ(notice.BlockCount(), static_cast<int>(blocks));
    EXPECT_EQ(ok, CRect(200, 370, 280, 400));
    EXPECT_EQ(title, TextOf("IDS_INFORMATION_TITLE").c_str());
    EXPECT_EQ(popups, 1u);
    EXPECT_TRUE(CPopupDialogs::GetInstance()->Dialogs().empty());
  }
}

TEST_F(AudioInputNoticeTest, NineBlocksBeforeWindows7) { CheckBlocks(9); }

class AudioInputNoticeWin7Test : public AudioInputNoticeTest {
 protected:
  AudioInputNoticeWin7Test() { windowsVersion_ = w32sim::WindowsVersion::Seven; }
};

TEST_F(AudioInputNoticeWin7Test, EightBlocksFromWindows7) { CheckBlocks(8); }

TEST_F(AudioInputNoticeTest, StaticControlsAreDrawnTransparentlyOnTheBackground) {
  CDlgAudioInputNotice notice;
  LRESULT staticBrush = 1, editBrush = 0;
  int mode = 0;
  RunModal(notice, [&](CDialog& d) {
    CClientDC dc(&d);
    HWND edit = d.GetDlgItem(CDlgAudioInputNotice::kFirstEditId)->m_hWnd;
    staticBrush = d.SendMessage(WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc.m_hDC), reinterpret_cast<LPARAM>(edit));
    mode = ::GetBkMode(dc.m_hDC);
    editBrush = d.SendMessage(WM_CTLCOLOREDIT, reinterpret_cast<WPARAM>(dc.m_hDC), reinterpret_cast<LPARAM>(edit));
    d.EndDialog(IDOK);
  });
  EXPECT_EQ(staticBrush, reinterpret_cast<LRESULT>(GetStockObject(NULL_BRUSH)));
  EXPECT_EQ(mode, TRANSPARENT);
  EXPECT_NE(editBrush, reinterpret_cast<LRESULT>(GetStockObject(NULL_BRUSH)));
}

}  // namespace
