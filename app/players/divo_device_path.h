// The DIVO parameter block of the plugged device: the path of the driver's
// topology filter as the device control SDK finds it, with the size word
// the DIVO library asks for.
#pragma once
#include "divo/divo_interfaces.h"

// FALSE when no device of the driver's set is present or its path is too long.
BOOL GetDivoDeviceParams(DivoDeviceParams* params);
