// Messages within a thread and between threads: send against post order, the
// order a queue gives messages in, filters, quit, translation of keys,
// SendMessage to another thread (nested sends served while waiting, time-outs),
// broadcasts and registered messages, and waits that wake for messages.
#include <gtest/gtest.h>

#include <atomic>

#include "tests/support/user_fixture.h"

namespace {

using ktest::UserTest;

class MessagesTest : public UserTest {};

// A thread with a window and a message loop, until WM_QUIT.
class WindowThread {
 public:
  explicit WindowThread(UserTest::Handler handler = {}) : handler_(std::move(handler)) {
    ready_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    thread_ = CreateThread(nullptr, 0, Run, this, 0, &id_);
    WaitForSingleObject(ready_, INFINITE);
  }
  ~WindowThread() {
    PostThreadMessageA(id_, WM_QUIT, 0, 0);
    WaitForSingleObject(thread_, INFINITE);
    CloseHandle(thread_);
    CloseHandle(ready_);
  }
  HWND window() const { return window_; }
  DWORD id() const { return id_; }

 private:
  static DWORD WINAPI Run(LPVOID self) {
    auto* t = static_cast<WindowThread*>(self);
    t->window_ = UserTest::MakeWindow("worker", WS_OVERLAPPED, nullptr, t->handler_);
    SetEvent(t->ready_);
    MSG msg;
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) DispatchMessageA(&msg);
    DestroyWindow(t->window_);
    return 0;
  }
  UserTest::Handler handler_;
  HANDLE ready_ = nullptr;
  HANDLE thread_ = nullptr;
  DWORD id_ = 0;
  HWND window_ = nullptr;
};

std::vector<UINT> Drain() {
  std::vector<UINT> out;
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    out.push_back(msg.message);
    if (msg.message != WM_QUIT) DispatchMessageA(&msg);
  }
  return out;
}

TEST_F(MessagesTest, SentBeforePostedAndTheQueuesOwnOrder) {
  HWND window = MakeWindow("order", WS_OVERLAPPED | WS_VISIBLE);
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);  // its first paint
  w32sim::StartMessageTrace();
  PostMessageA(window, WM_USER + 1, 0, 0);
  SendMessageA(window, WM_USER + 2, 0, 0);  // handled at once, before the posted one
  EXPECT_EQ(MessagesOf(w32sim::StopMessageTrace(), window), (std::vector<UINT>{WM_USER + 2}));

  // A timer due, an invalid area, quit, input and a posted message together:
  // posted, input, quit, then paint, then timer.
  SetTimer(window, 5, 10, nullptr);
  Sleep(20);
  InvalidateRect(window, nullptr, TRUE);
  PostQuitMessage(3);
  w32sim::InjectKey(window, 'Q');
  EXPECT_EQ(Drain(), (std::vector<UINT>{WM_USER + 1, WM_KEYDOWN, WM_KEYUP, WM_QUIT, WM_PAINT, WM_TIMER}));
  KillTimer(window, 5);
  EXPECT_TRUE(DestroyWindow(window));
}

