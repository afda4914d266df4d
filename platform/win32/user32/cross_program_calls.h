// SetForegroundWindow and SetWindowPos (BringWindowToTop with it) on another
// program's window. As on Windows they act on any program's window: the call
// travels through the station to the window's program, which checks what
// came and runs it on the window's own thread as its own call would run
// (the thread's active window and focus, the program's foreground and its
// windows' stack are that program's). The caller waits for it a bounded time.
#pragma once
#include <windows.h>

#include <cstddef>
#include <cstdint>

namespace w32::user {

struct SentMessage;

// The caller's side, for a window that is not this program's: TRUE once the
// window's program ran the call; else FALSE with the error Windows gives:
// ERROR_INVALID_WINDOW_HANDLE for no such window, the error the call failed
// with there (ERROR_INVALID_PARAMETER for values it would not take), or
// ERROR_TIMEOUT when that program did not answer in time.
BOOL RemoteSetForegroundWindow(HWND window);
BOOL RemoteSetWindowPos(HWND window, HWND insertAfter, int x, int y, int cx, int cy, UINT flags);

// The window's program: whether a call that came (its kind, the send's
// numbers and the call's record) is one it runs; if so `sent` runs it on the
// window's thread when served, and answers 0 or the error the call failed with.
bool TakeWindowCall(uint32_t kind, uint64_t wParam, int64_t lParam, const uint8_t* record, size_t length,
                    SentMessage& sent);

}  // namespace w32::user
