// An event a program hands a driver inside a request: the driver finds it by
// the program's handle and signals it, and the program's wait ends, in the
// machine's process or through kestrel-host.
#include <gtest/gtest.h>
#include <hostlink/hostlink.h>
#include <ksim/clock.h>

#include <cstdint>
#include <string>

#include "tests/platform/hostlink/probe_device.h"
#include "tests/support/served_machine.h"
#include "tests/support/win32_fixture.h"
#include "tests/support/machine_wait.h"

namespace {

class DriverEventsTest : public ktest::Win32Test {
 protected:
  void SetUp() override {
    ktest::Win32Test::SetUp();
    hostlink_test::CreateProbeDevice();
  }
  void TearDown() override {
    w32sim::UseInProcessMachine();
    hostlink_test::RemoveProbeDevice();
    ktest::Win32Test::TearDown();
  }
};

TEST_F(DriverEventsTest, DriverSignalsTheProgramsEventByItsHandle) {
  HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  ASSERT_NE(event, nullptr);
  HANDLE probe = CreateFileA("\\\\.\\KestrelProbe", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(probe, INVALID_HANDLE_VALUE) << GetLastError();
  EXPECT_EQ(WaitForSingleObject(event, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  uint64_t value = reinterpret_cast<uintptr_t>(event);  // as a request record carries it
  DWORD returned = 0;
  ASSERT_TRUE(DeviceIoControl(probe, hostlink_test::kProbeSignal, &value, sizeof value, nullptr, 0, &returned, nullptr))
      << GetLastError();
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(event, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "auto-reset";
  // The program's own SetEvent reaches the same object.
  EXPECT_TRUE(SetEvent(event));
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  // A handle that is not one of the program's events is refused by the driver.
  uint64_t bogus = 0x12340;
  EXPECT_FALSE(DeviceIoControl(probe, hostlink_test::kProbeSignal, &bogus, sizeof bogus, nullptr, 0, &returned,
                               nullptr));
  CloseHandle(probe);
  CloseHandle(event);
}

}  // namespace

namespace {

// The same through kestrel-host: the host's event signals the program's own
// event through the descriptor it was created with.
TEST_F(DriverEventsTest, SignalsCrossToAProgramOfTheHost) {
  ktest::ServedMachine served;
  ASSERT_TRUE(served.Serve("/tmp/kestrel-events-XXXXXX"));
  const std::string socketPath = served.Socket();
  // The relay runs beside the program, so waits follow real time.
  ksim::SetClockMode(ksim::ClockMode::RealTime);
  ASSERT_TRUE(w32sim::UseHostMachine(socketPath));
  {
    HANDLE autoReset = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    HANDLE manual = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(autoReset, nullptr);
    ASSERT_NE(manual, nullptr);
    HANDLE probe = CreateFileA("\\\\.\\KestrelProbe", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                               nullptr);
    ASSERT_NE(probe, INVALID_HANDLE_VALUE) << GetLastError();
    EXPECT_EQ(WaitForSingleObject(autoReset, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    DWORD returned = 0;
    for (HANDLE event : {autoReset, manual}) {
      uint64_t value = reinterpret_cast<uintptr_t>(event);
      ASSERT_TRUE(DeviceIoControl(probe, hostlink_test::kProbeSignal, &value, sizeof value, nullptr, 0, &returned,
                                  nullptr))
          << GetLastError();
    }
    EXPECT_EQ(WaitForSingleObject(autoReset, ktest::kOtherProgramMilliseconds), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(autoReset, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "auto-reset";
    EXPECT_EQ(WaitForSingleObject(manual, ktest::kOtherProgramMilliseconds), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0) << "manual reset stays set";
    // A second signal after the wait took the first one arrives too.
    uint64_t value = reinterpret_cast<uintptr_t>(autoReset);
    ASSERT_TRUE(DeviceIoControl(probe, hostlink_test::kProbeSignal, &value, sizeof value, nullptr, 0, &returned,
                                nullptr));
    EXPECT_EQ(WaitForSingleObject(autoReset, ktest::kOtherProgramMilliseconds), WAIT_OBJECT_0);
    CloseHandle(probe);
    CloseHandle(autoReset);
    CloseHandle(manual);
  }
  w32sim::UseInProcessMachine();
  served.Stop();
  ksim::SetClockMode(ksim::ClockMode::Stepped);
}

}  // namespace
