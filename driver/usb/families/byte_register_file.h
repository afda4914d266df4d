// Byte-wide chip registers behind the vendor requests of family R326 (and
// the 9112 relatives that share its request form): read VENDOR_OTHER IN
// bRequest 0, wValue = register; write VENDOR_OTHER OUT bRequest 8, wValue =
// register, one data byte. The shadow rules are those of chip_registers.h.
#pragma once
#include "driver/usb/families/chip_registers.h"

// A read asks the device when the shadow is stale or the register is always
// read, else answers from the shadow. A failed transfer is reported and
// leaves both the caller's byte and the shadow alone.
NTSTATUS ByteRegisterRead(PUNKNOWN Outer, ChipRegister* Shadow, ULONG Count, ULONG Register, PUCHAR Value);
// A mask of 0 sends nothing; 0xFF sends the value; any other mask reads the
// register first (a failed read ends the write) and merges.
NTSTATUS ByteRegisterWrite(PUNKNOWN Outer, ChipRegister* Shadow, ULONG Count, ULONG Register, UCHAR Value,
                           UCHAR Mask);
