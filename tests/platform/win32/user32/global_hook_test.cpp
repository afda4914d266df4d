// Global CBT hooks. In one program: the hook needs a loaded DLL's procedure,
// sees window creation on every thread, and is removed once. Across programs
// (this test serves the window station as kestrel-host does; hook_program.cpp
// is the other program): the hook's module is loaded into programs that were
// there before it and that join after it, whose DllMain then detours an
// export in that program, and the hook's procedure sees their windows made;
// removing the hook, its program leaving, or the other program ending
// detaches the module there again.
#include <gtest/gtest.h>
#include <hostlink/hostlink.h>
#include <hostlink/station_hub.h>
#include <w32sim/modules.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

#include "tests/support/child_program.h"
#include "tests/support/served_machine.h"
#include "tests/support/user_fixture.h"
#include "tests/support/run_program.h"

namespace {

using ktest::UserTest;

constexpr char kProbePath[] = "C:\\Program Files\\Kelvra\\HookProbe.dll";

std::atomic<int> g_attaches{0};
std::atomic<int> g_detaches{0};
BOOL CountingMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) ++g_attaches;
  if (reason == DLL_PROCESS_DETACH) ++g_detaches;
  return TRUE;
}

std::atomic<int> g_creations{0};
LRESULT CALLBACK CountCreations(int code, WPARAM wParam, LPARAM lParam) {
  if (code == HCBT_CREATEWND) ++g_creations;
  return CallNextHookEx(nullptr, code, wParam, lParam);
}

class GlobalHookTest : public UserTest {
 protected:
  void SetUp() override {
    UserTest::SetUp();
    g_attaches = g_detaches = g_creations = 0;
    w32sim::ModuleDefinition probe;
    probe.path = kProbePath;
    probe.dllMain = &CountingMain;
    probe.procedures = {{"ProbeHookProc", reinterpret_cast<FARPROC>(&CountCreations)}};
    w32sim::RegisterModule(probe);
    module_ = LoadLibraryA(kProbePath);
    ASSERT_NE(module_, nullptr);
  }
  void TearDown() override {
    if (module_ != nullptr) FreeLibrary(module_);
    w32sim::UnregisterModule(kProbePath);
    UserTest::TearDown();
  }
  HMODULE module_ = nullptr;
};

TEST_F(GlobalHookTest, NeedsALoadedModuleAndSeesEveryThreadsWindows) {
  struct Case {
    int kind;
    HOOKPROC proc;
    HINSTANCE module;
    DWORD error;
  };
  for (const Case& c : {Case{WH_CBT, CountCreations, nullptr, ERROR_HOOK_NEEDS_HMOD},
                        Case{WH_CBT, CountCreations, GetModuleHandleA(nullptr), ERROR_HOOK_NEEDS_HMOD},
                        Case{WH_CBT, CountCreations, reinterpret_cast<HINSTANCE>(&g_attaches), ERROR_HOOK_NEEDS_HMOD},
                        Case{WH_CBT, nullptr, module_, ERROR_INVALID_PARAMETER},
                        Case{2, CountCreations, module_, ERROR_INVALID_PARAMETER}}) {
    SetLastError(0);
    EXPECT_EQ(SetWindowsHookExA(c.kind, c.proc, c.module, 0), nullptr);
    EXPECT_EQ(GetLastError(), c.error);
  }

  HHOOK hook = SetWindowsHookExA(WH_CBT, CountCreations, module_, 0);
  ASSERT_NE(hook, nullptr);
  DestroyWindow(MakeWindow("here"));
  std::thread other([] { DestroyWindow(MakeWindow("there")); });
  other.join();
  EXPECT_EQ(g_creations.load(), 2) << "one creation on each thread";
  EXPECT_EQ(g_attaches.load(), 1) << "the installing program's own load only";

  EXPECT_TRUE(UnhookWindowsHookEx(hook));
  EXPECT_FALSE(UnhookWindowsHookEx(hook));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HOOK_HANDLE));
  DestroyWindow(MakeWindow("after"));
  EXPECT_EQ(g_creations.load(), 2);
}

// One other program: its id, input to it, output from it.
using Program = ktest::ChildProgram;

