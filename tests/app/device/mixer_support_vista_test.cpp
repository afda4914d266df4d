// The record side's support from Vista on, over the device's capture
// endpoints through the endpoint library: the microphone, its volume, the
// monitor switches, and the monitors kept in [PowerSuspend] across a logoff.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/device/mixer_support.h"
#include "app/device/tarnel_func.h"
#include "app/device/vista_karaoake_func.h"
#include "tests/app/panels/panel_device_fixture.h"

namespace {

class MixerSupportVistaTest : public paneltest::PanelDeviceTest {
 protected:
  void TearDown() override {
    CMixerSupport::ReleaseInstance();
    CVistaKaraoakeFunc::ReleaseInstance();
    PanelDeviceTest::TearDown();
    EXPECT_EQ(quorle::OpenEndpointHandles(), 0u) << "every handle given back";
  }
  static std::string Suspend(const std::string& key) {
    char text[64] = {};
    GetPrivateProfileStringA("PowerSuspend", key.c_str(), "<none>", text, sizeof text,
                             settings()->SettingsFile().c_str());
    return text;
  }
  static int Monitor(int index) {
    std::vector<int> states(CMixerSupport::GetInstance()->GetRecordLineCount(), -1);
    CMixerSupport::GetInstance()->GetRecordMonitorState();
    CMixerSupport::GetInstance()->SetXRecordLineStates(FALSE, states.data());
    return states.at(index);
  }
};

TEST_F(MixerSupportVistaTest, MicrophoneEndpointVolumeAndMonitorsAcrossALogoff) {
  CMixerSupport* support = CMixerSupport::GetInstance();
  const int count = support->GetRecordLineCount();
  ASSERT_GT(count, 0);
  const int mic = support->MicIndex();
  ASSERT_GE(mic, 0) << "the device's microphone endpoint";
  EXPECT_EQ(support->StereoMixIndex(), -1);
  EXPECT_TRUE(support->HasMonitor(mic));
  EXPECT_FALSE(support->SetXRecordSourceMic(TRUE, nullptr)) << "before Vista only";

  for (int volume : {90, 100, 73}) {  // within the microphone node's range
    int v = volume;
    ASSERT_TRUE(support->SetXMicVolume(TRUE, &v));
    v = -1;
    ASSERT_TRUE(support->SetXMicVolume(FALSE, &v));
    EXPECT_NEAR(v, volume, 1);
  }
  int same = 73;
  EXPECT_TRUE(support->SetXMicVolume(TRUE, &same)) << "already in place";

  // The microphone monitored at logoff: saved, switched off, and on again at the next start.
  std::vector<int> states(count, 0);
  states[mic] = 1;
  ASSERT_EQ(support->SetXRecordLineStates(TRUE, states.data()), count);
  EXPECT_TRUE(support->GetRecordMonitorState());
  support->Vista_Suspend_writeToIni_RecMonitorStatus();
  EXPECT_EQ(Suspend("RecordMonitor"), "1");
  GUID guid = {};
  DWORD handle = 0;
  CString hardwareId;
  CDSPFuncSDK::GetHardwareId(hardwareId);
  ASSERT_TRUE(CTarnelFunc::s_VistaGetAudioDeviceHandleByIndex(&handle, 0, mic, hardwareId));
  CTarnelFunc::s_VistaQueryAudioDeviceInfo(handle, 0x20, &guid);
  CTarnelFunc::s_VistaCloseAudioDeviceHandle(&handle);
  EXPECT_EQ(Suspend(CTarnelFunc::FormatGuid(guid)), "1");
  EXPECT_EQ(Monitor(mic), 0) << "off for the logoff";
  EXPECT_FALSE(support->GetRecordMonitorState());

  CMixerSupport::ReleaseInstance();
  support = CMixerSupport::GetInstance();
  support->Vista_Suspend_readIni_RecMonitorStatus();
  EXPECT_EQ(Monitor(mic), 1) << "back on";
  EXPECT_EQ(Suspend("RecordMonitor"), "0");
  // Once per saved set.
  states.assign(count, 0);
  support->SetXRecordLineStates(TRUE, states.data());
  support->Vista_Suspend_readIni_RecMonitorStatus();
  EXPECT_EQ(Monitor(mic), 0);
}

}  // namespace
