// Feeds the main window's device-change check a WM_DEVICECHANGE record of
// any content: the record is as long as it says (the system's contract), its
// name may lack a terminator, and only a device-interface record naming the
// program's vendor and product ids is the program's device.
#include <dbt.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "app/shell/orvane_audio_center_dlg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  // An exact-size copy, so reading past the record is caught.
  std::vector<uint8_t> record(data, data + size);
  if (size >= sizeof(DWORD)) {
    const DWORD length = static_cast<DWORD>(size);
    std::memcpy(record.data(), &length, sizeof length);
  }
  const auto* header = size >= sizeof(DEV_BROADCAST_HDR) ? reinterpret_cast<const DEV_BROADCAST_HDR*>(record.data())
                                                         : nullptr;
  const BOOL ours = IsDeviceChangeForInstance(header, "USB\\VID_7E21&PID_2C41\\5&0&0&1");
  if (ours && header->dbch_devicetype != DBT_DEVTYP_DEVICEINTERFACE) std::abort();
  return 0;
}
