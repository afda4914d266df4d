// Events, mutexes and semaphores as our programs use them: single-instance
// checks by name, auto- and manual-reset events, owned mutexes, counted semaphores.
#include <gtest/gtest.h>

#include "tests/support/win32_fixture.h"

namespace {

using SyncObjectsTest = ktest::Win32Test;

// The first create reports ERROR_SUCCESS. The second create of the same name reports
// ERROR_ALREADY_EXISTS and returns a distinct handle to the same mutex.
TEST_F(SyncObjectsTest, SecondCreateOfANameOpensTheSameObjectAndSaysSo) {
  HANDLE first = CreateMutexA(nullptr, FALSE, "KV_USB_MONITOR");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  HANDLE second = CreateMutexA(nullptr, FALSE, "KV_USB_MONITOR");
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  EXPECT_NE(first, second);
  // Names are case-sensitive and kinds do not mix.
  HANDLE other = CreateMutexA(nullptr, FALSE, "kv_usb_monitor");
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  // An event cannot take a mutex's name; the attempt fails with ERROR_INVALID_HANDLE.
  EXPECT_EQ(CreateEventA(nullptr, FALSE, FALSE, "KV_USB_MONITOR"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  // There are two named objects: the two mutex names. The failed event adds none.
  EXPECT_EQ(w32sim::NamedObjectCount(), 2u);
  for (HANDLE h : {first, second, other}) EXPECT_TRUE(CloseHandle(h));
  // The name goes with its last handle.
  EXPECT_EQ(OpenMutexA(SYNCHRONIZE, FALSE, "KV_USB_MONITOR"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  // Closing a handle that is already closed fails with ERROR_INVALID_HANDLE.
  EXPECT_FALSE(CloseHandle(first));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

// The created and the opened handles share one event's state. A set through one is seen through
// the other, and the wait on this auto-reset event consumes it.
TEST_F(SyncObjectsTest, NamedEventIsSharedAndOpenFindsIt) {
  HANDLE created = CreateEventA(nullptr, FALSE, FALSE, "{0b9f7c35-784f-11db-969a-00e08161165f}");
  HANDLE opened = OpenEventA(EVENT_ALL_ACCESS, FALSE, "{0b9f7c35-784f-11db-969a-00e08161165f}");
  ASSERT_NE(opened, nullptr);
  EXPECT_TRUE(SetEvent(opened));
  EXPECT_EQ(WaitForSingleObject(created, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(created, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "auto-reset";
  CloseHandle(created);
  CloseHandle(opened);
}

// This manual-reset event starts signaled. Waits leave it set; only ResetEvent clears it. After
// CloseHandle, SetEvent on the handle fails.
TEST_F(SyncObjectsTest, ManualResetEventStaysSetUntilReset) {
  HANDLE event = CreateEventA(nullptr, TRUE, TRUE, nullptr);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(ResetEvent(event));
  EXPECT_EQ(WaitForSingleObject(event, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  CloseHandle(event);
  EXPECT_FALSE(SetEvent(event));
}

// These thread routines turn the result of one mutex call into the thread's exit code.
DWORD TryReleaseMutex(LPVOID mutex) {
  if (ReleaseMutex(mutex)) return 0;
  return GetLastError();
}

DWORD WaitBriefly(LPVOID object) { return WaitForSingleObject(object, 10); }

// Creating the mutex owned counts one ownership, and the wait by the same thread counts a second.
// Two releases therefore succeed, and the third fails.
TEST_F(SyncObjectsTest, MutexBelongsToItsOwnerRecursively) {
  HANDLE mutex = CreateMutexA(nullptr, TRUE, "{5719EE00-241F-440e-AFA2-0382BF3F5BA8}");
  EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0) << "the owner enters again";
  // Another thread may neither release nor take it.
  for (auto routine : {TryReleaseMutex, WaitBriefly}) {
    HANDLE thread = CreateThread(nullptr, 0, routine, mutex, 0, nullptr);
    ASSERT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeThread(thread, &code);
    EXPECT_EQ(code, routine == TryReleaseMutex ? static_cast<DWORD>(ERROR_NOT_OWNER) : WAIT_TIMEOUT);
    CloseHandle(thread);
  }
  EXPECT_TRUE(ReleaseMutex(mutex));
  EXPECT_TRUE(ReleaseMutex(mutex));
  EXPECT_FALSE(ReleaseMutex(mutex));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_OWNER));
  // Free now: another thread takes it (and ends owning it, which the
  // kernel side reports; so it releases first).
  HANDLE thread = CreateThread(nullptr, 0, [](LPVOID m) -> DWORD {
    DWORD result = WaitForSingleObject(m, 0);
    ReleaseMutex(m);
    return result;
  }, mutex, 0, nullptr);
  WaitForSingleObject(thread, INFINITE);
  // code starts at 1 so that a GetExitCodeThread that filled nothing would fail the check.
  DWORD code = 1;
  GetExitCodeThread(thread, &code);
  EXPECT_EQ(code, WAIT_OBJECT_0);
  CloseHandle(thread);
  CloseHandle(mutex);
}

TEST_F(SyncObjectsTest, SemaphoreCountsAndRefusesPostsPastItsMaximum) {
  // The semaphore starts at a count of 1 with a maximum of 2. One wait takes the count to 0, and a
  // second wait times out.
  HANDLE semaphore = CreateSemaphoreA(nullptr, 1, 2, nullptr);
  EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(semaphore, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  LONG previous = -1;
  EXPECT_TRUE(ReleaseSemaphore(semaphore, 2, &previous));
  EXPECT_EQ(previous, 0);
  // Releasing 2 from 0 reaches the maximum of 2. One more post would make 3, which is refused with
  // ERROR_TOO_MANY_POSTS.
  EXPECT_FALSE(ReleaseSemaphore(semaphore, 1, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TOO_MANY_POSTS));
  CloseHandle(semaphore);
  // An initial count above the maximum is invalid.
  EXPECT_EQ(CreateSemaphoreA(nullptr, 3, 2, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

}  // namespace
