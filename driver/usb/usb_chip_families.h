// The chip families a USB device can belong to, and the factory table the
// adapter creates the family's device model from. A family whose model is
// not part of this build has no factory: the adapter then fails its start
// as for an unknown device.
#pragma once
#include <stdunk.h>
#include <wdm.h>

enum UsbChipFamily {
  UsbChipFamilyNone = 0,
  UsbChipFamilyR307,
  UsbChipFamilyR318,
  UsbChipFamily9471,
  UsbChipFamilyR326,
  UsbChipFamilyR307B,
  UsbChipFamily9112,
  UsbChipFamily9126,
  UsbChipFamilyR584,
  UsbChipFamily9133,
  UsbChipFamily9145,
};

// Creates the family's device model aggregated by `OuterUnknown` (the
// adapter) and hands back its non-delegating unknown with one reference.
typedef NTSTATUS (*PDEVICE_MODEL_FACTORY)(PUNKNOWN OuterUnknown, PNONDELEGATINGUNKNOWN* Model);

// The family's factory, or null when the family is not built in.
PDEVICE_MODEL_FACTORY GetChipFamilyFactory(UsbChipFamily Family);

// The family's name for debug output ("R307", "9471", ...).
const char* GetChipFamilyName(UsbChipFamily Family);
