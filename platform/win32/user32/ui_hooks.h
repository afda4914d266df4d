// Where the user-interface half of USER joins the window core: the default
// window procedure's extra cases, the hit test of mouse input as it is read,
// creation hooks, the control classes, and the input state injection updates.
#pragma once
#include <windows.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "display/display.h"

namespace w32::user {

struct WindowClass;

// DefWindowProc's cases for the move loop, cursors and control colours;
// false when the message is not one of them.
bool DefaultUiMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);
// A mouse message just taken from the queue: without capture, one for a
// disabled window becomes WM_NULL, and a window whose WM_NCHITTEST answers
// other than HTCLIENT gets the non-client message.
void ConvertNonClientInput(MSG* message);
// The thread's WH_CBT hooks see the window before its first message.
void CallCreateHooks(HWND window, CREATESTRUCTA* create);
// The system's control classes, registered with the dialog class.
void AddControlClasses(std::vector<std::shared_ptr<WindowClass>>& classes);
// Mouse input injected for a thread: redirected to the capture window (the
// point made relative to it), the tracked window told when the mouse left,
// the cursor position kept. Returns the window that gets the message.
HWND RouteMouseInputLocked(DWORD thread, HWND target, UINT message, POINT screen, LPARAM* lParam,
                           std::vector<MSG>* extra);
// The thread's capture window; null when it has none.
HWND CaptureOfThreadLocked(DWORD thread);
// Where a thread's key input goes: its focus window, else its active
// window; null when it has neither.
HWND KeyboardTargetLocked(DWORD thread);
// Forgets a destroyed window in every thread's input state.
void ForgetWindowInput(HWND window);
// Activation as Windows gives it to a window shown, or focused by the
// desktop: a window of the calling thread, unless it is active already; a
// disabled one (a modal dialog's owner) gives it to its enabled pop-up, and
// the desktop is asked for that pop-up again.
void ActivateWindowShown(HWND window);
// How many times the program asked the desktop for its foreground window
// again without changing it (see ActivateWindowShown), and of those how many
// another program made by its SetForegroundWindow; read together.
struct ForegroundAskCounts {
  uint64_t All = 0;
  uint64_t FromOtherPrograms = 0;
};
ForegroundAskCounts ForegroundAsks();
// SetForegroundWindow as another program called it on this program's
// window, run on the window's thread: as the program's own call, and the
// desktop is asked for the window again even where it was the foreground
// and active already.
BOOL SetForegroundAskedByOtherProgram(HWND window);
// How many times SetForegroundWindow was called on a window of this
// program, by it or by another program: a desktop's focus told before the
// last of them is over once the program has set its foreground since.
uint32_t ForegroundCallCount();
// The thread's active window hidden or destroyed hands the activation to
// its owner when the owner can take it, as a dialog's end gives it back;
// else the thread has none: which window of the desktop comes next is the
// desktop's to say (a window manager's focus arrives as an activation).
void PassActivationOn(HWND window);
// The thread's active window, if it is this one, loses the activation and
// the keyboard, as when the desktop's focus went to another program.
void DropActivation(HWND window);
// Posted to a top-level window for what a desktop's window manager did to
// it (wParam's low half a ManagerChange of the display interface, its high
// half the point a move is from; lParam the point of a move); the default
// procedure acts on it in the window's own thread.
constexpr UINT kManagerMessage = 0x80001000u;  // outside every range a program uses
struct ManagerNotice {
  w32::display::ManagerChange change;
  POINT at;
  POINT from;
};
inline void PackManagerNotice(const ManagerNotice& notice, WPARAM* wParam, LPARAM* lParam) {
  *wParam = static_cast<WPARAM>(notice.change) |
            (static_cast<WPARAM>(static_cast<uint32_t>(MAKELPARAM(notice.from.x, notice.from.y))) << 32);
  *lParam = MAKELPARAM(notice.at.x, notice.at.y);
}
inline ManagerNotice UnpackManagerNotice(WPARAM wParam, LPARAM lParam) {
  return {static_cast<w32::display::ManagerChange>(wParam & 0xFFFFFFFFu),
          POINT{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))},
          POINT{static_cast<short>(LOWORD(wParam >> 32)), static_cast<short>(HIWORD(wParam >> 32))}};
}
// Marks an owned pop-up hidden (or no longer) by its owner's minimise; returns the mark it had.
bool SetHiddenWithOwner(HWND window, bool hidden);
// A manager's minimise or restore posted to the window, or taken by its thread.
void CountMinimiseNotice(HWND window, bool taken);

}  // namespace w32::user
