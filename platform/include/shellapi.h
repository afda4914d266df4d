// shell32: ShellExecute opens a file or URL through the machine's process
// facade (w32sim/processes.h), success a value above 32; Shell_NotifyIcon
// keeps the notification area's icons.
#pragma once
#include "windows.h"

#include <stddef.h>

HINSTANCE ShellExecuteA(HWND window, LPCSTR operation, LPCSTR file, LPCSTR parameters, LPCSTR directory,
                        INT showCommand);
#define ShellExecute ShellExecuteA

// ---- The notification area (tray) ----------------------------------------------------------------
#define NIM_ADD 0x00000000
#define NIM_MODIFY 0x00000001
#define NIM_DELETE 0x00000002
#define NIF_MESSAGE 0x00000001
#define NIF_ICON 0x00000002
#define NIF_TIP 0x00000004
#define NIF_STATE 0x00000008
#define NIF_INFO 0x00000010
typedef struct _NOTIFYICONDATAA {
  DWORD cbSize;
  HWND hWnd;
  UINT uID;
  UINT uFlags;
  UINT uCallbackMessage;
  HICON hIcon;
  CHAR szTip[128];
  DWORD dwState;
  DWORD dwStateMask;
  CHAR szInfo[256];
  union {
    UINT uTimeout;
    UINT uVersion;
  };
  CHAR szInfoTitle[64];
  DWORD dwInfoFlags;
  GUID guidItem;
  HICON hBalloonIcon;
} NOTIFYICONDATAA, *PNOTIFYICONDATAA;
// Sizes programs built for older shells pass: up to szTip, up to guidItem.
#define NOTIFYICONDATAA_V1_SIZE 168
#define NOTIFYICONDATAA_V2_SIZE 504
// Icons are kept by (window, id); fields past cbSize are not read, and a
// size below the tip's end is refused. An icon's callback message reaches
// its window when the user acts on it.
BOOL Shell_NotifyIconA(DWORD message, PNOTIFYICONDATAA data);
#define Shell_NotifyIcon Shell_NotifyIconA
#define NOTIFYICONDATA NOTIFYICONDATAA
static_assert(offsetof(NOTIFYICONDATAA, dwState) == NOTIFYICONDATAA_V1_SIZE && offsetof(NOTIFYICONDATAA, guidItem) == NOTIFYICONDATAA_V2_SIZE, "x64 NOTIFYICONDATAA");
