// What user32 tells the desktop's presenter and takes from it: which of the
// program's windows the desktop lists, and the desktop's focus given to a
// disabled owner, which goes to its enabled pop-up as on Windows.
#include <algorithm>

#include "platform/win32/display/display.h"
#include "tests/support/user_fixture.h"

namespace {

using ktest::UserTest;

class DesktopSideTest : public UserTest {
 protected:
  static void Pump() {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
  }
  static w32::display::ShownWindow Shown(HWND window) {
    for (const w32::display::ShownWindow& s : w32::display::ShownTopLevelWindows()) {
      if (s.handle == window) return s;
    }
    ADD_FAILURE() << "the window is not shown";
    return {};
  }
};

// Windows lists a window with no owner on the screen: an owned window is its
// owner's entry only while the owner shows.
TEST_F(DesktopSideTest, AnOwnedWindowIsListedWhileItsOwnerIsNotOnTheScreen) {
  HWND owner = MakeWindow("owner", WS_POPUP);
  HWND box = MakeWindow("box", WS_POPUP | WS_VISIBLE, owner);
  EXPECT_TRUE(Shown(box).listed) << "the owner is hidden";
  EXPECT_EQ(Shown(box).owner, nullptr);
  ShowWindow(owner, SW_SHOWNOACTIVATE);
  EXPECT_FALSE(Shown(box).listed) << "the owner shows";
  EXPECT_EQ(Shown(box).owner, owner);
  EXPECT_TRUE(Shown(owner).listed);
  SetWindowLongA(box, GWL_EXSTYLE, WS_EX_APPWINDOW);
  EXPECT_TRUE(Shown(box).listed) << "WS_EX_APPWINDOW";
  DestroyWindow(owner);
}

// The desktop's focus on an owner a modal dialog keeps disabled (a click on
// it, the manager's Alt+Tab) activates the dialog, and the desktop is asked
// for the dialog again though it was the foreground window already.
TEST_F(DesktopSideTest, TheDesktopsFocusOnADisabledOwnerGoesToItsEnabledPopup) {
  HWND owner = MakeWindow("owner", WS_POPUP | WS_VISIBLE);
  HWND dialog = MakeWindow("dialog", WS_POPUP | WS_VISIBLE, owner);
  EnableWindow(owner, FALSE);
  SetActiveWindow(dialog);  // as its modal loop's showing leaves it
  // A panel the owner keeps beside it, enabled, shown above the dialog since.
  HWND panel = MakeWindow("panel", WS_POPUP, owner);
  SetWindowPos(panel, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_SHOWWINDOW);
  const uint64_t asks = Shown(dialog).foregroundAsks;
  struct Case {
    const char* what;
    bool deactivatedFirst;  // the focus went to another program meanwhile
  } cases[] = {{"the dialog active", false}, {"the focus at another program", true}};
  for (const Case& c : cases) {
    if (c.deactivatedFirst) w32::display::DeliverManagerChange(dialog, w32::display::ManagerChange::Deactivated);
    Pump();
    w32::display::DeliverManagerChange(owner, w32::display::ManagerChange::Activated);
    Pump();
    EXPECT_EQ(GetActiveWindow(), dialog) << c.what << (GetActiveWindow() == panel ? ": the panel took it" : "");
    EXPECT_EQ(GetFocus(), dialog) << c.what;
    EXPECT_TRUE(Shown(dialog).foreground) << c.what;
    EXPECT_GT(Shown(dialog).foregroundAsks, asks) << c.what << ": the desktop is not asked for the dialog";
  }
  // A disabled window with no pop-up takes nothing.
  EnableWindow(owner, TRUE);
  DestroyWindow(dialog);
  DestroyWindow(panel);
  EnableWindow(owner, FALSE);
  w32::display::DeliverManagerChange(owner, w32::display::ManagerChange::Deactivated);
  Pump();
  w32::display::DeliverManagerChange(owner, w32::display::ManagerChange::Activated);
  Pump();
  EXPECT_EQ(GetActiveWindow(), nullptr);
  DestroyWindow(owner);
}

// A manager that minimises the active main window focuses the panel it
// owns on the way, before the minimise reaches the program, and may focus
// the panel again as it restores the pair, before the restore does: the
// panel hidden with its owner is not the active window, and the restore
// leaves the main window the program's foreground, its panel beside it.
TEST_F(DesktopSideTest, TheDesktopsFocusOnAPanelAsItsOwnerIsMinimisedLeavesTheOwnerTheForeground) {
  using w32::display::DeliverManagerChange;
  using w32::display::ManagerChange;
  HWND main = MakeWindow("main", WS_POPUP | WS_VISIBLE);
  HWND panel = MakeWindow("panel", WS_POPUP | WS_VISIBLE, main);
  SetForegroundWindow(main);
  DeliverManagerChange(panel, ManagerChange::Activated);
  DeliverManagerChange(main, ManagerChange::Minimized);
  Pump();
  ASSERT_TRUE(IsIconic(main));
  EXPECT_FALSE(IsWindowVisible(panel)) << "the panel is not hidden with its owner";
  EXPECT_NE(GetActiveWindow(), panel) << "the hidden panel stays active";
  DeliverManagerChange(panel, ManagerChange::Activated);
  Pump();
  EXPECT_NE(GetActiveWindow(), panel) << "the desktop's focus on the hidden panel activated it";
  DeliverManagerChange(main, ManagerChange::Restored);
  Pump();
  EXPECT_FALSE(IsIconic(main));
  EXPECT_TRUE(IsWindowVisible(panel)) << "the panel did not come back with its owner";
  EXPECT_TRUE(Shown(main).foreground) << "restored, the main window is not the program's foreground";
  EXPECT_FALSE(Shown(panel).foreground);
  DestroyWindow(main);
}

// A button's tip is a tool window nothing activates. The desktop's focus
// on a disabled window (a manager late for the click on a panel that the
// program disabled as the click opened its dialog) never lands on the tip
// the window owns: the window with the activation keeps it, or the dialog
// the window owns takes it, and the desktop is asked for that window again.
TEST_F(DesktopSideTest, TheDesktopsFocusOnADisabledWindowNeverActivatesItsTip) {
  struct Case {
    const char* what;
    bool dialogOfThePanel;  // the panel owns the dialog (shown while the panel was hidden: never active)
  } cases[] = {{"the dialog the main window owns", false}, {"the dialog the panel owns", true}};
  for (const Case& c : cases) {
    HWND main = MakeWindow("main", WS_POPUP | WS_VISIBLE);
    HWND panel = MakeWindow("panel", WS_POPUP | WS_VISIBLE, main);
    HWND dialog = MakeWindow("dialog", WS_POPUP, c.dialogOfThePanel ? panel : main);
    SetForegroundWindow(main);
    HWND tip = CreateWindowExA(WS_EX_TOOLWINDOW | WS_EX_TOPMOST, kClass, "tip", WS_POPUP, 0, 0, 40, 16, panel,
                               nullptr, nullptr, nullptr);
    ASSERT_NE(tip, nullptr);
    SetWindowPos(dialog, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_SHOWWINDOW);
    if (!c.dialogOfThePanel) SetActiveWindow(dialog);
    SetWindowPos(tip, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_SHOWWINDOW);
    EnableWindow(panel, FALSE);
    EnableWindow(main, FALSE);
    const uint64_t asks = Shown(dialog).foregroundAsks;
    w32::display::DeliverManagerChange(panel, w32::display::ManagerChange::Activated);
    Pump();
    EXPECT_EQ(GetActiveWindow(), dialog) << c.what << (GetActiveWindow() == tip ? ": the tip took it" : "");
    EXPECT_TRUE(Shown(dialog).foreground) << c.what;
    EXPECT_GT(Shown(dialog).foregroundAsks, asks) << c.what << ": the desktop is not asked for the dialog again";
    EnableWindow(main, TRUE);
    DestroyWindow(main);
  }
}

// A minimise and the restore that undid it, both told before the program
// ran (a busy machine): the screen is told a change waits for the program
// until it has taken both, one at a time, and the program ends restored.
// Before, the window passing through minimised once the told state read as
// taken had the minimise asked of the manager again.
TEST_F(DesktopSideTest, TheDesktopsMinimiseAndRestoreWaitForTheProgramUntilBothAreTaken) {
  using w32::display::DeliverManagerChange;
  using w32::display::ManagerChange;
  HWND main = MakeWindow("main", WS_POPUP | WS_VISIBLE);
  Pump();  // what its showing posted: the first message next is the minimise
  EXPECT_FALSE(Shown(main).minimiseNoticed);
  DeliverManagerChange(main, ManagerChange::Minimized);
  DeliverManagerChange(main, ManagerChange::Restored);
  DeliverManagerChange(main, ManagerChange::Activated);  // not one the screen waits for
  EXPECT_TRUE(Shown(main).minimiseNoticed) << "nothing taken yet";
  MSG msg;
  ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
  DispatchMessageA(&msg);
  EXPECT_TRUE(IsIconic(main));
  EXPECT_TRUE(Shown(main).minimiseNoticed) << "the minimise taken, the restore not yet: the screen waits on";
  Pump();
  EXPECT_FALSE(IsIconic(main));
  EXPECT_FALSE(Shown(main).minimiseNoticed) << "both taken";
  DestroyWindow(main);
}

// The program taking its foreground back after another program took the
// desktop's focus (its tray icon double-clicked) asks the desktop again,
// though its window stayed its foreground meanwhile; asking for the window
// already active asks nothing.
TEST_F(DesktopSideTest, TakingTheForegroundBackFromAnotherProgramAsksTheDesktopAgain) {
  HWND main = MakeWindow("main", WS_POPUP | WS_VISIBLE);
  SetForegroundWindow(main);
  const uint64_t asks = Shown(main).foregroundAsks;
  SetForegroundWindow(main);
  EXPECT_EQ(Shown(main).foregroundAsks, asks) << "already active";
  w32::display::DeliverManagerChange(main, w32::display::ManagerChange::Deactivated);
  Pump();
  EXPECT_TRUE(Shown(main).foreground) << "the program's foreground stays";
  SetForegroundWindow(main);
  EXPECT_EQ(GetActiveWindow(), main);
  EXPECT_GT(Shown(main).foregroundAsks, asks) << "the desktop is not asked for the window taken back";
  DestroyWindow(main);
}

// A person presses a button on the panel beside the active main window; the
// desktop's focus for the main window, given before the press (a manager
// that focuses on a click hands the focus back late), comes while the
// button holds the press: the panel stays active and the click is made.
TEST_F(DesktopSideTest, TheDesktopsOlderFocusTakesNoPressInProgress) {
  HWND main = MakeWindow("main", WS_POPUP | WS_VISIBLE);
  HWND panel = MakeWindow("panel", WS_POPUP | WS_VISIBLE, main);
  int clicks = 0;
  HWND button = MakeWindow("arrow", WS_CHILD | WS_VISIBLE, panel, [&](HWND, UINT message, WPARAM, LPARAM) {
    if (message == WM_LBUTTONDOWN) {
      SetFocus(button);
      SetCapture(button);
    } else if (message == WM_LBUTTONUP && GetCapture() == button) {
      ReleaseCapture();
      ++clicks;
    } else if (message == WM_KILLFOCUS && GetCapture() == button) {
      ReleaseCapture();  // as a button drops its press with the focus
    }
    return std::optional<LRESULT>{};
  });
  SetForegroundWindow(main);
  SendMessageA(button, WM_LBUTTONDOWN, MK_LBUTTON, 0);
  EXPECT_EQ(GetActiveWindow(), panel);
  w32::display::DeliverManagerChange(main, w32::display::ManagerChange::Activated);
  Pump();
  EXPECT_EQ(GetActiveWindow(), panel);
  EXPECT_EQ(GetFocus(), button);
  SendMessageA(button, WM_LBUTTONUP, 0, 0);
  EXPECT_EQ(clicks, 1) << "the press was taken back";
  // Once the press is over, the desktop's focus is taken again.
  w32::display::DeliverManagerChange(main, w32::display::ManagerChange::Activated);
  Pump();
  EXPECT_EQ(GetActiveWindow(), main);
  DestroyWindow(main);
}

}  // namespace
