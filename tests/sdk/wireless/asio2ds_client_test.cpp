// The helper client against our KVAS2DS.EXE: started hidden from the
// library's folder by full path, one helper per process, start sent once,
// the device record in the view, and the helper's own failure texts.
#include "sdk/wireless/asio2ds_client.h"

#include <gtest/gtest.h>
#include <w32sim/processes.h>

#include <cstring>
#include <string>

#include "outside/kvas2ds.h"
#include "tests/support/win32_files_fixture.h"

namespace {

using kvwireless::Asio2DsHandle;

// GetModuleFileNameA returns the path's length, which sizes the string. The cut keeps the last
// backslash, e.g. "C:\Tests\run.exe" gives "C:\Tests\". With no backslash, npos + 1 wraps to 0 and
// the result is empty.
std::string ProgramFolder() {
  char path[MAX_PATH] = {};
  std::string text(path, GetModuleFileNameA(nullptr, path, MAX_PATH));
  return text.substr(0, text.find_last_of('\\') + 1);
}

// SetUp clears the helper's recorded state and the launch log, then fills the device record that
// Asio2DsExStart sends. TearDown removes every program that PlaceHelper registered.
class Asio2DsClientTest : public ktest::Win32FilesTest {
 protected:
  void SetUp() override {
    Win32FilesTest::SetUp();
    outside::ResetKvAs2Ds();
    w32sim::ClearLaunchRequests();
    // The record is zeroed first so unused bytes are zero, then it carries its own size.
    std::memset(&device_, 0, sizeof device_);
    device_.size = sizeof device_;
    std::strcpy(device_.description, "Speakers (USB Audio)");
    std::strcpy(device_.interfacePath, "\\\\?\\usb#vid_7e21&pid_2c41#6&1#{6994ad04}\\wave");
  }
  void TearDown() override {
    w32sim::UnregisterPrograms();
    Win32FilesTest::TearDown();
  }
  // The helper as a program of `folder`, its file there too.
  static void PlaceHelper(const std::string& folder) {
    // The helper is registered as a program of `folder`, and the file created below makes it exist
    // at that path.
    outside::RegisterKvAs2Ds(folder);
    // The search starts at index 3 to skip a drive root such as "C:\", so each parent is made in
    // turn: for "C:\A\B\" it creates "C:\A", then "C:\A\B".
    for (size_t at = folder.find('\\', 3); at != std::string::npos; at = folder.find('\\', at + 1))
      CreateDirectoryA(folder.substr(0, at).c_str(), nullptr);
    // An empty file is enough; only its presence at that path matters to the client.
    HANDLE file = CreateFileA((folder + "KVAS2DS.EXE").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << folder;
    CloseHandle(file);
  }
  // Polls up to 200 times at 10 ms, about two seconds, and returns whether the helper has stopped
  // running.
  static bool WaitUntilHelperEnds() {
    for (int i = 0; i < 200 && outside::KvAs2DsObservations().running; ++i) Sleep(10);
    return !outside::KvAs2DsObservations().running;
  }

  kvwireless::DsDeviceInfo device_{};
  // Receives the client's failure texts, sized as the client requires.
  char error_[kvwireless::kHelperErrorBytes] = {};
};

TEST_F(Asio2DsClientTest, StartsOneHiddenHelperAndDrivesIt) {
  PlaceHelper(ProgramFolder());
  Asio2DsHandle* handle = kvwireless::Asio2DsExCreate(0, 0, error_);
  ASSERT_NE(handle, nullptr) << error_;
  auto launches = w32sim::LaunchRequests();
  ASSERT_EQ(launches.size(), 1u);
  EXPECT_EQ(launches[0].file, ProgramFolder() + "KVAS2DS.EXE");
  EXPECT_EQ(launches[0].show, SW_HIDE);
  // A second create while the first handle is alive is refused, and the launch count below shows
  // that no second helper was started.
  EXPECT_EQ(kvwireless::Asio2DsExCreate(0, 0, error_), nullptr) << "one helper per process";
  EXPECT_EQ(w32sim::LaunchRequests().size(), 1u);

  EXPECT_EQ(kvwireless::Asio2DsExStart(handle, &device_, error_), 0);
  // A repeated start on the same handle returns 0 but is not sent to the helper again.
  EXPECT_EQ(kvwireless::Asio2DsExStart(handle, &device_, error_), 0);
  outside::KvAs2DsSeen seen = outside::KvAs2DsObservations();
  EXPECT_EQ(seen.creates, 1);
  EXPECT_EQ(seen.starts, 1) << "start goes once";
  EXPECT_EQ(seen.devicePath, device_.interfacePath);
  EXPECT_EQ(seen.secondText, device_.interfacePath);

  kvwireless::Asio2DsExStop(handle);
  Asio2DsHandle stranger{};
  kvwireless::Asio2DsExRelease(&stranger);  // not the current handle: nothing
  EXPECT_EQ(outside::KvAs2DsObservations().closes, 0);
  // Releasing the current handle sends the stop that Asio2DsExStop asked for and then closes the
  // helper.
  kvwireless::Asio2DsExRelease(handle);
  EXPECT_EQ(outside::KvAs2DsObservations().stops, 1);
  EXPECT_EQ(outside::KvAs2DsObservations().closes, 1);
  EXPECT_TRUE(WaitUntilHelperEnds());
}

// Each case fails the helper at one stage. The client's text is the helper's text prefixed with
// the name of the call that failed: a create failure leaves no handle, and a start failure returns
// 1.
TEST_F(Asio2DsClientTest, FailuresCarryTheHelpersText) {
  struct Case {
    const char *createFailure, *startFailure;
    bool created;
    const char* text;
  } cases[] = {
      {"no audio engine", "", false, "[Asio2DsExCreate] no audio engine"},
      {"", "device busy", true, "[Asio2DsExStart] device busy"},
  };
  PlaceHelper(ProgramFolder());
  for (const Case& c : cases) {
    outside::SetKvAs2DsFailures(c.createFailure, c.startFailure);
    // Cleared before each case, so text left over from the previous case cannot make it pass.
    std::strcpy(error_, "");
    Asio2DsHandle* handle = kvwireless::Asio2DsExCreate(0, 0, error_);
    ASSERT_EQ(handle != nullptr, c.created) << c.text;
    if (handle != nullptr) {
      EXPECT_EQ(kvwireless::Asio2DsExStart(handle, &device_, error_), 1);
      EXPECT_GE(outside::KvAs2DsObservations().stops, 1) << "a refused start is stopped";
      kvwireless::Asio2DsExRelease(handle);
    }
    EXPECT_STREQ(error_, c.text);
  }
  // A null handle is refused with the client's own text, without asking the helper.
  EXPECT_EQ(kvwireless::Asio2DsExStart(nullptr, &device_, error_), 1);
  EXPECT_STREQ(error_, "[Asio2DsExStart] invalid parameter");
}

// The helper is placed only in the Windows folder's system subfolder, and the client still finds
// and starts it there.
TEST_F(Asio2DsClientTest, WithoutAHelperInTheProgramFolderTheSystemFolderOneIsStarted) {
  char windows[MAX_PATH] = {};
  GetWindowsDirectoryA(windows, MAX_PATH);
  PlaceHelper(std::string(windows) + "\\system\\");
  Asio2DsHandle* handle = kvwireless::Asio2DsExCreate(0, 0, error_);
  ASSERT_NE(handle, nullptr) << error_;
  EXPECT_TRUE(outside::KvAs2DsObservations().running);
  kvwireless::Asio2DsExRelease(handle);
}

}  // namespace