TEST_F(MessagesTest, FiltersAndRemoval) {
  HWND parent = MakeWindow("parent");
  HWND child = MakeWindow("child", WS_CHILD, parent);
  HWND other = MakeWindow("other");
  const HWND threadOnly = reinterpret_cast<HWND>(static_cast<LONG_PTR>(-1));
  struct Case {
    HWND filter;
    UINT min, max;
    std::vector<UINT> expected;  // what PM_REMOVE takes, in order
  };
  const Case cases[] = {
      {nullptr, 0, 0, {WM_USER + 1, WM_USER + 2, WM_USER + 3, WM_APP}},
      {parent, 0, 0, {WM_USER + 1, WM_USER + 2}},  // its child's messages too
      {child, 0, 0, {WM_USER + 2}},
      {threadOnly, 0, 0, {WM_APP}},
      {nullptr, WM_USER + 2, WM_USER + 3, {WM_USER + 2, WM_USER + 3}},
  };
  for (const Case& c : cases) {
    PostMessageA(parent, WM_USER + 1, 0, 0);
    PostMessageA(child, WM_USER + 2, 0, 0);
    PostMessageA(other, WM_USER + 3, 0, 0);
    PostThreadMessageA(GetCurrentThreadId(), WM_APP, 0, 0);
    MSG msg;
    ASSERT_TRUE(PeekMessageA(&msg, c.filter, c.min, c.max, PM_NOREMOVE));
    EXPECT_EQ(msg.message, c.expected.front());  // still there
    std::vector<UINT> taken;
    while (PeekMessageA(&msg, c.filter, c.min, c.max, PM_REMOVE)) taken.push_back(msg.message);
    EXPECT_EQ(taken, c.expected);
    Drain();
  }
  // WM_QUIT comes whatever the filter.
  PostQuitMessage(9);
  MSG msg;
  ASSERT_TRUE(PeekMessageA(&msg, nullptr, WM_MOUSEFIRST, WM_MOUSELAST, PM_REMOVE));
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_QUIT));
  EXPECT_EQ(msg.wParam, 9u);
  EXPECT_EQ(GetMessageA(&msg, reinterpret_cast<HWND>(0x7FFF0000), 0, 0), -1);
  EXPECT_TRUE(DestroyWindow(parent));
  EXPECT_TRUE(DestroyWindow(other));
}

TEST_F(MessagesTest, RefusedPostsAndSends) {
  HWND window = MakeWindow("refusals");
  const HWND gone = reinterpret_cast<HWND>(0x7FFF0000);
  struct Case {
    const char* name;
    std::function<BOOL()> call;
    DWORD error;
  };
  const Case cases[] = {
      {"pointer message posted", [&] { return PostMessageA(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>("x")); },
       ERROR_MESSAGE_SYNC_ONLY},
      {"arrival record posted", [&] { return PostMessageA(window, WM_DEVICECHANGE, 0x8000, 0); },
       ERROR_MESSAGE_SYNC_ONLY},
      {"post to no window", [&] { return PostMessageA(gone, WM_USER, 0, 0); }, ERROR_INVALID_WINDOW_HANDLE},
      {"thread without a queue", [] { return PostThreadMessageA(0x7FFFFFF0, WM_USER, 0, 0); },
       ERROR_INVALID_THREAD_ID},
      {"send to no window", [&] { return static_cast<BOOL>(SendMessageA(gone, WM_USER, 0, 0)); },
       ERROR_INVALID_WINDOW_HANDLE},
  };
  for (const Case& c : cases) {
    SetLastError(0);
    EXPECT_FALSE(c.call()) << c.name;
    EXPECT_EQ(GetLastError(), c.error) << c.name;
  }

  // A posted WM_TIMER cannot name a procedure for the thread to run.
  static std::atomic<int> forgedCalls{0};
  TIMERPROC forged = [](HWND, UINT, UINT_PTR, DWORD) { ++forgedCalls; };
  PostMessageA(window, WM_TIMER, 1, reinterpret_cast<LPARAM>(forged));
  Drain();
  EXPECT_EQ(forgedCalls.load(), 0);
  EXPECT_TRUE(DestroyWindow(window));
}

TEST_F(MessagesTest, KeysAreTranslatedAndClicksArriveInOrder) {
  HWND window = MakeWindow("input");
  w32sim::StartMessageTrace();
  w32sim::InjectKey(window, 'K');
  w32sim::InjectKey(window, VK_DELETE);  // no character
  w32sim::InjectClick(window, 30, 40);
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  auto trace = w32sim::StopMessageTrace();
  // Each mouse message is hit-tested as it is read, and the window under the
  // mouse asked for the cursor with the hit and the message.
  EXPECT_EQ(MessagesOf(trace, window),
            (std::vector<UINT>{WM_KEYDOWN, WM_CHAR, WM_KEYUP, WM_KEYDOWN, WM_KEYUP, WM_NCHITTEST, WM_SETCURSOR,
                               WM_LBUTTONDOWN, WM_NCHITTEST, WM_SETCURSOR, WM_LBUTTONUP}));
  EXPECT_EQ(trace[1].WParam, static_cast<WPARAM>('k'));
  EXPECT_EQ(trace[6].WParam, reinterpret_cast<WPARAM>(window));
  EXPECT_EQ(trace[6].LParam, MAKELPARAM(HTCLIENT, WM_LBUTTONDOWN));
  EXPECT_EQ(trace[7].LParam, MAKELPARAM(30, 40));
  EXPECT_EQ(trace[7].WParam, static_cast<WPARAM>(MK_LBUTTON));
  EXPECT_TRUE(DestroyWindow(window));
}

