// Two programs on one device: this test's program and a second one join the
// machine and its window station through the user-mode link, each finds the
// device through the SDK and registers a window; the sample-rate change one
// makes reaches the engine and both windows, and the second program's
// window leaves the shared list when it ends.
#include <gtest/gtest.h>
#include <hostlink/hostlink.h>
#include <ksim/clock.h>

#include <memory>
#include <string>

#include "driver/core/adapter_extension.h"
#include "driver/core/event_notify_list.h"
#include "driver/core/wave_miniport.h"
#include "tests/sdk/core/sdk_fixture.h"
#include "tests/support/child_program.h"
#include "tests/support/machine_wait.h"
#include "tests/support/served_machine.h"
#include "tests/support/run_program.h"

namespace {

class TwoProgramsTest : public sdktest::SdkTest {
 protected:
  void SetUp() override {
    SdkTest::SetUp();
    ASSERT_TRUE(served_.Serve("/tmp/kestrel-sdk-XXXXXX"));
    // The programs run side by side, so the machine follows real time.
    ksim::SetClockMode(ksim::ClockMode::RealTime);
    ASSERT_TRUE(w32sim::UseHostMachine(served_.Socket()));
    ASSERT_TRUE(w32sim::JoinWindowStation(served_.Socket()));
  }
  void TearDown() override {
    peer_.reset();
    w32sim::LeaveWindowStation();
    w32sim::UseInProcessMachine();
    served_.Stop();
    ksim::SetClockMode(ksim::ClockMode::Stepped);
    SdkTest::TearDown();
  }

  void StartPeer() {
    peer_ = std::make_unique<ktest::ChildProgram>();
    ASSERT_TRUE(peer_->Start({ktest::ProgramBesideTests(SDK_PEER_PROGRAM), served_.Socket()}));
  }

  ktest::ServedMachine served_;
  std::unique_ptr<ktest::ChildProgram> peer_;
};

TEST_F(TwoProgramsTest, SampleRateAndDriverNoticesReachBothPrograms) {
  IKvDevice* device = CreateDevice();
  IKvDeviceCategory* category = DevCtrlCategory(device);
  int count = 0;
  category->GetInstanceCount(&count);
  ASSERT_EQ(count, 1) << "the device as the machine's SetupAPI lists it";
  IKvDeviceInstance* instance = FirstInstance(category);
  HWND mine = MakeWindow("first program");
  instance->RegisterClientWindow(mine);

  StartPeer();
  const std::string ready = peer_->Line();
  ASSERT_EQ(ready.rfind("ready ", 0), 0u) << ready;
  const HWND theirs = reinterpret_cast<HWND>(static_cast<uintptr_t>(std::stoull(ready.substr(6))));
  EXPECT_TRUE(IsWindow(theirs));
  EXPECT_EQ(ClientWindows(), (std::vector<HWND>{mine, theirs}));

  IKvAudio* audio = AudioOf(instance);
  ASSERT_EQ(audio->SetSampleRate(KV_RATE_96000), S_OK);
  EXPECT_EQ(machine_.Miniport()->m_OutputFormat, 96000u);
  // The notice comes through the station, whose link runs on the host's time.
  bool noticed = false;
  EXPECT_TRUE(ktest::WaitForOtherProgram([&] {
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
      noticed = noticed || (message.hwnd == mine && message.message == WM_KVI_NOTIFY &&
                            message.wParam == static_cast<WPARAM>(KV_NOTIFY_SAMPLE_RATE));
    }
    return noticed;
  })) << "the sample-rate notice at this program's window";
  EXPECT_EQ(peer_->Line(), "notice 288");
  // A driver-side event reaches the other program's notification thread
  // through the event it handed the driver.
  SignalEvents(GetAdapterExtension(machine_.AdapterDevice())->EventList, 1, 3);
  EXPECT_EQ(peer_->Line(), "driver notice 295");
  EXPECT_EQ(peer_->Wait(), 0);
  EXPECT_EQ(ClientWindows(), (std::vector<HWND>{mine})) << "the ended program's window left the list";

  audio->Release();
  instance->Release();
  category->Release();
  device->Release();
  DestroyWindow(mine);
}

}  // namespace
