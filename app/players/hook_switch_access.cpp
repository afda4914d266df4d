// AccessHookSwitch and TestDivoConnection: the typed request
// {kReqHookSwitch, get or set, 4, value} on a place-1 connection.
#include "app/players/hook_switch_access.h"

#include "app/players/divo_device_path.h"
#include "app/shell/common/kv_log.h"
#include "divo/divo_wire.h"

namespace {

// The device and a place-1 connection, or FALSE (both released).
BOOL OpenHookConnection(bool log, IDivoDevice** device, IDivoConnection** connection) {
  *device = nullptr;
  *connection = nullptr;
  // GetDivoDeviceParams zeroes `params` first, so the failure log below prints zeros and an empty
  // path when no path was obtained.
  DivoDeviceParams params;
  const BOOL havePath = GetDivoDeviceParams(&params);
  if (!havePath || FAILED(CreateDIVODevice(device, &params)) || *device == nullptr) {
    if (log) KvLogLine("[HKD] CreateDIVODevice() failed! (%d [%s])\n", static_cast<int>(params.Size), params.Path);
    *device = nullptr;
    // `*device` is reset, so on FALSE the caller holds no reference to release.
    return FALSE;
  }
  // If the connection fails, the device is released here, so either both references come back or
  // neither does.
  if (FAILED((*device)->AcquireConnection(connection, divo::kPlaceHook)) || *connection == nullptr) {
    if (log) KvLogLine("[HKD] Test acquire DIVOConnection failed!\n");
    (*device)->Release();
    *device = nullptr;
    *connection = nullptr;
    return FALSE;
  }
  // On TRUE the caller owns both references and must release the connection before the device.
  return TRUE;
}

}  // namespace

BOOL AccessHookSwitch(BOOL bSet, DWORD* value) {
  if (value == nullptr) return FALSE;
  IDivoDevice* device = nullptr;
  IDivoConnection* connection = nullptr;
  if (!OpenHookConnection(true, &device, &connection)) return FALSE;
  KvLogLine("[HKD] DivoDevice created!\n");
  // The request is laid out as the code, get or set, a payload size of 4 bytes, and the value. For
  // a get, the value slot starts at 0 and is read back after SendRequest, so the answer is taken
  // from request[3].
  ULONG request[4] = {divo::kReqHookSwitch, bSet ? divo::kSet : divo::kGet, 4, bSet ? *value : 0};
  const BOOL success = SUCCEEDED(connection->SendRequest(request, sizeof(request))) ? TRUE : FALSE;
  if (bSet) {
    KvLogLine("[HKD] set HookSwitch=>%d, bSuccess(%d)\n", static_cast<int>(request[3]), success);
  } else {
    KvLogLine("[HKD] get HookSwitch=>%d, bSuccess(%d)\n", static_cast<int>(request[3]), success);
    // A refused get stores 0.
    *value = success && request[3] != 0 ? 1 : 0;
  }
  // The connection is released before the device it was acquired from.
  connection->Release();
  device->Release();
  return success;
}

BOOL TestDivoConnection() {
  IDivoDevice* device = nullptr;
  IDivoConnection* connection = nullptr;
  // Logging is off, so repeated probing stays quiet.
  if (!OpenHookConnection(false, &device, &connection)) return FALSE;
  connection->Release();
  device->Release();
  return TRUE;
}
