// The speaker configuration of the R307-generation chips (private command
// 10): a table from configuration code to register 2's layout word, with a
// second word that also mutes the front outputs for the headphone.
#pragma once
#include "driver/usb/families/chip_registers.h"

struct SpeakerConfigRow {
  ULONG Code;
  USHORT Value;
  USHORT FrontMutedValue;
};

// `Record` holds the code (a ULONG). Bits 0-2 of register 2 are not the
// layout's; the caller hears whether the chip took the word. A code the table
// lacks gives STATUS_UNSUCCESSFUL, a missing record STATUS_INVALID_PARAMETER.
NTSTATUS WriteSpeakerConfig(IChipRegisterWriter* Chip, const SpeakerConfigRow* Rows, ULONG Count, PVOID Record,
                            bool MuteFront);
