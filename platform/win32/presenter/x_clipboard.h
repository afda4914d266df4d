// The machine's clipboard on the X display: the CLIPBOARD selection, on an X
// connection and thread of its own so that a read waiting for another
// client's answer never holds up the presenter's windows, nor they it.
#pragma once

namespace w32::presenter {

// Gives the display interface its clipboard side while it runs.
bool StartXClipboard(const char* displayName);
void StopXClipboard();

}  // namespace w32::presenter
