// The client of the ASIO-to-DirectSound helper program: finds or starts it,
// maps its shared view, and sends it create, start, stop and close. One
// helper handle per process; every operation under the helper lock.
#pragma once
#include <windows.h>

#include "sdk/wireless/ds_device_info.h"

namespace kvwireless {

// Error texts written by these functions are cut to this many bytes.
constexpr size_t kHelperErrorBytes = 260;

struct Asio2DsHandle {
  int started;
  HWND window;
  HANDLE mapping;
  char* view;
};

// Null when a handle exists already or the helper cannot be reached.
Asio2DsHandle* Asio2DsExCreate(WPARAM wParam, LPARAM lParam, char* error);
// 0 started (or already), 1 failure.
int Asio2DsExStart(Asio2DsHandle* handle, const DsDeviceInfo* device, char* error);
void Asio2DsExStop(Asio2DsHandle* handle);
void Asio2DsExRelease(Asio2DsHandle* handle);

}  // namespace kvwireless
