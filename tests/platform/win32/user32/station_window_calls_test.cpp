// SetForegroundWindow, BringWindowToTop and SetWindowPos on another program's
// window act there as that program's own calls would: its window becomes its
// foreground and active window, told so, and the desktop is asked for it as
// the person's ask even where it was active already; its stack is reordered
// among its own windows. No window gets ERROR_INVALID_WINDOW_HANDLE, values
// that program would not take are refused, and a program that never answers
// holds the caller only for the call limit.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tests/platform/win32/user32/station_fixture.h"

namespace {

using user32_station::StalledProgram;
using user32_station::StationTest;

// What the second program reports of itself (station_program.cpp's Report).
enum Reported : WPARAM {
  kMainForeground,
  kMainActive,
  kMainFocus,
  kMainActivations,
  kForegroundAsks,
  kForegroundAsksFromOtherPrograms,
  kMainTopmost,
  kMainPlace,
  kMainLeft,
  kMainTop,
};

LRESULT Ask(HWND pmp, Reported what) { return SendMessageA(pmp, WM_USER + 14, what, 0); }

constexpr UINT kStackOnly = SWP_NOMOVE | SWP_NOSIZE;

TEST_F(StationTest, SetForegroundWindowMakesAnotherProgramsWindowItsActiveOneAndAsksTheDesktop) {
  Start("stack");
  HWND pmp = FindWindowA(nullptr, "PMP");
  ASSERT_NE(pmp, nullptr);
  ASSERT_EQ(Ask(pmp, kMainActive), 0) << "the program made its other window active";
  struct Case {
    const char* what;
    LRESULT activations;  // WM_ACTIVATE the window gets
  } cases[] = {{"another window of it active", 1}, {"it active already", 0}};
  for (const Case& c : cases) {
    const LRESULT activations = Ask(pmp, kMainActivations), asks = Ask(pmp, kForegroundAsks),
                  fromOthers = Ask(pmp, kForegroundAsksFromOtherPrograms);
    EXPECT_TRUE(SetForegroundWindow(pmp)) << c.what;
    EXPECT_EQ(Ask(pmp, kMainForeground), 1) << c.what;
    EXPECT_EQ(Ask(pmp, kMainActive), 1) << c.what;
    EXPECT_EQ(Ask(pmp, kMainFocus), 1) << c.what;
    EXPECT_EQ(Ask(pmp, kMainActivations) - activations, c.activations) << c.what;
    EXPECT_GT(Ask(pmp, kForegroundAsks), asks) << c.what << ": the desktop is not asked for it";
    EXPECT_EQ(Ask(pmp, kForegroundAsksFromOtherPrograms) - fromOthers, 1) << c.what;
    EXPECT_EQ(Ask(pmp, kMainPlace), 0) << c.what << ": brought to the top of its windows";
  }
  // On a child window it acts on the child's top-level window.
  HWND second = FindWindowA(nullptr, "PMP 2");
  HWND child = FindWindowExA(pmp, nullptr, "PmpChild", nullptr);
  ASSERT_TRUE(second != nullptr && child != nullptr);
  EXPECT_TRUE(SetForegroundWindow(second));
  EXPECT_EQ(Ask(pmp, kMainActive), 0);
  EXPECT_TRUE(SetForegroundWindow(child));
  EXPECT_EQ(Ask(pmp, kMainActive), 1);

  EXPECT_TRUE(PostMessageA(pmp, WM_CLOSE, 0, 0));
  EXPECT_EQ(Finish(), 0);
}

TEST_F(StationTest, SetWindowPosAndBringWindowToTopStackAnotherProgramsWindowAmongItsOwn) {
  Start("stack");
  HWND pmp = FindWindowA(nullptr, "PMP");
  HWND second = FindWindowA(nullptr, "PMP 2");
  ASSERT_TRUE(pmp != nullptr && second != nullptr);
  ASSERT_EQ(Ask(pmp, kMainPlace), 1) << "its second window was made above it";
  // One after the other, each from where the one before left the stack.
  struct Row {
    const char* what;
    std::function<BOOL()> call;
    bool topmost;  // WS_EX_TOPMOST on "PMP" after it
    LRESULT place;  // "PMP"'s place among its windows after it
  } rows[] = {
      {"HWND_TOPMOST", [&] { return SetWindowPos(pmp, HWND_TOPMOST, 0, 0, 0, 0, kStackOnly); }, true, 0},
      {"its other window to the top, below the topmost one",
       [&] { return SetWindowPos(second, HWND_TOP, 0, 0, 0, 0, kStackOnly); }, true, 0},
      {"HWND_NOTOPMOST", [&] { return SetWindowPos(pmp, HWND_NOTOPMOST, 0, 0, 0, 0, kStackOnly); }, false, 0},
      {"HWND_BOTTOM", [&] { return SetWindowPos(pmp, HWND_BOTTOM, 0, 0, 0, 0, kStackOnly); }, false, 1},
      {"HWND_TOP", [&] { return SetWindowPos(pmp, HWND_TOP, 0, 0, 0, 0, kStackOnly); }, false, 0},
      {"after its other window", [&] { return SetWindowPos(pmp, second, 0, 0, 0, 0, kStackOnly); }, false, 1},
      {"BringWindowToTop", [&] { return BringWindowToTop(pmp); }, false, 0},
      {"BringWindowToTop on its other window", [&] { return BringWindowToTop(second); }, false, 1},
  };
  for (const Row& r : rows) {
    EXPECT_TRUE(r.call()) << r.what;
    EXPECT_EQ(Ask(pmp, kMainTopmost), r.topmost ? 1 : 0) << r.what;
    EXPECT_EQ((GetWindowLongA(pmp, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0, r.topmost) << r.what << ": as others see it";
    EXPECT_EQ(Ask(pmp, kMainPlace), r.place) << r.what;
  }
  // The rest of its flags as given: moved, its place kept.
  EXPECT_TRUE(SetWindowPos(pmp, nullptr, 30, 40, 0, 0, SWP_NOSIZE | SWP_NOZORDER));
  EXPECT_EQ(Ask(pmp, kMainLeft), 30);
  EXPECT_EQ(Ask(pmp, kMainTop), 40);
  EXPECT_EQ(Ask(pmp, kMainPlace), 1);

  EXPECT_TRUE(PostMessageA(pmp, WM_CLOSE, 0, 0));
  EXPECT_EQ(Finish(), 0);
}

TEST_F(StationTest, NoWindowAndValuesTheProgramWouldNotTakeFailCleanly) {
  Start("stack");
  HWND pmp = FindWindowA(nullptr, "PMP");
  ASSERT_NE(pmp, nullptr);
  HWND mine = MakeWindow("gone", WS_OVERLAPPED);
  HWND other = MakeWindow("beside", WS_OVERLAPPED);
  const uintptr_t slotOfPmp = reinterpret_cast<uintptr_t>(pmp) >> hostlink::station::kHandleSlotShift;
  uintptr_t nobodys = 0xFFF;
  while (nobodys == slotOfPmp || nobodys == reinterpret_cast<uintptr_t>(mine) >> hostlink::station::kHandleSlotShift) {
    --nobodys;
  }
  ASSERT_TRUE(DestroyWindow(mine));
  auto handle = [](uintptr_t value) { return reinterpret_cast<HWND>(value); };
  struct Target {
    const char* what;
    HWND window;
  } targets[] = {
      {"null", nullptr},
      {"a slot no program holds", handle((nobodys << hostlink::station::kHandleSlotShift) | 0x10020)},
      {"no window of the other program", handle(reinterpret_cast<uintptr_t>(pmp) + 0x40000)},
      {"a window of this program that is gone", mine},
  };
  struct Call {
    const char* name;
    std::function<BOOL(HWND)> call;
  } calls[] = {
      {"SetForegroundWindow", [](HWND w) { return SetForegroundWindow(w); }},
      {"BringWindowToTop", [](HWND w) { return BringWindowToTop(w); }},
      {"SetWindowPos", [](HWND w) { return SetWindowPos(w, HWND_TOPMOST, 0, 0, 0, 0, kStackOnly); }},
  };
  for (const Target& t : targets) {
    for (const Call& c : calls) {
      SetLastError(0);
      EXPECT_FALSE(c.call(t.window)) << c.name << " on " << t.what;
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE)) << c.name << " on " << t.what;
    }
  }
  // Values the window's program checks before it runs the call.
  struct Refused {
    const char* what;
    HWND insertAfter;
    int x;
    UINT flags;
    DWORD error;
  } refused[] = {
      {"a flag SetWindowPos has not", HWND_TOP, 0, kStackOnly | 0x8000, ERROR_INVALID_PARAMETER},
      {"a place far off any screen", HWND_TOP, 1 << 30, SWP_NOSIZE | SWP_NOZORDER, ERROR_INVALID_PARAMETER},
      {"after no window", handle(reinterpret_cast<uintptr_t>(pmp) + 0x40000), 0, kStackOnly,
       ERROR_INVALID_WINDOW_HANDLE},
      {"after a window of another program", other, 0, kStackOnly, ERROR_INVALID_WINDOW_HANDLE},
  };
  for (const Refused& r : refused) {
    SetLastError(0);
    EXPECT_FALSE(SetWindowPos(pmp, r.insertAfter, r.x, 0, 0, 0, r.flags)) << r.what;
    EXPECT_EQ(GetLastError(), r.error) << r.what;
  }
  EXPECT_EQ(Ask(pmp, kMainTopmost), 0) << "nothing refused was run";
  EXPECT_EQ(Ask(pmp, kMainLeft), 0);
  EXPECT_TRUE(DestroyWindow(other));

  EXPECT_TRUE(PostMessageA(pmp, WM_CLOSE, 0, 0));
  EXPECT_EQ(Finish(), 0);
}

TEST_F(StationTest, AProgramThatNeverAnswersHoldsTheCallerOnlyForTheCallLimit) {
  StalledProgram stalled;
  ASSERT_TRUE(stalled.Join(served_.Socket()));
  HWND window = FindWindowA(nullptr, "stalled");
  ASSERT_NE(window, nullptr);
  w32sim::SetWindowCallLimit(50);  // host time: it never answers, whatever the limit
  struct Call {
    const char* name;
    std::function<BOOL()> call;
  } calls[] = {
      {"SetForegroundWindow", [&] { return SetForegroundWindow(window); }},
      {"BringWindowToTop", [&] { return BringWindowToTop(window); }},
      {"SetWindowPos", [&] { return SetWindowPos(window, HWND_NOTOPMOST, 0, 0, 0, 0, kStackOnly); }},
  };
  for (const Call& c : calls) {
    SetLastError(0);
    EXPECT_FALSE(c.call()) << c.name;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TIMEOUT)) << c.name;
  }
  EXPECT_EQ(FindWindowA(nullptr, "stalled"), window) << "the station still serves this program";
}

}  // namespace
