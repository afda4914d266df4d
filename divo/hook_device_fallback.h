// The hook library's second way to a device: the present interfaces of the
// hook interface class, tried in order; only a device whose DIVO object
// answers this system's identity is taken.
#pragma once
#include "divo/divo_device.h"

namespace divo {

// {AA525E05-B826-433A-8238-806C5C04AB61}
DEFINE_GUID(DIVO_HOOK_INTERFACE_CLASS, 0xAA525E05, 0xB826, 0x433A, 0x82, 0x38, 0x80, 0x6C, 0x5C, 0x04, 0xAB, 0x61);
// The identity this system's DIVO object answers (its property set).
DEFINE_GUID(DIVO_SYSTEM_IDENTITY, 0xD0A84405, 0xC689, 0x44A0, 0x87, 0x17, 0x32, 0xC9, 0x4D, 0xB9, 0x78, 0x7F);

constexpr int kHookClassMaxPaths = 32;

HRESULT CreateHookClassDevice(CDivoDevice** device);

}  // namespace divo
