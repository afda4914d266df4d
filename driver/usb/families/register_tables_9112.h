// The initial register shadows of the vendor-register families 9112, 9133
// and 9145: runs of registers with their power-on shadow value and flags.
#pragma once
#include "driver/usb/families/chip_registers.h"

#define CHIP9112_REGISTERS 116
#define CHIP9133_REGISTERS 94
#define CHIP9145_REGISTERS 102

// Registers First..Last take Value and Flags.
struct RegisterRun {
  UCHAR First;
  UCHAR Last;
  UCHAR Value;
  USHORT Flags;
};

struct RegisterTable {
  const RegisterRun* Runs;
  ULONG RunCount;
  ULONG RegisterCount;
};

const RegisterTable& Chip9112Registers();
const RegisterTable& Chip9133Registers();
const RegisterTable& Chip9145Registers();

// Fills `Shadow` (Count entries) from the table; registers it does not name are 0 without flags.
void LoadRegisterTable(const RegisterTable& Table, ChipRegister* Shadow, ULONG Count);
