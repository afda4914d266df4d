// Device reads, writes and device-control requests a driver leaves pending:
// overlapped waits, GetOverlappedResult, CancelIo/CancelIoEx reaching the
// driver's cancel routine, a closed handle ending its requests, and a driver
// resetting a program's event. Each case runs with the machine in this
// process and again as a program of kestrel-host over its socket.
#include <gtest/gtest.h>
#include <hostlink/hostlink.h>
#include <ksim/clock.h>
#include <ksim/io.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "tests/platform/hostlink/probe_device.h"
#include "tests/support/served_machine.h"
#include "tests/support/win32_fixture.h"

namespace {

using hostlink_test::kProbeAwait;
using hostlink_test::kProbeRelease;
using hostlink_test::kProbeReset;
using hostlink_test::kProbeSignal;

enum class Machine { InProcess, OverTheSocket };

class DeviceIoTest : public ktest::Win32Test, public ::testing::WithParamInterface<Machine> {
 protected:
  void SetUp() override {
    ktest::Win32Test::SetUp();
    hostlink_test::CreateProbeDevice();
    if (GetParam() == Machine::OverTheSocket) {
      ASSERT_TRUE(served_.Serve("/tmp/kestrel-device-io-XXXXXX"));
      // Completions and signals cross on the host's threads, so waits follow real time.
      ksim::SetClockMode(ksim::ClockMode::RealTime);
      ASSERT_TRUE(w32sim::UseHostMachine(served_.Socket()));
    }
  }
  void TearDown() override {
    w32sim::UseInProcessMachine();
    if (served_.Server() != nullptr) {
      served_.Stop();
      ksim::SetClockMode(ksim::ClockMode::Stepped);
    }
    EXPECT_EQ(ksim::LiveIrps(), 0u) << "every request ended and was freed";
    hostlink_test::RemoveProbeDevice();
    ktest::Win32Test::TearDown();
  }

  static HANDLE Open(bool overlapped) {
    return CreateFileA("\\\\.\\KestrelProbe", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                       overlapped ? FILE_FLAG_OVERLAPPED : 0, nullptr);
  }
  static bool Release(HANDLE device, uint32_t word) {
    DWORD returned = 0;
    return DeviceIoControl(device, kProbeRelease, &word, sizeof word, nullptr, 0, &returned, nullptr) != FALSE;
  }
  // Starts an awaited answer on an overlapped handle; true when it was left pending.
  static bool Await(HANDLE device, uint32_t* word, OVERLAPPED* overlapped) {
    DWORD returned = 0;
    return !DeviceIoControl(device, kProbeAwait, nullptr, 0, word, sizeof *word, &returned, overlapped) &&
           GetLastError() == ERROR_IO_PENDING;
  }

