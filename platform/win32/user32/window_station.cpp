// The window station's tables: windows by handle under the desktop and the
// message-only root, classes by name, and the delivery of a message to a
// window procedure.
#include "user32/window_station.h"

#include <hostlink/station_wire.h>
#include <strings.h>

#include <algorithm>
#include <map>

#include "user32/message_trace.h"

namespace w32::user {
namespace {

// The two roots' handles lie below kFirstWindow, the lowest offset from which a program's window
// handles are counted.
constexpr uint32_t kDesktop = 0x00010010;
constexpr uint32_t kMessageRoot = 0x00010014;
constexpr uint32_t kFirstWindow = 0x00010020;
// A program's handles lie in [base + kFirstWindow, base + kRangeEnd).
constexpr uint32_t kRangeEnd = 1u << hostlink::station::kHandleSlotShift;

// The table of every window this program holds, plus the two root records. Base is the program's
// slot in the station and Next is the next handle InsertWindowLocked will try.
struct Station {
  std::mutex Lock;
  std::map<uint32_t, std::unique_ptr<Window>> Windows;
  uint32_t Base = 0;
  uint32_t Next = kFirstWindow;
  // The roots get a fixed rectangle. Their rectangle is not what GetWindowRect reports for the
  // desktop, since that uses the display's size instead.
  Station() {
    for (uint32_t handle : {kDesktop, kMessageRoot}) {
      auto root = std::make_unique<Window>();
      root->Handle = handle;
      root->Style = WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN;
      root->Rect = {0, 0, 1920, 1080};
      Windows.emplace(handle, std::move(root));
    }
  }
};

// The station is allocated once and never deleted. Calls made while statics are being destroyed at
// exit still find it.
Station& S() {
  static auto* station = new Station;
  return *station;
}

}  // namespace

std::mutex& StationLock() { return S().Lock; }
uint32_t DesktopHandle() { return kDesktop; }
uint32_t MessageRootHandle() { return kMessageRoot; }

// Returning null for the two roots lets callers treat null as "no real window". It also makes
// every walk up the parent chain stop at a root.
Window* FindWindowLocked(uint32_t handle) {
  if (handle == kDesktop || handle == kMessageRoot) return nullptr;
  auto it = S().Windows.find(handle);
  return it == S().Windows.end() ? nullptr : it->second.get();
}

Window* FindWindowLocked(HWND window) { return FindWindowLocked(ToHandle(window)); }

Window* DesktopLocked() { return S().Windows.at(kDesktop).get(); }

Window* AnyWindowLocked(uint32_t handle) {
  auto it = S().Windows.find(handle);
  return it == S().Windows.end() ? nullptr : it->second.get();
}

// Handles step by 4 from Next and wrap to first after last. Each slot in the range is tried at
// most once. The window is moved into the table only on success, so on failure the caller still
// holds it. It goes to the front of its parent's child list, the top of the z-order. If no parent
// record is found, it is stored with no list entry.
uint32_t InsertWindowLocked(std::unique_ptr<Window>&& window) {
  // Handles stay inside the program's range (its slot in the station's
  // upper bits), are taken again only after the whole range has gone round,
  // and never collide with the special values (HWND_BROADCAST is 0xFFFF).
  const uint32_t first = S().Base + kFirstWindow, last = S().Base + kRangeEnd - 4;
  for (uint32_t tried = 0; tried < (kRangeEnd - kFirstWindow) / 4; ++tried) {
    const uint32_t handle = S().Next;
    S().Next = handle >= last ? first : handle + 4;
    if (S().Windows.count(handle) != 0) continue;
    window->Handle = handle;
    Window* parent = AnyWindowLocked(window->Parent);
    if (parent != nullptr) parent->Children.insert(parent->Children.begin(), handle);
    S().Windows.emplace(handle, std::move(window));
    return handle;
  }
  return 0;  // the range is full
}

// Setting the same base again keeps Next, so numbering goes on where it was rather than starting
// over.
void SetHandleBase(uint32_t base) {
  std::lock_guard<std::mutex> guard(S().Lock);
  if (base == S().Base) return;
  S().Base = base;
  S().Next = base + kFirstWindow;
}

// The roots are never removed. The window's own Children list goes with the returned record.
std::unique_ptr<Window> RemoveWindowLocked(uint32_t handle) {
  auto it = S().Windows.find(handle);
  if (it == S().Windows.end() || handle == kDesktop || handle == kMessageRoot) return nullptr;
  std::unique_ptr<Window> window = std::move(it->second);
  S().Windows.erase(it);
  if (Window* parent = AnyWindowLocked(window->Parent)) {
    std::erase(parent->Children, handle);
  }
  return window;
}

std::vector<uint32_t> TopLevelWindowsLocked() { return DesktopLocked()->Children; }

// std::map iterates in ascending handle order, which gives the order the comment below relies on.
std::vector<uint32_t> ThreadWindowsLocked(DWORD threadId) {
  std::vector<uint32_t> out;
  // Handles grow with creation (until the range goes round), and a parent is
  // always made before its children.
  for (auto& [handle, window] : S().Windows) {
    if (handle != kDesktop && handle != kMessageRoot && window->ThreadId == threadId) out.push_back(handle);
  }
  return out;
}

// Excludes the two root records.
size_t WindowCountLocked() { return S().Windows.size() - 2; }

// A value whose upper bits are all zero is taken as an atom, as MAKEINTATOM produces, not as a
// string pointer.
bool IsAtomName(LPCSTR nameOrAtom) { return (reinterpret_cast<uintptr_t>(nameOrAtom) >> 16) == 0; }

// With no frame, a window's Rect origin is its client origin. Each ancestor's offset is added
// until a root is reached. Example: a child at (10,5) inside a top-level window at (100,200) gives
// (110,205).
POINT ClientOriginLocked(const Window& window) {
  POINT origin{window.Rect.left, window.Rect.top};
  for (Window* parent = AnyWindowLocked(window.Parent); parent != nullptr && parent->Handle != kDesktop &&
                                                      parent->Handle != kMessageRoot;
       parent = AnyWindowLocked(parent->Parent)) {
    origin.x += parent->Rect.left;
    origin.y += parent->Rect.top;
  }
  return origin;
}

// Only a chain of WS_CHILD windows counts. A pop-up met on the way up ends the search with false,
// even if its parent is `parent`.
bool IsChildLocked(uint32_t parent, uint32_t window) {
  for (Window* w = FindWindowLocked(window); w != nullptr; w = FindWindowLocked(w->Parent)) {
    if ((w->Style & WS_CHILD) == 0) return false;
    if (w->Parent == parent) return true;
  }
  return false;
}

// The walk stops at the desktop, which FindWindowLocked does not return, so the desktop's own
// style is never consulted.
bool IsVisibleLocked(const Window& window) {
  for (const Window* w = &window; w != nullptr; w = FindWindowLocked(w->Parent)) {
    if ((w->Style & WS_VISIBLE) == 0) return false;
  }
  return true;
}

bool CheckWindow(HWND window) {
  std::lock_guard<std::mutex> guard(StationLock());
  if (FindWindowLocked(window) != nullptr) return true;
  SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return false;
}

DWORD WindowThread(HWND window) {
  std::lock_guard<std::mutex> guard(StationLock());
  Window* w = FindWindowLocked(window);
  return w != nullptr ? w->ThreadId : 0;
}

// The procedure is read under the lock and called after the lock is released. That lets it call
// functions that take the lock again. If the window is gone or has no procedure, the result is 0.
LRESULT Deliver(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  WNDPROC proc = nullptr;
  {
    std::lock_guard<std::mutex> guard(StationLock());
    Window* w = FindWindowLocked(window);
    if (w == nullptr) return 0;
    proc = w->Proc;
  }
  RecordDelivery(window, message, wParam, lParam, GetCurrentThreadId());
  return proc != nullptr ? proc(window, message, wParam, lParam) : 0;
}

DWORD CurrentProcess() { return GetCurrentProcessId(); }

}  // namespace w32::user
