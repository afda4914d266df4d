// The record side's support from Vista on, over the device's capture
// endpoints through the endpoint library: the microphone, its volume, the
// monitor switches, and the monitors kept in [PowerSuspend] across a logoff.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "app/device/mixer_support.h"
#include "app/device/tarnel_func.h"
#include "app/device/vista_karaoake_func.h"
#include "tests/app/support/app_device_fixture.h"
#include <w32sim/modules.h>

namespace {

class MixerSupportVistaTest : public apptest::AppDeviceTest {
 protected:
  void TearDown() override {
    CMixerSupport::ReleaseInstance();
    CVistaKaraoakeFunc::ReleaseInstance();
    AppDeviceTest::TearDown();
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
  EXPECT_GE(support->StereoMixIndex(), 0) << "the device's stereo mix input";
  EXPECT_NE(support->StereoMixIndex(), mic);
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

namespace {

// An endpoint library of forty capture endpoints, keeping count of what the
// program asks of it: endpoint 5 is a microphone, 12 and 35 are named Stereo Mix.
struct ManyEndpoints {
  static constexpr int kCount = 40;
  static inline int highestIndexAsked = -1;
  static inline int openHandles = 0;
  static inline int monitors[kCount + 1] = {};

  static int WINAPI Count(int, int* count, const char*) {
    *count = kCount;
    return 1;
  }
  static int WINAPI HandleByIndex(DWORD* handle, int, int index, const char*) {
    if (index < 0 || index >= kCount) return 0;
    highestIndexAsked = std::max(highestIndexAsked, index);
    *handle = static_cast<DWORD>(index + 1);
    ++openHandles;
    return 1;
  }
  static int WINAPI Query(DWORD handle, int flag, void* out) {
    const int index = static_cast<int>(handle) - 1;
    if (flag == 1) *static_cast<DWORD*>(out) = index == 5 ? 4 : (index == 12 || index == 35) ? 10 : 2;
    if (flag == 0x12)
      std::snprintf(static_cast<char*>(out), 256, "%s", index == 12 || index == 35 ? "Stereo Mix" : "In");
    if (flag == 0x20) *static_cast<GUID*>(out) = GUID{static_cast<uint32_t>(handle), 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
    return 1;
  }
  static int WINAPI Close(DWORD* handle) {
    --openHandles;
    *handle = 0;
    return 1;
  }
  static int WINAPI Monitor(DWORD handle, int set, int* enable) {
    if (handle == 0 || handle > kCount) return 0;
    if (set)
      monitors[handle] = *enable;
    else
      *enable = monitors[handle];
    return 1;
  }
};

// The table keeps the first thirty endpoints; the rest are never fetched,
// and every handle fetched is given back. The endpoint binding loads once
// per process: this case runs as a program of its own, as CTest runs it.
TEST_F(MixerSupportVistaTest, MoreEndpointsThanTheTableHolds) {
  CTarnelFunc::Release();
  quorle::UnregisterQuorleModule();
  w32sim::ModuleDefinition library;
  library.path = quorle::kLibraryPath;
  library.exports = {{"VistaGetNumberAudioDevices", w32sim::Export(&ManyEndpoints::Count)},
                     {"VistaGetAudioDeviceHandleByIndex", w32sim::Export(&ManyEndpoints::HandleByIndex)},
                     {"VistaQueryAudioDeviceInfo", w32sim::Export(&ManyEndpoints::Query)},
                     {"VistaCloseAudioDeviceHandle", w32sim::Export(&ManyEndpoints::Close)},
                     {"VistaSetAudioMonitor", w32sim::Export(&ManyEndpoints::Monitor)}};
  w32sim::RegisterModule(library);

  CMixerSupport* support = CMixerSupport::GetInstance();
  EXPECT_EQ(support->GetRecordLineCount(), 30);
  EXPECT_EQ(ManyEndpoints::highestIndexAsked, 29);
  EXPECT_EQ(support->MicIndex(), 5);
  EXPECT_EQ(support->StereoMixIndex(), 12) << "the one past the table is not seen";
  std::vector<int> states(30, 1);
  EXPECT_EQ(support->SetXRecordLineStates(TRUE, states.data()), 30);
  EXPECT_EQ(ManyEndpoints::monitors[30], 1);
  EXPECT_EQ(ManyEndpoints::monitors[31], 0);
  support->Vista_Suspend_writeToIni_RecMonitorStatus();
  EXPECT_EQ(ManyEndpoints::monitors[30], 0) << "off for the logoff";
  EXPECT_EQ(Suspend(CTarnelFunc::FormatGuid(GUID{30, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}})), "1");
  EXPECT_EQ(Suspend(CTarnelFunc::FormatGuid(GUID{31, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}})), "<none>");
  CMixerSupport::ReleaseInstance();
  EXPECT_EQ(ManyEndpoints::openHandles, 0);
  CTarnelFunc::Release();
  w32sim::UnregisterModule(quorle::kLibraryPath);
  quorle::RegisterQuorleModule();
}

// An endpoint library of four capture endpoints whose third cannot be
// opened, counting every call made into it.
struct GappedEndpoints {
  static constexpr int kCount = 4, kUnopened = 2;
  static inline int calls = 0;
  static inline int openHandles = 0;
  static inline int monitors[kCount + 1] = {};

  static int WINAPI Count(int, int* count, const char*) {
    ++calls;
    *count = kCount;
    return 1;
  }
  static int WINAPI HandleByIndex(DWORD* handle, int, int index, const char*) {
    ++calls;
    if (index < 0 || index >= kCount || index == kUnopened) return 0;
    *handle = static_cast<DWORD>(index + 1);
    ++openHandles;
    return 1;
  }
  static int WINAPI Query(DWORD handle, int flag, void* out) {
    ++calls;
    if (flag == 1) *static_cast<DWORD*>(out) = 2;
    if (flag == 0x12) std::snprintf(static_cast<char*>(out), 256, "%s", "In");
    if (flag == 0x20) *static_cast<GUID*>(out) = GUID{static_cast<uint32_t>(handle), 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
    return 1;
  }
  static int WINAPI Close(DWORD* handle) {
    ++calls;
    --openHandles;
    *handle = 0;
    return 1;
  }
  static int WINAPI Monitor(DWORD handle, int set, int* enable) {
    ++calls;
    if (handle == 0 || handle > kCount) return 0;
    if (set)
      monitors[handle] = *enable;
    else
      *enable = monitors[handle];
    return 1;
  }
  static void Register() {
    w32sim::ModuleDefinition library;
    library.path = quorle::kLibraryPath;
    library.exports = {{"VistaGetNumberAudioDevices", w32sim::Export(&Count)},
                       {"VistaGetAudioDeviceHandleByIndex", w32sim::Export(&HandleByIndex)},
                       {"VistaQueryAudioDeviceInfo", w32sim::Export(&Query)},
                       {"VistaCloseAudioDeviceHandle", w32sim::Export(&Close)},
                       {"VistaSetAudioMonitor", w32sim::Export(&Monitor)}};
    w32sim::RegisterModule(library);
  }
};

// The monitors saved for a logoff are those of every endpoint slot; the
// one the table could not open (a zero GUID) reads as off. The
// instance gone after the endpoint library was released (the process's
// exit after ExitInstance) calls nothing of it. Runs as a program of its
// own, as CTest runs it (the binding loads once per process).
TEST_F(MixerSupportVistaTest, SuspendKeysForEveryEndpointAndNoCallsAfterRelease) {
  CTarnelFunc::Release();
  quorle::UnregisterQuorleModule();
  GappedEndpoints::Register();

  CMixerSupport* support = CMixerSupport::GetInstance();
  ASSERT_EQ(support->GetRecordLineCount(), GappedEndpoints::kCount);
  std::vector<int> on(GappedEndpoints::kCount, 1);
  support->SetXRecordLineStates(TRUE, on.data());
  support->Vista_Suspend_writeToIni_RecMonitorStatus();
  for (DWORD handle : {1u, 2u, 4u}) {
    EXPECT_EQ(Suspend(CTarnelFunc::FormatGuid(GUID{handle, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}})), "1") << handle;
  }
  EXPECT_EQ(Suspend(CTarnelFunc::FormatGuid(GUID{})), "0") << "the endpoint without a handle reads as off";
  support->Vista_Suspend_readIni_RecMonitorStatus();
  EXPECT_EQ(GappedEndpoints::monitors[1], 1) << "back on";

  CTarnelFunc::Release();
  const int callsBefore = GappedEndpoints::calls;
  CMixerSupport::ReleaseInstance();
  EXPECT_EQ(GappedEndpoints::calls, callsBefore) << "nothing of the released library called";
  w32sim::UnregisterModule(quorle::kLibraryPath);
  quorle::RegisterQuorleModule();
}

}  // namespace
