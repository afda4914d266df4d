// The window station's side of the PnP manager's notices.
#pragma once

namespace w32::user {

// Starts turning the machine's PnP notices into WM_DEVICECHANGE (once).
void ListenToPnpNotices();

}  // namespace w32::user
