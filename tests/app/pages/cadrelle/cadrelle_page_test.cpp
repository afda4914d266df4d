// The vocal-effects page against the driver of the 9112 product that
// carries the vocal effects: the checks before an effect goes on (record
// source, hook switch, notice), the switch-off when the microphone stops
// being the record source, the mode buttons, the application list's
// warning, and TurnOffCadrelleEffects.
#include <ksim/usb_family_profiles.h>
#include <ksim/usb_vendor_family_profiles.h>
#include <w32sim/user.h>

#include <cstdlib>

#include "app/pages/cadrelle/wnd_cadrelle.h"
#include "app/pages/setting_tabs.h"
#include "app/pages/voip/dlg_voip_app_list.h"
#include "app/pages/voip/voip_app_list.h"
#include "app/players/hook_switch_access.h"
#include "app/shell/skin/main_window_calls.h"
#include "app/shell/skin/notice_dlg.h"
#include "tests/app/pages/voip/voip_fixture.h"

namespace voiptest {
namespace {

const kestrel::sim::FamilyChoice& VocalEffects9112() {
  static const kestrel::sim::FamilyChoice family{"9112", "", [] {
    ksim::usb::Chip9112Options options;
    options.variant = 0x05;
    options.productId = 0x2C5A;
    return ksim::usb::Chip9112Profile(options);
  }};
  return family;
}

struct Effects {
  int voiceEx = 0, localVoiceEx = 0, chatEx = 0, magicVoice = 0;
  bool operator==(const Effects&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Effects& e) {
  return out << "{voiceEx " << e.voiceEx << ", local " << e.localVoiceEx << ", chatEx " << e.chatEx << ", magic "
             << e.magicVoice << "}";
}

// What the page asked of the record side and the main window.
struct Asked {
  BOOL ready = TRUE;
  int madeMicSource = 0;
  BOOL hookSupported = FALSE;
  BOOL syncResult = TRUE;
  int syncs = 0;
};
Asked g_asked;

// The main window as the page asks it: the hook switch.
class AskedMainWindow : public IMainWindowCalls {
 public:
  BOOL IsHookSwitchSupported() const override { return g_asked.hookSupported; }
  BOOL SyncHookEnable() override {
    ++g_asked.syncs;
    return g_asked.syncResult;
  }
  void RefreshSmartVolume() override {}
  void SetAppMode(int) override {}
};
AskedMainWindow g_mainWindow;

// The page on the record side the test replaces.
class StandInCadrelle : public CWndCadrelle {
 public:
  explicit StandInCadrelle(const RecordSideStandIn& side) : side_(side) {}

 protected:
  BOOL MicIsRecordSource() override { return side_.micIsRecordSource(); }
  BOOL MakeMicTheRecordSource() override { return side_.makeMicTheRecordSource(); }

