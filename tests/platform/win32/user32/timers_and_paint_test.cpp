// Timers on the virtual clock (window and thread timers, timer procedures on
// the window's own thread, no bursts for a thread that did not pump, the same
// sequence on every run) and painting (WM_PAINT until validated, erasing,
// UpdateWindow at once, nothing for hidden windows).
#include <gtest/gtest.h>

#include <atomic>

#include "tests/support/user_fixture.h"

namespace {

using ktest::UserTest;

class TimersTest : public UserTest {};

struct Fired {
  DWORD tick;
  UINT_PTR id;
  bool operator==(const Fired&) const = default;
};
std::vector<Fired>* g_fired = nullptr;

void CALLBACK RecordTimer(HWND, UINT, UINT_PTR id, DWORD tick) { g_fired->push_back({tick, id}); }
void CALLBACK StopTimer(HWND, UINT, UINT_PTR, DWORD) { PostQuitMessage(0); }

// Ten virtual minutes of the hidden window's 700 ms timers (one with a
// procedure, one as WM_TIMER) and a 100 ms thread timer.
std::vector<Fired> RunTenMinutes() {
  std::vector<Fired> fired;
  g_fired = &fired;
  HWND hidden = UserTest::MakeWindow("hidden", WS_OVERLAPPED, nullptr,
                                     [&](HWND, UINT m, WPARAM w, LPARAM) -> std::optional<LRESULT> {
                                       if (m == WM_TIMER) fired.push_back({GetTickCount(), w});
                                       return std::nullopt;
                                     });
  const DWORD start = GetTickCount();
  SetTimer(hidden, 272, 700, RecordTimer);
  SetTimer(hidden, 273, 700, nullptr);
  const UINT_PTR focus = SetTimer(nullptr, 0, 100, RecordTimer);
  const UINT_PTR stop = SetTimer(nullptr, 0, 600000, StopTimer);
  MSG msg;
  while (GetMessageA(&msg, nullptr, 0, 0) > 0) DispatchMessageA(&msg);
  KillTimer(hidden, 272);
  KillTimer(hidden, 273);
  KillTimer(nullptr, focus);
  KillTimer(nullptr, stop);
  DestroyWindow(hidden);
  for (Fired& f : fired) f.tick -= start;
  return fired;
}

TEST_F(TimersTest, TenVirtualMinutesRunTheSameEveryTime) {
  const std::vector<Fired> first = RunTenMinutes();
  std::map<UINT_PTR, std::vector<DWORD>> byId;
  for (const Fired& f : first) byId[f.id].push_back(f.tick);
  ASSERT_EQ(byId.size(), 3u);
  EXPECT_EQ(byId[272].size(), 857u);  // 600 s / 0.7 s
  EXPECT_EQ(byId[273].size(), 857u);
  for (auto& [id, ticks] : byId) {
    const DWORD period = id == 272 || id == 273 ? 700 : 100;
    for (size_t i = 0; i < ticks.size(); ++i) ASSERT_EQ(ticks[i], (i + 1) * period) << id << " #" << i;
  }
  EXPECT_GE(byId.begin()->second.size(), 5999u);  // the thread timer, its last one racing the stop
  EXPECT_EQ(RunTenMinutes(), first);
}

TEST_F(TimersTest, OneTimerMessageForAThreadThatDidNotPump) {
  HWND window = MakeWindow("lazy");
  SetTimer(window, 1, 100, nullptr);
  Sleep(1000);  // ten periods without reading the queue
  MSG msg;
  ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_TIMER));
  EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
  Sleep(100);
  EXPECT_TRUE(PeekMessageA(&msg, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE));
  // Setting it again restarts its period; killing it twice fails the second time.
  Sleep(50);
  SetTimer(window, 1, 100, nullptr);
  Sleep(60);
  EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_TRUE(KillTimer(window, 1));
  EXPECT_FALSE(KillTimer(window, 1));
  EXPECT_TRUE(DestroyWindow(window));
}

std::atomic<DWORD> g_procThread{0};
void CALLBACK NoteThread(HWND, UINT, UINT_PTR, DWORD) { g_procThread = GetCurrentThreadId(); }

DWORD WINAPI HiddenWindowLoop(LPVOID context) {
  auto* shared = static_cast<std::pair<HWND, HANDLE>*>(context);
  shared->first = UserTest::MakeWindow("hidden window thread");
  SetEvent(shared->second);
  MSG msg;
  while (GetMessageA(&msg, nullptr, 0, 0) > 0) DispatchMessageA(&msg);
  DestroyWindow(shared->first);
  return 0;
}

TEST_F(TimersTest, ATimerOnAnotherThreadsWindowRunsOnThatThread) {
  std::pair<HWND, HANDLE> shared{nullptr, CreateEventA(nullptr, TRUE, FALSE, nullptr)};
  DWORD loopThread = 0;
  HANDLE thread = CreateThread(nullptr, 0, HiddenWindowLoop, &shared, 0, &loopThread);
  WaitForSingleObject(shared.second, INFINITE);
  ASSERT_NE(SetTimer(shared.first, 272, 700, NoteThread), 0u);
  Sleep(700);
  EXPECT_EQ(g_procThread.load(), loopThread);
  EXPECT_TRUE(KillTimer(shared.first, 272));
  PostThreadMessageA(loopThread, WM_QUIT, 0, 0);
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  CloseHandle(shared.second);
}

class PaintTest : public UserTest {};

TEST_F(PaintTest, PaintComesUntilValidatedAndErasesWhenAsked) {
  int paints = 0;
  HWND window = MakeWindow("paint", WS_OVERLAPPED | WS_VISIBLE, nullptr,
                           [&](HWND, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
                             if (m == WM_PAINT) ++paints;
                             return std::nullopt;
                           });
  MSG msg;
  ASSERT_TRUE(PeekMessageA(&msg, nullptr, WM_PAINT, WM_PAINT, PM_REMOVE));  // shown: the whole window
  ASSERT_TRUE(PeekMessageA(&msg, nullptr, WM_PAINT, WM_PAINT, PM_REMOVE));  // still: nothing validated it
  w32sim::StartMessageTrace();
  DispatchMessageA(&msg);  // the default handling paints
  EXPECT_EQ(MessagesOf(w32sim::StopMessageTrace(), window), (std::vector<UINT>{WM_PAINT, WM_ERASEBKGND}));
  EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));

  RECT a{10, 10, 20, 20}, b{50, 5, 60, 15}, update;
  InvalidateRect(window, &a, FALSE);
  InvalidateRect(window, &b, FALSE);
  ASSERT_TRUE(GetUpdateRect(window, &update, FALSE));
  EXPECT_EQ(update.left, 10);
  EXPECT_EQ(update.top, 5);
  EXPECT_EQ(update.right, 60);
  EXPECT_EQ(update.bottom, 20);
  ValidateRect(window, &a);  // part of it: still to paint
  EXPECT_TRUE(GetUpdateRect(window, nullptr, FALSE));
  w32sim::StartMessageTrace();
  UpdateWindow(window);  // at once, not through the queue; no erase was asked
  EXPECT_EQ(MessagesOf(w32sim::StopMessageTrace(), window), (std::vector<UINT>{WM_PAINT}));
  EXPECT_FALSE(GetUpdateRect(window, nullptr, FALSE));

  ShowWindow(window, SW_HIDE);
  InvalidateRect(window, nullptr, TRUE);
  EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));  // hidden windows are not painted
  ValidateRect(window, nullptr);
  EXPECT_EQ(paints, 2);
  EXPECT_TRUE(DestroyWindow(window));
}

}  // namespace
