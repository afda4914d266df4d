// Chip-register access of the families whose chips keep settings in a small
// register file: the HID output report (R307 and its HID relatives) and the
// vendor requests of R318 and 9471. Each family keeps a shadow of its
// registers; writes update it only when the device took them.
#pragma once
#include "driver/usb/usb_interfaces.h"

// Flags of a register's shadow entry.
#define CHIP_REGISTER_STALE 0x1        // not yet read from or written to the device
#define CHIP_REGISTER_RESTORE 0x2      // written back after every (re-)initialisation
#define CHIP_REGISTER_ALWAYS_READ 0x4  // its value changes on the device: every read asks it
#define CHIP_REGISTER_UNUSED 0x8       // carries nothing

struct ChipRegister {
  USHORT Value;
  USHORT Flags;
};

// A register file as its owner exposes it to register-bit controls.
class IChipRegisterWriter {
 public:
  virtual NTSTATUS WriteChipRegister(ULONG Register, USHORT Value, USHORT Mask) = 0;

 protected:
  ~IChipRegisterWriter() = default;
};

// Writes back, in order, every register flagged CHIP_REGISTER_RESTORE with
// its shadow value and a full mask; the first failure ends it.
NTSTATUS RestoreHidRegisters(IChipRegisterWriter* Chip, const ChipRegister* Shadow, ULONG Count);
// The HID chips' mute indicator on bits 4-5 of register 1: lit 0x30, dark 0x10.
NTSTATUS ShowHidMuteIndicator(IChipRegisterWriter* Chip, bool Lit);

// HID SET_REPORT (interface 3, output report 0) of {0x20, value low, value
// high, register}. A mask of 0 sends nothing; 0xFFFF sends the value whole;
// any other mask merges into the shadow. `Outer` is the model's outer object.
NTSTATUS HidRegisterWrite(PUNKNOWN Outer, ChipRegister* Shadow, ULONG Count, ULONG Register, USHORT Value,
                          USHORT Mask);

// One byte moved between a register and `Byte`: read when `In`, else written.
typedef NTSTATUS (*RegisterByteTransfer)(PUNKNOWN Outer, bool In, ULONG Register, PUCHAR Byte);

// A byte-wide register bank over a flagged shadow, whatever moves its bytes.
// A register above the bank gives STATUS_UNSUCCESSFUL. A read asks the device
// when the shadow is stale or the register is always read, else answers from
// the shadow; a failed read is reported and leaves both the caller's byte and
// the shadow alone.
NTSTATUS ShadowRegisterRead(RegisterByteTransfer Transfer, PUNKNOWN Outer, ChipRegister* Shadow, ULONG Count,
                            ULONG Register, PUCHAR Value);
// A mask of 0 sends nothing; 0xFF sends the value; any other mask reads the
// register first (a failed read ends the write) and merges. The shadow takes
// the byte only when the device did.
NTSTATUS ShadowRegisterWrite(RegisterByteTransfer Transfer, PUNKNOWN Outer, ChipRegister* Shadow, ULONG Count,
                             ULONG Register, UCHAR Value, UCHAR Mask);

// Reads back, then writes whole, every register flagged
// CHIP_REGISTER_RESTORE, in order; the first failure ends it.
NTSTATUS ShadowRegisterRestore(RegisterByteTransfer Transfer, PUNKNOWN Outer, ChipRegister* Shadow, ULONG Count);

// Byte-wide registers behind VENDOR_OTHER requests: read IN bRequest 0x81
// wIndex = register (1 byte); write OUT bRequest 1, wValue = value, wIndex =
// register, no data; with the shadow rules above.
NTSTATUS VendorRegisterRead(PUNKNOWN Outer, ChipRegister* Shadow, ULONG Count, ULONG Register, PUCHAR Value);
NTSTATUS VendorRegisterWrite(PUNKNOWN Outer, ChipRegister* Shadow, ULONG Count, ULONG Register, UCHAR Value,
                             UCHAR Mask);
NTSTATUS VendorRegisterRestore(PUNKNOWN Outer, ChipRegister* Shadow, ULONG Count);

// VENDOR_OTHER IN bRequest 0x81, wValue 0, wIndex `Index`, one byte: the
// chip's option byte and register reads. STATUS_SUCCESS only with a byte back.
NTSTATUS VendorReadByte(PUNKNOWN Outer, USHORT Index, PUCHAR Value);