TEST_F(MessagesTest, SendToAnotherThreadRunsThereAndCopiesText) {
  WindowThread worker([](HWND, UINT m, WPARAM w, LPARAM) -> std::optional<LRESULT> {
    if (m == WM_USER) return static_cast<LRESULT>(GetCurrentThreadId() + w);
    return std::nullopt;
  });
  EXPECT_EQ(SendMessageA(worker.window(), WM_USER, 1, 0), static_cast<LRESULT>(worker.id() + 1));
  {
    std::string text = "set from afar";
    EXPECT_TRUE(SetWindowTextA(worker.window(), text.c_str()));
  }
  char back[32] = {};
  EXPECT_EQ(SendMessageA(worker.window(), WM_GETTEXT, sizeof back, reinterpret_cast<LPARAM>(back)), 13);
  EXPECT_STREQ(back, "set from afar");
  EXPECT_EQ(FindWindowA(nullptr, "set from afar"), worker.window());
  // What the system sends when this thread moves or hides that window runs there too.
  w32sim::StartMessageTrace();
  EXPECT_TRUE(MoveWindow(worker.window(), 5, 6, 70, 80, TRUE));
  ShowWindow(worker.window(), SW_SHOW);
  auto trace = w32sim::StopMessageTrace();
  std::vector<UINT> sent = MessagesOf(trace, worker.window());
  std::erase_if(sent, [](UINT m) { return m == WM_PAINT || m == WM_ERASEBKGND; });  // its loop may paint by now
  EXPECT_EQ(sent, (std::vector<UINT>{WM_WINDOWPOSCHANGING, WM_WINDOWPOSCHANGED, WM_MOVE, WM_SIZE, WM_SHOWWINDOW,
                                     WM_WINDOWPOSCHANGING, WM_WINDOWPOSCHANGED}));
  for (const auto& m : trace) EXPECT_EQ(m.ThreadId, worker.id()) << m.Message;
}

TEST_F(MessagesTest, NestedSendsAreServedWhileWaiting) {
  // The worker, asked by the test thread, asks the test thread's window back
  // before it answers: the test thread serves that while it waits.
  std::vector<std::string> steps;
  HWND mine = MakeWindow("mine", WS_OVERLAPPED, nullptr, [&](HWND, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
    if (m != WM_USER + 7) return std::nullopt;
    steps.push_back("test thread asked back");
    return 70;
  });
  WindowThread worker([&](HWND, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
    if (m != WM_USER) return std::nullopt;
    const LRESULT inner = SendMessageA(mine, WM_USER + 7, 0, 0);
    steps.push_back("worker answers");
    return inner + 1;
  });
  EXPECT_EQ(SendMessageA(worker.window(), WM_USER, 0, 0), 71);
  EXPECT_EQ(steps, (std::vector<std::string>{"test thread asked back", "worker answers"}));
  EXPECT_TRUE(DestroyWindow(mine));
}

DWORD WINAPI MakeWindowAndWait(LPVOID context) {
  auto* events = static_cast<HANDLE*>(context);
  HWND window = UserTest::MakeWindow("busy");
  *reinterpret_cast<HWND*>(events + 2) = window;
  SetEvent(events[0]);
  WaitForSingleObject(events[1], INFINITE);  // not pumping
  MSG msg;
  int seen = 0;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) ++seen;  // serves what is still queued
  DestroyWindow(window);
  return static_cast<DWORD>(seen);
}

