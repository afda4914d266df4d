/*
 * Wraps RegisterWindowMessageA so that a name which fails to register (0) is never posted or sent.
 * BroadcastRegistered also picks the route: the USB eye broadcaster on Vista and later, a plain
 * HWND_BROADCAST post before that.
 */
#include "app/device/registered_messages.h"

#include "app/shell/common/system_helpers.h"
#include "app/shell/common/usb_eye_func.h"

UINT RegisteredMessage(const char* name) { return RegisterWindowMessageA(name); }

bool IsRegisteredMessage(UINT message, UINT registered) { return registered != 0 && message == registered; }

void BroadcastRegistered(const char* name, WPARAM wParam) {
  const UINT message = RegisteredMessage(name);
  if (message == 0) return;
  // The system is checked on every call, not cached.
  if (IsOsVistaOrLater()) {
    CUsbEyeFunc::GetInstance()->Broadcast(message, wParam, 0);
  } else {
    PostMessageA(HWND_BROADCAST, message, wParam, 0);
  }
}

void PostRegisteredToAll(const char* name, WPARAM wParam) {
  if (const UINT message = RegisteredMessage(name)) PostMessageA(HWND_BROADCAST, message, wParam, 0);
}

void SendRegistered(HWND window, const char* name) {
  if (const UINT message = RegisteredMessage(name)) SendMessageA(window, message, 0, 0);
}
