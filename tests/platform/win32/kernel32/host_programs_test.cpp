// Programs of kestrel-host start programs of the same host: CreateProcess on
// a registered program file runs it as an operating-system process of its
// own that joins the host with the Windows command line it was given; its
// window reports the process id the starter heard, the starter's handle ends
// with it (with its exit code), and a program that did not start it can open
// its process by id and wait for its end, as an INI write does to tell the
// temporary files of writers killed midway.
#include <gtest/gtest.h>
#include <hostlink/hostlink.h>
#include <ksim/clock.h>
#include <w32sim/processes.h>
#include <w32sim/user.h>

#include <cstdio>
#include <string>

#include "tests/support/run_program.h"
#include "tests/support/served_machine.h"
#include "tests/support/win32_fixture.h"
#include "tests/support/machine_wait.h"

namespace {

constexpr char kPeer[] = "C:\\Tools\\Peer.exe";

class HostProgramsTest : public ktest::Win32Test {
 protected:
  void SetUp() override {
    Win32Test::SetUp();
    ASSERT_TRUE(served_.Serve("/tmp/kestrel-host-programs-XXXXXX"));
    // The programs run side by side, so the host's waits follow real time.
    ksim::SetClockMode(ksim::ClockMode::RealTime);
    ASSERT_TRUE(w32sim::UseHostMachine(served_.Socket()));
    ASSERT_TRUE(w32sim::JoinWindowStation(served_.Socket()));
    w32sim::RegisterHostProgram(kPeer, ktest::ProgramBesideTests(WIN32_HOST_STARTED_PROGRAM));
    w32sim::ClearLaunchRequests();
  }
  void TearDown() override {
    w32sim::LeaveWindowStation();
    w32sim::UseInProcessMachine();
    served_.Stop();
    ksim::SetClockMode(ksim::ClockMode::Stepped);
    w32sim::ClearLaunchRequests();
    Win32Test::TearDown();
  }

  static BOOL Start(const std::string& arguments, PROCESS_INFORMATION* process) {
    std::string line = std::string("\"") + kPeer + "\" " + arguments;
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    return CreateProcessA(kPeer, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, process);
  }

  ktest::ServedMachine served_;
};

TEST_F(HostProgramsTest, AStartedProgramJoinsTheHostAndOthersWaitForItsEnd) {
  HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, "PeerReady");
  HANDLE waiting = CreateEventA(nullptr, TRUE, FALSE, "PeerWaiting");
  ASSERT_NE(ready, nullptr);
  ASSERT_NE(waiting, nullptr);

  PROCESS_INFORMATION first{};
  ASSERT_TRUE(Start("window PeerOne", &first));
  ASSERT_EQ(WaitForSingleObject(ready, ktest::kOtherProgramMilliseconds), WAIT_OBJECT_0);
  HWND window = FindWindowA("PeerWindow", "PeerOne");
  ASSERT_NE(window, nullptr) << "its window, titled by its command line";
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  EXPECT_EQ(owner, first.dwProcessId);
  EXPECT_NE(owner, GetCurrentProcessId());

  // A second program waits for the first, which it did not start.
  PROCESS_INFORMATION second{};
  ASSERT_TRUE(Start("wait " + std::to_string(first.dwProcessId), &second));
  ASSERT_EQ(WaitForSingleObject(waiting, ktest::kOtherProgramMilliseconds), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(second.hProcess, 0), static_cast<DWORD>(WAIT_TIMEOUT));

  PostMessageA(window, WM_CLOSE, 0, 0);
  ASSERT_EQ(WaitForSingleObject(first.hProcess, ktest::kOtherProgramMilliseconds), WAIT_OBJECT_0);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeProcess(first.hProcess, &code));
  EXPECT_EQ(code, 7u);
  ASSERT_EQ(WaitForSingleObject(second.hProcess, ktest::kOtherProgramMilliseconds), WAIT_OBJECT_0);
  EXPECT_TRUE(GetExitCodeProcess(second.hProcess, &code));
  EXPECT_EQ(code, 0u) << "the step of the second program that failed";

  const std::vector<w32sim::LaunchRequest> launches = w32sim::LaunchRequests();
  ASSERT_EQ(launches.size(), 2u);
  for (const w32sim::LaunchRequest& l : launches) {
    EXPECT_TRUE(l.started);
    EXPECT_EQ(l.file, kPeer);
  }
  EXPECT_EQ(launches[0].commandLine, "\"C:\\Tools\\Peer.exe\" window PeerOne");
  for (HANDLE h : {first.hProcess, first.hThread, second.hProcess, second.hThread, ready, waiting}) CloseHandle(h);
}

