// The program OrvaneAudioCenter in each role, each start a real program of a
// kestrel-host this test serves (a device of the first product plugged, the
// program folder installed, the application's log switched on). This test's
// program plays the copy that already runs when a row needs one: it holds
// the title mutex and shows a dialog with the product's title. Each row
// checks what the start logs (the lines as the application writes them, in
// order), what it finds and sends, and what it starts or leaves behind.
#include <dbghelp.h>
#include <gtest/gtest.h>
#include <hostlink/hostlink.h>
#include <ksim/clock.h>
#include <ksim/files.h>
#include <ksim/usb_bus.h>
#include <ksim/usb_profiles.h>
#include <stdlib.h>
#include <unistd.h>
#include <w32sim/user.h>
#include <afxwin.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/resources/app_resources.h"
#include "app/resources/resource.h"
#include "tests/sdk/core/sdk_fixture.h"
#include "tests/support/child_program.h"
#include "tests/support/machine_wait.h"
#include "tests/support/run_program.h"
#include "tests/support/served_machine.h"
#include "tests/app/support/first_product.h"
#include "tests/app/support/pump.h"

namespace {

constexpr char kTitle[] = "Pelion Marlo Audio Center";
constexpr char kProgram[] = "C:\\Program Files\\Orvane\\OrvaneAudioCenter.exe";
constexpr char kMonitorTitle[] = "PelionMarloMonitor";
constexpr char kLogFile[] = "C:\\Users\\kestrel\\AppData\\Local\\Temp\\PelionMarloAudioCenter.log.txt";
constexpr char kUserFolder[] = "C:\\Users\\kestrel\\AppData\\Roaming\\ORVANE\\Pelion Marlo Audio Center\\";
constexpr char kSettingsFile[] =
    "C:\\Users\\kestrel\\AppData\\Roaming\\ORVANE\\Pelion Marlo Audio Center\\OrvaneAudioCenter.dll";
constexpr char kLastLine[] = "COrvaneAudioCenterApp::ExitInstance -- delete pLog";

const std::vector<std::string> kExitLines = {
    "COrvaneAudioCenterApp::ExitInstance -- begin",
    "COrvaneAudioCenterApp::ExitInstance -- CDevEventInstance::Release ",
    "COrvaneAudioCenterApp::ExitInstance -- CDriverInstance2::Release ",
    "COrvaneAudioCenterApp::ExitInstance -- CTarnelFunc::Release ",
    "COrvaneAudioCenterApp::ExitInstance -- CLayeredButton::ReleaseDefaultSkin",
    "COrvaneAudioCenterApp::ExitInstance -- GdiplusShutdown",
    "COrvaneAudioCenterApp::ExitInstance -- CoUninitialize",
    kLastLine,
};

// The R307 as the first product reports itself (VID_7E21&PID_2C41).
// The copy that already runs: a dialog with the product's title that counts
// the "show yourself" messages other copies send it.
class RunningCopy : public CDialog {
 public:
  RunningCopy() : CDialog(IDD_USB_MONITOR) {}
  int shows = 0;
  int closes = 0;  // the uninstaller's close command

 protected:
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    if (message == RegisterWindowMessageA("KV App Monitor Main Wnd")) ++shows;
    if (message == WM_COMMAND && wParam == 32900 && lParam == 0) {
      ++closes;
      return 0;
    }
    return CDialog::WindowProc(message, wParam, lParam);
  }
};

class ProgramRolesTest : public sdktest::SdkTest {
 protected:
  static void SetUpTestSuite() { AddAppResources(nullptr); }
  const kestrel::sim::FamilyChoice& Family() override { return apptest::FirstProductFamily(); }

  void SetUp() override {
    SdkTest::SetUp();
    ASSERT_TRUE(served_.Serve("/tmp/orvane-program-XXXXXX"));
    // The programs run side by side, so the host's waits follow real time.
    ksim::SetClockMode(ksim::ClockMode::RealTime);
    ASSERT_TRUE(w32sim::UseHostMachine(served_.Socket()));
    ASSERT_TRUE(w32sim::JoinWindowStation(served_.Socket()));
    // The program folder as the installer leaves it, and the log switched on.
    std::string folder;
    ASSERT_EQ(ksim::NtPathToHostPath(u"\\??\\C:\\Program Files", &folder), STATUS_SUCCESS);
    std::filesystem::create_directories(folder);
    std::filesystem::copy(ktest::ProgramBesideTests(ORVANE_BUILD_PROGRAM_FOLDER), folder + "/Orvane", std::filesystem::copy_options::recursive);
    const std::string ini = "[KV_LOG]\r\nOUTPUT_LOG=1\r\n";
    ASSERT_EQ(ksim::WriteStateFile(u"\\SystemRoot\\system\\kestrel.ini", ini.data(), ini.size()), STATUS_SUCCESS);
  }
  void TearDown() override {
    CloseMonitor();
    for (RunningCopy* copy : copies_) {
      copy->DestroyWindow();
      delete copy;
    }
    for (HANDLE mutex : mutexes_) CloseHandle(mutex);
    w32sim::LeaveWindowStation();
    w32sim::UseInProcessMachine();
    served_.Stop();
    ksim::SetClockMode(ksim::ClockMode::Stepped);
    SdkTest::TearDown();
  }

