// Creating and destroying windows: the messages in Windows' documented
// order, refusals with the errors callers check, handles that fit 32 bits,
// and windows that go with the thread that made them.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "tests/support/user_fixture.h"

namespace {

using ktest::UserTest;

class WindowLifetimeTest : public UserTest {};

TEST_F(WindowLifetimeTest, CreateSendsTheDocumentedSequence) {
  w32sim::StartMessageTrace();
  HWND top = MakeWindow("top", WS_OVERLAPPEDWINDOW | WS_VISIBLE);
  HWND child = MakeWindow("child", WS_CHILD | WS_VISIBLE, top, {}, 7);
  auto trace = w32sim::StopMessageTrace();
  ASSERT_NE(child, nullptr);
  // Shown, the top-level window is activated and takes the keyboard.
  EXPECT_EQ(MessagesOf(trace, top),
            (std::vector<UINT>{WM_GETMINMAXINFO, WM_NCCREATE, WM_NCCALCSIZE, WM_CREATE, WM_SIZE, WM_MOVE,
                               WM_SHOWWINDOW, WM_WINDOWPOSCHANGING, WM_WINDOWPOSCHANGED, WM_NCACTIVATE, WM_ACTIVATE,
                               WM_SETFOCUS, WM_PARENTNOTIFY}));
  // A child gets no WM_GETMINMAXINFO; its parent hears of it after its WM_MOVE.
  EXPECT_EQ(MessagesOf(trace, child),
            (std::vector<UINT>{WM_NCCREATE, WM_NCCALCSIZE, WM_CREATE, WM_SIZE, WM_MOVE, WM_SHOWWINDOW,
                               WM_WINDOWPOSCHANGING, WM_WINDOWPOSCHANGED}));
  const auto& notify = trace[trace.size() - 4];
  EXPECT_EQ(notify.Message, static_cast<UINT>(WM_PARENTNOTIFY));
  EXPECT_EQ(notify.WParam, MAKEWPARAM(WM_CREATE, 7));
  EXPECT_EQ(notify.LParam, reinterpret_cast<LPARAM>(child));
  for (const auto& m : trace) {
    if (m.Window == top && m.Message == WM_SIZE) {
      EXPECT_EQ(m.LParam, MAKELPARAM(300, 200));
    }
    if (m.Window == top && m.Message == WM_MOVE) {
      EXPECT_EQ(m.LParam, MAKELPARAM(10, 20));
    }
  }
  char text[16];
  EXPECT_EQ(GetWindowTextA(top, text, sizeof text), 3);
  EXPECT_STREQ(text, "top");
  EXPECT_TRUE(IsWindowVisible(child));
  EXPECT_TRUE(DestroyWindow(top));
}

TEST_F(WindowLifetimeTest, DestroyGoesOwnedFirstThenParentToChildrenAndBack) {
  HWND owner = MakeWindow("owner", WS_OVERLAPPEDWINDOW);
  HWND child = MakeWindow("child", WS_CHILD, owner);
  HWND grandchild = MakeWindow("grandchild", WS_CHILD, child);
  HWND popup = MakeWindow("popup", WS_POPUP, owner);
  EXPECT_EQ(GetParent(popup), owner);  // a popup's "parent" is its owner
  EXPECT_EQ(GetWindow(popup, GW_OWNER), owner);
  EXPECT_EQ(GetParent(grandchild), child);

  w32sim::StartMessageTrace();
  ASSERT_TRUE(DestroyWindow(owner));
  auto trace = w32sim::StopMessageTrace();
  std::vector<std::pair<HWND, UINT>> order;
  for (const auto& m : trace) {
    if (m.Message == WM_DESTROY || m.Message == WM_NCDESTROY) order.emplace_back(m.Window, m.Message);
  }
  EXPECT_EQ(order, (std::vector<std::pair<HWND, UINT>>{{popup, WM_DESTROY},
                                                       {popup, WM_NCDESTROY},
                                                       {owner, WM_DESTROY},
                                                       {child, WM_DESTROY},
                                                       {grandchild, WM_DESTROY},
                                                       {grandchild, WM_NCDESTROY},
                                                       {child, WM_NCDESTROY},
                                                       {owner, WM_NCDESTROY}}));
  for (HWND gone : {owner, child, grandchild, popup}) EXPECT_FALSE(IsWindow(gone));
  EXPECT_FALSE(DestroyWindow(owner));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
}

TEST_F(WindowLifetimeTest, RefusedCreations) {
  struct Case {
    const char* name;
    std::optional<LRESULT> ncCreate, create;
    std::vector<UINT> expected;
  };
  const Case cases[] = {
      {"NCCREATE refused", 0, std::nullopt, {WM_GETMINMAXINFO, WM_NCCREATE, WM_NCDESTROY}},
      {"CREATE refused", std::nullopt, -1,
       {WM_GETMINMAXINFO, WM_NCCREATE, WM_NCCALCSIZE, WM_CREATE, WM_DESTROY, WM_NCDESTROY}},
  };
  for (const Case& c : cases) {
    HWND seen = nullptr;
    Handler refuse = [&](HWND w, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
      seen = w;
      if (m == WM_NCCREATE) return c.ncCreate;
      if (m == WM_CREATE) return c.create;
      return std::nullopt;
    };
    w32sim::StartMessageTrace();
    EXPECT_EQ(MakeWindow("refused", WS_OVERLAPPEDWINDOW, nullptr, refuse), nullptr) << c.name;
    auto trace = w32sim::StopMessageTrace();
    EXPECT_EQ(MessagesOf(trace, seen), c.expected) << c.name;
    EXPECT_FALSE(IsWindow(seen)) << c.name;
  }

  struct Bad {
    const char* className;
    DWORD style;
    HWND parent;
    DWORD error;
  };
  const Bad bad[] = {
      {"NoSuchClass", WS_OVERLAPPED, nullptr, ERROR_CANNOT_FIND_WND_CLASS},
      {kClass, WS_CHILD, nullptr, ERROR_TLW_WITH_WSCHILD},
      {kClass, WS_CHILD, reinterpret_cast<HWND>(0x7FFF0000), ERROR_INVALID_WINDOW_HANDLE},
  };
  for (const Bad& b : bad) {
    SetLastError(0);
    EXPECT_EQ(CreateWindowExA(0, b.className, "x", b.style, 0, 0, 1, 1, b.parent, nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), b.error) << b.className;
  }
}

TEST_F(WindowLifetimeTest, HandlesFitThirtyTwoBitsAndTravelInMessageFields) {
  HWND window = MakeWindow("thirty-two");
  const uintptr_t value = reinterpret_cast<uintptr_t>(window);
  EXPECT_LT(value, uintptr_t{1} << 32);
  const DWORD stored = static_cast<DWORD>(value);  // as kept in a registry value
  EXPECT_EQ(reinterpret_cast<HWND>(static_cast<uintptr_t>(stored)), window);
  // The upper half of a sign-extended value does not matter.
  EXPECT_TRUE(IsWindow(reinterpret_cast<HWND>(value | 0xFFFFFFFF00000000ull)));
  EXPECT_TRUE(DestroyWindow(window));
  HWND next = MakeWindow("next");
  EXPECT_NE(next, window);  // a destroyed handle is not handed out again
  EXPECT_FALSE(IsWindow(window));
  EXPECT_TRUE(DestroyWindow(next));
}

TEST_F(WindowLifetimeTest, HandlesStayInTheProgramsRangeHoweverManyWindowsItMakes) {
  // The upper bits name the program on the window station; a program makes
  // more windows in its life than its range holds handles.
  HWND kept = MakeWindow("kept");
  const uintptr_t range = reinterpret_cast<uintptr_t>(kept) >> 20;
  int outside = 0, again = 0;
  for (int i = 0; i < 263000; ++i) {
    HWND window = MakeWindow("passing");
    ASSERT_NE(window, nullptr) << i;
    outside += (reinterpret_cast<uintptr_t>(window) >> 20) != range;
    again += window == kept;
    DestroyWindow(window);
  }
  EXPECT_EQ(outside, 0);
  EXPECT_EQ(again, 0) << "a live window's handle is not handed out again";
  EXPECT_TRUE(IsWindow(kept));
  EXPECT_TRUE(DestroyWindow(kept));
}

DWORD WINAPI MakeWindowAndLeave(LPVOID out) {
  *static_cast<HWND*>(out) = UserTest::MakeWindow("left by its thread");
  return 0;
}

DWORD WINAPI DestroyForeignWindow(LPVOID window) {
  const BOOL done = DestroyWindow(static_cast<HWND>(window));
  return done ? 0 : GetLastError();
}

TEST_F(WindowLifetimeTest, OnlyTheOwningThreadDestroysAndAnEndingThreadTakesItsWindows) {
  HWND mine = MakeWindow("mine");
  HANDLE thread = CreateThread(nullptr, 0, DestroyForeignWindow, mine, 0, nullptr);
  ASSERT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
  DWORD code = 0;
  GetExitCodeThread(thread, &code);
  EXPECT_EQ(code, static_cast<DWORD>(ERROR_ACCESS_DENIED));
  CloseHandle(thread);
  EXPECT_TRUE(IsWindow(mine));
  EXPECT_TRUE(DestroyWindow(mine));

  HWND left = nullptr;
  thread = CreateThread(nullptr, 0, MakeWindowAndLeave, &left, 0, nullptr);
  ASSERT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
  CloseHandle(thread);
  ASSERT_NE(left, nullptr);
  EXPECT_FALSE(IsWindow(left));
  EXPECT_FALSE(PostMessageA(left, WM_USER, 0, 0));
}

// Owned windows stay above their owner as it comes to the top (a tip owned
// by a main window shows over it), but one its program put behind the
// owner stays right behind it; SWP_NOOWNERZORDER moves the owner alone.
TEST_F(WindowLifetimeTest, AnOwnerComingToTheTopTakesItsOwnedWindowsAboveIt) {
  HWND owner = MakeWindow("owner", WS_POPUP);
  HWND tip = MakeWindow("tip", WS_POPUP, owner);
  HWND panel = MakeWindow("panel", WS_POPUP, owner);
  HWND other = MakeWindow("other", WS_POPUP);
  ASSERT_TRUE(SetWindowPos(panel, owner, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE));  // behind its owner
  auto order = [] {
    std::vector<HWND> tops;
    for (HWND w = GetTopWindow(nullptr); w != nullptr; w = GetWindow(w, GW_HWNDNEXT)) tops.push_back(w);
    return tops;
  };
  auto above = [&](HWND a, HWND b) {
    const std::vector<HWND> tops = order();
    return std::find(tops.begin(), tops.end(), a) < std::find(tops.begin(), tops.end(), b);
  };
  BringWindowToTop(other);
  ASSERT_TRUE(SetWindowPos(owner, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOOWNERZORDER));
  EXPECT_TRUE(above(owner, tip)) << "SWP_NOOWNERZORDER moved the owned window too";
  BringWindowToTop(owner);
  const std::vector<HWND> tops = order();
  ASSERT_GE(tops.size(), 4u);
  EXPECT_EQ(tops[0], tip);
  EXPECT_EQ(tops[1], owner);
  EXPECT_EQ(tops[2], panel) << "the window put behind its owner did not stay right behind it";
  EXPECT_EQ(tops[3], other);
  // Brought to the top itself, the panel is above its owner again, and stays so.
  BringWindowToTop(panel);
  BringWindowToTop(owner);
  EXPECT_TRUE(above(panel, owner));
  EXPECT_TRUE(above(tip, owner));
  DestroyWindow(other);
  DestroyWindow(owner);  // its owned windows go first
}

}  // namespace
