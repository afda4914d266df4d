// comctl32's window procedures, which its classes name.
#pragma once
#include <windows.h>

namespace w32::user {

LRESULT CALLBACK ListViewProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK ToolTipProc(HWND, UINT, WPARAM, LPARAM);

}  // namespace w32::user
