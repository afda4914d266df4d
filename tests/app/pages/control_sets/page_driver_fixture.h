// Fixture for the control sets and the speaker dialogs: the DSP list's
// fixture (simulated device, default skin, a page window) with the
// application's driver object replaced by one that counts the upmix
// position writes and can fail the speaker-configuration read or report a
// headphone room of its choosing; everything else goes to the real driver.
// The application log is written to a file the tests can search.
#pragma once
#include <memory>
#include <optional>
#include <string>

#include "app/shell/common/kv_log.h"
#include "tests/app/pages/dsp/dsp_list_fixture.h"

namespace pagetest {

constexpr char kLogPath[] = "C:\\Program Files\\Orvane\\KvPagesTest.log";

constexpr const char* kTexts[][2] = {
    {"IDS_DSP_SHIFTER_BTN_2x_RESET", "Reset"},
    {"IDS_DSP_SHIFTER_BTN_RESET", "Reset"},
    {"IDS_DSP_DH_ROOM_1", "Small room"},
    {"IDS_DSP_DH_ROOM_2", "Medium room"},
    {"IDS_DSP_DH_ROOM_3", "Large room"},
    {"IDS_TIP_SPEAKER_SWAP", "Speaker settings"},
    {"IDC_SPEAKER_SWAPCENTERBASS", "Swap centre and subwoofer"},
    {"IDC_SPEAKER_SWAPSIDEBACK", "Swap side and back speakers"},
    {"IDS_TIP_SPEAKER_HPGAIN", "Headphone gain"},
    {"IDS_TIP_SPEAKER_HPGAIN_MSG", "Choose the gain for your headphones."},
    {"IDS_TIP_SPEAKER_HP_GAIN0", "Low gain (below 32 ohm)"},
    {"IDS_TIP_SPEAKER_HP_GAIN1", "Medium gain (32-100 ohm)"},
    {"IDS_TIP_SPEAKER_HP_GAIN2", "High gain (100-600 ohm)"},
    {"IDS_TIP_Keld_SPEAKER_HP_GAIN0", "Keld low"},
    {"IDS_TIP_Keld_SPEAKER_HP_GAIN1", "Keld medium"},
    {"IDS_TIP_Keld_SPEAKER_HP_GAIN2", "Keld high"},
    {"IDS_TIP_SPEAKER_HP_HIGH_GAIN", "A high gain can be very loud. Continue?"},
    {"IDS_TIP_FRONTPANEL_SETTING", "Front panel"},
    {"IDS_TIP_FRONTPANEL_MSG", "How is the front panel wired?"},
    {"IDC_FRONTPANEL_HDA", "HD Audio"},
    {"IDC_FRONTPANEL_AC97", "AC97"},
};

class CountingDriver : public CDriverInstance2 {
 public:
  int positionWrites = 0;
  bool failSpeakerData = false;
  std::optional<int> reportedRoom, reportedMode;

  BOOL KVSUP_W_SetPrologic2XData(int width, int dimension, int panorama) override {
    ++positionWrites;
    return CDriverInstance2::KVSUP_W_SetPrologic2XData(width, dimension, panorama);
  }
  BOOL KVSUP_W_SetNeoPCParam(int param) override {
    ++positionWrites;
    return CDriverInstance2::KVSUP_W_SetNeoPCParam(param);
  }
  BOOL KVSUP_W_GetSpkData(int* code) override {
    if (failSpeakerData) return FALSE;
    return CDriverInstance2::KVSUP_W_GetSpkData(code);
  }
  BOOL KVSUP_W_GetDolbyHeadphoneRoomType(int* type) override {
    if (!reportedRoom) return CDriverInstance2::KVSUP_W_GetDolbyHeadphoneRoomType(type);
    *type = *reportedRoom;
    return TRUE;
  }
  BOOL KVSUP_W_GetDolbyVirtualSpeakerMode(int* mode) override {
    if (!reportedMode) return CDriverInstance2::KVSUP_W_GetDolbyVirtualSpeakerMode(mode);
    *mode = *reportedMode;
    return TRUE;
  }
};

class PageDriverTest : public dsplisttest::DspListTest {
 protected:
  void BeforePlug() override {
    DspListTest::BeforePlug();
    // Logging on, as the driver INI says (read once per process, at the first line).
    CreateDirectoryA("C:\\Windows\\system", nullptr);
    WritePrivateProfileStringA("KV_LOG", "OUTPUT_LOG", "1", "C:\\Windows\\system\\kestrel.ini");
  }
  void SetUp() override {
    DspListTest::SetUp();
    ASSERT_EQ(ReadOutputLogSwitch(), 1);
    std::string language = "[STRING]\r\n";
    for (const auto& text : dsplisttest::kListTexts) language += std::string(text[0]) + "=" + text[1] + "\r\n";
    for (const auto& text : kTexts) language += std::string(text[0]) + "=" + text[1] + "\r\n";
    paneltest::ProgramFiles::WriteText(std::string(paneltest::kProgramFolder) + "OrvaneAudioCenterResEnu.dll",
                                       language);
    settings()->LoadResourceStrings(-1);  // the same file again, with the dialogs' texts
    driver = new CountingDriver;
    CDriverInstance2::Replace(driver);
    ASSERT_NE(driver->Open(), nullptr);
    ASSERT_TRUE(KvLog::GetInstance()->Open(kLogPath));
  }
  void TearDown() override {
    KvLog::GetInstance()->Open("C:\\No Such Folder\\log.txt");  // closes the log file
    DspListTest::TearDown();
  }

  // Whether the log holds `text` (written since the test began).
  static bool Logged(const std::string& text) { return paneltest::PanelDeviceTest::ReadWhole(kLogPath).find(text) !=
                                                       std::string::npos; }

  CountingDriver* driver = nullptr;
};

}  // namespace pagetest
