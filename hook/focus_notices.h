// Focus notices: a wrapped game's 3D primary buffer runs a 100 ms thread
// timer that tells the driver when the game's process gains (0) or loses (3)
// the foreground; a destroyed primary buffer tells it 3.
#pragma once
#include <windows.h>

class CDivoControl;

// The focus notice on a buffer's stream; E_INVALIDARG without a connection.
HRESULT NotifyCadrelleOn(CDivoControl& control, const ULONG* linkId, ULONG value);
// Started for a 3D primary buffer outside the measuring and voice-chat
// programs; its id, or 0.
UINT_PTR StartFocusTimer(DWORD bufferFlags);
void CALLBACK FocusTimerProc(HWND window, UINT message, UINT_PTR id, DWORD time);
// A primary buffer going away: timer killed, notice 3, focus cleared.
void PrimaryBufferDestroyed(UINT_PTR focusTimer, CDivoControl& control, const ULONG* linkId);
