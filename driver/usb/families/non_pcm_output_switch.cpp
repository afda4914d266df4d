// The chip families' shared non-PCM switch.
#include "driver/usb/families/non_pcm_output_switch.h"

namespace {

NTSTATUS Write(IChipRegisterWriter* Chip, const ChipRegisterWrite& W) {
  return Chip->WriteChipRegister(W.Register, W.Value, W.Mask);
}

}  // namespace

NTSTATUS SwitchNonPcmOutput(IChipRegisterWriter* Chip, const NonPcmOutputRegisters& Registers,
                            CRefMuteControl* MasterMute, BOOLEAN* State, BOOLEAN NonPcm, LONG Kind) {
  PAGED_CODE();
  NTSTATUS status = STATUS_SUCCESS;
  if (NonPcm && !*State) {
    // A compressed stream must not reach the analogue outputs: mute them while it plays.
    status = Write(Chip, Registers.MuteAnalogue);
    if (MasterMute != nullptr) MasterMute->Mute(TRUE);
    *State = TRUE;
  } else if (!NonPcm && *State) {
    status = Write(Chip, Registers.UnmuteAnalogue);
    if (MasterMute != nullptr) MasterMute->Mute(FALSE);
    *State = FALSE;
  }
  if (!NT_SUCCESS(status) && Registers.StopOnMuteFailure) return status;
  if (*State || Kind == 0 || Kind == 1) return Write(Chip, Registers.CompressedKind);
  if (Kind == 2) return Write(Chip, Registers.Kind2);
  return STATUS_SUCCESS;
}
