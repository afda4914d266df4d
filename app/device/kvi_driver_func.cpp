// Device-interface notices of the USB device class: the main window and the
// monitor copy learn of the device's arrival and removal from them.
#include "app/device/kvi_driver_func.h"

#include <dbt.h>
#include <usbiodef.h>

#include <cstdio>

#include "app/shell/common/kv_log.h"

BOOL CKviDriverFunc::DoRegisterDeviceInterface(HWND recipient, HDEVNOTIFY* handle) {
  DEV_BROADCAST_DEVICEINTERFACE_A filter = {};
  filter.dbcc_size = sizeof filter;
  filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  filter.dbcc_reserved = 0;
  filter.dbcc_classguid = GUID_DEVINTERFACE_USB_DEVICE;
  HDEVNOTIFY registration = RegisterDeviceNotificationA(recipient, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
  if (handle != nullptr) *handle = registration;
  if (registration != nullptr) return TRUE;
  char reason[96];
  std::snprintf(reason, sizeof reason, "RegisterDeviceNotification failed: %lu\n",
                static_cast<unsigned long>(GetLastError()));
  KvLogLine("CKviDriverFunc::DoRegisterDeviceInterface --  %s", reason);
  return FALSE;
}

BOOL CKviDriverFunc::OnDeviceChange(WPARAM event, LPARAM data, BOOL* arrived) {
  if (event != DBT_DEVICEARRIVAL && event != DBT_DEVICEREMOVECOMPLETE) return FALSE;
  const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(data);
  if (header == nullptr || header->dbch_devicetype != DBT_DEVTYP_DEVICEINTERFACE) return FALSE;
  const auto* record = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_A*>(data);
  // A record shorter than the structure would be read past its end.
  if (record->dbcc_size < sizeof(DEV_BROADCAST_DEVICEINTERFACE_A) ||
      !IsEqualGUID(record->dbcc_classguid, GUID_DEVINTERFACE_USB_DEVICE)) {
    return FALSE;
  }
  const bool arrival = event == DBT_DEVICEARRIVAL;
  if (arrived != nullptr) *arrived = arrival ? TRUE : FALSE;
  KvLogLine(arrival ? "Audio has arrived. -- %s \n" : "Audio has removed. -- %s \n", record->dbcc_name);
  return TRUE;
}