  // Starts the program with `arguments` after its quoted path.
  std::unique_ptr<ktest::ChildProgram> Start(const std::string& arguments) {
    const std::string line = std::string("\"") + kProgram + "\"" + (arguments.empty() ? "" : " " + arguments);
    setenv("KESTREL_START_HOST_SOCKET", served_.Socket().c_str(), 1);
    setenv("KESTREL_START_STATE_FOLDER", ksim::StateFolder().c_str(), 1);
    setenv("KESTREL_START_PROGRAM_PATH", kProgram, 1);
    setenv("KESTREL_START_COMMAND_LINE", line.c_str(), 1);
    setenv("KESTREL_PRESENTER", "0", 1);
    auto program = std::make_unique<ktest::ChildProgram>();
    const bool started = program->Start({ktest::ProgramBesideTests(ORVANE_PROGRAM)});
    for (const char* name : {"KESTREL_START_HOST_SOCKET", "KESTREL_START_STATE_FOLDER", "KESTREL_START_PROGRAM_PATH",
                             "KESTREL_START_COMMAND_LINE", "KESTREL_PRESENTER"}) {
      unsetenv(name);
    }
    EXPECT_TRUE(started);
    return program;
  }

  // The copy this program plays: the title mutex and, when asked, its window.
  RunningCopy* PlayRunningCopy(bool withWindow) {
    HANDLE mutex = CreateMutexA(nullptr, FALSE, kTitle);
    EXPECT_NE(mutex, nullptr);
    mutexes_.push_back(mutex);
    if (!withWindow) return nullptr;
    auto* copy = new RunningCopy;
    EXPECT_TRUE(copy->Create(IDD_USB_MONITOR));
    copy->SetWindowText(kTitle);
    copies_.push_back(copy);
    return copy;
  }

  // Serves this program's windows while waiting (bounded) for something
  // another program does.
  template <typename Done>
  static bool WaitFor(Done done) {
    return ktest::WaitForOtherProgram(done, [] { apptest::Pump(); });
  }

  // The application's log lines without their time prefixes; the log is
  // shared by every copy.
  static std::vector<std::string> LogLines() {
    std::vector<std::string> lines;
    HANDLE file = CreateFileA(kLogFile, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return lines;
    std::string text;
    char chunk[4096];
    DWORD got = 0;
    while (ReadFile(file, chunk, sizeof chunk, &got, nullptr) && got > 0) text.append(chunk, got);
    CloseHandle(file);
    size_t at = 0;
    while (at < text.size()) {
      size_t end = text.find("\r\n", at);
      if (end == std::string::npos) end = text.size();
      std::string line = text.substr(at, end - at);
      const size_t first = line.find(": ");
      lines.push_back(first == std::string::npos ? line : line.substr(first + 2));
      at = end + 2;
    }
    return lines;
  }
  static bool Logged(const std::string& line) {
    for (const std::string& l : LogLines()) {
      if (l == line) return true;
    }
    return false;
  }
  // `expected` occurs in the log in this order (other lines between them).
  static void ExpectLoggedInOrder(const std::vector<std::string>& expected) {
    const std::vector<std::string> lines = LogLines();
    size_t next = 0;
    for (const std::string& line : lines) {
      if (next < expected.size() && line == expected[next]) ++next;
    }
    EXPECT_EQ(next, expected.size()) << "missing or out of order: "
                                     << (next < expected.size() ? expected[next] : std::string());
  }
  static void ForgetLog() { DeleteFileA(kLogFile); }

  // The main window of a started copy (not this program's stand-in).
  static HWND StartedMainWindow() {
    HWND window = FindWindowA("#32770", kTitle);
    DWORD owner = 0;
    if (window != nullptr) GetWindowThreadProcessId(window, &owner);
    return owner != GetCurrentProcessId() ? window : nullptr;
  }
  // Waits for a start that opens its log to end, serving its sends meanwhile.
  // A visible copy that made its main window is told to exit, as the tray
  // menu's Exit does.
  static int Finish(ktest::ChildProgram& program, bool logs) {
    if (logs) {
      EXPECT_TRUE(WaitFor([] { return Logged(kLastLine) || StartedMainWindow() != nullptr; }));
      if (HWND window = StartedMainWindow(); window != nullptr && !Logged(kLastLine)) {
        PostMessageA(window, WM_COMMAND, 32888, 0);
      }
      EXPECT_TRUE(WaitFor([] { return Logged(kLastLine); }));
    }
    return program.Wait();
  }

  // The monitor copy's window, closed as the uninstaller closes it; waits
  // for its program to end.
  static void CloseMonitor() {
    HWND monitor = FindWindowA("#32770", kMonitorTitle);
    if (monitor == nullptr) return;
    DWORD id = 0;
    GetWindowThreadProcessId(monitor, &id);
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, id);
    PostMessageA(monitor, WM_CLOSE, 1, 1);
    if (process != nullptr) {
      EXPECT_EQ(WaitForSingleObject(process, ktest::kOtherProgramMilliseconds), WAIT_OBJECT_0);
      CloseHandle(process);
    }
  }

