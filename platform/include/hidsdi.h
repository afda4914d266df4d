// hid.dll's device functions, as the HID class stand-in offers them
// (platform/win32/hid): the HID interface class, a collection's
// attributes, its input queue and its preparsed data.
#pragma once
#include "windows.h"
#include "hidpi.h"

typedef struct _HIDD_ATTRIBUTES {
  ULONG Size;  // the caller sets sizeof(HIDD_ATTRIBUTES)
  USHORT VendorID;
  USHORT ProductID;
  USHORT VersionNumber;
} HIDD_ATTRIBUTES, *PHIDD_ATTRIBUTES;

void HidD_GetHidGuid(LPGUID hidGuid);
BOOLEAN HidD_GetAttributes(HANDLE device, PHIDD_ATTRIBUTES attributes);
BOOLEAN HidD_FlushQueue(HANDLE device);
BOOLEAN HidD_GetPreparsedData(HANDLE device, PHIDP_PREPARSED_DATA* preparsedData);
BOOLEAN HidD_FreePreparsedData(PHIDP_PREPARSED_DATA preparsedData);
