// The skin windows' fixture with the application object's settings set up:
// the per-user settings folder, a language file whose every text is
// "text of " + its key, scripted message boxes forgotten after each test,
// and a check that no timer was left running.
#pragma once
#include <w32sim/user.h>

#include <string>

#include "app/shell/app_settings.h"
#include "tests/app/shell/skin/skin_window_fixture.h"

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
  // A loop that offers nothing to PreTranslateMessage (a plain Windows loop).
  static void PumpPlain() {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
  }
  static const std::string& SettingsFile() { return CAppSettings::GetInstance()->SettingsFile(); }
  static const std::string& SettingsFolder() { return CAppSettings::GetInstance()->SettingsFolder(); }

 private:
  size_t timers_ = 0;
};

}  // namespace skintest