  ktest::ServedMachine served_;
};

constexpr DWORD kBound = 5000;  // a bound on waits that must end, in the machine's milliseconds

TEST_P(DeviceIoTest, APendingRequestEndsLaterWithItsAnswerInTheOverlapped) {
  HANDLE device = Open(true);
  HANDLE other = Open(false);
  ASSERT_NE(device, INVALID_HANDLE_VALUE) << GetLastError();
  ASSERT_NE(other, INVALID_HANDLE_VALUE) << GetLastError();
  OVERLAPPED overlapped = {};
  overlapped.hEvent = CreateEventA(nullptr, TRUE, TRUE, nullptr);  // set: the start must reset it
  uint32_t word = 0;
  ASSERT_TRUE(Await(device, &word, &overlapped));
  DWORD moved = 99;
  EXPECT_FALSE(GetOverlappedResult(device, &overlapped, &moved, FALSE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_INCOMPLETE));
  EXPECT_EQ(WaitForSingleObject(overlapped.hEvent, 0), static_cast<DWORD>(WAIT_TIMEOUT));

  ASSERT_TRUE(Release(other, 0xC0FFEE));
  EXPECT_EQ(WaitForSingleObject(overlapped.hEvent, kBound), WAIT_OBJECT_0);
  ASSERT_TRUE(GetOverlappedResult(device, &overlapped, &moved, TRUE)) << GetLastError();
  EXPECT_EQ(moved, sizeof word);
  EXPECT_EQ(word, 0xC0FFEEu);

  // Without an event of its own the request is waited for through the file handle.
  OVERLAPPED bare = {};
  uint32_t second = 0;
  ASSERT_TRUE(Await(device, &second, &bare));
  ASSERT_TRUE(Release(other, 7));
  ASSERT_TRUE(GetOverlappedResult(device, &bare, &moved, TRUE)) << GetLastError();
  EXPECT_EQ(second, 7u);

  // A request the driver ends at once (here refused) ends so at once, with its event set.
  uint64_t bogus = 0x12340;
  ResetEvent(overlapped.hEvent);
  EXPECT_FALSE(DeviceIoControl(device, kProbeSignal, &bogus, sizeof bogus, nullptr, 0, &moved, &overlapped));
  EXPECT_NE(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
  EXPECT_EQ(WaitForSingleObject(overlapped.hEvent, 0), WAIT_OBJECT_0);
  EXPECT_NE(static_cast<NTSTATUS>(overlapped.Internal), STATUS_PENDING);
  CloseHandle(overlapped.hEvent);
  CloseHandle(other);
  CloseHandle(device);
}

TEST_P(DeviceIoTest, ReadsWaitForWritesAndTakeTheirBytes) {
  HANDLE device = Open(true);
  HANDLE plain = Open(false);
  ASSERT_NE(device, INVALID_HANDLE_VALUE);
  ASSERT_NE(plain, INVALID_HANDLE_VALUE);
  // Overlapped: pending until a write comes, then the write's bytes as many as fit.
  OVERLAPPED overlapped = {};
  overlapped.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  char got[4] = {};
  DWORD moved = 0;
  ASSERT_FALSE(ReadFile(device, got, sizeof got, &moved, &overlapped));
  ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(plain, "kestrel", 7, &written, nullptr)) << GetLastError();
  EXPECT_EQ(written, 7u);
  ASSERT_EQ(WaitForSingleObject(overlapped.hEvent, kBound), WAIT_OBJECT_0);
  ASSERT_TRUE(GetOverlappedResult(device, &overlapped, &moved, FALSE));
  EXPECT_EQ(moved, 4u);
  EXPECT_EQ(std::string(got, 4), "kest");

  // A write first is kept for the next read, which then ends at once.
  ASSERT_TRUE(WriteFile(plain, "abc", 3, &written, nullptr));
  char again[8] = {};
  ASSERT_TRUE(ReadFile(device, again, sizeof again, &moved, &overlapped)) << GetLastError();
  EXPECT_EQ(moved, 3u);
  EXPECT_EQ(std::string(again, 3), "abc");

  // On a handle without FILE_FLAG_OVERLAPPED the read waits, here for a write made once the driver holds it.
  // The reader is a thread of the machine, so the clock waits for it to block in its read.
  struct BlockingRead {
    HANDLE file;
    char bytes[8] = {};
    DWORD moved = 0;
    BOOL ok = FALSE;
    static DWORD WINAPI Run(LPVOID self) {
      auto* read = static_cast<BlockingRead*>(self);
      read->ok = ReadFile(read->file, read->bytes, sizeof read->bytes, &read->moved, nullptr);
      return 0;
    }
  } blocking{plain};
  HANDLE reader = CreateThread(nullptr, 0, &BlockingRead::Run, &blocking, 0, nullptr);
  ASSERT_NE(reader, nullptr);
  EXPECT_TRUE(hostlink_test::WaitForPendingReads(1, kBound)) << "the driver holds the read";
  EXPECT_EQ(hostlink_test::ProbePendingReads(), 1);
  OVERLAPPED o = {};
  EXPECT_TRUE(WriteFile(device, "late", 4, &written, &o)) << GetLastError();
  ASSERT_EQ(WaitForSingleObject(reader, kBound), WAIT_OBJECT_0);
  CloseHandle(reader);
  EXPECT_TRUE(blocking.ok);
  EXPECT_EQ(blocking.moved, 4u);
  EXPECT_EQ(std::string(blocking.bytes, 4), "late");
  CloseHandle(overlapped.hEvent);
  CloseHandle(plain);
  CloseHandle(device);
}

TEST_P(DeviceIoTest, CancelReachesTheDriversCancelRoutineForTheRightRequests) {
  HANDLE device = Open(true);
  ASSERT_NE(device, INVALID_HANDLE_VALUE);
  const int before = hostlink_test::ProbeCancelledRequests();
  OVERLAPPED mine = {}, theirs = {}, third = {};
  mine.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  theirs.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  third.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  uint32_t a = 0, b = 0, c = 0;
  ASSERT_TRUE(Await(device, &a, &mine));
  // Another thread's request; that thread lives on meanwhile (its end would be another story).
  HANDLE started = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE leave = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  bool startedElsewhere = false;
  std::thread elsewhere([&] {
    startedElsewhere = Await(device, &b, &theirs);
    SetEvent(started);
    WaitForSingleObject(leave, INFINITE);
  });
  WaitForSingleObject(started, INFINITE);  // set by the thread whatever its request did
  EXPECT_TRUE(startedElsewhere);
  ASSERT_TRUE(Await(device, &c, &third));

  // CancelIo: the calling thread's requests only.
  EXPECT_TRUE(CancelIo(device));
  EXPECT_EQ(WaitForSingleObject(mine.hEvent, kBound), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(third.hEvent, kBound), WAIT_OBJECT_0);
  DWORD moved = 0;
  EXPECT_FALSE(GetOverlappedResult(device, &mine, &moved, TRUE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_OPERATION_ABORTED));
  EXPECT_EQ(WaitForSingleObject(theirs.hEvent, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "another thread's";

  // CancelIoEx: the one request named, from any thread; then nothing is left to find.
  EXPECT_TRUE(CancelIoEx(device, &theirs));
  EXPECT_EQ(WaitForSingleObject(theirs.hEvent, kBound), WAIT_OBJECT_0);
  EXPECT_FALSE(GetOverlappedResult(device, &theirs, &moved, TRUE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_OPERATION_ABORTED));
  EXPECT_FALSE(CancelIoEx(device, &theirs));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_FOUND));
  EXPECT_EQ(hostlink_test::ProbeCancelledRequests(), before + 3);
  SetEvent(leave);
  elsewhere.join();

  // Closing the handle ends what is still pending on it.
  ASSERT_TRUE(Await(device, &a, &mine));
  ResetEvent(theirs.hEvent);
  CloseHandle(device);
  EXPECT_EQ(WaitForSingleObject(mine.hEvent, kBound), WAIT_OBJECT_0);
  EXPECT_EQ(static_cast<NTSTATUS>(mine.Internal), STATUS_CANCELLED);
  EXPECT_EQ(hostlink_test::ProbeCancelledRequests(), before + 4);
  for (HANDLE h : {mine.hEvent, theirs.hEvent, third.hEvent, started, leave}) CloseHandle(h);
}

TEST_P(DeviceIoTest, ADriverResetsTheProgramsEvent) {
  HANDLE device = Open(false);
  ASSERT_NE(device, INVALID_HANDLE_VALUE);
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  uint64_t value = reinterpret_cast<uintptr_t>(event);
  DWORD returned = 0;
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(DeviceIoControl(device, kProbeSignal, &value, sizeof value, nullptr, 0, &returned, nullptr));
    ASSERT_EQ(WaitForSingleObject(event, kBound), WAIT_OBJECT_0);
    ASSERT_TRUE(DeviceIoControl(device, kProbeReset, &value, sizeof value, nullptr, 0, &returned, nullptr))
        << GetLastError();
    // Over the socket the reset follows its request on the relay's thread.
    w32sim::SettleDriverSignals();
    EXPECT_EQ(WaitForSingleObject(event, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "round " << round;
  }
  CloseHandle(event);
  CloseHandle(device);
}

INSTANTIATE_TEST_SUITE_P(BothWays, DeviceIoTest, ::testing::Values(Machine::InProcess, Machine::OverTheSocket),
                         [](const ::testing::TestParamInfo<Machine>& info) {
                           return info.param == Machine::InProcess ? "InProcess" : "OverTheSocket";
                         });

}  // namespace
