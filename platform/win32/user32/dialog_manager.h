// The dialog manager's private side: a dialog's modal loop (shared by
// DialogBox and the message box) and the base units its template is laid out in.
#pragma once
#include <windows.h>

namespace w32::user {

// Pumps the thread's messages (the dialog's keyboard handled as dialogs do)
// until EndDialog or the dialog goes; a WM_QUIT is posted again and ends it.
void RunDialogLoop(HWND dialog);
// Pixels per 4 horizontal and per 8 vertical dialog units.
POINT DialogBaseUnits(HWND dialog);

}  // namespace w32::user
