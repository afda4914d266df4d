// The driver messages of winmm that programs send through waveOutMessage and
// waveInMessage: the device interface path behind a wave device.
#pragma once
#include "mmsystem.h"

#define DRV_RESERVED 0x0800
// param1: ULONG* size in bytes of the wide path with its terminator.
#define DRV_QUERYDEVICEINTERFACESIZE (DRV_RESERVED + 13)
// param1: WCHAR* buffer, param2: its size in bytes.
#define DRV_QUERYDEVICEINTERFACE (DRV_RESERVED + 12)
