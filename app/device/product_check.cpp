// The device's hardware id, read through the SDK wrapper, against the product table.
#include "app/device/product_check.h"

#include "app/device/driver_instance2.h"
#include "app/shell/common/kv_log.h"
#include "app/shell/common/product_table.h"

BOOL CheckHardwareId() {
  char hardwareId[MAX_PATH] = {};
  CDriverInstance2::GetInstance()->KVSUP_W_GetInstanceId(hardwareId);
  hardwareId[MAX_PATH - 1] = '\0';
  KvLogLine("hardware id is (%s) \n", hardwareId);
  int code = -1;
  const BOOL found = MapHardwareIdToProduct(&code, hardwareId);
  if (found) SetProductCode(code);
  return found;
}
