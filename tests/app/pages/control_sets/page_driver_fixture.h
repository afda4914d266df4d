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
