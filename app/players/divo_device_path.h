// The DIVO parameter block of the device the application opened: the path
// of its topology filter as the SDK wrapper gives it, with the size word the
// DIVO library asks for.
#pragma once
#include "divo/divo_interfaces.h"

// FALSE while the SDK is not open on a device, or when its path is too long.
BOOL GetDivoDeviceParams(DivoDeviceParams* params);
