// Threads, waits, sleeps and clocks on the machine's virtual time: what the
// SDK's notification threads and the application's stop protocols rely on.
#include <gtest/gtest.h>

#include <ksim/clock.h>

#include "tests/support/win32_fixture.h"

namespace {

using ThreadsAndWaitsTest = ktest::Win32Test;
using ktest::milliseconds;

// This routine sleeps 50 ms of machine time, sets the event, and exits with code 7.
DWORD SleepThenSet(LPVOID event) {
  Sleep(50);
  SetEvent(event);
  return 7;
}

TEST_F(ThreadsAndWaitsTest, WaitTimesOutInVirtualTime) {
  HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  // The wait that times out moves the virtual clock by exactly 100 ms. Sleep(20) then brings the
  // total to 120 ms.
  EXPECT_EQ(WaitForSingleObject(event, 100), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_EQ(Elapsed(), milliseconds(100));
  Sleep(20);
  EXPECT_EQ(Elapsed(), milliseconds(120));
  CloseHandle(event);
}

TEST_F(ThreadsAndWaitsTest, ThreadWakesTheWaiterAndReportsItsExitCode) {
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  DWORD id = 0;
  HANDLE thread = CreateThread(nullptr, 0, SleepThenSet, event, 0, &id);
  ASSERT_NE(thread, nullptr);
  EXPECT_NE(id, 0u);
  // The waiter wakes at the moment the thread sets the event, 50 ms in.
  EXPECT_EQ(WaitForSingleObject(event, 1000), WAIT_OBJECT_0);
  EXPECT_EQ(Elapsed(), milliseconds(50));
  EXPECT_EQ(WaitForSingleObject(thread, 1000), WAIT_OBJECT_0);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, 7u);
  // Terminating a thread that has already ended succeeds. The test at 611 shows the refusal for a
  // running thread.
  EXPECT_TRUE(TerminateThread(thread, 0)) << "an ended thread";
  CloseHandle(thread);
  CloseHandle(event);
}

TEST_F(ThreadsAndWaitsTest, SuspendedThreadStartsAtResume) {
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE thread = CreateThread(nullptr, 0, SleepThenSet, event, CREATE_SUSPENDED, nullptr);
  // A suspended thread has not run, so the event stays unset through the whole 200 ms wait.
  EXPECT_EQ(WaitForSingleObject(event, 200), static_cast<DWORD>(WAIT_TIMEOUT));
  DWORD code = 0;
  GetExitCodeThread(thread, &code);
  EXPECT_EQ(code, static_cast<DWORD>(STILL_ACTIVE));
  EXPECT_TRUE(SetThreadPriority(thread, THREAD_PRIORITY_TIME_CRITICAL));
  EXPECT_EQ(GetThreadPriority(thread), THREAD_PRIORITY_TIME_CRITICAL);
  // 5 is not a priority level this call accepts, so it fails.
  EXPECT_FALSE(SetThreadPriority(thread, 5));
  // ResumeThread returns the previous suspend count, 1.
  EXPECT_EQ(ResumeThread(thread), 1u);
  EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
  // The total is 200 ms of time-out plus the thread's 50 ms sleep after resuming: 250 ms.
  EXPECT_EQ(Elapsed(), milliseconds(250));
  CloseHandle(thread);
  CloseHandle(event);
}

TEST_F(ThreadsAndWaitsTest, RunningThreadIsNotTerminated) {
  HANDLE stop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  // The thread blocks until stop is set, so it is still running when termination is attempted.
  HANDLE thread = CreateThread(nullptr, 0, [](LPVOID e) -> DWORD { return WaitForSingleObject(e, INFINITE); },
                               stop, 0, nullptr);
  // Terminating a running thread is refused with ERROR_NOT_SUPPORTED. The thread is then ended
  // through stop instead.
  EXPECT_FALSE(TerminateThread(thread, 1));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
  SetEvent(stop);
  EXPECT_EQ(WaitForSingleObject(thread, 1000), WAIT_OBJECT_0);
  CloseHandle(thread);
  CloseHandle(stop);
}

TEST_F(ThreadsAndWaitsTest, WaitForMultipleObjectsAnyAndAll) {
  HANDLE events[3];
  for (HANDLE& e : events) e = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  SetEvent(events[2]);
  // Waiting for any event returns WAIT_OBJECT_0 plus the index of a signaled one, here 2.
  EXPECT_EQ(WaitForMultipleObjects(3, events, FALSE, 0), WAIT_OBJECT_0 + 2);
  // Waiting for all times out while only one is set. The events are manual-reset, so events[2]
  // stays set for the next wait.
  EXPECT_EQ(WaitForMultipleObjects(3, events, TRUE, 10), static_cast<DWORD>(WAIT_TIMEOUT));
  SetEvent(events[0]);
  SetEvent(events[1]);
  EXPECT_EQ(WaitForMultipleObjects(3, events, TRUE, 0), WAIT_OBJECT_0);
  HANDLE withBad[2] = {events[0], reinterpret_cast<HANDLE>(0x12345)};
  // One invalid handle fails the whole wait with ERROR_INVALID_HANDLE. A count of zero also fails.
  EXPECT_EQ(WaitForMultipleObjects(2, withBad, FALSE, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(WaitForMultipleObjects(0, events, FALSE, 0), WAIT_FAILED);
  for (HANDLE e : events) CloseHandle(e);
}

// The new thread sees 0, not the main thread's 1234. Its own 99 does not reach the main thread.
TEST_F(ThreadsAndWaitsTest, LastErrorBelongsToEachThread) {
  SetLastError(1234);
  HANDLE thread = CreateThread(nullptr, 0, [](LPVOID) -> DWORD {
    DWORD seen = GetLastError();
    SetLastError(99);
    return seen;
  }, nullptr, 0, nullptr);
  WaitForSingleObject(thread, INFINITE);
  DWORD seen = 1;
  GetExitCodeThread(thread, &seen);
  EXPECT_EQ(seen, 0u);
  EXPECT_EQ(GetLastError(), 1234u);
  CloseHandle(thread);
}

TEST_F(ThreadsAndWaitsTest, CriticalSectionIsRecursiveAndExcludesOthers) {
  // The section is static so that the capture-less thread lambda can reach it.
  static CRITICAL_SECTION section;
  InitializeCriticalSection(&section);
  EnterCriticalSection(&section);
  // TryEnter by the owning thread succeeds, so the section is now held twice.
  EXPECT_TRUE(TryEnterCriticalSection(&section));
  // The thread exits with 1 if its TryEnter wrongly succeeds. Otherwise it blocks in Enter, then
  // leaves and exits with 0.
  HANDLE thread = CreateThread(nullptr, 0, [](LPVOID) -> DWORD {
    if (TryEnterCriticalSection(&section)) return 1;
    EnterCriticalSection(&section);  // blocks until the owner leaves
    LeaveCriticalSection(&section);
    return 0;
  }, nullptr, 0, nullptr);
  EXPECT_EQ(WaitForSingleObject(thread, 30), static_cast<DWORD>(WAIT_TIMEOUT));
  LeaveCriticalSection(&section);
  // One Leave still leaves one hold, so the thread stays blocked.
  EXPECT_EQ(WaitForSingleObject(thread, 30), static_cast<DWORD>(WAIT_TIMEOUT)) << "still held once";
  LeaveCriticalSection(&section);
  // The second Leave frees the section. The thread enters, leaves, and ends within the 30 ms.
  EXPECT_EQ(WaitForSingleObject(thread, 30), WAIT_OBJECT_0);
  DWORD code = 1;
  GetExitCodeThread(thread, &code);
  EXPECT_EQ(code, 0u);
  CloseHandle(thread);
  DeleteCriticalSection(&section);
  LONG counter = 0;
  EXPECT_EQ(InterlockedIncrement(&counter), 1);
  EXPECT_EQ(InterlockedDecrement(&counter), 0);
}

TEST_F(ThreadsAndWaitsTest, ClocksFollowTheMachine) {
  // After Advance(1500 ms), the tick count, the performance counter scaled to milliseconds, and
  // the system time all move by the same 1500 ms. FILETIME counts 100 ns units, so 1500 ms is
  // 15,000,000.
  DWORD tick = GetTickCount();
  LARGE_INTEGER frequency, before, after;
  ASSERT_TRUE(QueryPerformanceFrequency(&frequency));
  QueryPerformanceCounter(&before);
  FILETIME fileTime;
  GetSystemTimeAsFileTime(&fileTime);
  int64_t system = (static_cast<int64_t>(fileTime.dwHighDateTime) << 32) | fileTime.dwLowDateTime;
  ksim::Advance(milliseconds(1500));
  QueryPerformanceCounter(&after);
  EXPECT_EQ(GetTickCount() - tick, 1500u);
  EXPECT_EQ((after.QuadPart - before.QuadPart) * 1000 / frequency.QuadPart, 1500);
  GetSystemTimeAsFileTime(&fileTime);
  int64_t later = (static_cast<int64_t>(fileTime.dwHighDateTime) << 32) | fileTime.dwLowDateTime;
  EXPECT_EQ(later - system, 15'000'000);
  // The system time starts at or after kDefaultBootSystemTime.
  EXPECT_GT(system, ksim::kDefaultBootSystemTime - 1);
}

TEST_F(ThreadsAndWaitsTest, TickCountWrapsAt32Bits) {
  // The offset is chosen so that the offset plus the clock's current count divided by 10000 equals
  // 2^32 - 10. The next line checks this as 0xFFFFFFF6.
  w32sim::SetTickCountOffset(0x100000000ull - 10 - ksim::Now().count() / 10000);
  DWORD before = GetTickCount();
  EXPECT_EQ(before, 0xFFFFFFF6u);
  ksim::Advance(milliseconds(30));
  // 30 ms later the count wraps: 0xFFFFFFF6 + 30 = 2^32 + 20, which reads as 20.
  EXPECT_EQ(GetTickCount(), 20u);
  EXPECT_EQ(GetTickCount() - before, 30u) << "unsigned differences survive the wrap";
}

}  // namespace
