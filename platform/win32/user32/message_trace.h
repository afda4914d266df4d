// The message trace tests read (w32sim::StartMessageTrace): each delivery
// to a window procedure, recorded in order.
#pragma once
#include <windows.h>

namespace w32::user {

void RecordDelivery(HWND window, UINT message, WPARAM wParam, LPARAM lParam, DWORD threadId);

}  // namespace w32::user
