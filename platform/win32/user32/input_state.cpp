// The input state of each thread (focus, capture, active window, the window
// whose mouse leave is tracked) and the machine's (foreground window, cursor
// position and shape). Focus and activation changes tell both windows.
#include <map>
#include <mutex>
#include <vector>

#include "display/display.h"
#include "user32/cross_program_calls.h"
#include "user32/ui_hooks.h"
#include "user32/window_station.h"

using namespace w32::user;

namespace {

struct ThreadInput {
  HWND Focus = nullptr;
  HWND Capture = nullptr;
  HWND Active = nullptr;
  HWND Tracked = nullptr;  // TME_LEAVE
};

struct InputState {
  // Taken inside the station's lock (the presenter's key and mouse delivery
  // reads a thread's focus while it holds that lock), never around it: what
  // needs the window tree looks there after letting this go.
  std::mutex Lock;
  std::map<DWORD, ThreadInput> Threads;
  HWND Foreground = nullptr;
  uint64_t ForegroundAsks = 0;  // the foreground asked of the desktop again, unchanged
  uint64_t ForegroundAsksFromOtherPrograms = 0;  // of those, the asks another program made
  uint32_t ForegroundCalls = 0;  // SetForegroundWindow calls on a window of this program, this one's and others
  // Each root owner's window last active (itself or one it owns), as
  // Windows keeps it for GetLastActivePopup.
  std::map<HWND, HWND> LastActive;
  POINT Cursor{0, 0};
  HCURSOR Shape = nullptr;
};

InputState& I() {
  static InputState* state = new InputState;
  return *state;
}

ThreadInput& Mine() { return I().Threads[GetCurrentThreadId()]; }

bool IsMine(HWND window) { return window != nullptr && WindowThread(window) == GetCurrentThreadId(); }

// A window the activation may be handed to: one of this thread, shown,
// enabled and not minimised (an owner destroying what it owns takes nothing).
bool CanTakeActivation(HWND window) {
  {
    std::lock_guard<std::mutex> guard(StationLock());
    Window* w = FindWindowLocked(window);
    if (w == nullptr || w->Destroying) return false;
  }
  return IsMine(window) && IsWindowVisible(window) && IsWindowEnabled(window) && !IsIconic(window);
}

HWND TopLevelOf(HWND window) {
  HWND root = GetAncestor(window, GA_ROOT);
  return root != nullptr ? root : window;
}

// The enabled pop-up a disabled window's activation goes to: its last
// active one, else the topmost shown window it owns (through its owners)
// that the desktop lists, a dialog shown while its owner was hidden, and
// that can take the activation; null when it has none. A tool window (a
// button's tip) is never one: the desktop lists none, and nothing activates it.
HWND EnabledPopupOf(HWND window) {
  const HWND last = GetLastActivePopup(window);
  if (last != nullptr && last != window && CanTakeActivation(last)) return last;
  std::vector<HWND> owned;
  {
    std::lock_guard<std::mutex> guard(StationLock());
    const uint32_t handle = ToHandle(window);
    for (uint32_t top : TopLevelWindowsLocked()) {
      const Window* candidate = FindWindowLocked(top);
      if (candidate == nullptr || (candidate->ExStyle & WS_EX_TOOLWINDOW) != 0) continue;
      for (const Window* w = candidate; w != nullptr && w->Owner != 0; w = FindWindowLocked(w->Owner)) {
        if (w->Owner == handle) {
          owned.push_back(ToHwnd(top));
          break;
        }
      }
    }
  }
  for (HWND popup : owned) {
    if (CanTakeActivation(popup)) return popup;
  }
  return nullptr;
}

// The program's foreground is asked of the desktop again, though it may not
// have changed: the presenter sees the count move (and the other programs'
// count, for an ask another program made).
void AskTheDesktopAgain(bool byOtherProgram = false) {
  {
    std::lock_guard<std::mutex> guard(I().Lock);
    ++I().ForegroundAsks;
    if (byOtherProgram) ++I().ForegroundAsksFromOtherPrograms;
  }
  w32::display::ScreenChanged();
}

// SetForegroundWindow on a window of this program, called here or by another program.
BOOL SetForeground(HWND window, bool byOtherProgram) {
  if (!CheckWindow(window)) return FALSE;
  window = TopLevelOf(window);
  {
    std::lock_guard<std::mutex> guard(I().Lock);
    ++I().ForegroundCalls;
  }
  BringWindowToTop(window);
  if (IsMine(window)) {
    // Taken back while another program has the desktop's focus (a double
    // click on the tray icon): the desktop is asked again, though the window
    // stayed the program's foreground meanwhile.
    const bool takenBack = GetActiveWindow() != window;
    SetActiveWindow(window);
    if (takenBack && !byOtherProgram) AskTheDesktopAgain();
  } else {
    std::lock_guard<std::mutex> guard(I().Lock);
    I().Foreground = window;
  }
  // Another program hands this one the foreground (a second start of a
  // program giving way to its first copy): the desktop is asked in any case,
  // for a window active here may lie below another program's.
  if (byOtherProgram) AskTheDesktopAgain(true);
  return TRUE;
}

}  // namespace

