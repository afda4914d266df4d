// CWnd::CenterWindow: a window centred on its owner, on the work area when
// the owner is hidden or minimised, and kept wholly inside the work area
// (a child inside its parent) where the centring would put part of it out.
#include <afxwin.h>
#include <gtest/gtest.h>
#include <w32sim/screen.h>

#include "tests/support/user_fixture.h"

namespace {

class CenterWindowTest : public ktest::UserTest {
 protected:
  void SetUp() override {
    ktest::UserTest::SetUp();
    w32sim::SetScreenSize(1024, 768);
    const RECT area{0, 0, 1024, 740};  // a task bar at the foot
    w32sim::SetWorkArea(&area);
  }
  void TearDown() override {
    w32sim::SetWorkArea(nullptr);
    w32sim::SetScreenSize(0, 0);
    CWnd::DeleteTempMap();
    ktest::UserTest::TearDown();
  }
  // Where CenterWindow puts a 400 x 300 window of `owner`.
  RECT Centred(HWND owner, DWORD style = WS_POPUP) {
    HWND window = CreateWindowExA(0, kClass, "box", style, 0, 0, 400, 300, owner, nullptr, nullptr, nullptr);
    CWnd::FromHandle(window)->CenterWindow();
    RECT r{};
    GetWindowRect(window, &r);
    DestroyWindow(window);
    return r;
  }
};

TEST_F(CenterWindowTest, ADialogIsCentredOnItsOwnerAndKeptInsideTheWorkArea) {
  struct Case {
    const char* owner;
    RECT ownerAt;
    int show;
    POINT wanted;  // the box's top-left corner
  } cases[] = {
      {"in the middle", {212, 134, 812, 634}, SW_SHOWNOACTIVATE, {312, 234}},
      {"in the bottom-right corner", {724, 540, 1124, 840}, SW_SHOWNOACTIVATE, {624, 440}},
      {"in the top-left corner", {-300, -200, 100, 100}, SW_SHOWNOACTIVATE, {0, 0}},
      {"hidden in the corner", {724, 540, 1124, 840}, SW_HIDE, {312, 220}},
      {"minimised", {212, 134, 812, 634}, SW_SHOWMINNOACTIVE, {312, 220}},
  };
  for (const Case& c : cases) {
    HWND owner = CreateWindowExA(0, kClass, "owner", WS_POPUP, c.ownerAt.left, c.ownerAt.top,
                                 c.ownerAt.right - c.ownerAt.left, c.ownerAt.bottom - c.ownerAt.top, nullptr, nullptr,
                                 nullptr, nullptr);
    ShowWindow(owner, c.show);
    const RECT r = Centred(owner);
    EXPECT_EQ(r.left, c.wanted.x) << c.owner;
    EXPECT_EQ(r.top, c.wanted.y) << c.owner;
    EXPECT_EQ(r.right - r.left, 400) << c.owner;
    DestroyWindow(owner);
  }
}

TEST_F(CenterWindowTest, AChildIsKeptInsideItsParentsClientArea) {
  HWND parent = CreateWindowExA(0, kClass, "parent", WS_POPUP, 100, 100, 300, 200, nullptr, nullptr, nullptr, nullptr);
  HWND child = CreateWindowExA(0, kClass, "child", WS_CHILD, 0, 0, 500, 100, parent, nullptr, nullptr, nullptr);
  CWnd::FromHandle(child)->CenterWindow();
  RECT r{};
  GetWindowRect(child, &r);
  EXPECT_EQ(r.left, 100) << "wider than its parent: its left edge at the parent's";
  EXPECT_EQ(r.top, 150);
  DestroyWindow(parent);
}

}  // namespace
