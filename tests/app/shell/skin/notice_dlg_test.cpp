// The notice dialogs driven inside their modal loops: the "do not remind"
// flag each notice type leaves in the per-user INI after each way out, the
// readers' defaults, each type's texts, background and colours, the OK button
// disabled without a reachable microphone; the microphone / Stereo Mix
// chooser; the S/PDIF upmix box.
#include "app/shell/skin/notice_dlg.h"

#include <gtest/gtest.h>
#include <w32sim/machine.h>
#include <w32sim/user.h>

#include <string>

#include "app/device/dsp_func_sdk.h"
#include "app/resources/app_resources.h"
#include "tests/app/shell/skin/app_texts_fixture.h"

namespace {

using skintest::TextOf;

// The members a caller sets, read back.
class CNoticeProbe : public CNoticeDlg {
 public:
  using CNoticeDlg::CNoticeDlg;
  // The getters expose the protected members that the notice type fills in. The texts, background
  // and colour checks read them straight after construction, without running the dialog.
  CString Title() const { return m_strTitle; }
  CString Content() const { return m_strContent; }
  CString Background() const { return m_strBackground; }
  CString Caption() const { return m_strCaption; }
  COLORREF TitleColour() const { return m_clrTitle; }
  COLORREF ContentColour() const { return m_clrContent; }
  CRect ContentRect() const { return m_rcContent; }
};

// The three ways out of a notice. Only Ok is expected to end the modal loop with IDOK; Close and
// Escape are expected to give IDCANCEL.
enum class Leave { Ok, Close, Escape };

// Clicks at client point (5, 5) of the control with that id. The dialog must be running, since the
// control's window has to exist for GetDlgItem to return it.
void Click(CDialog& dialog, int id) { w32sim::InjectClick(dialog.GetDlgItem(id)->m_hWnd, 5, 5); }

void LeaveBy(CDialog& dialog, Leave leave) {
  switch (leave) {
    case Leave::Ok: Click(dialog, IDOK); break;
    // The skinned close button from CMessageDlg, which is separate from the standard IDCANCEL
    // button.
    case Leave::Close: Click(dialog, CMessageDlg::kCloseButtonId); break;
    case Leave::Escape: w32sim::InjectKey(dialog.m_hWnd, VK_ESCAPE); break;
  }
}

// Shares the settings file across cases, so each case clears the keys it checks before it runs.
class NoticeDlgTest : public skintest::SkinAppTest {
 protected:
  // Registers the application's resource script once for the whole suite.
  static void SetUpTestSuite() { AddAppResources(nullptr); }
  // No microphone endpoint needed before Vista: the OK button stays enabled.
  NoticeDlgTest() { windowsVersion_ = w32sim::WindowsVersion::XP; }
  // The default skin must be on disk before any notice is built, because the background paths are
  // expected under its Common folder.
  void SetUp() override {
    SkinAppTest::SetUp();
    WriteDefaultSkin();
  }
  // Reads back the stored value, or "<missing>" when the key is absent. Sixty-four characters are
  // enough for the flags and ids read here.
  static std::string Ini(const char* section, const char* key) {
    char text[64];
    GetPrivateProfileStringA(section, key, "<missing>", text, sizeof text, SettingsFile().c_str());
    return text;
  }
  // A null value deletes the key. Without this, the "0" left by the first row would make the "OK
  // alone" row read "0" instead of "<missing>".
  static void Forget(const char* section, const char* key) {
    WritePrivateProfileStringA(section, key, nullptr, SettingsFile().c_str());
  }
};

// Each row pairs a notice type and an input sequence with the INI value expected afterwards.
TEST_F(NoticeDlgTest, TheFlagAfterEachAnswerIsKeptPerNoticeType) {
  const struct {
    int type;
    int ticks;  // clicks on the "do not remind" box
    Leave leave;
    const char* section;
    const char* key;
    const char* value;
  } cases[] = {
      {2, 1, Leave::Ok, "KARAOKE", "SHOW_MIC_NOTICE", "0"},  // ticked and OK: not again
      {2, 1, Leave::Close, "KARAOKE", "SHOW_MIC_NOTICE", "1"},
      {2, 1, Leave::Escape, "KARAOKE", "SHOW_MIC_NOTICE", "1"},
      {2, 2, Leave::Ok, "KARAOKE", "SHOW_MIC_NOTICE", "1"},        // ticked and cleared
      {2, 0, Leave::Ok, "KARAOKE", "SHOW_MIC_NOTICE", "<missing>"},  // OK alone writes nothing
      {0, 1, Leave::Ok, "CUSTOMER", "SHOW_AEC_NOTICE", "0"},
      {0, 1, Leave::Close, "CUSTOMER", "SHOW_AEC_NOTICE", "1"},
      {1, 1, Leave::Ok, "CUSTOMER", "SHOW_MicArray_NOTICE", "0"},
      {3, 1, Leave::Ok, "CUSTOMER", "SHOW_Local_VoiceEx_NOTICE", "0"},
      {4, 1, Leave::Ok, "CUSTOMER", "SHOW_AppList_Warn_NOTICE", "0"},
      {5, 1, Leave::Ok, "CUSTOMER", "SHOW_HDMI_Attached_NOTICE", "0"},
      {5, 1, Leave::Escape, "CUSTOMER", "SHOW_HDMI_Attached_NOTICE", "1"},
      {6, 0, Leave::Close, "CUSTOMER", "SHOW_HDMI_Streaming_NOTICE", "1"},
      {6, 0, Leave::Ok, "CUSTOMER", "SHOW_HDMI_Streaming_NOTICE", "<missing>"},
  };
  for (const auto& c : cases) {
    Forget(c.section, c.key);
    CNoticeDlg notice(c.type);
    const INT_PTR result = RunModal(notice, [&c](CDialog& d) {
      // Each click toggles the box. One tick leaves it checked; two ticks check it and then clear
      // it, so the {2, 2, Ok} row expects "1", as after Close.
      for (int i = 0; i < c.ticks; ++i) Click(d, CNoticeDlg::kNotRemindId);
      LeaveBy(d, c.leave);
    });
    EXPECT_EQ(result, c.leave == Leave::Ok ? IDOK : IDCANCEL) << c.type;
    // In the table, OK with the box checked stores "0" and with a ticked-then-cleared box stores
    // "1". Close or Escape after a tick store "1". OK with no tick stores nothing, while type 6
    // closed with no tick still stores "1".
    EXPECT_EQ(Ini(c.section, c.key), c.value) << "type " << c.type << " ticks " << c.ticks << " leave "
                                              << static_cast<int>(c.leave);
  }

  // Type 7 has no flag: ticking and closing write nothing anywhere.
  const std::string before = ReadWhole(SettingsFile());
  // Type 7 is checked by comparing the whole settings file before and after, because it has no key
  // of its own to read back.
  CNoticeDlg streaming(7);
  RunModal(streaming, [](CDialog& d) {
    Click(d, CNoticeDlg::kNotRemindId);
    LeaveBy(d, Leave::Close);
  });
  EXPECT_EQ(ReadWhole(SettingsFile()), before);
}

// Each reader defaults to showing its notice, so only a stored "0" turns it off.
TEST_F(NoticeDlgTest, ReadersGiveTheStoredFlagOrOne) {
  const struct {
    BOOL (*reader)();
    const char* section;
    const char* key;
  } readers[] = {{&CNoticeDlg::IsShowMicArrayNotice, "CUSTOMER", "SHOW_MicArray_NOTICE"},
                 {&CNoticeDlg::IsShowMicNotice, "KARAOKE", "SHOW_MIC_NOTICE"},
                 {&CNoticeDlg::IsShowLocalVoiceExNotice, "CUSTOMER", "SHOW_Local_VoiceEx_NOTICE"},
                 {&CNoticeDlg::IsShowAppListWarnNotice, "CUSTOMER", "SHOW_AppList_Warn_NOTICE"},
                 {&CNoticeDlg::IsShowHdmiAttachedNotice, "CUSTOMER", "SHOW_HDMI_Attached_NOTICE"},
                 {&CNoticeDlgChooseMicStereo::IsShowNotice, "CUSTOMER", "SHOW_KARAOAKE_CHOOSE_MIC_STEREO_NOTICE"}};
  // Deletes the key, expects TRUE, then stores "0" and expects FALSE.
  for (const auto& r : readers) {
    Forget(r.section, r.key);
    EXPECT_EQ(r.reader(), TRUE) << r.key << " absent";
    WritePrivateProfileStringA(r.section, r.key, "0", SettingsFile().c_str());
    EXPECT_EQ(r.reader(), FALSE) << r.key;
  }
  // Only the stored ids 2001 and 2002 are taken as they are. An absent key, "5" and "x" all give
  // 2001.
  const struct {
    const char* stored;
    int chosen;
  } ids[] = {{nullptr, 2001}, {"2002", 2002}, {"2001", 2001}, {"5", 2001}, {"x", 2001}};
  for (const auto& i : ids) {
    // With a null stored value, WritePrivateProfileStringA deletes the key, which gives the row
    // labelled "absent".
    WritePrivateProfileStringA("CUSTOMER", "KARAOAKE_CHOOSE_MIC_STEREO_ID", i.stored, SettingsFile().c_str());
    EXPECT_EQ(CNoticeDlgChooseMicStereo::GetChosenId(), i.chosen) << (i.stored ? i.stored : "absent");
  }
}

TEST_F(NoticeDlgTest, EachTypeHasItsTextsBackgroundAndColours) {
  // Backgrounds are full paths: the skin folder, then "Common\\", then the file name. For example,
  // type 0 expects SkinFolder() + "Common\\Dialog2.jpg".
  const std::string common = CAppSettings::GetInstance()->SkinFolder() + "Common\\";
  const std::string defaultTitle = TextOf("IDS_MESSAGEBOX_DEFAULT_CAPTION");
  const std::string defaultContent = TextOf("IDS_MESSAGEBOX_DEFAULT_CONTENT");
  // Type 8 has no texts of its own and gets the message box's default title and content. Types 3
  // and 4 keep the default title.
  const struct {
    int type;
    std::string title, content;
    const char* background;
    COLORREF titleColour, contentColour;
  } cases[] = {
      {0, TextOf("IDS_VOIP_AEC_NOTICE"), TextOf("IDS_VOIP_AEC_NOTICE_CONTENT"), "Dialog2.jpg", 0xFFFFFF, 0},
      {1, TextOf("IDS_JACK_MICROPHONE"), TextOf("IDS_MIC_MSG"), "Dialog3.jpg", 0xFFFFFF, 0},
      {2, TextOf("IDS_JACK_MICROPHONE"), TextOf("IDS_MIC_MSG"), "Dialog3.jpg", 0xFFFFFF, 0},
      {3, defaultTitle, TextOf("IDS_MIC_MSG") + "\n\n" + TextOf("IDS_VOIP_OPEN_JQ"), "Dialog3.jpg", 0xFFFFFF, 0},
      {4, defaultTitle, TextOf("IDS_VOIP_APPLIST_Warn"), "Dialog3.jpg", 0xFFFFFF, 0},
      {5, TextOf("IDS_HDMI_WARNING_TITLE"), TextOf("IDS_HDMI_Lumeva"), "Dialog3.jpg", 0xFFFFFF, 0},
      {6, TextOf("IDS_HDMI_WARNING_TITLE"), TextOf("IDS_HDMI_Streaming"), "Dialog3.jpg", 0xFF6464, 0xFF0000},
      {7, TextOf("IDS_HDMI_WARNING_TITLE"), TextOf("IDS_HDMI_Streaming_To_SoundCard"), "Dialog3.jpg", 0xFF6464,
       0xFF0000},
      {8, defaultTitle, defaultContent, "Dialog3.jpg", 0xFFFFFF, 0},
  };
  for (const auto& c : cases) {
    CNoticeProbe notice(c.type);
    EXPECT_EQ(std::string(notice.Title()), c.title) << c.type;
    EXPECT_EQ(std::string(notice.Content()), c.content) << c.type;
    EXPECT_EQ(std::string(notice.Background()), common + c.background) << c.type;
    // Every type is expected to carry the same caption, "Notice".
    EXPECT_EQ(notice.Caption(), "Notice");
    // Only types 6 and 7 are expected to use the colour pair 0xFF6464 / 0xFF0000. Every other type
    // uses 0xFFFFFF / 0.
    EXPECT_EQ(notice.TitleColour(), c.titleColour) << c.type;
    EXPECT_EQ(notice.ContentColour(), c.contentColour) << c.type;
  }
}

// Type 0 gets a taller and slightly wider content area than types 2 and 6. Type 6 is expected to
// hide the "do not remind" box.
TEST_F(NoticeDlgTest, LayoutOfTheCheckBoxAndContentByType) {
  const struct {
    int type;
    bool boxShown;
    CRect content;
  } cases[] = {{0, true, {25, 48, 313, 198}}, {2, true, {25, 48, 310, 150}}, {6, false, {25, 48, 310, 150}}};
  for (const auto& c : cases) {
    CNoticeProbe notice(c.type);
    CRect box;
    bool shown = false;
    DWORD style = 0;
    // Reads the box's visibility, style and place while the dialog is up, then ends the loop
    // directly.
    RunModal(notice, [&](CDialog& d) {
      CWnd* item = d.GetDlgItem(CNoticeDlg::kNotRemindId);
      shown = item->IsWindowVisible() != FALSE;
      style = item->GetStyle();
      item->GetWindowRect(&box);
      // Converts the box's rectangle to client coordinates so that it compares with the layout
      // numbers.
      d.ScreenToClient(&box);
      d.EndDialog(IDOK);
    });
    EXPECT_EQ(shown, c.boxShown) << c.type;
    // A 338 x 248 client area with a 25-pixel margin on each side gives (25, 175, 313, 195). The
    // box keeps this place even when it is hidden.
    EXPECT_EQ(box, CRect(25, 248 - 73, 338 - 25, 248 - 53)) << c.type;
    // Only the low word holds the button-type and alignment bits, so the window-style bits are
    // masked off.
    EXPECT_EQ(style & 0xFFFF, static_cast<DWORD>(BS_MULTILINE | BS_TOP | BS_AUTOCHECKBOX)) << c.type;
    EXPECT_EQ(notice.ContentRect(), c.content) << c.type;
  }
}

// Windows 7 on a machine without a microphone endpoint.
class NoticeDlgWin7Test : public NoticeDlgTest {
 protected:
  // Windows 7 turns on the microphone check, which the XP default of the base fixture skips.
  NoticeDlgWin7Test() { windowsVersion_ = w32sim::WindowsVersion::Seven; }
};

TEST_F(NoticeDlgWin7Test, WithoutAReachableMicrophoneTheMicrophoneNoticesCannotBeConfirmed) {
  for (int type = 0; type <= 7; ++type) {
    CNoticeDlg notice(type);
    BOOL okEnabled = TRUE;
    RunModal(notice, [&okEnabled](CDialog& d) {
      okEnabled = d.GetDlgItem(IDOK)->IsWindowEnabled();
      d.EndDialog(IDCANCEL);
    });
    // Types 0 to 3 need a microphone, so their OK button is expected disabled; types 4 to 7 keep
    // it enabled.
    EXPECT_EQ(okEnabled, type > 3) << type;
  }
  CNoticeDlgChooseMicStereo chooser;
  BOOL okEnabled = TRUE;
  RunModal(chooser, [&okEnabled](CDialog& d) {
    okEnabled = d.GetDlgItem(IDOK)->IsWindowEnabled();
    d.EndDialog(IDCANCEL);
  });
  // The chooser also needs a microphone and is expected to start with OK disabled.
  EXPECT_FALSE(okEnabled);
}

TEST_F(NoticeDlgTest, ChooserStartsFromTheStoredChoiceAndKeepsTheNewOneOnOk) {
  // Stores "5", which is not a valid id, so the chooser is expected to open on Mic, the 2001
  // fallback.
  WritePrivateProfileStringA("CUSTOMER", "KARAOAKE_CHOOSE_MIC_STEREO_ID", "5", SettingsFile().c_str());
  CNoticeDlgChooseMicStereo chooser;
  std::vector<UINT> checks;  // Mic, Stereo Mix when it came up
  const INT_PTR result = RunModal(chooser, [&checks](CDialog& d) {
    checks = {d.IsDlgButtonChecked(CNoticeDlgChooseMicStereo::kMicId),
              d.IsDlgButtonChecked(CNoticeDlgChooseMicStereo::kStereoMixId)};
    Click(d, CNoticeDlgChooseMicStereo::kStereoMixId);
    // Ticking the box before OK is what stores "0" in SHOW_KARAOAKE_CHOOSE_MIC_STEREO_NOTICE.
    Click(d, CNoticeDlgChooseMicStereo::kNotRemindId);
    LeaveBy(d, Leave::Ok);
  });
  EXPECT_EQ(result, IDOK);
  EXPECT_EQ(checks, (std::vector<UINT>{BST_CHECKED, BST_UNCHECKED}));
  // Stereo Mix is stored as 2002.
  EXPECT_EQ(Ini("CUSTOMER", "KARAOAKE_CHOOSE_MIC_STEREO_ID"), "2002");
  EXPECT_EQ(Ini("CUSTOMER", "SHOW_KARAOAKE_CHOOSE_MIC_STEREO_NOTICE"), "0");

  // Choosing again and closing keeps the old choice and shows the notice again.
  CNoticeDlgChooseMicStereo again;
  std::vector<UINT> after;
  RunModal(again, [&after](CDialog& d) {
    Click(d, CNoticeDlgChooseMicStereo::kMicId);
    // Lets the click's messages be handled before the button states are read.
    apptest::Pump();
    after = {d.IsDlgButtonChecked(CNoticeDlgChooseMicStereo::kMicId),
             d.IsDlgButtonChecked(CNoticeDlgChooseMicStereo::kStereoMixId)};
    LeaveBy(d, Leave::Close);
  });
  // Clicking Mic moves the check back to Mic. Leaving by Close then keeps the stored 2002 and
  // writes the show flag back to "1".
  EXPECT_EQ(after, (std::vector<UINT>{BST_CHECKED, BST_UNCHECKED}));
  EXPECT_EQ(Ini("CUSTOMER", "KARAOAKE_CHOOSE_MIC_STEREO_ID"), "2002");
  EXPECT_EQ(Ini("CUSTOMER", "SHOW_KARAOAKE_CHOOSE_MIC_STEREO_NOTICE"), "1");
}

TEST_F(NoticeDlgTest, SpdifMenuBoxShowsAndSetsTheUpmixFlag) {
  // Starts the DSP upmix at 1, so the box is expected to open checked.
  CDSPFuncSDK::SetDDLUpmixPrologic2X(1);
  CDlgParamSetting menu;
  UINT shown = BST_UNCHECKED;
  CString caption;
  RunModal(menu, [&](CDialog& d) {
    shown = d.IsDlgButtonChecked(CDlgParamSetting::kUpmixId);
    d.GetWindowText(caption);
    // Clearing the box and pressing OK is expected to set the DSP value to 0 and store "0" under
    // DDL_UPMIX_PROLIIx.
    Click(d, CDlgParamSetting::kUpmixId);
    LeaveBy(d, Leave::Ok);
  });
  EXPECT_EQ(shown, static_cast<UINT>(BST_CHECKED));
  EXPECT_EQ(caption, "SPDIF");
  int upmix = -1;
  CDSPFuncSDK::GetDDLUpmixPrologic2X(&upmix);
  EXPECT_EQ(upmix, 0);
  EXPECT_EQ(Ini("CUSTOMER", "DDL_UPMIX_PROLIIx"), "0");
}

}  // namespace