namespace w32::user {

HWND RouteMouseInputLocked(DWORD thread, HWND target, UINT message, POINT screen, LPARAM* lParam,
                           std::vector<MSG>* extra) {
  std::lock_guard<std::mutex> guard(I().Lock);
  I().Cursor = screen;
  ThreadInput& input = I().Threads[thread];
  if (input.Capture != nullptr && input.Capture != target) {
    if (Window* capture = FindWindowLocked(input.Capture)) {
      const POINT origin = ClientOriginLocked(*capture);
      *lParam = MAKELPARAM(screen.x - origin.x, screen.y - origin.y);
      target = input.Capture;
    }
  }
  if (message == WM_MOUSEMOVE && input.Tracked != nullptr && input.Tracked != target && input.Capture == nullptr) {
    extra->push_back(MSG{input.Tracked, WM_MOUSELEAVE, 0, 0, 0, screen});
    input.Tracked = nullptr;
  }
  return target;
}

HWND CaptureOfThreadLocked(DWORD thread) {
  std::lock_guard<std::mutex> guard(I().Lock);
  auto it = I().Threads.find(thread);
  return it != I().Threads.end() ? it->second.Capture : nullptr;
}

HWND KeyboardTargetLocked(DWORD thread) {
  std::lock_guard<std::mutex> guard(I().Lock);
  auto it = I().Threads.find(thread);
  if (it == I().Threads.end()) return nullptr;
  if (it->second.Focus != nullptr && FindWindowLocked(it->second.Focus) != nullptr) return it->second.Focus;
  if (it->second.Active != nullptr && FindWindowLocked(it->second.Active) != nullptr) return it->second.Active;
  return nullptr;
}

void ForgetWindowInput(HWND window) {
  std::lock_guard<std::mutex> guard(I().Lock);
  for (auto& [thread, input] : I().Threads) {
    for (HWND* slot : {&input.Focus, &input.Capture, &input.Active, &input.Tracked}) {
      if (*slot == window) *slot = nullptr;
    }
  }
  if (I().Foreground == window) I().Foreground = nullptr;
  I().LastActive.erase(window);
  for (auto it = I().LastActive.begin(); it != I().LastActive.end();) {
    it = it->second == window ? I().LastActive.erase(it) : std::next(it);
  }
}

void ActivateWindowShown(HWND window) {
  if (!IsMine(window) || (GetWindowLongA(window, GWL_STYLE) & WS_CHILD) != 0) return;
  if (IsWindowEnabled(window)) {
    if (GetActiveWindow() != window) SetActiveWindow(window);
    return;
  }
  // As Windows gives a disabled window's activation (a click on a modal
  // dialog's owner, the desktop switching to it) to its enabled pop-up: the
  // pop-up is active, and the desktop is asked for it again even where it
  // was the foreground already, or the owner would keep the desktop's focus.
  // With none (a panel the program keeps disabled while its dialog shows,
  // focused by a manager late for the click that opened the dialog), the
  // window active stays so, as Windows activates no disabled window, and the
  // desktop is asked for it again.
  const HWND popup = EnabledPopupOf(window);
  if (popup == nullptr) {
    if (GetActiveWindow() != nullptr) AskTheDesktopAgain();
    return;
  }
  if (GetActiveWindow() != popup) SetActiveWindow(popup);
  AskTheDesktopAgain();
}

ForegroundAskCounts ForegroundAsks() {
  std::lock_guard<std::mutex> guard(I().Lock);
  return {I().ForegroundAsks, I().ForegroundAsksFromOtherPrograms};
}

BOOL SetForegroundAskedByOtherProgram(HWND window) { return SetForeground(window, true); }

uint32_t ForegroundCallCount() {
  std::lock_guard<std::mutex> guard(I().Lock);
  return I().ForegroundCalls;
}

void PassActivationOn(HWND window) {
  if (GetActiveWindow() != window) return;
  HWND owner = GetWindow(window, GW_OWNER);
  if (CanTakeActivation(owner)) {
    SetActiveWindow(owner);
    return;
  }
  DropActivation(window);
  // Hidden with no window of its program to take over (a panel hidden with
  // the application), it is no longer the desktop's foreground either, as
  // Windows moves the foreground on: shown again, it is shown unasked.
  std::lock_guard<std::mutex> guard(I().Lock);
  if (I().Foreground == window) I().Foreground = nullptr;
}

void DropActivation(HWND window) {
  if (GetActiveWindow() != window) return;
  SetActiveWindow(nullptr);
  SetFocus(nullptr);
}

}  // namespace w32::user