class GlobalHookStationTest : public GlobalHookTest {
 protected:
  void SetUp() override {
    GlobalHookTest::SetUp();
    ASSERT_TRUE(served_.Serve("/tmp/user32-hook-XXXXXX"));
    ASSERT_TRUE(w32sim::JoinWindowStation(served_.Socket()));
  }
  void TearDown() override {
    programs_.clear();
    w32sim::LeaveWindowStation();
    served_.Stop();
    GlobalHookTest::TearDown();
  }

  // Starts another program as process `id`; without `awaitJoin` its "joined"
  // line is left for the caller, as it may come after the hook's attach.
  Program& Start(DWORD id, bool awaitJoin = true) {
    auto p = std::make_unique<Program>();
    EXPECT_TRUE(p->Start({ktest::ProgramBesideTests(USER32_HOOK_PROGRAM), served_.Socket(), std::to_string(id)}));
    programs_.push_back(std::move(p));
    if (awaitJoin) {
      EXPECT_EQ(programs_.back()->Line(), "joined");
    }
    return *programs_.back();
  }

  ktest::ServedMachine served_;
  std::vector<std::unique_ptr<Program>> programs_;
};

TEST_F(GlobalHookStationTest, ModuleLoadsIntoProgramsThereAndNewUntilUnhooked) {
  Program& before = Start(0x3001);
  HHOOK hook = SetWindowsHookExA(WH_CBT, CountCreations, module_, 0);
  ASSERT_NE(hook, nullptr);
  EXPECT_EQ(hostlink::StationHookCount(), 1u);
  EXPECT_EQ(before.Line(), "attach 0 1") << "committed, and the export reaches the detour";

  Program& after = Start(0x3002, false);
  EXPECT_EQ(after.Lines(2), (std::vector<std::string>{"attach 0 1", "joined"}));
  after.Tell("modules");
  EXPECT_EQ(after.Line(), "modules 1");
  for (Program* p : {&before, &after}) {
    p->Tell("window");
    EXPECT_EQ(p->Line(), "hooked 3") << "the procedure sees the creation there";
    EXPECT_EQ(p->Line(), "window");
  }

  EXPECT_TRUE(UnhookWindowsHookEx(hook));
  EXPECT_EQ(before.Line(), "detach 0 1") << "detoured no more";
  EXPECT_EQ(after.Line(), "detach 0 1");
  EXPECT_EQ(hostlink::StationHookCount(), 0u);
  for (Program* p : {&before, &after}) {
    p->Tell("window");
    EXPECT_EQ(p->Line(), "window") << "no procedure called any more";
    p->Tell("modules");
    EXPECT_EQ(p->Line(), "modules 0");
    p->Tell("quit");
    EXPECT_EQ(p->Line(), "left") << "nothing more to detach";
    EXPECT_EQ(p->Wait(), 0);
  }
  EXPECT_EQ(g_attaches.load(), 1);
  EXPECT_EQ(g_detaches.load(), 0) << "the installing program keeps its own load";
}

TEST_F(GlobalHookStationTest, EndingEitherProgramDetaches) {
  Program& ending = Start(0x3003);
  Program& staying = Start(0x3004);
  HHOOK hook = SetWindowsHookExA(WH_CBT, CountCreations, module_, 0);
  ASSERT_NE(hook, nullptr);
  EXPECT_EQ(ending.Line(), "attach 0 1");
  EXPECT_EQ(staying.Line(), "attach 0 1");

  ending.Tell("exit");  // ends without leaving the station first
  EXPECT_EQ(ending.Line(), "detach 0 1");
  EXPECT_EQ(ending.Wait(), 0);

  // The hook's own program leaves: its hook goes with it.
  w32sim::LeaveWindowStation();
  EXPECT_EQ(staying.Line(), "detach 0 1");
  EXPECT_TRUE(UnhookWindowsHookEx(hook)) << "still this program's hook";
  staying.Tell("quit");
  EXPECT_EQ(staying.Line(), "left");
  EXPECT_EQ(staying.Wait(), 0);
  EXPECT_EQ(hostlink::StationHookCount(), 0u);
}

}  // namespace
