// Two programs on one device: this test's program and a second one join the
// machine and its window station through the user-mode link, each finds the
// device through the SDK and registers a window; the sample-rate change one
// makes reaches the engine and both windows, and the second program's
// window leaves the shared list when it ends.
#include <gtest/gtest.h>
#include <hostlink/hostlink.h>
#include <ksim/clock.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "driver/core/adapter_extension.h"
#include "driver/core/event_notify_list.h"
#include "driver/core/wave_miniport.h"
#include "tests/sdk/core/sdk_fixture.h"
#include "tests/support/served_machine.h"

extern char** environ;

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
    if (child_ != 0) {
      kill(child_, SIGKILL);
      waitpid(child_, nullptr, 0);
    }
    if (output_ != nullptr) fclose(output_);
    w32sim::LeaveWindowStation();
    w32sim::UseInProcessMachine();
    served_.Stop();
    ksim::SetClockMode(ksim::ClockMode::Stepped);
    SdkTest::TearDown();
  }

  void StartPeer() {
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string program = SDK_PEER_PROGRAM, socket = served_.Socket();
    char* argv[] = {program.data(), socket.data(), nullptr};
    ASSERT_EQ(posix_spawn(&child_, program.c_str(), &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    output_ = fdopen(out[0], "r");
  }
  std::string Line() {
    char line[128] = {};
    return std::fgets(line, sizeof line, output_) != nullptr ? std::string(line) : std::string();
  }
  int WaitPeer() {
    int status = 0;
    waitpid(child_, &status, 0);
    child_ = 0;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  ktest::ServedMachine served_;
  pid_t child_ = 0;
  FILE* output_ = nullptr;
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
  const std::string ready = Line();
  ASSERT_EQ(ready.rfind("ready ", 0), 0u) << ready;
  const HWND theirs = reinterpret_cast<HWND>(static_cast<uintptr_t>(std::stoull(ready.substr(6))));
  EXPECT_TRUE(IsWindow(theirs));
  EXPECT_EQ(ClientWindows(), (std::vector<HWND>{mine, theirs}));

  IKvAudio* audio = AudioOf(instance);
  ASSERT_EQ(audio->SetSampleRate(KV_RATE_96000), S_OK);
  EXPECT_EQ(machine_.Miniport()->m_OutputFormat, 96000u);
  bool noticed = false;
  for (int round = 0; round < 2000 && !noticed; ++round) {
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
      noticed = noticed || (message.hwnd == mine && message.message == WM_KVI_NOTIFY &&
                            message.wParam == static_cast<WPARAM>(KV_NOTIFY_SAMPLE_RATE));
    }
    if (!noticed) Sleep(5);
  }
  EXPECT_TRUE(noticed);
  EXPECT_EQ(Line(), "notice 288\n");
  // A driver-side event reaches the other program's notification thread
  // through the event it handed the driver.
  SignalEvents(GetAdapterExtension(machine_.AdapterDevice())->EventList, 1, 3);
  EXPECT_EQ(Line(), "driver notice 295\n");
  EXPECT_EQ(WaitPeer(), 0);
  EXPECT_EQ(ClientWindows(), (std::vector<HWND>{mine})) << "the ended program's window left the list";

  audio->Release();
  instance->Release();
  category->Release();
  device->Release();
  DestroyWindow(mine);
}

}  // namespace
