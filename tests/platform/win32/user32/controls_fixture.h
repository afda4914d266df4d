// Fixture for tests of the standard controls: a visible parent window that
// keeps the WM_COMMAND notices its controls send, controls made in it, and
// a pump that reads the thread's queue dry as a message loop would.
#pragma once
#include <vector>

#include "tests/support/user_fixture.h"

namespace ktest {

struct Notice {
  int id;
  int code;
  bool operator==(const Notice&) const = default;
};

class ControlsTest : public UserTest {
 protected:
  void SetUp() override {
    UserTest::SetUp();
    parent_ = MakeWindow("parent", WS_OVERLAPPEDWINDOW | WS_VISIBLE, nullptr,
                         [this](HWND, UINT m, WPARAM w, LPARAM) -> std::optional<LRESULT> {
                           if (m == WM_COMMAND) notices_.push_back({LOWORD(w), HIWORD(w)});
                           return std::nullopt;
                         });
  }
  void TearDown() override {
    DestroyWindow(parent_);
    UserTest::TearDown();
  }
  HWND Control(const char* cls, const char* text, DWORD style, int id, int x = 10, int y = 10, int w = 80, int h = 20) {
    return CreateWindowExA(0, cls, text, WS_CHILD | WS_VISIBLE | style, x, y, w, h, parent_,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr, nullptr);
  }
  void Pump() {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
  }
  std::vector<Notice> Take() {
    std::vector<Notice> out;
    out.swap(notices_);
    return out;
  }
  HWND parent_ = nullptr;
  std::vector<Notice> notices_;
};

}  // namespace ktest
