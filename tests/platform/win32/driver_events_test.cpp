// An event a program hands a driver inside a request: the driver finds it by
// the program's handle and signals it, and the program's wait ends.
#include <gtest/gtest.h>

#include <cstdint>

#include "tests/platform/hostlink/probe_device.h"
#include "tests/support/win32_fixture.h"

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
  char byte = 0;
  DWORD moved = 0;
  EXPECT_FALSE(ReadFile(probe, &byte, 1, &moved, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FUNCTION));
  CloseHandle(probe);
  CloseHandle(event);
}

}  // namespace
