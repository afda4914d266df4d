// The process facade: our own programs start and end with their exit code,
// waits on process handles follow them, and every launch is recorded.
#include <gtest/gtest.h>

#include <shellapi.h>
#include <w32sim/processes.h>

#include <string>

#include "tests/support/win32_fixture.h"

namespace {

// Each test here registers programs and makes launches. TearDown drops both before the base
// fixture's own teardown, so no test sees another's programs or launch records.
class ProcessesTest : public ktest::Win32Test {
 protected:
  void TearDown() override {
    w32sim::UnregisterPrograms();
    w32sim::ClearLaunchRequests();
    ktest::Win32Test::TearDown();
  }
};

TEST_F(ProcessesTest, OurProgramRunsAndItsHandleEndsWithIt) {
  std::string seen;
  // The callback stands in for the program's body. The line it receives is kept for the check
  // below, Sleep(100) keeps the process alive for 100 ms of machine time, and its return value
  // becomes the exit code. The launch below spells the file name in lower case and still finds
  // this registration.
  w32sim::RegisterProgram("C:\\Program Files\\Kestrel\\Hookwarden.exe", [&seen](const std::string& line) -> DWORD {
    seen = line;
    Sleep(100);
    return 7;
  });
  // The command line is a writable array because CreateProcessA may write into the buffer it is
  // given.
  char line[] = "\"C:\\Program Files\\Kestrel\\hookwarden.exe\" /hidden";
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_HIDE;
  PROCESS_INFORMATION info = {};
  ASSERT_TRUE(CreateProcessA(nullptr, line, nullptr, nullptr, TRUE, NORMAL_PRIORITY_CLASS, nullptr, nullptr,
                             &startup, &info));
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeProcess(info.hProcess, &code));
  EXPECT_EQ(code, static_cast<DWORD>(STILL_ACTIVE));
  // While the program still runs, TerminateProcess on it is refused.
  EXPECT_FALSE(TerminateProcess(info.hProcess, 0));
  HANDLE opened = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, info.dwProcessId);
  ASSERT_NE(opened, nullptr);
  // The 50 ms time-out is part of the 100 ms the program sleeps. This is why the total elapsed
  // time below is exactly 100 ms and not 150 ms.
  EXPECT_EQ(WaitForSingleObject(opened, 50), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_EQ(WaitForSingleObject(info.hProcess, 2000), WAIT_OBJECT_0);
  EXPECT_EQ(Elapsed(), ktest::milliseconds(100));
  EXPECT_TRUE(GetExitCodeProcess(opened, &code));
  EXPECT_EQ(code, 7u);
  // The program receives the whole command line, quotes and /hidden included.
  EXPECT_EQ(seen, line);
  for (HANDLE h : {opened, info.hProcess, info.hThread}) CloseHandle(h);
  auto launches = w32sim::LaunchRequests();
  ASSERT_EQ(launches.size(), 1u);
  EXPECT_TRUE(launches[0].started);
  // The recorded show state comes from wShowWindow, because STARTF_USESHOWWINDOW was set.
  EXPECT_EQ(launches[0].show, SW_HIDE);
  // An id that belongs to no process gives null and ERROR_INVALID_PARAMETER.
  EXPECT_EQ(OpenProcess(SYNCHRONIZE, FALSE, 0x7777), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST_F(ProcessesTest, OtherLaunchesAreRecorded) {
  // WinExec reports success with a value above 31. No program is registered for this file, so its
  // record has started false. The recorded file is the path without its argument.
  EXPECT_GT(WinExec("C:\\Tools\\Kestreleye.exe /\"C:\\app.exe\"", SW_SHOWNORMAL), 31u);
  // ShellExecuteA reports success with a value above 32.
  EXPECT_GT(reinterpret_cast<ULONG_PTR>(
                ShellExecuteA(nullptr, "Open", "http://www.example.com/", nullptr, nullptr, SW_SHOWNORMAL)),
            32u);
  auto launches = w32sim::LaunchRequests();
  ASSERT_EQ(launches.size(), 2u);
  EXPECT_EQ(launches[0].call, "WinExec");
  EXPECT_EQ(launches[0].file, "C:\\Tools\\Kestreleye.exe");
  EXPECT_FALSE(launches[0].started);
  EXPECT_EQ(launches[1].call, "ShellExecute");
  EXPECT_EQ(launches[1].operation, "Open");
  EXPECT_EQ(launches[1].file, "http://www.example.com/");
}

}  // namespace
