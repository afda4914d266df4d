// What the players tell their owner window.
#pragma once
#include <windows.h>

// A test clip or wave has played to its end, or could not start.
#define WM_WAVEPLAY_DONE 0x465
