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

// What a device broadcast carries when no bus reports it (tests of programs
// that react to one): an interface of `category` named `symbolicLink`
// arriving or leaving, or "the device tree changed".
void BroadcastInterfaceArrival(const GUID& category, const std::string& symbolicLink);
void BroadcastInterfaceRemoval(const GUID& category, const std::string& symbolicLink);
void BroadcastDeviceTreeChanged();

// Joins the machine's window station that kestrel-host serves at
// `socketPath`: from then on this program's top-level windows are seen by
// every other joined program and theirs by it (lookups, registered message
// numbers, posts, sends, broadcasts). Join before making windows. Leaving
// (or the program ending) takes its windows out of the station.
bool JoinWindowStation(const std::string& socketPath);
void LeaveWindowStation();

// Windows alive in the station (the desktop not counted); timers set;
// device notification registrations open.
size_t LiveWindowCount();
size_t LiveTimerCount();
size_t DeviceNotificationCount();

}  // namespace w32sim