HWND GetFocus() {
  HWND focus;
  {
    std::lock_guard<std::mutex> guard(I().Lock);
    focus = Mine().Focus;
  }
  return focus != nullptr && IsWindow(focus) ? focus : nullptr;
}

HWND SetFocus(HWND window) {
  if (window != nullptr && !CheckWindow(window)) return nullptr;
  if (window != nullptr && !IsMine(window)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  const HWND previous = GetFocus();
  if (previous == window) return previous;
  if (window != nullptr) {
    HWND top = TopLevelOf(window);
    if (GetActiveWindow() != top) SetActiveWindow(top);
  }
  // Activation may have moved the focus on the way.
  HWND old = GetFocus();
  if (old == window) return previous;
  {
    std::lock_guard<std::mutex> guard(I().Lock);
    Mine().Focus = window;
  }
  if (old != nullptr) SendMessageA(old, WM_KILLFOCUS, reinterpret_cast<WPARAM>(window), 0);
  if (window != nullptr && GetFocus() == window) SendMessageA(window, WM_SETFOCUS, reinterpret_cast<WPARAM>(old), 0);
  return previous;
}

HWND GetCapture() {
  std::lock_guard<std::mutex> guard(I().Lock);
  return Mine().Capture;
}

HWND SetCapture(HWND window) {
  if (window != nullptr && !CheckWindow(window)) return nullptr;
  HWND old;
  {
    std::lock_guard<std::mutex> guard(I().Lock);
    old = Mine().Capture;
    Mine().Capture = window;
  }
  if (old != nullptr && old != window && IsWindow(old)) SendMessageA(old, WM_CAPTURECHANGED, 0, reinterpret_cast<LPARAM>(window));
  return old;
}

BOOL ReleaseCapture() {
  HWND old;
  {
    std::lock_guard<std::mutex> guard(I().Lock);
    old = Mine().Capture;
    Mine().Capture = nullptr;
  }
  if (old != nullptr && IsWindow(old)) SendMessageA(old, WM_CAPTURECHANGED, 0, 0);
  return TRUE;
}

HWND GetActiveWindow() {
  HWND active;
  {
    std::lock_guard<std::mutex> guard(I().Lock);
    active = Mine().Active;
  }
  return active != nullptr && IsWindow(active) ? active : nullptr;
}

HWND SetActiveWindow(HWND window) {
  if (window != nullptr && !CheckWindow(window)) return nullptr;
  if (window != nullptr) window = TopLevelOf(window);
  HWND old = GetActiveWindow();
  if (old == window) return old;
  const HWND rootOwner = window != nullptr ? GetAncestor(window, GA_ROOTOWNER) : nullptr;
  {
    std::lock_guard<std::mutex> guard(I().Lock);
    Mine().Active = window;
    if (window != nullptr) I().Foreground = window;
    if (rootOwner != nullptr) I().LastActive[rootOwner] = window;
  }
  if (old != nullptr) {
    SendMessageA(old, WM_NCACTIVATE, FALSE, 0);
    SendMessageA(old, WM_ACTIVATE, MAKEWPARAM(WA_INACTIVE, IsIconic(old)), reinterpret_cast<LPARAM>(window));
  }
  if (window != nullptr) {
    SendMessageA(window, WM_NCACTIVATE, TRUE, 0);
    SendMessageA(window, WM_ACTIVATE, MAKEWPARAM(WA_ACTIVE, IsIconic(window)), reinterpret_cast<LPARAM>(old));
    // The focus follows into the newly active window.
    HWND focus = GetFocus();
    if (focus == nullptr || TopLevelOf(focus) != window) {
      {
        std::lock_guard<std::mutex> guard(I().Lock);
        Mine().Focus = window;
      }
      if (focus != nullptr) SendMessageA(focus, WM_KILLFOCUS, reinterpret_cast<WPARAM>(window), 0);
      SendMessageA(window, WM_SETFOCUS, reinterpret_cast<WPARAM>(focus), 0);
    }
  }
  return old;
}

// The pop-up of the window last active: the window its root owner's family
// last activated (the thread's active window, or the one active before the
// desktop's focus went elsewhere) when the window owns it (through its
// owners) and it shows, else the window itself.
HWND GetLastActivePopup(HWND window) {
  if (!CheckWindow(window)) return nullptr;
  HWND last = GetActiveWindow();
  const HWND rootOwner = GetAncestor(window, GA_ROOTOWNER);
  if (last == nullptr || GetAncestor(last, GA_ROOTOWNER) != rootOwner) {
    std::lock_guard<std::mutex> guard(I().Lock);
    const auto it = I().LastActive.find(rootOwner);
    last = it != I().LastActive.end() ? it->second : nullptr;
  }
  if (last != nullptr && last != window && IsWindow(last) && IsWindowVisible(last)) {
    for (HWND owner = GetWindow(last, GW_OWNER); owner != nullptr; owner = GetWindow(owner, GW_OWNER)) {
      if (owner == window) return last;
    }
  }
  return window;
}

HWND GetForegroundWindow() {
  HWND foreground;
  {
    std::lock_guard<std::mutex> guard(I().Lock);
    foreground = I().Foreground;
  }
  return foreground != nullptr && IsWindow(foreground) ? foreground : nullptr;
}

BOOL SetForegroundWindow(HWND window) {
  // Another program's window (or none): its program runs the call.
  if (window != nullptr && WindowThread(window) == 0) return RemoteSetForegroundWindow(window);
  return SetForeground(window, false);
}

BOOL BringWindowToTop(HWND window) {
  return SetWindowPos(window, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

BOOL TrackMouseEvent(LPTRACKMOUSEEVENT track) {
  if (track == nullptr || track->cbSize != sizeof(TRACKMOUSEEVENT)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (track->dwFlags & TME_QUERY) {
    std::lock_guard<std::mutex> guard(I().Lock);
    track->dwFlags = Mine().Tracked != nullptr ? TME_LEAVE : 0;
    track->hwndTrack = Mine().Tracked;
    return TRUE;
  }
  if (!CheckWindow(track->hwndTrack)) return FALSE;
  if ((track->dwFlags & TME_LEAVE) == 0) return TRUE;
  POINT cursor;
  GetCursorPos(&cursor);
  // Taken before the input lock: the station's lock always comes first.
  const bool leaveNow = WindowFromPoint(cursor) != track->hwndTrack;
  {
    std::lock_guard<std::mutex> guard(I().Lock);
    if (track->dwFlags & TME_CANCEL) {
      if (Mine().Tracked == track->hwndTrack) Mine().Tracked = nullptr;
      return TRUE;
    }
    Mine().Tracked = leaveNow ? nullptr : track->hwndTrack;
  }
  if (leaveNow) PostMessageA(track->hwndTrack, WM_MOUSELEAVE, 0, 0);
  return TRUE;
}

BOOL GetCursorPos(LPPOINT point) {
  if (point == nullptr) {
    SetLastError(ERROR_NOACCESS);
    return FALSE;
  }
  std::lock_guard<std::mutex> guard(I().Lock);
  *point = I().Cursor;
  return TRUE;
}

BOOL SetCursorPos(int x, int y) {
  std::lock_guard<std::mutex> guard(I().Lock);
  I().Cursor = {x, y};
  return TRUE;
}

HCURSOR SetCursor(HCURSOR cursor) {
  HCURSOR old;
  {
    std::lock_guard<std::mutex> guard(I().Lock);
    old = I().Shape;
    I().Shape = cursor;
  }
  if (old != cursor) w32::display::ScreenChanged();  // the screen's cursor follows
  return old;
}

HCURSOR GetCursor() {
  std::lock_guard<std::mutex> guard(I().Lock);
  return I().Shape;
}

namespace {

// A window under a point: its handle and its window rectangle's origin on the screen.
struct Candidate {
  uint32_t handle;
  POINT origin;
};

// Whether the window's region (window coordinates) holds the point; a
// window without one holds its whole rectangle. Asked through gdi32's own
// calls, without the station's lock.
bool RegionHolds(uint32_t window, POINT screen, POINT origin) {
  HRGN shape = CreateRectRgn(0, 0, 0, 0);
  if (shape == nullptr) return true;
  const int kind = GetWindowRgn(ToHwnd(window), shape);
  const bool holds = kind == ERROR || PtInRegion(shape, screen.x - origin.x, screen.y - origin.y);
  DeleteObject(shape);
  return holds;
}

// The first candidate, topmost first, whose region holds the point (0: none).
uint32_t FirstHolding(const std::vector<Candidate>& candidates, POINT screen) {
  for (const Candidate& c : candidates) {
    if (RegionHolds(c.handle, screen, c.origin)) return c.handle;
  }
  return 0;
}

// The visible children of `parent` whose rectangles hold a screen point, topmost first.
std::vector<Candidate> ChildrenAt(uint32_t parent, POINT screen) {
  std::vector<Candidate> found;
  std::lock_guard<std::mutex> guard(StationLock());
  Window* w = FindWindowLocked(parent);
  if (w == nullptr) return found;
  const POINT inside = ClientOriginLocked(*w);
  for (uint32_t child : w->Children) {
    Window* c = FindWindowLocked(child);
    if (c == nullptr || (c->Style & WS_VISIBLE) == 0) continue;
    const POINT origin{inside.x + c->Rect.left, inside.y + c->Rect.top};
    const LONG width = c->Rect.right - c->Rect.left, height = c->Rect.bottom - c->Rect.top;
    if (screen.x >= origin.x && screen.x < origin.x + width && screen.y >= origin.y && screen.y < origin.y + height) {
      found.push_back({child, origin});
    }
  }
  return found;
}

}  // namespace

// A point a window's region cuts away belongs to what lies below it (for
// children: their parent, or a sibling below).
HWND WindowFromPoint(POINT point) {
  std::vector<Candidate> tops;
  {
    std::lock_guard<std::mutex> guard(StationLock());
    for (uint32_t top : TopLevelWindowsLocked()) {
      Window* w = FindWindowLocked(top);
      if (w == nullptr || (w->Style & WS_VISIBLE) == 0 || w->MessageOnly) continue;
      if (point.x >= w->Rect.left && point.x < w->Rect.right && point.y >= w->Rect.top && point.y < w->Rect.bottom) {
        tops.push_back({top, POINT{w->Rect.left, w->Rect.top}});
      }
    }
  }
  uint32_t found = FirstHolding(tops, point);
  if (found == 0) return nullptr;
  while (uint32_t child = FirstHolding(ChildrenAt(found, point), point)) found = child;
  return ToHwnd(found);
}

HWND ChildWindowFromPoint(HWND parent, POINT point) {
  std::lock_guard<std::mutex> guard(StationLock());
  Window* w = FindWindowLocked(parent);
  if (w == nullptr) return nullptr;
  for (uint32_t child : w->Children) {
    Window* c = FindWindowLocked(child);
    if (c == nullptr) continue;
    if (point.x >= c->Rect.left && point.x < c->Rect.right && point.y >= c->Rect.top && point.y < c->Rect.bottom) {
      return ToHwnd(child);
    }
  }
  const LONG width = w->Rect.right - w->Rect.left, height = w->Rect.bottom - w->Rect.top;
  return point.x >= 0 && point.y >= 0 && point.x < width && point.y < height ? parent : nullptr;
}
