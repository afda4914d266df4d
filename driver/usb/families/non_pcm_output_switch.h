// The non-PCM switch the chip families share: while a compressed stream
// plays, a chip bit mutes the analogue outputs and the counted master mute
// holds; a second register write picks the digital output's kind. Each family
// gives its registers as data.
#pragma once
#include "driver/usb/families/chip_registers.h"
#include "driver/usb/families/usb_control_kinds.h"

struct ChipRegisterWrite {
  ULONG Register;
  USHORT Value;
  USHORT Mask;
};

struct NonPcmOutputRegisters {
  ChipRegisterWrite MuteAnalogue;    // on entering non-PCM
  ChipRegisterWrite UnmuteAnalogue;  // on leaving it
  ChipRegisterWrite CompressedKind;  // while non-PCM, and for kinds 0 and 1
  ChipRegisterWrite Kind2;           // kind 2 while PCM
  // A failed mute write ends the switch there (its status returned); else it is passed over.
  bool StopOnMuteFailure;
};

// `State` is the family's non-PCM flag; `MasterMute` may be null.
NTSTATUS SwitchNonPcmOutput(IChipRegisterWriter* Chip, const NonPcmOutputRegisters& Registers,
                            CRefMuteControl* MasterMute, BOOLEAN* State, BOOLEAN NonPcm, LONG Kind);
