// Fixture for the control sets and the speaker dialogs: the DSP list's
// fixture (simulated device, default skin, a page window) with the
// application's driver object replaced by the programmable double, which
// traces the upmix position writes and can fail the speaker-configuration
// read or report a headphone room of the test's choosing; everything else
// goes to the real driver.
// The application log is written to a file the tests can search.
#pragma once
#include <memory>
#include <optional>
#include <string>

#include "app/shell/common/kv_log.h"
#include "tests/app/pages/dsp/dsp_list_fixture.h"
#include "tests/app/support/programmable_driver.h"

namespace pagetest {

constexpr char kLogPath[] = "C:\\Program Files\\Orvane\\KvPagesTest.log";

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
    driver = apptest::ProgrammableDriver::Install();
    ASSERT_TRUE(KvLog::GetInstance()->Open(kLogPath));
  }
  void TearDown() override {
    KvLog::GetInstance()->Open("C:\\No Such Folder\\log.txt");  // closes the log file
    DspListTest::TearDown();
  }

  // Whether the log holds `text` (written since the test began).
  static bool Logged(const std::string& text) { return apptest::AppDeviceTest::ReadWhole(kLogPath).find(text) !=
                                                       std::string::npos; }

  // The upmix position writes since the trace was cleared.
  int PositionWrites() const { return driver->Count("SetPlData") + driver->Count("SetNeoParam"); }
  void FailSpeakerData(bool fail) {
    if (fail) {
      driver->failing.insert("GetSpkData");
    } else {
      driver->failing.erase("GetSpkData");
    }
  }
  // The value the device reports for an int read ("GetDhRoom"), or the
  // driver's with none.
  void Report(const std::string& call, std::optional<int> value) {
    if (!value) {
      driver->Forget(call);
      return;
    }
    driver->Answer(call, [v = *value](int* out) {
      *out = v;
      return TRUE;
    });
  }

  apptest::ProgrammableDriver* driver = nullptr;
};

}  // namespace pagetest