 private:
  const RecordSideStandIn& side_;
};

class CadrelleTest : public VoipTest {
 protected:
  const kestrel::sim::FamilyChoice& Family() override { return VocalEffects9112(); }
  void SetUp() override {
    VoipTest::SetUp();
    CxSkinButton::LoadDefaultSkins();
    g_asked = Asked{};
    recordSide.micIsRecordSource = [] { return g_asked.ready; };
    recordSide.makeMicTheRecordSource = [] {
      ++g_asked.madeMicSource;
      g_asked.ready = TRUE;
      return TRUE;
    };
    IMainWindowCalls::Register(&g_mainWindow);
    w32sim::TakeShownMessageBoxes();
  }
  void TearDown() override {
    ClosePage();
    IMainWindowCalls::Unregister(&g_mainWindow);
    CxSkinButton::FreeDefaultSkins();
    VoipTest::TearDown();
  }
  CWndCadrelle& OpenCadrelle() {
    cadrelle_ = std::make_unique<StandInCadrelle>(recordSide);
    cadrelle_->m_pBackgroundDC = Background();
    EXPECT_TRUE(cadrelle_->Create(nullptr, nullptr, WS_CHILD | WS_VISIBLE, CRect(0, 0, kPageWidth, kPageHeight),
                                  &main, 5001));
    apptest::Pump();
    return *cadrelle_;
  }
  void ClosePage() {
    if (cadrelle_ && cadrelle_->m_hWnd != nullptr) cadrelle_->DestroyWindow();
    cadrelle_.reset();
  }
  void Press(CWnd& control) {
    cadrelle_->SendMessage(WM_COMMAND, MAKEWPARAM(control.GetDlgCtrlID(), BN_CLICKED),
                           reinterpret_cast<LPARAM>(control.m_hWnd));
    apptest::Pump();
  }
  static Effects Read() {
    Effects e;
    EXPECT_TRUE(device()->KVSUP_W_GetVoiceExEnable(&e.voiceEx));
    EXPECT_TRUE(device()->KVSUP_W_GetLocalVoiceExEnable(&e.localVoiceEx));
    EXPECT_TRUE(device()->KVSUP_W_GetChatExEnable(&e.chatEx));
    EXPECT_TRUE(device()->KVSUP_W_GetMicMagicVoiceEnable(&e.magicVoice));
    return e;
  }
  static void SetHook(DWORD on) { ASSERT_TRUE(AccessHookSwitch(TRUE, &on)); }

