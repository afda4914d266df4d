// A program of kestrel-host that only says which machine it uses is on the
// machine's window station too, and the notices on a device handle it opened
// there reach it: when the device is pulled from the machine, its window
// hears of the interface and of its handle.
#include <gtest/gtest.h>
#include <hostlink/hostlink.h>
#include <hostlink/station_hub.h>
#include <ks.h>
#include <ksim/clock.h>
#include <ksmedia.h>
#include <setupapi.h>
#include <w32sim/user.h>

#include <memory>
#include <string>

#include "tests/support/audio_device_fixture.h"
#include "tests/support/child_program.h"
#include "tests/support/run_program.h"
#include "tests/support/served_machine.h"
#include "tests/support/machine_wait.h"

namespace {

constexpr DWORD kWatcherId = 0x2300;

// The first present interface of a category, as SetupAPI spells it.
std::string FirstInterface(const GUID& category) {
  HDEVINFO set = SetupDiGetClassDevsA(&category, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (set == INVALID_HANDLE_VALUE) return {};
  SP_DEVICE_INTERFACE_DATA data{sizeof(SP_DEVICE_INTERFACE_DATA), {}, 0, 0};
  std::string path;
  char buffer[512];
  auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_A>(buffer);
  detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
  if (SetupDiEnumDeviceInterfaces(set, nullptr, &category, 0, &data) &&
      SetupDiGetDeviceInterfaceDetailA(set, &data, detail, sizeof buffer, nullptr, nullptr)) {
    path = detail->DevicePath;
  }
  SetupDiDestroyDeviceInfoList(set);
  return path;
}

class DeviceWatcherTest : public ktest::AudioDeviceTest {
 protected:
  void SetUp() override {
    ktest::AudioDeviceTest::SetUp();
    ASSERT_TRUE(served_.Serve("/tmp/kestrel-watcher-XXXXXX"));
    // The watcher runs beside this process on real time.
    ksim::SetClockMode(ksim::ClockMode::RealTime);
    // This process is the machine's; it joins the station as any program does.
    ASSERT_TRUE(w32sim::JoinWindowStation(served_.Socket()));
  }
  void TearDown() override {
    watcher_.reset();
    w32sim::LeaveWindowStation();
    served_.Stop();
    ksim::SetClockMode(ksim::ClockMode::Stepped);
    ktest::AudioDeviceTest::TearDown();
  }

  ktest::ServedMachine served_;
  std::unique_ptr<ktest::ChildProgram> watcher_;
};

TEST_F(DeviceWatcherTest, AProgramOfTheHostJoinsTheStationAndHearsOfItsDeviceHandle) {
  const std::string path = FirstInterface(KSCATEGORY_AUDIO);
  ASSERT_FALSE(path.empty());
  watcher_ = std::make_unique<ktest::ChildProgram>();
  ASSERT_TRUE(watcher_->Start({ktest::ProgramBesideTests(DEVICE_WATCHER_PROGRAM), served_.Socket(), path}));
  ASSERT_EQ(watcher_->Line(), "ready");

  // It made no call to join the station, yet its window is found here.
  HWND watcher = FindWindowA("DeviceWatcher", "device watcher");
  ASSERT_NE(watcher, nullptr);
  DWORD process = 0;
  GetWindowThreadProcessId(watcher, &process);
  EXPECT_EQ(process, kWatcherId);

  machine_.Unplug();
  // Every audio interface of the device goes, the one it opened among them; its handle's notice ends it.
  std::vector<std::string> lines;
  for (std::string line = watcher_->Line(); !line.empty(); line = watcher_->Line()) {
    lines.push_back(line);
    if (line == "handle removed") break;
  }
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "handle removed");
  EXPECT_NE(std::find(lines.begin(), lines.end(), "interface removed " + path), lines.end());
  EXPECT_EQ(watcher_->Wait(), 0);
  EXPECT_TRUE(hostlink::WaitForStationProcessToLeave(kWatcherId, ktest::kOtherProgramMilliseconds));
  EXPECT_EQ(FindWindowA("DeviceWatcher", nullptr), nullptr);
}

}  // namespace
