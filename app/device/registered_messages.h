// The application's registered window messages: their names, the rule that a
// name the window station would not register (0) is no message at all (never
// taken for WM_NULL), and the broadcast to the family's other programs. Also
// the title of the USB monitor copy's window, which other copies look for.
#pragma once
#include <windows.h>

constexpr char kShowMainWindowMessage[] = "KV App Monitor Main Wnd";
constexpr char kHiFiMessage[] = "Kelvra HiFi Message";
constexpr char kHiFiLedMessage[] = "Kelvra HiFi Led Message";
constexpr char kMasterMuteMessage[] = "Kelvra Master Mute Message";
constexpr char kHeadphoneMessage[] = "Kelvra USB DH Message";
constexpr char kHeadphoneToUiMessage[] = "Kelvra USB DH Message to ui";
constexpr char kTrayNotificationMessage[] = "OrvaneAudioCenter tray notification";

constexpr char kMonitorWindowTitle[] = "PelionMarloMonitor";

// The number registered for `name`; 0 when it could not be registered.
UINT RegisteredMessage(const char* name);
// True when `message` is the registered number `registered` (never for 0).
bool IsRegisteredMessage(UINT message, UINT registered);
// Posts `name` to every top-level window (on Vista and later through the
// broadcaster); nothing when it could not be registered.
void BroadcastRegistered(const char* name, WPARAM wParam);
// Posts `name` straight to every top-level window whatever the system.
void PostRegisteredToAll(const char* name, WPARAM wParam);
// Sends `name` to `window`; nothing when it could not be registered.
void SendRegistered(HWND window, const char* name);
