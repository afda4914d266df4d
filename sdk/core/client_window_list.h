// The client-window list every SDK user of a device shares: kept by the
// driver as named values ("InstCount", "Inst0", "Inst1", ...), one 32-bit
// window handle each, and the change notices posted to it.
#pragma once
#include "sdk/core/driver_property_access.h"

namespace kvsdk {

// Live windows served at most; a further registration drops the oldest, as
// a list of ten would have the setters' notices reach no window at all.
constexpr int kMaxClientWindows = 9;

// Drops dead entries, appends `window`, writes the list back packed.
void AddClientWindow(const PropertyAddress& address, HWND window);
// Takes every entry of `window` out of a list of one to nine entries; any
// other count leaves the list as it is.
void RemoveClientWindow(const PropertyAddress& address, HWND window);
// A setter's change notice: WM_KVI_NOTIFY(code) to every listed window that
// is still a window, only when the list counts one to nine entries.
void NotifyClientWindows(const PropertyAddress& address, int code);
// Posts WM_KVI_NOTIFY(code) to every listed window that is still a window,
// but `except`, whatever the count.
void PostToClientWindows(const PropertyAddress& address, int code, HWND except = nullptr);
// Posts WM_KVI_NOTIFY(code) to every non-null entry that reads, whatever the
// count (at most 64 read), without asking whether it is still a window.
void PostToEveryListedEntry(const PropertyAddress& address, int code);

}  // namespace kvsdk
