// The window station's records: window classes, windows with their tree, and
// the table that maps 32-bit window handles to them. One lock guards all of
// it; window procedures are always called with the lock released.
#pragma once
#include <windows.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace w32::user {

struct WindowClass {
  std::string Name;
  ATOM Atom = 0;
  UINT Style = 0;
  WNDPROC Proc = nullptr;
  int WindowExtra = 0;
  HINSTANCE Instance = nullptr;
  HICON Icon = nullptr;
  HICON IconSmall = nullptr;
  HCURSOR Cursor = nullptr;
  HBRUSH Background = nullptr;
  std::string MenuName;
  std::vector<uint8_t> ClassExtra;
  DWORD ProcessId = 0;  // 0: a system class every process sees
  int Windows = 0;      // windows of the class alive
  // A pop-up menu or a combo box's dropped list: while one shows, the
  // screen's pointer and keys are its program's, and no window manager
  // handles it.
  bool HoldsInput = false;
  // A control class another DLL added (the common controls): of its own
  // messages (WM_USER and up), only these carry numbers alone and may come
  // from another program.
  bool ChecksOwnMessages = false;
  std::vector<UINT> NumbersOnly;
};

struct Window {
  uint32_t Handle = 0;
  std::shared_ptr<WindowClass> Class;
  DWORD ThreadId = 0;
  DWORD ProcessId = 0;
  DWORD Style = 0;
  DWORD ExStyle = 0;
  std::string Text;
  uint32_t Parent = 0;  // 0 for the desktop's own record
  uint32_t Owner = 0;
  bool MessageOnly = false;
  std::vector<uint32_t> Children;  // in z-order, topmost first
  RECT Rect{};                     // in the parent's client coordinates
  RECT RestoreRect{};              // before minimize or maximize
  bool HiddenWithOwner = false;    // an owned pop-up its owner's minimise hid
  bool BelowOwner = false;         // an owned window its program put behind its owner
  // The desktop manager's minimises and restores posted to the window and
  // taken by its thread: the screen keeps the window as the manager left it
  // until the program has taken all of them.
  uint64_t MinimiseNoticesPosted = 0;
  uint64_t MinimiseNoticesTaken = 0;
  WNDPROC Proc = nullptr;
  LONG_PTR UserData = 0;
  LONG_PTR Id = 0;
  HINSTANCE Instance = nullptr;
  std::vector<uint8_t> Extra;
  bool Destroying = false;
  // Painting: the update rectangle (bounds of what was invalidated).
  bool UpdatePending = false;
  bool ErasePending = false;
  RECT Update{};
};

std::mutex& StationLock();

inline HWND ToHwnd(uint32_t handle) { return reinterpret_cast<HWND>(static_cast<uintptr_t>(handle)); }
// The 32 significant bits, whatever the upper half of the value holds.
inline uint32_t ToHandle(HWND window) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(window)); }

// ---- Under StationLock ----
uint32_t DesktopHandle();
uint32_t MessageRootHandle();  // parent of message-only windows
// The live window (not the desktop) for a handle, or null.
Window* FindWindowLocked(HWND window);
Window* FindWindowLocked(uint32_t handle);
Window* DesktopLocked();
// Also the desktop and the message-only root.
Window* AnyWindowLocked(uint32_t handle);
// The new window's handle; 0, the window kept by the caller, when every
// handle of the program's range is taken.
uint32_t InsertWindowLocked(std::unique_ptr<Window>&& window);
// Handles made from now on lie in this base's range (the program's slot in
// the station).
void SetHandleBase(uint32_t base);
std::unique_ptr<Window> RemoveWindowLocked(uint32_t handle);
// Top-level windows (children of the desktop), in z-order.
std::vector<uint32_t> TopLevelWindowsLocked();
// Handles of every window of a thread, parents before children.
std::vector<uint32_t> ThreadWindowsLocked(DWORD threadId);
size_t WindowCountLocked();
std::shared_ptr<WindowClass> FindClassLocked(LPCSTR nameOrAtom, DWORD processId);
bool IsAtomName(LPCSTR nameOrAtom);
// A child (at any depth) of `parent`.
bool IsChildLocked(uint32_t parent, uint32_t window);
// The window and all its ancestors have WS_VISIBLE.
bool IsVisibleLocked(const Window& window);
// Position of the client area's origin on the screen.
POINT ClientOriginLocked(const Window& window);

// ---- Lock-free helpers (take the lock themselves) ----
// Looks up the window, checks it is live, and reports ERROR_INVALID_WINDOW_HANDLE if not.
bool CheckWindow(HWND window);
DWORD WindowThread(HWND window);  // 0 when not a window
// Calls the window's procedure as the system delivers a message: traced, and
// with the procedure read at the moment of the call (subclassing applies).
LRESULT Deliver(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// The process this user-mode world runs as (GetCurrentProcessId).
DWORD CurrentProcess();

}  // namespace w32::user
