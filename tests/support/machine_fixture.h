// Fixture for tests that run on the machine's clock: the machine in stepped
// mode, and a check that the test left no timer set, no DPC or work item
// queued and no system thread running.
#pragma once
#include <ksim/clock.h>

#include <chrono>

#include "tests/support/kernel_fixture.h"

namespace ktest {

class MachineTest : public KernelTest {
 public:
  static LARGE_INTEGER Relative(ksim::Interval d) {
    LARGE_INTEGER t;
    t.QuadPart = -d.count();
    return t;
  }

  static HANDLE StartThread(PKSTART_ROUTINE routine, PVOID context) {
    HANDLE handle = nullptr;
    EXPECT_EQ(PsCreateSystemThread(&handle, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr, routine, context),
              STATUS_SUCCESS);
    return handle;
  }

  // Waits for a system thread to end the way driver code does: reference by
  // handle, close the handle, wait on the object, dereference.
  static void Join(HANDLE handle) {
    PVOID thread = nullptr;
    ASSERT_EQ(ObReferenceObjectByHandle(handle, THREAD_ALL_ACCESS, *PsThreadType, KernelMode, &thread, nullptr),
              STATUS_SUCCESS);
    EXPECT_EQ(ZwClose(handle), STATUS_SUCCESS);
    EXPECT_EQ(KeWaitForSingleObject(thread, Executive, KernelMode, FALSE, nullptr), STATUS_WAIT_0);
    ObDereferenceObject(thread);
  }

 protected:
  void SetUp() override {
    KernelTest::SetUp();
    ksim::SetClockMode(ksim::ClockMode::Stepped);
    ksim::RunUntilIdle();
    start_ = ksim::Now();
  }

  void TearDown() override {
    ksim::RunUntilIdle();
    EXPECT_EQ(ksim::SetTimerCount(), 0u) << "a timer is still set";
    EXPECT_EQ(ksim::QueuedDpcCount(), 0u) << "a DPC is still queued";
    EXPECT_EQ(ksim::QueuedWorkItemCount(), 0u) << "a work item is still queued";
    EXPECT_EQ(ksim::LiveSystemThreadCount(), 0u) << "a system thread is still running";
    KernelTest::TearDown();
  }

  // Virtual time since the test began.
  ksim::Interval Elapsed() const { return ksim::Now() - start_; }

 private:
  ksim::Interval start_{};
};

using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::seconds;

}  // namespace ktest
