// The hook monitor as the control application starts it (WinExec, hidden):
// it loads the hook library by its full path, installs the global hook
// through export 1, shows no window but one titled "Hookwarden" exists while
// it runs; closing that window removes the hook (export 2), frees the library
// and ends the program. A missing library or a refused install ends it at once.
#include <gtest/gtest.h>
#include <w32sim/modules.h>
#include <w32sim/processes.h>

#include <atomic>

#include "outside/hookwarden.h"
#include "tests/support/win32_fixture.h"

namespace {

// This full path names the module to the simulator, and Install passes the same path to
// GetModuleHandleA as the hook's module.
constexpr char kLibrary[] = "C:\\Program Files\\Kestrel\\Grapnel.dll";
constexpr char kProgram[] = "C:\\Windows\\system\\Hookwarden.exe";

// Written by the hook and read by the test while the monitor runs alongside it, so both flags are
// atomic.
std::atomic<int> g_creations{0};
std::atomic<bool> g_refuse{false};
HHOOK g_hook = nullptr;

// Counts only window creations and passes every code down the hook chain.
LRESULT CALLBACK CountCreations(int code, WPARAM wParam, LPARAM lParam) {
  if (code == HCBT_CREATEWND) ++g_creations;
  return CallNextHookEx(g_hook, code, wParam, lParam);
}
// Export 1 returns 1 when a global hook (thread id 0) is set. It returns 0 when the test asks for
// a refusal or SetWindowsHookExA fails.
int Install() {
  if (g_refuse) return 0;
  g_hook = SetWindowsHookExA(WH_CBT, CountCreations, GetModuleHandleA(kLibrary), 0);
  return g_hook != nullptr ? 1 : 0;
}
// Export 2 unhooks, clears the handle and always reports 1.
int Remove() {
  UnhookWindowsHookEx(g_hook);
  g_hook = nullptr;
  return 1;
}

class HookwardenTest : public ktest::Win32Test {
 protected:
  // The counters and the refusal flag are reset so nothing from an earlier test carries over
  // before the monitor is registered with its folder and library.
  void SetUp() override {
    Win32Test::SetUp();
    g_creations = 0;
    g_refuse = false;
    outside::ResetHookwarden();
    outside::RegisterHookwarden("C:\\Windows\\system\\", kLibrary);
  }
  // Launch requests are cleared so the next test's launch count starts from none.
  void TearDown() override {
    w32sim::UnregisterModule(kLibrary);
    w32sim::UnregisterPrograms();
    w32sim::ClearLaunchRequests();
    Win32Test::TearDown();
  }
  // Only tests that want the library register it. Ordinals 1 and 2 map to Install and Remove.
  static void RegisterLibrary() {
    w32sim::ModuleDefinition library;
    library.path = kLibrary;
    library.ordinals = {{1, w32sim::Export(&Install)}, {2, w32sim::Export(&Remove)}};
    w32sim::RegisterModule(library);
  }
  // Runs the monitor and waits until its window is up.
  static outside::HookwardenSeen Start() {
    // WinExec reports success with a value above 31.
    EXPECT_GT(WinExec(kProgram, SW_HIDE), 31u);
    // Polls for up to 500 × 10 ms = 5 s.
    for (int i = 0; i < 500 && !outside::HookwardenObservations().running; ++i) Sleep(10);
    return outside::HookwardenObservations();
  }
  static HWND MakeWindow() {
    return CreateWindowExA(0, "STATIC", "game", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
  }
};

TEST_F(HookwardenTest, HoldsTheHookWhileItsHiddenWindowLives) {
  RegisterLibrary();
  ASSERT_TRUE(Start().running);
  HWND monitor = FindWindowA(nullptr, outside::kHookwardenTitle);
  ASSERT_NE(monitor, nullptr);
  EXPECT_FALSE(IsWindowVisible(monitor));
  EXPECT_EQ(w32sim::ModuleLoadCount(kLibrary), 1);
  EXPECT_EQ(outside::HookwardenObservations().installResult, 1);
  const int before = g_creations.load();
  // Creating one window, even in the test's own program, should add exactly one to the count
  // through the global hook.
  DestroyWindow(MakeWindow());
  EXPECT_EQ(g_creations.load(), before + 1) << "the global hook sees this program's windows";

  // Closing the hidden window is the only way the monitor is asked to end.
  ASSERT_TRUE(PostMessageA(monitor, WM_CLOSE, 0, 0));
  for (int i = 0; i < 500 && outside::HookwardenObservations().running; ++i) Sleep(10);
  const outside::HookwardenSeen seen = outside::HookwardenObservations();
  EXPECT_FALSE(seen.running);
  EXPECT_EQ(seen.removes, 1);
  // Unloading can lag behind running turning false, so the load count is polled on its own.
  for (int i = 0; i < 500 && w32sim::ModuleLoadCount(kLibrary) != 0; ++i) Sleep(10);
  EXPECT_EQ(w32sim::ModuleLoadCount(kLibrary), 0);
  DestroyWindow(MakeWindow());
  EXPECT_EQ(g_creations.load(), before + 1) << "hook removed";
  auto launches = w32sim::LaunchRequests();
  ASSERT_EQ(launches.size(), 1u);
  EXPECT_TRUE(launches[0].started);
  EXPECT_EQ(launches[0].show, SW_HIDE);
}

TEST_F(HookwardenTest, EndsAtOnceWithoutLibraryOrHook) {
  struct Case {
    const char* what;
    bool library;
    bool refuse;
    unsigned long exitCode;
  };
  // Without the library the monitor is expected to exit with 1. With the library present but
  // Install returning 0, it is expected to exit with 3.
  for (const Case& c : {Case{"no library", false, false, 1}, Case{"install refused", true, true, 3}}) {
    // Reset on each pass so the previous case's start count cannot satisfy the wait below.
    outside::ResetHookwarden();
    if (c.library) RegisterLibrary();
    g_refuse = c.refuse;
    ASSERT_GT(WinExec(kProgram, SW_HIDE), 31u) << c.what;
    for (int i = 0; i < 500 && outside::HookwardenObservations().starts == 0; ++i) Sleep(10);
    // No flag marks the exit, so a fixed 500 ms is allowed for it.
    for (int i = 0; i < 50; ++i) Sleep(10);  // time to end
    const outside::HookwardenSeen seen = outside::HookwardenObservations();
    EXPECT_FALSE(seen.running) << c.what;
    EXPECT_EQ(seen.exitCode, c.exitCode) << c.what;
    EXPECT_EQ(FindWindowA(nullptr, outside::kHookwardenTitle), nullptr) << c.what;
    EXPECT_EQ(w32sim::ModuleLoadCount(kLibrary), 0) << c.what;
    w32sim::UnregisterModule(kLibrary);
  }
}

}  // namespace
