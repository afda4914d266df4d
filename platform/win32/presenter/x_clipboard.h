// The machine's clipboard on the X display: the CLIPBOARD selection, on an X
// connection and thread of its own so that a read waiting for another
// client's answer never holds up the presenter's windows, nor they it.
#pragma once

// Xlib's own name for a connection, without Xlib's macros in the Windows code.
typedef struct _XDisplay Display;

namespace w32::presenter {

// Gives the display interface its clipboard side while it runs; the
// clipboard's own connection (its X errors are the presenter's to take),
// null when none could be made.
Display* StartXClipboard(const char* displayName);
void StopXClipboard();

}  // namespace w32::presenter
