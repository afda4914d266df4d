// The time check's proof key as the driver of a device has it: its 8-byte
// "DivoTimeKey" setting, or the built-in default.
#pragma once
#include <windows.h>

namespace divo {

// The key for the device behind an interface path. Anything short of a whole
// 8-byte value in the device's driver settings gives the default, as the
// driver takes nothing else either.
ULONGLONG DeviceTimeKey(const char* path);

}  // namespace divo
