// Two programs of the user-mode world share a named mutex, a named event and
// a named file mapping through kestrel-host: this test's program and a
// separate one (peer_program.cpp), both joined to a host listening here.
#include <gtest/gtest.h>

#include <hostlink/hostlink.h>
#include <ksim/clock.h>

#include <string>

#include "tests/support/child_program.h"
#include "tests/support/run_program.h"
#include "tests/support/served_machine.h"
#include "tests/support/win32_fixture.h"
#include "tests/support/machine_wait.h"

namespace {

using SharedObjectsTest = ktest::Win32Test;

TEST_F(SharedObjectsTest, TwoProgramsShareMutexEventAndMapping) {
  ktest::ServedMachine served;
  ASSERT_TRUE(served.Serve("/tmp/kestrel-win32-XXXXXX"));
  const std::string socketPath = served.Socket();
  // The programs run side by side, so the host's waits follow real time.
  ksim::SetClockMode(ksim::ClockMode::RealTime);
  ASSERT_TRUE(w32sim::UseHostMachine(socketPath));

  HANDLE mutex = CreateMutexA(nullptr, TRUE, "KV_USB_MONITOR");
  ASSERT_NE(mutex, nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, "KvAs2DsMapping");
  auto* view = static_cast<volatile int32_t*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0));
  ASSERT_NE(view, nullptr);
  view[0] = 1234;
  HANDLE done = CreateEventA(nullptr, FALSE, FALSE, "{0b9f7c35-784f-11db-969a-00e08161165f}");
  HANDLE go = CreateEventA(nullptr, TRUE, FALSE, "KV_PEER_GO");
  ASSERT_NE(done, nullptr);
  ASSERT_NE(go, nullptr);
  HANDLE again = CreateEventA(nullptr, FALSE, FALSE, "KV_PEER_GO");
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS)) << "one namespace in the host";
  CloseHandle(again);

  ktest::ChildProgram peer;
  ASSERT_TRUE(peer.Start({ktest::ProgramBesideTests(WIN32_PEER_PROGRAM), socketPath}));

  EXPECT_EQ(WaitForSingleObject(done, ktest::kOtherProgramMilliseconds), WAIT_OBJECT_0);
  EXPECT_EQ(view[1], 5678) << "written by the other program";
  EXPECT_TRUE(ReleaseMutex(mutex));
  EXPECT_FALSE(ReleaseMutex(mutex));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_OWNER));
  EXPECT_TRUE(SetEvent(go));

  EXPECT_EQ(peer.Wait(), 0) << "the other program's failed step";

  UnmapViewOfFile(const_cast<int32_t*>(view));
  for (HANDLE h : {mutex, mapping, done, go}) CloseHandle(h);
  w32sim::UseInProcessMachine();
  served.Stop();
  ksim::SetClockMode(ksim::ClockMode::Stepped);
}

}  // namespace
