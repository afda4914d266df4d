// Fixture for tests of windows and messages: the user-mode world's fixture,
// a window class whose procedure hands each message to the test (then to
// DefWindowProc unless the test answered), and a check that the test left no
// window, timer or device registration behind and nothing in its queue.
#pragma once
#include <w32sim/user.h>

#include <functional>
#include <map>
#include <optional>

#include "tests/support/win32_fixture.h"

namespace ktest {

class UserTest : public Win32Test {
 public:
  // What a test window does with a message: an answer, or nullopt for the default.
  using Handler = std::function<std::optional<LRESULT>(HWND, UINT, WPARAM, LPARAM)>;
  static constexpr const char* kClass = "KestrelTestWindow";

  static LRESULT CALLBACK TestProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    Handler handler;
    {
      std::lock_guard<std::mutex> guard(HandlerLock());
      auto it = Handlers().find(window);
      if (it != Handlers().end()) handler = it->second;
      if (!handler) handler = PendingHandler();
    }
    if (handler) {
      if (std::optional<LRESULT> answer = handler(window, message, wParam, lParam)) return *answer;
    }
    return DefWindowProcA(window, message, wParam, lParam);
  }

  // A window of the test class (handler may be empty), made on the calling thread.
  static HWND MakeWindow(const char* title, DWORD style = WS_OVERLAPPEDWINDOW, HWND parent = nullptr,
                         Handler handler = {}, int id = 0) {
    {
      std::lock_guard<std::mutex> guard(HandlerLock());
      PendingHandler() = handler;  // for the messages of CreateWindowEx itself
    }
    HWND window = CreateWindowExA(0, kClass, title, style, 10, 20, 300, 200, parent,
                                  reinterpret_cast<HMENU>(static_cast<intptr_t>(id)), nullptr, nullptr);
    std::lock_guard<std::mutex> guard(HandlerLock());
    PendingHandler() = nullptr;
    if (window != nullptr && handler) Handlers()[window] = handler;
    return window;
  }

  // The messages of one window in a trace.
  static std::vector<UINT> MessagesOf(const std::vector<w32sim::TracedMessage>& trace, HWND window) {
    std::vector<UINT> out;
    for (const auto& m : trace) {
      if (m.Window == window) out.push_back(m.Message);
    }
    return out;
  }

 protected:
  void SetUp() override {
    Win32Test::SetUp();
    WNDCLASSA wc{};
    wc.lpfnWndProc = TestProc;
    wc.lpszClassName = kClass;
    wc.cbWndExtra = 16;
    ASSERT_NE(RegisterClassA(&wc), 0);
    windows_ = w32sim::LiveWindowCount();
    timers_ = w32sim::LiveTimerCount();
    registrations_ = w32sim::DeviceNotificationCount();
  }
  void TearDown() override {
    EXPECT_EQ(w32sim::LiveWindowCount(), windows_) << "a window was left";
    EXPECT_EQ(w32sim::LiveTimerCount(), timers_) << "a timer was left";
    EXPECT_EQ(w32sim::DeviceNotificationCount(), registrations_) << "a device notification was left";
    MSG left;
    int leftCount = 0;
    while (PeekMessageA(&left, nullptr, 0, 0, PM_REMOVE)) ++leftCount;
    EXPECT_EQ(leftCount, 0) << "messages were left in the test thread's queue";
    EXPECT_TRUE(UnregisterClassA(kClass, nullptr));
    {
      std::lock_guard<std::mutex> guard(HandlerLock());
      Handlers().clear();
    }
    Win32Test::TearDown();
  }

 private:
  static std::mutex& HandlerLock() {
    static std::mutex lock;
    return lock;
  }
  static std::map<HWND, Handler>& Handlers() {
    static std::map<HWND, Handler> handlers;
    return handlers;
  }
  static Handler& PendingHandler() {
    static Handler pending;
    return pending;
  }
  size_t windows_ = 0, timers_ = 0, registrations_ = 0;
};

}  // namespace ktest
