// Register access of the 9112 chip and its smaller relatives (9133, 9145):
// byte-wide registers behind VENDOR_OTHER requests, read IN bRequest 0 and
// written OUT bRequest 8 with wValue = register and one data byte, over a
// flagged shadow (chip_registers.h) that the family keeps.
#pragma once
#include "driver/usb/families/chip_registers.h"

// A register above the bank gives STATUS_UNSUCCESSFUL. A stale or
// always-read entry is read from the chip; otherwise the shadow answers. A
// failed transfer (or one without data) is reported and changes nothing.
NTSTATUS ReadRegister9112(PUNKNOWN Outer, ChipRegister* Shadow, ULONG Count, ULONG Register, PUCHAR Value);
// Mask 0 sends nothing; 0xFF writes the value; any other mask reads the
// register first (a failed read ends the write) and merges. The shadow takes
// the byte only when the chip did.
NTSTATUS WriteRegister9112(PUNKNOWN Outer, ChipRegister* Shadow, ULONG Count, ULONG Register, UCHAR Value,
                           UCHAR Mask);
