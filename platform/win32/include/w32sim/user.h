// Controls of the window station for tests and tools: a trace of what every
// window procedure received, input injected into a window's queue, device
// broadcasts, and counts for leak checks.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

namespace w32sim {

struct TracedMessage {
  HWND Window;
  UINT Message;
  WPARAM WParam;
  LPARAM LParam;
  DWORD ThreadId;  // the thread that ran the window procedure
};

// Starts recording every message the system hands a window procedure
// (sent, dispatched, or sent by the system itself), in delivery order.
void StartMessageTrace();
// Stops recording and returns what was recorded.
std::vector<TracedMessage> StopMessageTrace();

// Input as the window's thread reads it from its queue (client coordinates).
enum class MouseButton { Left, Right };
BOOL InjectClick(HWND window, int x, int y, MouseButton button = MouseButton::Left);
BOOL InjectDoubleClick(HWND window, int x, int y);
BOOL InjectMouseMove(HWND window, int x, int y);
// WM_KEYDOWN then WM_KEYUP for a virtual key; TranslateMessage makes WM_CHAR.
BOOL InjectKey(HWND window, UINT virtualKey);
// A key pressed and released while `held` (VK_SHIFT, VK_CONTROL, ...) are
// down: they go down before it and up after it in the order given. F10 and
// keys with VK_MENU held come as system keys.
BOOL InjectKeyWith(HWND window, const std::vector<UINT>& held, UINT virtualKey);
// A left-button drag: press at `from`, moves in `steps` equal steps, release
// at `to` (client coordinates of `window` as it is now). Mouse input goes
// to the capture window while one of the thread's windows has it.
BOOL InjectDrag(HWND window, POINT from, POINT to, int steps = 4);
// A left-button drag along a path: press at the first point, a move to each
// later point, release where the last move went (client coordinates of
// `window`).
BOOL InjectDragPath(HWND window, const std::vector<POINT>& path);
// A click at a point of the screen, to the window there (its region
// counted); the window that got it, or null for none.
HWND InjectScreenClick(POINT screen, MouseButton button = MouseButton::Left);
// A key pressed and released on the keyboard while `window`'s thread has the
// screen: the window that has the focus as the thread reads it gets it.
BOOL InjectScreenKey(HWND window, UINT virtualKey);
// One button going down or up at a point of `window` (client coordinates),
// for presses held across other input; routed to the capture like the rest.
BOOL InjectMouseButton(HWND window, int x, int y, bool down, MouseButton button = MouseButton::Left);

// Popup menus: the command each next TrackPopupMenu takes (0 or a command
// not in the menu, or not enabled: dismissed); each menu shown, as shown.
struct ShownMenuItem {
  std::string Text;
  UINT Id;
  UINT Flags;
};
struct ShownMenu {
  int X, Y;
  UINT Flags;
  std::vector<ShownMenuItem> Items;
  UINT Choice;
};
void ScriptMenuChoices(const std::vector<UINT>& commands);
// Menus shown since the last call; forgets choices not taken.
std::vector<ShownMenu> TakeShownMenus();
size_t LiveMenuCount();

// Message boxes: the answer (IDOK, IDYES, ...) each next box gives as soon
// as it is up; a box without one waits for input like any dialog.
struct ShownMessageBox {
  std::string Text;
  std::string Caption;
  UINT Type;
  int Answer;
};
void ScriptMessageBoxAnswers(const std::vector<int>& answers);
std::vector<ShownMessageBox> TakeShownMessageBoxes();

// What a device broadcast carries when no bus reports it (tests of programs
// that react to one): an interface of `category` named `symbolicLink`
// arriving or leaving, or "the device tree changed".
void BroadcastInterfaceArrival(const GUID& category, const std::string& symbolicLink);
void BroadcastInterfaceRemoval(const GUID& category, const std::string& symbolicLink);
void BroadcastDeviceTreeChanged();

// File dialogs: the path each next open or save dialog answers ("" cancels
// it). An open dialog that wants an existing file skips answers naming
// none; with no answer left it is cancelled. Each dialog shown, as asked.
struct ShownFileDialog {
  bool Save;
  std::string Title;
  std::string Filter;  // the pairs with '|' for each NUL
  DWORD Flags;
  std::string Answer;  // "" when cancelled
};
void ScriptFileDialogAnswers(const std::vector<std::string>& paths);
std::vector<ShownFileDialog> TakeShownFileDialogs();

// The notification area: the icons programs put there, and the user acting
// on one (its callback message posted to its window: wParam the icon's id,
// lParam the mouse message, WM_RBUTTONUP or WM_LBUTTONDBLCLK...).
struct TrayIcon {
  HWND Window;
  UINT Id;
  UINT CallbackMessage;
  HICON Icon;
  std::string Tip;
};
std::vector<TrayIcon> TrayIcons();
BOOL ClickTrayIcon(HWND window, UINT id, UINT mouseMessage);

// Joins the machine's window station that kestrel-host serves at
// `socketPath`: from then on this program's top-level windows are seen by
// every other joined program and theirs by it (lookups, registered message
// numbers, posts, sends, broadcasts). Join before making windows or setting
// global hooks. While joined, the modules of other programs' global hooks
// are loaded into this program. Leaving (or the program ending) takes its
// windows and hooks out of the station and frees those modules here.
bool JoinWindowStation(const std::string& socketPath);
void LeaveWindowStation();
// The status the host refused the last join with (STATUS_INSUFFICIENT_RESOURCES
// when it is full), 0 when it was not refused so.
uint32_t WindowStationRefusal();
// A program of kestrel-host ends (exit code 1, one line on standard error)
// when its host goes away while it is joined, as a program ends when its
// machine shuts down, rather than waiting for ever on a screen nobody sees.
// Off unless asked: a test program outlives the hosts it serves.
void EndProgramWithHost();
// How long SetForegroundWindow, BringWindowToTop and SetWindowPos on another
// program's window wait for that program to run them (host time; 5 s, as
// Windows counts a window hung, unless set); returns the limit it replaces.
unsigned SetWindowCallLimit(unsigned hostMilliseconds);
// Paths of the modules other programs' global hooks have loaded here, and a
// wait (host time, bounded) until the hook notices received so far are done.
std::vector<std::string> HookLoadedModules();
bool WaitForHookLoader(int hostMilliseconds);
// Waits until the hook loader holds `count` modules (woken by each load; the
// bound only keeps a broken test from hanging).
bool WaitForHookModules(size_t count, int hostMilliseconds);

// Windows alive in the station (the desktop not counted); timers set;
// device notification registrations open.
size_t LiveWindowCount();
size_t LiveTimerCount();
size_t DeviceNotificationCount();

}  // namespace w32sim