  static std::string SettingsValue(const char* section, const char* key) {
    char value[64] = {};
    GetPrivateProfileStringA(section, key, "<none>", value, sizeof value, kSettingsFile);
    return value;
  }

  ktest::ServedMachine served_;
  std::vector<RunningCopy*> copies_;
  std::vector<HANDLE> mutexes_;
};

TEST_F(ProgramRolesTest, EachRoleWithTheDevicePresent) {
  const std::string watchHid = "InvokeWatchHID, run(C:\\Windows\\system\\Kestreleye.exe)";
  const std::string alreadyRuns = "app already run, look for Main wnd, and show it!";
  const std::string found = std::string("found wnd (") + kTitle + ") ";
  const std::string notFound = std::string("not found wnd (") + kTitle + "), so , do nothing and app exit! ";
  enum class Running { Nothing, MutexOnly, Window };
  const struct {
    const char* what;
    const char* arguments;
    Running running;
    bool logs;  // gets as far as opening its log
    std::vector<std::string> lines;
    int shows;  // "show yourself" messages the running copy gets
    const char* showMainDlg;
    const char* appMode;
  } rows[] = {
      {"visible, alone", "", Running::Nothing, true, {watchHid}, 0, "0", "<none>"},
      {"a second monitor copy", "-usb_monitor", Running::Nothing, false, {}, 0, "0", "<none>"},
      {"visible, a copy runs", "", Running::Window, true, {alreadyRuns, found}, 1, "1", "<none>"},
      {"monitor argument in other case", "-USB_MONITOR", Running::Window, true, {alreadyRuns, found}, 1, "1",
       "<none>"},
      {"tray copy, a copy runs", "-show_trayicon", Running::Window, true, {alreadyRuns}, 0, "0", "<none>"},
      {"visible, the copy's window missing", "", Running::MutexOnly, true, {alreadyRuns, notFound}, 0, "0",
       "<none>"},
      {"Hi-Fi toggle", "HiFiMode", Running::Nothing, true, {}, 0, "0", "3"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    ForgetLog();
    // The first start makes the settings file from its template.
    if (GetFileAttributesA(kSettingsFile) != INVALID_FILE_ATTRIBUTES) {
      WritePrivateProfileStringA("AppMain", "ShowMainDlg", "0", kSettingsFile);
    }
    RunningCopy* copy = nullptr;
    if (row.running != Running::Nothing) copy = PlayRunningCopy(row.running == Running::Window);
    auto program = Start(row.arguments);
    EXPECT_EQ(Finish(*program, row.logs), 0);
    std::vector<std::string> expected = row.lines;
    if (row.logs) expected.insert(expected.end(), kExitLines.begin(), kExitLines.end());
    ExpectLoggedInOrder(expected);
    if (!row.logs) {
      EXPECT_TRUE(LogLines().empty());
    }
    if (row.lines.empty() || row.lines[0] != alreadyRuns) {
      EXPECT_FALSE(Logged(alreadyRuns));
    }
    if (copy != nullptr) {
      EXPECT_EQ(copy->shows, row.shows);
    }
    EXPECT_EQ(SettingsValue("AppMain", "ShowMainDlg"), row.showMainDlg);
    EXPECT_EQ(SettingsValue("CUSTOMER", "APP_MODE"), row.appMode);
    // Every start but the monitor's own starts a monitor copy: the first one stays.
    EXPECT_TRUE(WaitFor([] { return FindWindowA("#32770", kMonitorTitle) != nullptr; }));
    for (HANDLE mutex : mutexes_) CloseHandle(mutex);
    mutexes_.clear();
    for (RunningCopy* c : copies_) {
      c->DestroyWindow();
      delete c;
    }
    copies_.clear();
  }
}

// Uninstall: the monitor copy's window is closed (its program ends), and of
// the per-user settings folders only this user's goes.
TEST_F(ProgramRolesTest, UninstallEndsTheMonitorAndRemovesEveryUsersFolder) {
  auto visible = Start("");
  EXPECT_EQ(Finish(*visible, true), 0);
  ASSERT_TRUE(WaitFor([] { return FindWindowA("#32770", kMonitorTitle) != nullptr; }));
  DWORD monitorId = 0;
  GetWindowThreadProcessId(FindWindowA("#32770", kMonitorTitle), &monitorId);
  HANDLE monitor = OpenProcess(SYNCHRONIZE, FALSE, monitorId);
  ASSERT_NE(monitor, nullptr);
  const char kOtherUser[] = "C:\\Users\\other\\AppData\\Roaming\\ORVANE\\Pelion Marlo Audio Center\\";
  const char kDefaultUser[] = "C:\\Users\\Default User\\AppData\\Roaming\\ORVANE\\Pelion Marlo Audio Center\\";
  const std::string otherFile = std::string(kOtherUser) + "OrvaneAudioCenter.dll";
  const std::string defaultFile = std::string(kDefaultUser) + "OrvaneAudioCenter.dll";
  for (const std::string& file : {otherFile, defaultFile}) {
    ASSERT_TRUE(MakeSureDirectoryPathExists(file.c_str()));
    ASSERT_TRUE(WritePrivateProfileStringA("AppMain", "ShowMainDlg", "0", file.c_str()));
  }
  ASSERT_NE(GetFileAttributesA(kSettingsFile), INVALID_FILE_ATTRIBUTES);
  ForgetLog();

  auto uninstall = Start("-uninstall");
  EXPECT_EQ(Finish(*uninstall, true), 0);
  EXPECT_EQ(WaitForSingleObject(monitor, ktest::kOtherProgramMilliseconds), WAIT_OBJECT_0) << "the monitor copy ended";
  CloseHandle(monitor);
  EXPECT_EQ(FindWindowA("#32770", kMonitorTitle), nullptr) << "and the uninstall started none";
  std::vector<std::string> expected = {
      "OrvaneAudioCenter UNSTAINLL !",
      "IN USERDATA PATH",
      "strAppDataPath=C:\\Users\\",
      std::string("DeleteUnusedFiles(") + kUserFolder + ") ",
      std::string("DeleteFile(") + kSettingsFile + "),return(1)",
  };
  expected.insert(expected.end(), kExitLines.begin(), kExitLines.end());
  ExpectLoggedInOrder(expected);
  EXPECT_EQ(GetFileAttributesA(kUserFolder), INVALID_FILE_ATTRIBUTES) << "this user's folder is gone";
  EXPECT_EQ(GetFileAttributesA("C:\\Users\\kestrel\\AppData\\Roaming\\ORVANE"), INVALID_FILE_ATTRIBUTES)
      << "the company folder goes once it is empty";
  EXPECT_EQ(GetFileAttributesA("C:\\Users\\other\\AppData\\Roaming\\ORVANE"), INVALID_FILE_ATTRIBUTES)
      << "another user's folder goes too";
  EXPECT_NE(GetFileAttributesA(defaultFile.c_str()), INVALID_FILE_ATTRIBUTES) << "the default profile is left alone";
}

// Without the device: the plug-in message, once while it is up (a second
// start ends without one); uninstall shows none.
TEST_F(ProgramRolesTest, WithoutTheDeviceThePlugInMessageShowsOnce) {
  machine_.Unplug();
  auto first = Start("");
  ASSERT_TRUE(WaitFor([] { return FindWindowA("#32770", kTitle) != nullptr; })) << "the message, captioned with the title";
  HWND box = FindWindowA("#32770", kTitle);
  auto second = Start("");
  EXPECT_EQ(second->Wait(), 0) << "ends without a message of its own";
  auto uninstall = Start("-uninstall");
  EXPECT_EQ(uninstall->Wait(), 0);
  EXPECT_EQ(FindWindowA("#32770", kTitle), box);
  PostMessageA(box, WM_COMMAND, IDOK, 0);
  EXPECT_EQ(first->Wait(), 0);
  EXPECT_TRUE(LogLines().empty()) << "the log opens only with a device";
}

// The monitor copy starts the tray copy when a product is plugged, looking
// for the plugged product's window: with the first product's application
// up, plugging the second product still starts a tray copy (which finds a
// copy running and ends quietly).
TEST_F(ProgramRolesTest, TheMonitorStartsTheTrayCopyForThePluggedProduct) {
  auto monitor = Start("-usb_monitor");
  ASSERT_TRUE(WaitFor([] { return FindWindowA("#32770", kMonitorTitle) != nullptr; }));
  RunningCopy* copy = PlayRunningCopy(true);
  ForgetLog();
  ksim::usb::DeviceProfile second = ksim::usb::GenericStereoUac1Profile();
  second.device[8] = 0x21, second.device[9] = 0x7E, second.device[10] = 0x5A, second.device[11] = 0x2C;
  {
    ksim::usb::Bus bus;
    PDEVICE_OBJECT pdo = bus.Plug(std::make_shared<ksim::usb::SimDevice>(second));
    EXPECT_TRUE(WaitFor([] { return Logged("app already run, look for Main wnd, and show it!"); }))
        << "a tray copy started";
    EXPECT_TRUE(WaitFor([] { return Logged(kLastLine); }));
    bus.Unplug(pdo);
    bus.Remove(pdo);
  }
  EXPECT_EQ(copy->shows, 0) << "the tray copy does not bring the running copy forward";
  CloseMonitor();
  EXPECT_EQ(monitor->Wait(), 0);
}

// Uninstall asks the running copy to close and waits for its program to
// end: this test's program does not end, so after the wait the uninstaller
// says it failed (and goes on once that is answered).
TEST_F(ProgramRolesTest, UninstallWaitsForTheRunningCopyAndSaysWhenItStays) {
  RunningCopy* copy = PlayRunningCopy(true);
  ForgetLog();
  auto uninstall = Start("-uninstall");
  ASSERT_TRUE(WaitFor([copy] { return copy->closes != 0; }));
  EXPECT_EQ(copy->closes, 1);
  copy->DestroyWindow();  // the failure message is then the one dialog with the title
  ASSERT_TRUE(WaitFor([] { return FindWindowA("#32770", kTitle) != nullptr; }));
  EXPECT_FALSE(Logged("IN USERDATA PATH")) << "still waiting on the answer";
  PostMessageA(FindWindowA("#32770", kTitle), WM_COMMAND, IDOK, 0);
  EXPECT_EQ(Finish(*uninstall, true), 0);
  ExpectLoggedInOrder({"OrvaneAudioCenter UNSTAINLL !", "IN USERDATA PATH", kLastLine});
}

// Any program may post WM_DEVICECHANGE: an event without a record
// (DBT_DEVNODES_CHANGED, or 1) with a number as lParam is not a record to
// read. The application handles both and then ends as asked (its posts are
// handled in order), not by a fault.
TEST_F(ProgramRolesTest, AnotherProgramsDeviceChangeWithoutARecordIsNeverRead) {
  auto visible = Start("");
  ASSERT_TRUE(WaitFor([] { return StartedMainWindow() != nullptr; }));
  HWND window = StartedMainWindow();
  const LPARAM number = static_cast<LPARAM>(0x4141414141);
  EXPECT_TRUE(PostMessageA(window, WM_DEVICECHANGE, 7, number));
  EXPECT_TRUE(PostMessageA(window, WM_DEVICECHANGE, 1, number));
  EXPECT_TRUE(PostMessageA(window, WM_COMMAND, 32888, 0));  // the tray menu's Exit
  EXPECT_EQ(visible->Wait(), 0);
  ExpectLoggedInOrder({kLastLine});
}

}  // namespace

namespace {

// A copy left on its screen (here the visible copy and the monitor it
// started) ends when its machine goes away instead of waiting for ever.
TEST_F(ProgramRolesTest, EveryCopyEndsWhenItsHostGoesAway) {
  auto visible = Start("");
  ASSERT_TRUE(WaitFor([] { return StartedMainWindow() != nullptr; }));
  ASSERT_TRUE(WaitFor([] { return FindWindowA("#32770", kMonitorTitle) != nullptr; }));
  w32sim::LeaveWindowStation();
  w32sim::UseInProcessMachine();
  served_.Stop();
  EXPECT_EQ(visible->Wait(), 1);
}

}  // namespace
