// CheckHardwareId: whether the device the SDK reaches is one of this
// application's products; sets the process-wide product code.
#pragma once
#include <windows.h>

BOOL CheckHardwareId();