TEST_F(MessagesTest, SendTimeoutGivesUpAndTheMessageNeverArrives) {
  HANDLE events[3] = {CreateEventA(nullptr, TRUE, FALSE, nullptr), CreateEventA(nullptr, TRUE, FALSE, nullptr), nullptr};
  HANDLE thread = CreateThread(nullptr, 0, MakeWindowAndWait, events, 0, nullptr);
  WaitForSingleObject(events[0], INFINITE);
  HWND busy = reinterpret_cast<HWND>(events[2]);
  w32sim::StartMessageTrace();
  DWORD_PTR result = 123;
  const auto before = ksim::Now();
  EXPECT_FALSE(SendMessageTimeoutA(busy, WM_USER, 0, 0, SMTO_NORMAL, 500, &result));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TIMEOUT));
  EXPECT_EQ(ksim::Now() - before, ksim::Interval(std::chrono::milliseconds(500)));
  SetEvent(events[1]);
  WaitForSingleObject(thread, INFINITE);
  EXPECT_EQ(MessagesOf(w32sim::StopMessageTrace(), busy), (std::vector<UINT>{WM_DESTROY, WM_NCDESTROY}));
  CloseHandle(thread);
  CloseHandle(events[0]);
  CloseHandle(events[1]);
}

TEST_F(MessagesTest, RegisteredMessagesAndBroadcasts) {
  const UINT id = RegisterWindowMessageA("Kelvra USB DH Message");
  EXPECT_GE(id, 0xC000u);
  EXPECT_EQ(RegisterWindowMessageA("KELVRA usb dh message"), id);
  EXPECT_NE(RegisterWindowMessageA("Kelvra HiFi Led Message"), id);
  EXPECT_EQ(RegisterWindowMessageA(""), 0u);

  std::atomic<int> workerGot{0};
  WindowThread worker([&](HWND, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
    if (m == id) ++workerGot;
    return std::nullopt;
  });
  int got = 0;
  Handler count = [&](HWND, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
    if (m == id) ++got;
    return std::nullopt;
  };
  HWND top = MakeWindow("top", WS_OVERLAPPED, nullptr, count);
  HWND child = MakeWindow("child", WS_CHILD, top, count);
  HWND hidden = CreateWindowExA(0, kClass, "message-only", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  EXPECT_TRUE(PostMessageA(HWND_BROADCAST, id, 1, 2));
  Drain();
  EXPECT_EQ(got, 1);  // the top-level window only: not its child, not a message-only window
  // The worker got its copy through its own queue; a send after it returns once it was read.
  SendMessageA(worker.window(), WM_NULL, 0, 0);
  EXPECT_EQ(workerGot.load(), 1);
  EXPECT_TRUE(DestroyWindow(top));
  EXPECT_TRUE(DestroyWindow(hidden));
  EXPECT_FALSE(IsWindow(child));
}

TEST_F(MessagesTest, MsgWaitWakesForObjectsMessagesAndTime) {
  HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, FALSE, 100, QS_ALLINPUT), static_cast<DWORD>(WAIT_TIMEOUT));
  SetEvent(event);
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, FALSE, 100, QS_ALLINPUT), WAIT_OBJECT_0);
  // A message posted by another thread while this one waits.
  struct Poster {
    static DWORD WINAPI Run(LPVOID id) {
      Sleep(30);
      PostThreadMessageA(static_cast<DWORD>(reinterpret_cast<uintptr_t>(id)), WM_APP, 0, 0);
      return 0;
    }
  };
  HANDLE poster = CreateThread(nullptr, 0, Poster::Run, reinterpret_cast<LPVOID>(uintptr_t{GetCurrentThreadId()}), 0,
                               nullptr);
  const auto before = ksim::Now();
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, FALSE, INFINITE, QS_POSTMESSAGE), WAIT_OBJECT_0 + 1);
  EXPECT_EQ(ksim::Now() - before, ksim::Interval(std::chrono::milliseconds(30)));
  EXPECT_EQ(Drain(), (std::vector<UINT>{WM_APP}));
  WaitForSingleObject(poster, INFINITE);
  CloseHandle(poster);
  CloseHandle(event);
}

}  // namespace
