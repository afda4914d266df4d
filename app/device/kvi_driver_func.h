// CKviDriverFunc: registers a window for USB device-interface notices and
// reads a WM_DEVICECHANGE as a device arrival or removal.
#pragma once
#include <windows.h>

class CKviDriverFunc {
 public:
  virtual ~CKviDriverFunc() = default;
  BOOL DoRegisterDeviceInterface(HWND recipient, HDEVNOTIFY* handle);
  // TRUE with *arrived set for a USB device interface's arrival or removal.
  BOOL OnDeviceChange(WPARAM event, LPARAM data, BOOL* arrived);
};