  std::unique_ptr<CWndCadrelle> cadrelle_;
};

// Switching VoiceEX on: record source × hook switch × the notice's answer.
TEST_F(CadrelleTest, SwitchingOnMakesTheMicrophoneAndTheHookReady) {
  struct Case {
    const char* name;
    BOOL ready, hookSupported;
    DWORD hook;
    BOOL showNotice;
    UINT answer;
    BOOL syncResult;
    bool noticeShown;
    int madeMicSource, syncs, voiceEx;
  };
  const Case cases[] = {
      {"ready, hook on", TRUE, TRUE, 1, TRUE, IDOK, TRUE, false, 0, 0, 1},
      {"ready, no hook switch", TRUE, FALSE, 0, TRUE, IDOK, TRUE, false, 0, 0, 1},
      {"microphone not the source, accepted", FALSE, FALSE, 0, TRUE, IDOK, TRUE, true, 1, 0, 1},
      {"microphone not the source, declined", FALSE, FALSE, 0, TRUE, IDCANCEL, TRUE, true, 0, 0, 0},
      {"hook off, accepted", TRUE, TRUE, 0, TRUE, IDOK, TRUE, true, 0, 1, 1},
      {"hook off, the hook command fails", TRUE, TRUE, 0, TRUE, IDOK, FALSE, true, 0, 1, 0},
      {"both, notice turned off", FALSE, TRUE, 0, FALSE, IDOK, TRUE, false, 1, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(device()->KVSUP_W_SetVoiceExEnable(0));
    SetHook(c.hook);
    WritePrivateProfileStringA("CUSTOMER", "SHOW_Local_VoiceEx_NOTICE", c.showNotice ? "1" : "0",
                               settings()->SettingsFile().c_str());
    g_asked = Asked{c.ready, 0, c.hookSupported, c.syncResult, 0};
    CWndCadrelle& page = OpenCadrelle();
    int noticeType = -1, kind = -1;
    OnNextModal([&](CWnd& dialog) {
      if (auto* notice = dynamic_cast<CNoticeDlg*>(&dialog)) noticeType = notice->GetNoticeType(), kind = notice->GetKind();
      dialog.SendMessage(WM_COMMAND, c.answer);
    });
    Press(page.VoiceExBox());
    apptest::Pump();
    EXPECT_EQ(noticeType, c.noticeShown ? 3 : -1);
    if (c.noticeShown) {
      EXPECT_EQ(kind, CMessageDlg::kOkCancel);
    }
    EXPECT_EQ(g_asked.madeMicSource, c.madeMicSource);
    EXPECT_EQ(g_asked.syncs, c.syncs);
    EXPECT_EQ(Read().voiceEx, c.voiceEx);
    EXPECT_EQ(page.VoiceExBox().IsActive(), c.voiceEx);
    main.modalAct = nullptr;
    ClosePage();
  }
}

// Off never asks; ChatEX and the magic voice re-read the device and their
// mode buttons follow.
TEST_F(CadrelleTest, EffectsAndModes) {
  CWndCadrelle& page = OpenCadrelle();
  for (int i = 0; i < CWndCadrelle::kChatModes; ++i) EXPECT_FALSE(page.ChatModeButton(i).IsWindowEnabled()) << i;
  Press(page.ChatExBox());
  Press(page.MagicVoiceBox());
  Press(page.LocalVoiceExBox());
  EXPECT_EQ(Read(), (Effects{0, 1, 1, 1}));
  EXPECT_TRUE(page.ChatModeButton(2).IsWindowEnabled());
  Press(page.ChatModeButton(2));
  int mode = -1;
  ASSERT_TRUE(device()->KVSUP_W_GetChatExMode(&mode));
  EXPECT_EQ(mode, 2);
  EXPECT_TRUE(page.ChatModeButton(2).IsActive());
  EXPECT_FALSE(page.ChatModeButton(0).IsActive());
  // The selected mode again sends nothing: a mode set behind the page stays.
  ASSERT_TRUE(device()->KVSUP_W_SetChatExMode(1));
  Press(page.ChatModeButton(2));
  ASSERT_TRUE(device()->KVSUP_W_GetChatExMode(&mode));
  EXPECT_EQ(mode, 1);
  Press(page.MagicModeButton(3));
  ASSERT_TRUE(device()->KVSUP_W_GetMicMagicVoiceMode(&mode));
  EXPECT_EQ(mode, 3);
  // Off: no question and no record-source change even with the microphone
  // away; ChatEX's buttons are disabled and keep their marks.
  g_asked.ready = FALSE;
  g_asked.madeMicSource = 0;
  ASSERT_TRUE(device()->KVSUP_W_SetChatExMode(2));
  Press(page.ChatExBox());
  EXPECT_EQ(Read().chatEx, 0);
  EXPECT_FALSE(page.ChatModeButton(2).IsWindowEnabled());
  EXPECT_TRUE(page.ChatModeButton(2).IsActive());
  EXPECT_TRUE(w32sim::TakeShownMessageBoxes().empty());
  EXPECT_EQ(g_asked.madeMicSource, 0);
}

// The record source leaving the microphone: an endpoint callback switches
// all four effects off and disables all nine mode buttons.
TEST_F(CadrelleTest, MicrophoneLeavingTheSourceSwitchesEverythingOff) {
  for (auto set : {&CDriverInstance2::KVSUP_W_SetVoiceExEnable, &CDriverInstance2::KVSUP_W_SetLocalVoiceExEnable,
                   &CDriverInstance2::KVSUP_W_SetChatExEnable, &CDriverInstance2::KVSUP_W_SetMagicVoiceEnable}) {
    ASSERT_TRUE((device()->*set)(1));
  }
  CWndCadrelle& page = OpenCadrelle();
  ASSERT_EQ(Read(), (Effects{1, 1, 1, 1}));
  EXPECT_TRUE(page.MagicModeButton(4).IsWindowEnabled());
  g_asked.ready = FALSE;
  CDevEventInstance::GetInstance()->NotifyCallbackVistaMixer(1, GUID{});
  EXPECT_EQ(Read(), Effects{});
  for (CxSkinButton* box : {&page.VoiceExBox(), &page.LocalVoiceExBox(), &page.ChatExBox(), &page.MagicVoiceBox()}) {
    EXPECT_FALSE(box->IsActive());
  }
  for (int i = 0; i < CWndCadrelle::kChatModes; ++i) EXPECT_FALSE(page.ChatModeButton(i).IsWindowEnabled()) << i;
  for (int i = 0; i < CWndCadrelle::kMagicModes; ++i) EXPECT_FALSE(page.MagicModeButton(i).IsWindowEnabled()) << i;
}

TEST_F(CadrelleTest, TurnOffCadrelleEffectsSwitchesOffWhatIsOn) {
  ASSERT_TRUE(device()->KVSUP_W_SetVoiceExEnable(1));
  ASSERT_TRUE(device()->KVSUP_W_SetMagicVoiceEnable(1));
  TurnOffCadrelleEffects();
  EXPECT_EQ(Read(), Effects{});
}

// The warning (notice type 4, one OK button) follows an addition only.
TEST_F(CadrelleTest, AppListWarningAfterAnAdditionOnly) {
  ASSERT_TRUE(MakeSureDirectoryPathExists("C:\\Voice\\"));
  apptest::ProgramFiles::WriteText("C:\\Voice\\Caller.exe", "MZ");
  CWndCadrelle& page = OpenCadrelle();
  struct Case {
    const char* name;
    UINT command;
    bool warned;
  };
  for (const Case& c : {Case{"added", IDC_VOIP_APP_ADD, true}, Case{"removed", IDC_VOIP_APP_REMOVE, false}}) {
    SCOPED_TRACE(c.name);
    w32sim::ScriptFileDialogAnswers({"C:\\Voice\\Caller.exe"});
    int warning = -1, kind = -1;
    OnNextModal([&](CWnd& dialog) {
      dialog.GetDlgItem(IDC_VOIP_APP_LIST)->SendMessage(LVM_SETSELECTIONMARK, 0, 0);
      dialog.SendMessage(WM_COMMAND, MAKEWPARAM(c.command, BN_CLICKED),
                         reinterpret_cast<LPARAM>(dialog.GetDlgItem(c.command)->m_hWnd));
      // The warning, when one comes, is the next modal dialog.
      OnNextModal([&](CWnd& next) {
        if (auto* notice = dynamic_cast<CNoticeDlg*>(&next)) warning = notice->GetNoticeType(), kind = notice->GetKind();
        next.SendMessage(WM_COMMAND, IDOK);
      });
      dialog.SendMessage(WM_COMMAND, IDOK);
    });
    Press(page.AppListButton());
    main.modalAct = nullptr;
    EXPECT_EQ(warning, c.warned ? 4 : -1);
    if (c.warned) {
      EXPECT_EQ(kind, CMessageDlg::kOk);
    }
  }
  RegDeleteKeyA(HKEY_CURRENT_USER, GetVoiceExKeyPath());
}

// The page as the screen shows it; CADRELLE_PAGE_PNG saves its picture.
TEST_F(CadrelleTest, PageOnScreen) {
  ASSERT_TRUE(device()->KVSUP_W_SetChatExEnable(1));
  CWndCadrelle& page = OpenCadrelle();
  EXPECT_EQ(ChildRect(page, IDC_CADRELLE_VOICE_EX), CRect(20, 26, 38, 44));
  EXPECT_EQ(ChildRect(page, IDC_CADRELLE_APP_LIST), CRect(292, 13, 342, 29));
  EXPECT_EQ(ChildRect(page, IDC_CADRELLE_CHAT_MODE_FIRST + 3), CRect(192 + 3 * 47, 51, 234 + 3 * 47, 75));
  EXPECT_EQ(ChildRect(page, IDC_CADRELLE_MAGIC_MODE_FIRST), CRect(192, 117, 237, 141));
  EXPECT_EQ(ChildRect(page, IDC_CADRELLE_MAGIC_MODE_FIRST + 1), CRect(240, 117, 275, 141));
  EXPECT_EQ(ChildRect(page, IDC_CADRELLE_MAGIC_MODE_FIRST + 4), CRect(354, 117, 389, 141));
  page.RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN);
  w32sim::WindowImage image;
  ASSERT_TRUE(w32sim::CaptureWindow(page.m_hWnd, &image));
  if (const char* png = std::getenv("CADRELLE_PAGE_PNG")) {
    EXPECT_TRUE(w32sim::SaveWindowPng(page.m_hWnd, png));
  }
  auto rgb = [&](int x, int y) { return image.At(x, y) & 0xFFFFFF; };
  // The divider lines in RGB(100, 100, 100) left of "For VOIP".
  EXPECT_EQ(rgb(187 - 20, 100), 0x646464u);
  EXPECT_EQ(rgb(187 - 50, 8 + 6), 0x646464u);
  // "ChatEX" (on) bright beside its box, "VoiceEX" (off) never bright.
  auto bright = [&](const CRect& r) {
    int n = 0;
    for (int y = r.top; y < r.bottom; ++y) {
      for (int x = r.left; x < r.right; ++x) n += (rgb(x, y) & 0xFF) > 0xC0 && (rgb(x, y) >> 16) > 0xC0 ? 1 : 0;
    }
    return n;
  };
  EXPECT_GT(bright(CRect(212, 28, 282, 46)), 10);
  EXPECT_EQ(bright(CRect(40, 28, 140, 46)), 0);
}

// A driver without hook support answers no hook-switch read. A page told the
// switch exists then switches nothing on: no notice, no record-source change
// and no hook command built on a switch it could not read. Told there is no
// switch, it never asks and the effect goes on.
class CadrelleWithoutHookSupportTest : public CadrelleTest {
 protected:
  void BeforePlug() override {
    CadrelleTest::BeforePlug();
    ASSERT_TRUE(machine_.SetSetting(u"HookSupport", 0));
    ASSERT_TRUE(machine_.SetSetting(u"HsSupport", 0));
  }
};

TEST_F(CadrelleWithoutHookSupportTest, AFailedHookSwitchReadSwitchesNothingOn) {
  DWORD hook = 1;
  ASSERT_FALSE(AccessHookSwitch(FALSE, &hook)) << "the read fails on this driver";
  struct Case {
    const char* name;
    BOOL hookSupported;
    int voiceEx;
  };
  for (const Case& c : {Case{"the main window says the switch exists", TRUE, 0},
                        Case{"no hook switch to read", FALSE, 1}}) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(device()->KVSUP_W_SetVoiceExEnable(0));
    WritePrivateProfileStringA("CUSTOMER", "SHOW_Local_VoiceEx_NOTICE", "1", settings()->SettingsFile().c_str());
    g_asked = Asked{FALSE, 0, c.hookSupported, TRUE, 0};
    CWndCadrelle& page = OpenCadrelle();
    int noticeType = -1;
    OnNextModal([&](CWnd& dialog) {
      if (auto* notice = dynamic_cast<CNoticeDlg*>(&dialog)) noticeType = notice->GetNoticeType();
      dialog.SendMessage(WM_COMMAND, IDOK);
    });
    Press(page.VoiceExBox());
    apptest::Pump();
    main.modalAct = nullptr;
    EXPECT_EQ(g_asked.syncs, 0) << "no hook command";
    EXPECT_EQ(Read().voiceEx, c.voiceEx);
    EXPECT_EQ(page.VoiceExBox().IsActive(), c.voiceEx);
    // With the microphone not the source, the accepted notice makes it the source only when the read was not needed.
    EXPECT_EQ(noticeType, c.voiceEx != 0 ? 3 : -1);
    EXPECT_EQ(g_asked.madeMicSource, c.voiceEx);
    ClosePage();
  }
}

TEST_F(CadrelleTest, TheMakerGivesTabSixThisPage) {
  CDC background;
  std::unique_ptr<CBaseWnd> page(MakeSettingPage(6, &background, nullptr));
  ASSERT_NE(dynamic_cast<CWndCadrelle*>(page.get()), nullptr);
  EXPECT_EQ(page->m_pBackgroundDC, &background);
}

}  // namespace
}  // namespace voiptest
