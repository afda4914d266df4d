// SetForegroundWindow and SetWindowPos on another program's window: packed
// into a window call by the caller, checked and run by the window's program.
#include "user32/cross_program_calls.h"

#include <hostlink/station_wire.h>

#include <cstring>
#include <functional>
#include <string>

#include "user32/message_queue.h"
#include "user32/station_link.h"
#include "user32/ui_hooks.h"
#include "user32/window_station.h"

namespace w32::user {
namespace {

namespace st = hostlink::station;

// SetWindowPos's flags a caller may give: the documented ones (SWP_NOSIZE
// up to SWP_NOSENDCHANGING, SWP_DEFERERASE, SWP_ASYNCWINDOWPOS).
constexpr uint32_t kDeferErase = 0x2000;
constexpr uint32_t kAsyncWindowPos = 0x4000;
constexpr uint32_t kCallerFlags = 0x07FF | kDeferErase | kAsyncWindowPos;
// Places and sizes from another program are bounded, so that no sum of them
// overflows; Windows keeps windows within 16-bit coordinates anyway.
constexpr int32_t kMostCoordinate = 1 << 20;

constexpr uint64_t kTop = 0, kBottom = 1, kTopmost = ~uint64_t{0}, kNotTopmost = ~uint64_t{1};

uint64_t InsertAfterValue(HWND insertAfter) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(insertAfter)); }

bool Special(uint64_t insertAfter) {
  return insertAfter == kTop || insertAfter == kBottom || insertAfter == kTopmost || insertAfter == kNotTopmost;
}

bool Within(int32_t value) { return value >= -kMostCoordinate && value <= kMostCoordinate; }

BOOL Call(HWND window, uint32_t kind, const std::string& record) {
  // Handles without a program's slot are no program's windows (the desktop's included).
  if ((ToHandle(window) >> st::kHandleSlotShift) == 0) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  LRESULT error = 0;
  if (!RemoteWindowCall(ToHandle(window), kind, record, &error)) return FALSE;
  if (error == 0) return TRUE;
  SetLastError(static_cast<DWORD>(error));
  return FALSE;
}

// The call's answer on the window's thread: 0, or the error it failed with.
// The thread's own last error is left as it was.
LRESULT Answer(const std::function<BOOL()>& call) {
  const DWORD kept = GetLastError();
  SetLastError(0);
  const BOOL done = call();
  const DWORD error = GetLastError();
  SetLastError(kept);
  return done ? 0 : error != 0 ? error : ERROR_INVALID_PARAMETER;
}

// A window given as the one to place after: one of this program's beside
// the window placed (the same parent).
bool BesideLocked(uint32_t window, uint64_t insertAfter) {
  if (insertAfter > 0xFFFFFFFFu) return false;
  Window* w = FindWindowLocked(window);
  Window* after = FindWindowLocked(static_cast<uint32_t>(insertAfter));
  return w != nullptr && after != nullptr && after->Parent == w->Parent;
}

}  // namespace

BOOL RemoteSetForegroundWindow(HWND window) { return Call(window, st::ForegroundCall, ""); }

BOOL RemoteSetWindowPos(HWND window, HWND insertAfter, int x, int y, int cx, int cy, UINT flags) {
  const st::WindowPositionRecord record{InsertAfterValue(insertAfter), x, y, cx, cy, flags, 0};
  return Call(window, st::PositionCall, std::string(reinterpret_cast<const char*>(&record), sizeof record));
}

bool TakeWindowCall(uint32_t kind, uint64_t wParam, int64_t lParam, const uint8_t* record, size_t length,
                    SentMessage& sent) {
  const uint32_t expected = st::WindowCallLength(kind);
  if (expected == st::kNoSuchCall || length != expected || wParam != 0 || lParam != 0) return false;
  if (kind == st::ForegroundCall) {
    sent.Serve = [](SentMessage& m) -> LRESULT {
      return Answer([&m] { return SetForegroundAskedByOtherProgram(m.Window); });
    };
    return true;
  }
  st::WindowPositionRecord p{};
  std::memcpy(&p, record, sizeof p);
  // What the flags say is ignored is not looked at.
  if (p.Flags & SWP_NOMOVE) p.X = p.Y = 0;
  if (p.Flags & SWP_NOSIZE) p.Width = p.Height = 0;
  if (p.Flags & SWP_NOZORDER) p.InsertAfter = kTop;
  if (p.Reserved != 0 || (p.Flags & ~kCallerFlags) != 0 || !Within(p.X) || !Within(p.Y) || !Within(p.Width) ||
      !Within(p.Height) || (!Special(p.InsertAfter) && p.InsertAfter > 0xFFFFFFFFu)) {
    return false;
  }
  sent.Serve = [p](SentMessage& m) -> LRESULT {
    if (!Special(p.InsertAfter)) {
      std::lock_guard<std::mutex> guard(StationLock());
      if (!BesideLocked(ToHandle(m.Window), p.InsertAfter)) return ERROR_INVALID_WINDOW_HANDLE;
    }
    const HWND after = reinterpret_cast<HWND>(static_cast<uintptr_t>(p.InsertAfter));
    return Answer([&] { return SetWindowPos(m.Window, after, p.X, p.Y, p.Width, p.Height, p.Flags); });
  };
  return true;
}

}  // namespace w32::user
