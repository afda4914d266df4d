// Register access of the 9112 chip and its smaller relatives (9133, 9145):
// byte-wide registers behind VENDOR_OTHER requests, read IN bRequest 0 and
// written OUT bRequest 8 with wValue = register and one data byte, over a
// flagged shadow (chip_registers.h) that the family keeps.
#pragma once
#include "driver/usb/families/chip_registers.h"

// With the shadow rules of ShadowRegisterRead and ShadowRegisterWrite.
NTSTATUS ReadRegister9112(PUNKNOWN Outer, ChipRegister* Shadow, ULONG Count, ULONG Register, PUCHAR Value);
NTSTATUS WriteRegister9112(PUNKNOWN Outer, ChipRegister* Shadow, ULONG Count, ULONG Register, UCHAR Value,
                           UCHAR Mask);
NTSTATUS RestoreRegisters9112(PUNKNOWN Outer, ChipRegister* Shadow, ULONG Count);
