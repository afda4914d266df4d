// The skin windows' fixture with the application object's settings set up:
// the per-user settings folder, a language file whose every text is
// "text of " + its key, the Windows version the test wants, scripted
// message boxes forgotten after each test, and a check that no timer was
// left running.
#pragma once
#include <w32sim/machine.h>
#include <w32sim/user.h>

#include <functional>
#include <string>

#include "app/shell/common/app_settings.h"
#include "tests/app/shell/skin/skin_window_fixture.h"
#include "tests/app/support/pump.h"

namespace skintest {

inline std::string TextOf(const std::string& key) { return "text of " + key; }

class SkinAppTest : public SkinWindowTest {
 protected:
  // Every key a test of the toolkit shows.
  static constexpr const char* kLanguageKeys[] = {
      "IDS_APPMODE_DELETE_PROMPT",       "IDS_MESSAGEBOX_DEFAULT_CAPTION", "IDS_MESSAGEBOX_DEFAULT_CONTENT",
      "IDS_VOIP_AEC_NOTICE",             "IDS_VOIP_AEC_NOTICE_CONTENT",    "IDS_JACK_MICROPHONE",
      "IDS_MIC_MSG",                     "IDS_VOIP_OPEN_JQ",               "IDS_VOIP_APPLIST_Warn",
      "IDS_HDMI_WARNING_TITLE",          "IDS_HDMI_Lumeva",                "IDS_HDMI_Streaming",
      "IDS_HDMI_Streaming_To_SoundCard", "IDS_VOIP_AEC_NOT_REMIND_AGAIN",  "IDS_MIC_STEREO_TITLE",
      "IDS_MIC_STEREO_MSG",              "IDS_DSP_SPDIF_MENU_MSG_1",       "IDS_INFORMATION_TITLE",
      "IDS_DLG_AUDIO_INPUT_NOTICE",      "IDS_DLG_AUDIO_INPUT_NOTICE2",    "IDS_DLG_AUDIO_INPUT_NOTICE3",
      "IDS_DLG_AUDIO_INPUT_NOTICE4",     "IDS_DLG_AUDIO_INPUT_NOTICE5",    "IDS_DLG_AUDIO_INPUT_NOTICE6",
      "IDS_DLG_AUDIO_INPUT_NOTICE7"};

  void SetUp() override {
    SkinWindowTest::SetUp();
    // Before anything asks: the program reads the version once.
    w32sim::SetWindowsVersion(windowsVersion_);
    std::string language = "[STRING]\r\n";
    for (const char* key : kLanguageKeys) language += std::string(key) + "=" + TextOf(key) + "\r\n";
    WriteWhole((std::string(apptest::kProgramFolder) + "OrvaneAudioCenterResEnu.dll").c_str(), language);
    CAppSettings* settings = CAppSettings::GetInstance();
    settings->InitModulePaths();
    settings->InitUserSettingsFile();
    settings->LoadSkinSettings();
    settings->LoadResourceStrings(0);  // once per program: every test writes the same table
    timers_ = w32sim::LiveTimerCount();
  }
  void TearDown() override {
    w32sim::TakeShownMessageBoxes();
    EXPECT_EQ(w32sim::LiveTimerCount(), timers_) << "a timer was left";
    SkinWindowTest::TearDown();
  }

  // Lets `milliseconds` of virtual time pass, then runs what came due.
  static void PumpAfter(DWORD milliseconds) {
    Sleep(milliseconds);
    Pump();
  }

 public:
  // DoModal with `act` run once the dialog is up and its loop waits for
  // input (a one-shot thread timer inside the loop). A dialog still up a
  // virtual minute later is ended with -99, so a test fails instead of hanging.
  static INT_PTR RunModal(CDialog& dialog, std::function<void(CDialog&)> act) {
    Modal() = {&dialog, std::move(act)};
    const UINT_PTR start = SetTimer(nullptr, 0, 1, [](HWND, UINT, UINT_PTR id, DWORD) {
      KillTimer(nullptr, id);
      // Taken out first: the act may run a nested dialog through here.
      CDialog* dialog = Modal().dialog;
      std::function<void(CDialog&)> act = std::move(Modal().act);
      if (dialog != nullptr && dialog->m_hWnd != nullptr && act) act(*dialog);
    });
    const UINT_PTR guard = SetTimer(nullptr, 0, 60000, [](HWND, UINT, UINT_PTR id, DWORD) {
      KillTimer(nullptr, id);
      if (Modal().dialog != nullptr && Modal().dialog->m_hWnd != nullptr) Modal().dialog->EndDialog(-99);
    });
    const INT_PTR result = dialog.DoModal();
    KillTimer(nullptr, start);
    KillTimer(nullptr, guard);
    Modal() = {};
    return result;
  }

 protected:
  static const std::string& SettingsFile() { return CAppSettings::GetInstance()->SettingsFile(); }
  static const std::string& SettingsFolder() { return CAppSettings::GetInstance()->SettingsFolder(); }

  // The Windows the machine reports to the test; the program classifies it
  // once per process (each test case runs in a process of its own).
  w32sim::WindowsVersion windowsVersion_ = w32sim::WindowsVersion::Seven;

 private:
  struct ModalRun {
    CDialog* dialog = nullptr;
    std::function<void(CDialog&)> act;
  };
  static ModalRun& Modal() {
    static ModalRun run;
    return run;
  }
  size_t timers_ = 0;
};

}  // namespace skintest
