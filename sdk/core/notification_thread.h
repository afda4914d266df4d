// One driver notification of a device instance: an auto-reset event the
// driver signals under a key, and the thread that turns each signal into a
// WM_KVI_NOTIFY to the instance's own window.
#pragma once
#include <windows.h>

#include "sdk/core/driver_property_access.h"

namespace kvsdk {

class CKvDeviceInstance;

struct NotificationBlock {
  HANDLE event = nullptr;
  HANDLE stop = nullptr;
  HANDLE thread = nullptr;
  DWORD keyLow = 0, keyHigh = 0;
  int slot = 0;  // 1 miniport state, 2 power, 3 jack
  CKvDeviceInstance* owner = nullptr;
};

// Nothing when the block already has its event; a refused registration
// leaves the notification off.
void StartNotification(NotificationBlock* block, const PropertyAddress& address);
// Unregisters, stops the thread and waits until it has ended.
void StopNotification(NotificationBlock* block, const PropertyAddress& address);

}  // namespace kvsdk