// An INI write removes the temporary files beside its file that writers
// killed midway left, by the process ids in their names: a program that
// ended, or an id no program holds; a running program's stays, and so does
// any file not named as the writers name theirs.
TEST_F(HostProgramsTest, AnIniWriteRemovesTheTemporaryFilesOfWritersThatNoLongerRun) {
  HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, "PeerReady");
  ASSERT_NE(ready, nullptr);
  PROCESS_INFORMATION running{}, ended{};
  ASSERT_TRUE(Start("window PeerRunning", &running));
  ASSERT_EQ(WaitForSingleObject(ready, ktest::kOtherProgramMilliseconds), WAIT_OBJECT_0);
  ResetEvent(ready);
  ASSERT_TRUE(Start("window PeerEnded", &ended));
  ASSERT_EQ(WaitForSingleObject(ready, ktest::kOtherProgramMilliseconds), WAIT_OBJECT_0);
  PostMessageA(FindWindowA("PeerWindow", "PeerEnded"), WM_CLOSE, 0, 0);
  ASSERT_EQ(WaitForSingleObject(ended.hProcess, ktest::kOtherProgramMilliseconds), WAIT_OBJECT_0);

  constexpr char kIni[] = "C:\\Settings.ini";
  auto left = [&](DWORD id, unsigned count) {
    char name[64];
    std::snprintf(name, sizeof name, "%s.%lx-%x.tmp", kIni, static_cast<unsigned long>(id), count);
    return std::string(name);
  };
  const std::string ofEnded = left(ended.dwProcessId, 0), ofNobody = left(0x00FFFFF0u, 3),
                    ofRunning = left(running.dwProcessId, 0), notAWriters = std::string(kIni) + ".old.tmp";
  for (const std::string& name : {ofEnded, ofNobody, ofRunning, notAWriters}) {
    HANDLE file = CreateFileA(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << name;
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(file, "[Cut", 4, &written, nullptr));
    CloseHandle(file);
  }
  ASSERT_TRUE(WritePrivateProfileStringA("Section", "Key", "1", kIni));
  auto exists = [](const std::string& name) { return GetFileAttributesA(name.c_str()) != INVALID_FILE_ATTRIBUTES; };
  EXPECT_FALSE(exists(ofEnded)) << "the ended program's";
  EXPECT_FALSE(exists(ofNobody)) << "an id no program holds";
  EXPECT_TRUE(exists(ofRunning)) << "the running program's";
  EXPECT_TRUE(exists(notAWriters)) << "a name no writer gives";
  EXPECT_EQ(GetPrivateProfileIntA("Section", "Key", 0, kIni), 1u);

  PostMessageA(FindWindowA("PeerWindow", "PeerRunning"), WM_CLOSE, 0, 0);
  EXPECT_EQ(WaitForSingleObject(running.hProcess, ktest::kOtherProgramMilliseconds), WAIT_OBJECT_0);
  for (HANDLE h : {running.hProcess, running.hThread, ended.hProcess, ended.hThread, ready}) CloseHandle(h);
}

TEST_F(HostProgramsTest, OnlyRegisteredProgramsRunAndUnknownIdsOpenNothing) {
  PROCESS_INFORMATION other{};
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  char line[] = "\"C:\\Tools\\Other.exe\" x";
  ASSERT_TRUE(CreateProcessA("C:\\Tools\\Other.exe", line, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                             &other));
  EXPECT_EQ(WaitForSingleObject(other.hProcess, 0), WAIT_OBJECT_0) << "recorded only";
  ASSERT_EQ(w32sim::LaunchRequests().size(), 1u);
  EXPECT_FALSE(w32sim::LaunchRequests()[0].started);
  CloseHandle(other.hProcess);
  CloseHandle(other.hThread);

  SetLastError(0);
  EXPECT_EQ(OpenProcess(SYNCHRONIZE, FALSE, 0x00FFFFF0u), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

}  // namespace
