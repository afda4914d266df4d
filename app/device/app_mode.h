// The application modes (0 movie, 1 music, 2 game, 3 Hi-Fi; -1 none) kept in
// the per-user settings INI, the show-main-window flag, and the Hi-Fi toggle
// that a copy started with "HiFiMode" performs.
#pragma once
#include <windows.h>

#include <string>

constexpr int kAppModeHifi = 3;

BOOL IsValidAppMode(int mode);
int ReadAppMode();
void WriteAppMode(int mode);
std::string GetAppModeName(int mode);
int ReadShowMainDlg();
void WriteShowMainDlg(int flag);

// The normal-state file in the settings folder, and the Hi-Fi state file.
std::string NormalStateParamsPath();
std::string HifiStateParamsPath();

// Toggles Hi-Fi on the device; the result of the device's Hi-Fi switch.
BOOL ApplyHiFiMode();
